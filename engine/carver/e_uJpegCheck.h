// Whether a carved JPEG's coded picture data decodes to its end. The file's
// bytes are given in order, as the carver meets them, to libjpeg, which
// decodes them as they come (at an eighth of the size, the brightness
// alone): a corrupt-data warning (restart markers out of order, a Huffman
// code that breaks, a marker before the frame's rows are all filled, bytes
// left over) says the bytes between the file's start and end marker are not
// all its own. Memory is bounded: a picture that needs more to be decoded
// than the bound, or a process libjpeg does not decode, is not checked.
#pragma once

#include <cstdint>
#include <memory>

class TJpegDataCheck {
public:
    enum class TResult : uint8_t {
        Running,    // more bytes are needed
        Whole,      // every row decoded, no corrupt data met
        Broken,     // corrupt data met, or the rows not all filled
        Unchecked,  // libjpeg could not decode it (a process or a size it does not take)
    };

    TJpegDataCheck();
    ~TJpegDataCheck();
    TJpegDataCheck(const TJpegDataCheck&) = delete;
    TJpegDataCheck& operator=(const TJpegDataCheck&) = delete;

    // Starts on a new file.
    void Reset();
    // The file's next bytes.
    void Feed(const uint8_t* data, int64_t length);
    // No more bytes come: what is still missing is missing.
    void Finish();
    TResult Result() const { return result_; }

    // libjpeg's state, which its callbacks reach.
    struct TDecoder;

private:
    // Runs the decoder on the bytes gathered, and keeps what it did not consume.
    void RunOnBytes();
    void Run();
    void End(TResult result);

    std::unique_ptr<TDecoder> decoder_;
    TResult result_ = TResult::Running;
};
