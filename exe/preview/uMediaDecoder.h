// FFmpeg over a found file: the reading adapter that feeds the demuxer from
// the preview link, and a decoder that gives one audio or video frame at a
// time. Meant to run on a worker thread: every read of the link is handed to
// the GUI thread (where the catalog lives) and waited for, so the GUI thread
// must keep serving its posted calls while it waits for such a worker.
#pragma once

#include <QImage>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exe/preview/uPreviewReader.h"

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;

// Reads and seeks of the demuxer over one file of the preview link.
class TMediaReadAdapter {
public:
    // Takes the file's size now; call on the GUI thread.
    explicit TMediaReadAdapter(int64_t fileNumber);

    // Asked on the GUI thread before each read: true makes this and every later read fail.
    std::function<bool()> CanAbort;
    // Called on the GUI thread after each read with the new position.
    std::function<void(int64_t position)> OnRead;

    // Bytes copied, 0 at or past the end, -1 once aborted.
    int64_t Read(uint8_t* buffer, int64_t count);
    // origin 0, 1, 2: from the start, the position, the end; -1 when aborted or before the start.
    int64_t Seek(int64_t offset, int origin);
    int64_t Size() const { return FSize; }
    int64_t Position() const { return FPosition; }
    // Stops every read from now on, from any thread.
    void Abort() { FAborted = true; }
    bool Aborted() const { return FAborted; }
    // A read inside the file came back empty: the data ends early.
    bool ReadFailed() const { return FReadFailed; }

private:
    int64_t FFileNumber;
    int64_t FSize = 0;
    int64_t FPosition = 0;
    std::atomic<bool> FAborted{false};
    std::atomic<bool> FReadFailed{false};
};

enum TMediaFrameKind : uint8_t { mfAudio, mfVideo };

struct TMediaFrame {
    TMediaFrameKind Kind = mfAudio;
    int64_t PtsUs = 0;       // from the file's start
    int64_t DurationUs = 0;
    QImage Picture;          // video
    std::vector<int16_t> Samples;  // audio, interleaved at the output rate and channels
};

enum TMediaReadStatus : uint8_t { mrFrame, mrEnd, mrError, mrAborted };

class TMediaFile {
public:
    TMediaFile() = default;
    ~TMediaFile();
    TMediaFile(const TMediaFile&) = delete;
    TMediaFile& operator=(const TMediaFile&) = delete;

    // Opens the container over the adapter (which must outlive this object).
    bool Open(TMediaReadAdapter& adapter);
    // Decoders for what NextFrame should give; audio is converted to signed
    // 16-bit samples at rate and channels (0: no audio decoded).
    bool OpenVideo();
    bool OpenAudio(int rate, int channels);

    bool HasAudio() const { return FAudioStream >= 0; }
    bool HasVideo() const { return FVideoStream >= 0; }
    // The file's duration in microseconds, 0 when unknown.
    int64_t DurationUs() const;
    // The first audio stream's own duration, else the file's.
    int64_t AudioDurationUs() const;
    // Why the last call failed (FFmpeg's words), for logs and tests.
    const std::string& Error() const { return FError; }
    // Damage met so far: a read error, a demuxer error or frames that did not decode.
    bool Damaged() const { return FDamaged; }

    TMediaReadStatus NextFrame(TMediaFrame& frame);
    // At most this many more packets are read (mrEnd after them); -1: no bound.
    void SetPacketBudget(int packets) { FPacketBudget = packets; }
    // To the last key frame at or before us; frames before us are still given.
    bool Seek(int64_t us);

    // Largest picture handed out; bigger videos are scaled down to fit.
    static constexpr int MaxPictureWidth = 1920, MaxPictureHeight = 1080;

private:
    bool OpenCodec(int stream, AVCodecContext*& context);
    bool ReceiveFrom(AVCodecContext* context, int stream, TMediaFrame& frame, bool& got);
    bool Convert(AVCodecContext* context, int stream, TMediaFrame& frame);
    int64_t ToUs(int64_t ts, int stream) const;
    void Close();

    TMediaReadAdapter* FAdapter = nullptr;
    AVFormatContext* FFormat = nullptr;
    AVIOContext* FIO = nullptr;
    AVCodecContext* FVideo = nullptr;
    AVCodecContext* FAudio = nullptr;
    AVFrame* FFrame = nullptr;
    AVPacket* FPacket = nullptr;
    SwsContext* FSws = nullptr;
    SwrContext* FSwr = nullptr;
    int FVideoStream = -1, FAudioStream = -1;
    int FOutRate = 0, FOutChannels = 0;
    bool FDraining = false;
    bool FDamaged = false;
    int FBadFrames = 0;
    int FPacketBudget = -1;
    std::string FError;
};

// The first video frame of a file, or a null picture; stops after a bounded
// amount of reading.
QImage FirstVideoFrame(TMediaFile& file);
