/*
 * Turns a camera raw file into a QImage by letting LibRaw pull its bytes through TLinkDatastream.
 * LoadRawPicture opens the stream, checks the sizes LibRaw reports, takes either the embedded
 * thumbnail or the developed picture, and passes it to RawResultToImage, which checks it against
 * its buffer and copies it. Aborts travel beside the data: RawProgress keeps the callback's answer
 * in TRawProgress, while the stream has a flag of its own. The stream's position, block and chunk
 * are shared between threads under one mutex.
 */
#include "exe/preview/uPreviewRaw.h"

#include <libraw.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "exe/preview/uPreviewLink.h"
#include "foundation/uCaughtFault.h"
#include "foundation/uMessageLoop.h"

namespace {

// Larger raw pictures than any camera makes are refused before unpacking.
constexpr int64_t MaxRawPixels = int64_t(200) << 20;
constexpr int64_t BlockSize = 256 * 1024;

// Without an application object there is no other thread to defer to, so the caller counts as the
// GUI thread.
bool OnGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// LibRaw's input over the preview link. LibRaw is only ever called on the
// GUI thread, but some of its decoders read on OpenMP threads while the GUI
// thread waits inside LibRaw: those reads are serialised here and go to the
// link directly, as no other code runs on the GUI thread meanwhile. Once
// the preview is aborted every read fails.
class TLinkDatastream : public LibRaw_abstract_datastream {
public:
    TLinkDatastream(int64_t fileNumber, const TOnCanAbort& canAbort)
        : FFile(fileNumber), FSize(std::max<int64_t>(0, PreviewLink.GetFileSize(fileNumber))), FCanAbort(canAbort)
    {
    }

    int valid() override { return 1; }
    INT64 size() override { return FSize; }
    INT64 tell() override
    {
        std::lock_guard lock(FMutex);
        return FPos;
    }
    int eof() override
    {
        std::lock_guard lock(FMutex);
        return FPos >= FSize;
    }
    // LibRaw may hold this lock around a seek and a read. Both lock again on the same thread,
    // which works only because FMutex is recursive.
    int lock() override
    {
        FMutex.lock();
        return 1;
    }
    void unlock() override { FMutex.unlock(); }
    void* make_jas_stream() override { return nullptr; }

    int seek(INT64 offset, int whence) override
    {
        std::lock_guard lock(FMutex);
        int64_t target = offset;
        if (whence == SEEK_CUR) target = FPos + offset;
        else if (whence == SEEK_END) target = FSize + offset;
        else if (whence != SEEK_SET) return -1;
        // A target outside the file lands on its nearest end and still succeeds, so FPos stays
        // within 0 and FSize. In a file of 1000 bytes, -100 from the end gives 900 and an absolute
        // 5000 gives 1000.
        FPos = std::clamp<int64_t>(target, 0, FSize);
        return 0;
    }

    int read(void* ptr, size_t size, size_t count) override
    {
        if (size == 0 || count == 0) return 0;
        std::lock_guard lock(FMutex);
        // Tested by division, as size * count could itself overflow.
        if (count > size_t(INT64_MAX) / size) return 0;
        const int64_t wanted = std::min<int64_t>(int64_t(size * count), FSize - FPos);
        if (wanted <= 0) return 0;
        auto* out = static_cast<uint8_t*>(ptr);
        int64_t done = 0;
        while (done < wanted) {
            if (!InBlock(FPos)) {
                // Bytes already in the block are copied first. A read of 600000 bytes with 1000
                // left in the block copies those, then fetches the other 599000 straight into out,
                // as that is at least BlockSize.
                if (wanted - done >= BlockSize) {
                    // Large reads skip the block.
                    const int64_t n = ReadLink(FPos, out + done, wanted - done);
                    FPos += n;
                    done += n;
                    break;
                }
                if (!FillBlock(FPos)) break;
            }
            const int64_t at = FPos - FBlockStart;
            const int64_t n = std::min<int64_t>(wanted - done, int64_t(FBlock.size()) - at);
            std::memcpy(out + done, FBlock.data() + at, size_t(n));
            FPos += n;
            done += n;
        }
        // Counts whole items only: 10 bytes read as items of 4 give 2, though FPos has moved by
        // all 10.
        return int(std::min<int64_t>(done / int64_t(size), INT_MAX));
    }

    int get_char() override
    {
        std::lock_guard lock(FMutex);
        if (FPos >= FSize || (!InBlock(FPos) && !FillBlock(FPos))) return -1;
        // The byte is unsigned, so 0xFF comes back as 255 and cannot be taken for the -1 of a
        // failed read.
        return FBlock[size_t(FPos++ - FBlockStart)];
    }

    char* gets(char* text, int size) override
    {
        if (!text || size <= 0) return nullptr;
        std::lock_guard lock(FMutex);
        int n = 0;
        // One place is kept for the closing zero. A line end is stored too, as fgets does.
        while (n < size - 1) {
            const int c = get_char();
            if (c < 0) break;
            text[n++] = char(c);
            if (c == '\n') break;
        }
        text[n] = 0;
        return n > 0 ? text : nullptr;
    }

    // As LibRaw's own memory stream: one value from the text at the
    // position, then past the token (at most 24 characters).
    int scanf_one(const char* format, void* value) override
    {
        std::lock_guard lock(FMutex);
        char text[64] = {};
        const int64_t start = FPos;
        int n = 0;
        while (n < int(sizeof text) - 1) {
            const int c = get_char();
            if (c <= 0) break;
            text[n++] = char(c);
        }
        // The look-ahead may have read up to 63 characters, so the position goes back and is then
        // moved past the token alone.
        FPos = start;
        const int result = std::sscanf(text, format, value);
        if (result > 0) {
            int skipped = 0;
            while (FPos < FSize) {
                // The step comes before the test, so one separator in front of the value is
                // passed. With "12 34" the first call stops on the space, and the next starts
                // there and still gets past 34.
                ++FPos;
                ++skipped;
                const int c = FPos - start < n ? text[FPos - start] : 0;
                if (c == 0 || c == ' ' || c == '\t' || c == '\n' || skipped > 24) break;
            }
        }
        return result;
    }

private:
    bool InBlock(int64_t pos) const
    {
        return FBlockStart >= 0 && pos >= FBlockStart && pos < FBlockStart + int64_t(FBlock.size());
    }

    bool FillBlock(int64_t pos)
    {
        FBlock.resize(size_t(BlockSize));
        const int64_t n = ReadLink(pos, FBlock.data(), std::min<int64_t>(BlockSize, FSize - pos));
        // The block shrinks to what arrived, since InBlock trusts its size. In a file of 300000
        // bytes, a fill at 262144 leaves 37856.
        FBlock.resize(size_t(std::max<int64_t>(0, n)));
        FBlockStart = n > 0 ? pos : -1;
        return n > 0;
    }

    // At most count bytes at offset; a failed read gives 0.
    int64_t ReadLink(int64_t offset, uint8_t* out, int64_t count)
    {
        if (count <= 0 || offset >= FSize || FAborted) return 0;
        // The callback is asked on the GUI thread alone; reads on other threads see an abort
        // through FAborted, which is never reset.
        if (FCanAbort && OnGuiThread() && FCanAbort()) {
            FAborted = true;
            return 0;
        }
        // Called back from LibRaw, on its own threads too: a fault is a failed read.
        try {
            // ReadPreviewData would deadlock here: its queued call would wait for a GUI thread
            // that is itself waiting inside LibRaw for this read.
            PreviewLink.GetFileData(FChunk, FFile, offset, count);
        } catch (...) {
            ReportCaughtFault("raw picture read");
            FChunk.clear();
        }
        const int64_t n = std::min<int64_t>(count, int64_t(FChunk.size()));
        if (n > 0) std::memcpy(out, FChunk.data(), size_t(n));
        FChunk.clear();
        return std::max<int64_t>(0, n);
    }

    int64_t FFile;
    int64_t FSize;
    // Held by reference, so the caller's function must outlive the stream.
    const TOnCanAbort& FCanAbort;
    bool FAborted = false;
    int64_t FPos = 0;
    std::vector<uint8_t> FBlock;
    // -1 means that no block is loaded, whatever FBlock holds.
    int64_t FBlockStart = -1;
    TByteDynArray FChunk;
    std::recursive_mutex FMutex;
};

// Both pointers must be set, but the functions behind them may be empty, so RawProgress tests
// those before each call.
struct TRawProgress {
    const TOnCanAbort* CanAbort;
    const TOnChangeProgress* Progress;
    bool Aborted = false;
};

// LibRaw's progress: answers non-zero to stop it.
int RawProgress(void* data, enum LibRaw_progress stage, int, int)
{
    auto* p = static_cast<TRawProgress*>(data);
    if (!OnGuiThread()) return p->Aborted ? 1 : 0;
    // Only a preview lets messages run: a thumbnail, made while the file
    // list waits, must not start a preview (and a second LibRaw) inside it.
    if (*p->Progress) ProcessMessages();
    // Asked after the messages have run, so an abort they cause stops LibRaw at this very call.
    if (*p->CanAbort && (*p->CanAbort)()) p->Aborted = true;
    // The stages are single bits, so the shifts give the bit's number: stage 64 is step 6 and
    // reports 0.1 + 0.3 = 0.4. The cap of 0.95 leaves 1 for LoadRawPicture to report at the end.
    if (*p->Progress && stage > 0) {
        int step = 0;
        for (unsigned s = unsigned(stage); s > 1; s >>= 1) ++step;
        (*p->Progress)(std::min(0.95, 0.1 + step / 20.0));
    }
    return p->Aborted ? 1 : 0;
}

// LibRaw allocated the picture, so LibRaw has to free it; a plain delete would not match.
struct TProcessedImageFree {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

}  // namespace

QImage RawResultToImage(int type, int width, int height, int colors, int bits, const uint8_t* data,
                        uint64_t dataSize)
{
    if (!data || dataSize == 0) return {};
    if (type == LIBRAW_IMAGE_JPEG) {
        if (dataSize > uint64_t(INT_MAX)) return {};
        return QImage::fromData(data, int(dataSize), "JPEG");
    }
    if (type != LIBRAW_IMAGE_BITMAP || width <= 0 || height <= 0 || bits != 8 || (colors != 1 && colors != 3))
        return {};
    const uint64_t line = uint64_t(width) * uint64_t(colors);
    // Dividing avoids an overflow in line * height. A picture 100 wide with 3 colours has lines of
    // 300 bytes, so 14999 bytes hold only 49 full lines and a height of 50 is refused.
    if (dataSize / line < uint64_t(height)) return {};
    QImage image(width, height, colors == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    if (image.isNull()) return {};
    // Copied line by line, because QImage pads its lines to 4 bytes: 101 RGB pixels take 303 bytes
    // in the source but 304 in the image.
    for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), data + uint64_t(y) * line, size_t(line));
    return image;
}

bool LoadRawPicture(int64_t fileNumber, bool thumbnail, TRawPicture& result, const TOnCanAbort& canAbort,
                    const TOnChangeProgress& progress)
{
    // Emptied first and given its size only on success, so a false answer leaves no picture and no
    // size behind.
    result = TRawPicture();
    if (PreviewLink.IsFileWrongNumber(fileNumber)) return false;
    auto aborted = [&] { return canAbort && canAbort(); };
    // Declared before raw, so it is destroyed after it: LibRaw keeps a pointer to the stream while
    // it works.
    TLinkDatastream stream(fileNumber, canAbort);
    if (stream.size() <= 0 || aborted()) return false;
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    TRawProgress state{&canAbort, &progress};
    raw->set_progress_handler(RawProgress, &state);
    // A preview needs no more than half the sensor's resolution.
    raw->imgdata.params.half_size = 1;
    raw->imgdata.params.use_camera_wb = 1;
    if (raw->open_datastream(&stream) != LIBRAW_SUCCESS || aborted()) return false;
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    // Widened before multiplying. 8000 x 6000 gives 48000000, well below the limit of 209715200.
    const int64_t pixels = int64_t(sizes.raw_width) * sizes.raw_height;
    if (pixels <= 0 || pixels > MaxRawPixels || sizes.width == 0 || sizes.height == 0) return false;
    // Bit 4 of flip means that the axes are swapped: 6000 x 4000 with flip 6 is shown as 4000 x
    // 6000, while flip 3, a half turn, keeps the sides.
    const QSize real = (sizes.flip & 4) ? QSize(sizes.height, sizes.width) : QSize(sizes.width, sizes.height);
    if (progress) progress(0.1);

    int error = 0;
    std::unique_ptr<libraw_processed_image_t, TProcessedImageFree> image;
    if (thumbnail) {
        // The camera's own preview picture; the raw data is not needed for it.
        if (raw->unpack_thumb() != LIBRAW_SUCCESS || aborted()) return false;
        image.reset(raw->dcraw_make_mem_thumb(&error));
    } else {
        if (raw->unpack() != LIBRAW_SUCCESS || aborted()) return false;
        if (raw->dcraw_process() != LIBRAW_SUCCESS || aborted()) return false;
        image.reset(raw->dcraw_make_mem_image(&error));
    }
    if (!image || error != LIBRAW_SUCCESS || aborted()) return false;
    result.Picture = RawResultToImage(image->type, image->width, image->height, image->colors, image->bits,
                                      image->data, image->data_size);
    if (result.Picture.isNull()) return false;
    result.RealSize = real;
    if (progress) progress(1);
    return true;
}
