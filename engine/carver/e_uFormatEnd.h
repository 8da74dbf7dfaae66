// Where a carved file ends by its own format's account: the lengths and
// structures a file states (RIFF and BMP sizes, TIFF directories and strips,
// PNG chunks, JPEG segments and scan, MP3 frames, gzip and bzip2 streams, the
// ZIP end record, the PDF end mark), read from the file's bytes as the scan
// passes them, one sector after the other (RAR archives: their chain of
// blocks). Every value read is checked
// against what was seen and capped by the room left on the drive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

class TJpegDataCheck;

enum class TEndRule : uint8_t { None, Riff, Bmp, Tiff, Png, Jpeg, Mp3, Gzip, Bzip2, Pdf, Zip, Rar };

// The rule for files opened by a signature row of that extension.
TEndRule EndRuleOf(const std::string& ext);

// Reads n bytes at offset of the file being tracked; false when they are not there.
using TFileBytes = std::function<bool(int64_t offset, uint8_t* out, int64_t n)>;

class TFormatEnd {
public:
    enum class TState : uint8_t { Off, Running, Ended, Failed };

    TFormatEnd();
    ~TFormatEnd();
    TFormatEnd(const TFormatEnd&) = delete;
    TFormatEnd& operator=(const TFormatEnd&) = delete;

    // Starts on a new file; room caps every length (bytes up to the drive's
    // end). randomBytes serves the formats that point backwards (TIFF).
    void Start(TEndRule rule, int64_t room, TFileBytes randomBytes = {});
    void Stop() { state_ = TState::Off; }
    // The file's bytes from offset at; bytes already fed are skipped, so a
    // sector may be given twice. The first piece holds the file's header (a
    // whole sector).
    void Feed(const uint8_t* data, int64_t length, int64_t at);

    TState State() const { return state_; }
    TEndRule Rule() const { return rule_; }
    // The file's length once Ended.
    int64_t End() const { return end_; }
    // A PDF's length up to its last end mark so far; 0 when none seen (for
    // a JPEG: the end of the furthest picture its multi-picture index names).
    int64_t LastMark() const { return lastMark_; }
    // The structure held long enough to tell the type for sure (MP3: a
    // chain of frames), whatever its length.
    bool Verified() const { return verified_; }
    // A JPEG whose coded picture data does not decode to the end found
    // (bytes of another file in it, or its own missing): set once Ended.
    bool DataBroken() const { return dataBroken_; }

private:
    struct TInflate;
    void Fail();
    void EndAt(int64_t end);
    bool Gather(const uint8_t* data, int64_t length, int64_t at);
    void Step();
    void StartHeader(const uint8_t* data, int64_t length);
    void Tiff();
    void MultiPicture(int64_t at, int64_t length);
    void ScanJpeg(const uint8_t* data, int64_t length, int64_t at);
    void InflateGzip(const uint8_t* data, int64_t length, int64_t at);
    void ScanBzip2(const uint8_t* data, int64_t length, int64_t at);
    void ScanMarks(const uint8_t* data, int64_t length, int64_t at);
    void WalkRar(int64_t fedEnd);
    bool Rar4Block(int64_t fedEnd);
    bool Rar5Block(int64_t fedEnd);

    TEndRule rule_ = TEndRule::None;
    TState state_ = TState::Off;
    int64_t room_ = 0;
    int64_t fed_ = 0;  // bytes of the file seen so far
    int64_t end_ = 0;
    int64_t lastMark_ = 0;
    bool verified_ = false;
    bool dataBroken_ = false;
    TFileBytes random_;
    // The walkers (PNG, JPEG segments, MP3): the next field of need_ bytes
    // at next_, gathered into field_ across sectors.
    int64_t next_ = 0;
    int32_t need_ = 0, have_ = 0;
    uint8_t field_[16] = {};
    int32_t count_ = 0;         // chunks, segments or frames walked
    uint32_t mp3Kind_ = 0;      // version, layer and rate bits of the first frame
    bool rar5_ = false;         // RAR: the archive's version is 5
    bool inScan_ = false;       // JPEG: inside entropy-coded data
    bool sawScan_ = false;
    bool pendingFF_ = false;    // JPEG: the last byte fed was an FF in the scan
    uint64_t bits_ = 0;         // bzip2: the last 64 bits fed
    int64_t bitsFed_ = 0;
    int64_t lastBlock_ = 0;     // bzip2: the byte after the last block magic (or the header)
    int64_t blockLimit_ = 0;    // bzip2: the most bytes one block takes
    static int64_t Bzip2BlockLimit(uint8_t level);
    uint8_t tail_[32] = {};     // PDF and ZIP: the last bytes fed, for marks across sectors
    int32_t tailLength_ = 0;
    std::unique_ptr<TInflate> inflate_;
    std::unique_ptr<TJpegDataCheck> jpegCheck_;  // JPEG: its picture data, decoded as it is fed
};

// The length of the MPEG audio frame whose header starts `header`; 0 when it
// is not one (or shorter than the header's fields).
int32_t Mp3FrameLength(std::span<const uint8_t> header);
