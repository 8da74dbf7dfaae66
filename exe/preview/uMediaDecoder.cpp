/*
 * Demuxes and decodes one file with FFmpeg, which gets its bytes through callbacks into the
 * reading adapter instead of opening a file itself. Open comes first, then OpenVideo and OpenAudio
 * for the streams wanted, then NextFrame again and again, with Seek in between. NextFrame asks the
 * decoders for finished frames before it reads another packet, and Convert turns what they give
 * into pictures or samples. Both decoders share one AVFrame and one AVPacket, so a TMediaFile
 * serves one thread at a time.
 */
#include "exe/preview/uMediaDecoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "engine/e_uTypes.h"
#include "exe/preview/uMediaLogic.h"
#include "exe/preview/uPreviewLink.h"
#include "foundation/uCaughtFault.h"

namespace {

constexpr int IOBufferSize = 65536;
// A hostile file's frames that fail to decode end the file after this many.
constexpr int MaxBadFrames = 64;
// The first video frame is looked for in at most this many packets.
constexpr int MaxPacketsForFirstFrame = 4096;
// Sides a decoder is trusted with at all.
constexpr int MaxCodedSide = 16384;

std::string ErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void QuietLibraries()
{
    static std::once_flag once;
    // Damaged files would fill the terminal with the libraries' complaints.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// FFmpeg wants AVERROR_EOF for the end of the data, not 0, so the adapter's results are
// translated. The cast loses nothing because Read returns no more than size.
int ReadPacket(void* opaque, uint8_t* buffer, int size)
{
    const int64_t n = static_cast<TMediaReadAdapter*>(opaque)->Read(buffer, size);
    if (n < 0) return AVERROR_EXIT;
    if (n == 0) return AVERROR_EOF;
    return static_cast<int>(n);
}

// With AVSEEK_SIZE the library asks for the length and the position must not move. AVSEEK_FORCE is
// only a hint and is masked out, which leaves the plain origins 0, 1 and 2.
int64_t SeekPacket(void* opaque, int64_t offset, int whence)
{
    auto* adapter = static_cast<TMediaReadAdapter*>(opaque);
    if (whence & AVSEEK_SIZE) return adapter->Size();
    return adapter->Seek(offset, whence & ~AVSEEK_FORCE);
}

int Interrupted(void* opaque) { return static_cast<TMediaReadAdapter*>(opaque)->Aborted() ? 1 : 0; }

}  // namespace

// ---- Reading adapter ----

TMediaReadAdapter::TMediaReadAdapter(int64_t fileNumber) : FFileNumber(fileNumber)
{
    // A negative size becomes 0, so the file then reads as empty.
    FSize = std::max<int64_t>(0, PreviewLink.GetFileSize(fileNumber));
}

int64_t TMediaReadAdapter::Read(uint8_t* buffer, int64_t count)
{
    if (FAborted) return -1;
    if (count <= 0) return 0;
    int64_t n = 0;
    // The lambda works on this function's locals and on the caller's buffer by reference, which
    // holds only because the call is waited for.
    RunOnGuiThread([&] {
        try {
            if (CanAbort && CanAbort()) {
                FAborted = true;
                return;
            }
            if (FPosition >= FSize) return;
            // With 100 bytes in the file and the position at 90, a request for 64 is cut to 10.
            // The link may give fewer bytes still, or more, so the copy below is bounded again by
            // want.
            const int64_t want = std::min(count, FSize - FPosition);
            TByteDynArray data;
            PreviewLink.GetFileData(data, FFileNumber, FPosition, want);
            n = std::min<int64_t>(want, static_cast<int64_t>(data.size()));
            if (n > 0) std::memcpy(buffer, data.data(), static_cast<size_t>(n));
            // Nothing where the file still has bytes: its data ends here.
            if (n == 0) FReadFailed = true;
            FPosition += n;
            if (OnRead) OnRead(FPosition);
        } catch (...) {
            // Called back from the decoding library: a fault ends the file's data here.
            ReportCaughtFault("media read");
            // The fault may come after the bytes were counted, for example out of OnRead, so the
            // count is taken back. The exception itself must not travel up through the C library's
            // frames.
            n = 0;
            FReadFailed = true;
        }
    });
    // Abort may have been called from another thread during the wait; the bytes just copied are
    // then disregarded.
    if (FAborted) return -1;
    return n;
}

int64_t TMediaReadAdapter::Seek(int64_t offset, int origin)
{
    if (FAborted) return -1;
    // A position beyond the end is accepted, and the next Read there returns 0 without marking a
    // failed read.
    const int64_t position = MediaSeekPosition(FPosition, FSize, offset, origin);
    if (position < 0) return -1;
    FPosition = position;
    return position;
}

// ---- Decoder ----

TMediaFile::~TMediaFile() { Close(); }

// Can be called on a half-opened object or twice, since each pointer is tested and ends up null.
// The demuxer is closed before the IO context it reads through. The buffer is freed through FIO
// because the library may have replaced the one it was given.
void TMediaFile::Close()
{
    if (FVideo) avcodec_free_context(&FVideo);
    if (FAudio) avcodec_free_context(&FAudio);
    if (FFormat) avformat_close_input(&FFormat);
    if (FIO) {
        av_freep(&FIO->buffer);
        avio_context_free(&FIO);
    }
    if (FFrame) av_frame_free(&FFrame);
    if (FPacket) av_packet_free(&FPacket);
    // sws_freeContext takes the pointer by value and can't clear it, unlike the other free calls
    // here.
    if (FSws) sws_freeContext(FSws);
    FSws = nullptr;
    if (FSwr) swr_free(&FSwr);
    FVideoStream = FAudioStream = -1;
}

// Returning false midway leaves what was already allocated in the members; the next Open or the
// destructor releases it through Close.
bool TMediaFile::Open(TMediaReadAdapter& adapter)
{
    QuietLibraries();
    Close();
    FAdapter = &adapter;
    auto* buffer = static_cast<unsigned char*>(av_malloc(IOBufferSize));
    if (!buffer) return false;
    FIO = avio_alloc_context(buffer, IOBufferSize, 0, &adapter, ReadPacket, nullptr, SeekPacket);
    if (!FIO) {
        // Without an IO context nothing owns the buffer yet. From here on it belongs to FIO.
        av_free(buffer);
        return false;
    }
    FFormat = avformat_alloc_context();
    FFrame = av_frame_alloc();
    FPacket = av_packet_alloc();
    if (!FFormat || !FFrame || !FPacket) return false;
    // Has to be set before avformat_open_input, which then reads through the adapter. The custom
    // IO flag makes the demuxer leave this context for Close to free.
    FFormat->pb = FIO;
    FFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    FFormat->interrupt_callback.callback = Interrupted;
    FFormat->interrupt_callback.opaque = &adapter;
    // A file never makes us open another one (playlists, references, the network).
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "", 0);
    int result = avformat_open_input(&FFormat, "", nullptr, &options);
    av_dict_free(&options);
    if (result < 0) {
        // avformat_open_input frees the context on failure.
        FFormat = nullptr;
        FError = ErrorText(result);
        return false;
    }
    result = avformat_find_stream_info(FFormat, nullptr);
    // A failed probe alone isn't fatal, because the streams found so far may still decode. Only an
    // abort ends the opening here.
    if (result < 0 && adapter.Aborted()) {
        FError = ErrorText(result);
        return false;
    }
    FVideoStream = av_find_best_stream(FFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    FAudioStream = av_find_best_stream(FFormat, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (FVideoStream >= 0 &&
        (FFormat->streams[FVideoStream]->disposition & AV_DISPOSITION_ATTACHED_PIC))  // cover art, not a film
        FVideoStream = -1;
    // A stream that isn't found comes back as a negative error code, which is folded into the
    // class's own mark for none, -1.
    FVideoStream = std::max(FVideoStream, -1);
    FAudioStream = std::max(FAudioStream, -1);
    // Discarded streams let the demuxer skip their packets, which can spare reads that would each
    // wait for the GUI thread.
    for (unsigned i = 0; i < FFormat->nb_streams; ++i)
        if (static_cast<int>(i) != FVideoStream && static_cast<int>(i) != FAudioStream)
            FFormat->streams[i]->discard = AVDISCARD_ALL;
    return true;
}

// Fills FVideo or FAudio, whichever the caller passes by reference. On failure the context is null
// again, and NextFrame treats a null context as a stream to pass over.
bool TMediaFile::OpenCodec(int stream, AVCodecContext*& context)
{
    if (!FFormat || stream < 0) return false;
    const AVCodecParameters* parameters = FFormat->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) {
        FError = "no decoder";
        return false;
    }
    context = avcodec_alloc_context3(codec);
    if (!context) return false;
    int result = avcodec_parameters_to_context(context, parameters);
    if (result >= 0) {
        // One thread keeps decoding on the calling thread and avoids the extra frames of delay
        // that frame threading brings.
        context->thread_count = 1;
        result = avcodec_open2(context, codec, nullptr);
    }
    if (result < 0) {
        FError = ErrorText(result);
        avcodec_free_context(&context);
        return false;
    }
    return true;
}

// The size from the container's header is checked before any decoder is created. A failure also
// resets FVideoStream, so HasVideo turns false and the stream's packets are dropped.
bool TMediaFile::OpenVideo()
{
    if (FVideoStream < 0) return false;
    const AVCodecParameters* p = FFormat->streams[FVideoStream]->codecpar;
    if (p->width <= 0 || p->height <= 0 || p->width > MaxCodedSide || p->height > MaxCodedSide) {
        FError = "picture size out of range";
        FVideoStream = -1;
        return false;
    }
    if (!OpenCodec(FVideoStream, FVideo)) {
        FVideoStream = -1;
        return false;
    }
    return true;
}

bool TMediaFile::OpenAudio(int rate, int channels)
{
    if (FAudioStream < 0 || rate <= 0 || channels < 1 || channels > 2) return false;
    if (!OpenCodec(FAudioStream, FAudio)) return false;
    AVChannelLayout in{};
    if (FAudio->ch_layout.nb_channels <= 0) return false;
    // Some decoders know how many channels there are but not which speakers they belong to. The
    // usual layout for that count is assumed then, so two channels become stereo.
    if (FAudio->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, FAudio->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&in, &FAudio->ch_layout);
    AVChannelLayout out{};
    av_channel_layout_default(&out, channels);
    // One resampler changes sample format, rate and channel count together. If it can't be set up,
    // the decoder goes as well, because Convert has no use for audio frames without it.
    int result = swr_alloc_set_opts2(&FSwr, &out, AV_SAMPLE_FMT_S16, rate, &in, FAudio->sample_fmt,
                                     FAudio->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (result < 0 || !FSwr || swr_init(FSwr) < 0) {
        if (FSwr) swr_free(&FSwr);
        avcodec_free_context(&FAudio);
        return false;
    }
    FOutRate = rate;
    FOutChannels = channels;
    return true;
}

int64_t TMediaFile::DurationUs() const
{
    // The container's duration is already in microseconds, FFmpeg's global time base, so it needs
    // no rescaling.
    if (!FFormat || FFormat->duration == AV_NOPTS_VALUE || FFormat->duration <= 0) return 0;
    return FFormat->duration;
}

int64_t TMediaFile::AudioDurationUs() const
{
    if (FAudioStream < 0) return 0;
    const AVStream* stream = FFormat->streams[FAudioStream];
    // A stream counts in its own time base: 441000 units of 1/44100 second are 10,000,000
    // microseconds.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000000});
    return DurationUs();
}

// Shifts stream times so that the file begins at 0. A timestamp of 180000 at 1/90000 is 2,000,000;
// with a start time of 1,400,000 the result is 600,000. A missing timestamp gives -1, which
// Convert raises to 0, as it does other negative times.
int64_t TMediaFile::ToUs(int64_t ts, int stream) const
{
    if (ts == AV_NOPTS_VALUE) return -1;
    const AVStream* s = FFormat->streams[stream];
    int64_t us = av_rescale_q(ts, s->time_base, AVRational{1, 1000000});
    if (FFormat->start_time != AV_NOPTS_VALUE) us -= FFormat->start_time;
    return us;
}

bool TMediaFile::Convert(AVCodecContext* context, int stream, TMediaFrame& frame)
{
    frame.PtsUs = std::max<int64_t>(0, ToUs(FFrame->best_effort_timestamp, stream));
    frame.DurationUs = FFrame->pkt_duration > 0 ? av_rescale_q(FFrame->pkt_duration, FFormat->streams[stream]->time_base,
                                                           AVRational{1, 1000000})
                                            : 0;
    if (context == FVideo) {
        const int w = FFrame->width, h = FFrame->height;
        // Checked again because a decoded frame may have another size than the header announced,
        // and the size can change within a stream.
        if (w <= 0 || h <= 0 || w > MaxCodedSide || h > MaxCodedSide) return false;
        int outW = w, outH = h;
        if (outW > MaxPictureWidth || outH > MaxPictureHeight) {
            // Compares the two aspect ratios by cross multiplication, in 64 bits to avoid
            // overflow. For 3840 by 1600, 4,147,200 exceeds 3,072,000, so the width becomes 1920
            // and the height 800. For 1080 by 1920 the height is the limit, giving 607 by 1080.
            // The lower bound of 1 keeps very thin pictures from shrinking to nothing.
            if (static_cast<int64_t>(w) * MaxPictureHeight > static_cast<int64_t>(h) * MaxPictureWidth) {
                outW = MaxPictureWidth;
                outH = std::max(1, static_cast<int>(static_cast<int64_t>(h) * MaxPictureWidth / w));
            } else {
                outH = MaxPictureHeight;
                outW = std::max(1, static_cast<int>(static_cast<int64_t>(w) * MaxPictureHeight / h));
            }
        }
        // Returns the same scaler while sizes and format stay the same, and a new one when they
        // change.
        FSws = sws_getCachedContext(FSws, w, h, static_cast<AVPixelFormat>(FFrame->format), outW, outH,
                                    AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!FSws) return false;
        QImage picture(outW, outH, QImage::Format_RGB32);
        if (picture.isNull()) return false;
        // The scaler writes straight into the image's memory, so it needs the image's real line
        // length, padding included.
        uint8_t* planes[4] = {picture.bits(), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(picture.bytesPerLine()), 0, 0, 0};
        if (sws_scale(FSws, FFrame->data, FFrame->linesize, 0, h, planes, strides) <= 0) return false;
        frame.Kind = mfVideo;
        frame.Picture = std::move(picture);
        return true;
    }
    if (!FSwr || FFrame->nb_samples <= 0) return false;
    // An upper bound that also counts samples the resampler still holds from earlier frames; the
    // vector is cut to the real count afterwards.
    const int capacity = swr_get_out_samples(FSwr, FFrame->nb_samples);
    // At most ten seconds of samples from one frame, whatever the frame claims.
    if (capacity <= 0 || capacity > FOutRate * 10) return false;
    frame.Samples.resize(static_cast<size_t>(capacity) * static_cast<size_t>(FOutChannels));
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(frame.Samples.data())};
    const int n = swr_convert(FSwr, out, capacity, const_cast<const uint8_t**>(FFrame->extended_data),
                              FFrame->nb_samples);
    if (n < 0) return false;
    // n counts samples per channel, so 1024 in stereo make 2048 values. It can be 0 while the
    // resampler is still gathering input, and the frame then goes out without samples.
    frame.Samples.resize(static_cast<size_t>(n) * static_cast<size_t>(FOutChannels));
    frame.Kind = mfAudio;
    // When the packet gave no duration it follows from the output: 4800 samples at 48000 per
    // second last 100,000 microseconds.
    if (frame.DurationUs <= 0 && FOutRate > 0) frame.DurationUs = int64_t(n) * 1000000 / FOutRate;
    return true;
}

// Two answers: false means too many bad frames and ends the file, while got tells whether frame
// was filled. True without got means there is nothing to take for now, be it that the decoder
// wants input, is drained, has just failed on one frame or was never opened.
bool TMediaFile::ReceiveFrom(AVCodecContext* context, int stream, TMediaFrame& frame, bool& got)
{
    got = false;
    while (context) {
        const int result = avcodec_receive_frame(context, FFrame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) {
            FDamaged = true;
            // The 64th bad frame is still passed over and the 65th ends the file. The count is
            // shared by both streams and Seek doesn't reset it.
            return ++FBadFrames <= MaxBadFrames;
        }
        const bool ok = Convert(context, stream, frame);
        av_frame_unref(FFrame);
        if (ok) {
            got = true;
            return true;
        }
        FDamaged = true;
        if (++FBadFrames > MaxBadFrames) return false;
    }
    return true;
}

TMediaReadStatus TMediaFile::NextFrame(TMediaFrame& frame)
{
    if (!FFormat) return mrError;
    for (;;) {
        if (FAdapter->Aborted()) return mrAborted;
        // Tested before the decoders are asked, so frames they still hold are not given once the
        // budget is used up. A budget of -1 never reaches 0.
        if (FPacketBudget == 0) return mrEnd;
        bool got = false;
        if (!ReceiveFrom(FVideo, FVideoStream, frame, got)) return mrError;
        if (got) return mrFrame;
        if (!ReceiveFrom(FAudio, FAudioStream, frame, got)) return mrError;
        if (got) return mrFrame;
        // Both decoders came up empty just above and no more input will follow, so this is the
        // real end.
        if (FDraining) return FDamaged ? mrError : mrEnd;
        const int result = av_read_frame(FFormat, FPacket);
        if (FPacketBudget > 0) --FPacketBudget;
        // An abort makes av_read_frame fail too. Asking first keeps it from being recorded as
        // damage.
        if (FAdapter->Aborted()) return mrAborted;
        if (result < 0) {
            // The end of the data, or damage: the decoders give what they hold, then it ends.
            if (result != AVERROR_EOF || FAdapter->ReadFailed()) {
                // When data is missing, the demuxer may see just an ordinary end, so the adapter's
                // own flag is consulted as well.
                FDamaged = true;
                FError = ErrorText(result);
            }
            FDraining = true;
            // A null packet tells a decoder that no input follows; it then hands out its delayed
            // frames before reporting its end.
            if (FVideo) avcodec_send_packet(FVideo, nullptr);
            if (FAudio) avcodec_send_packet(FAudio, nullptr);
            continue;
        }
        AVCodecContext* context = FPacket->stream_index == FVideoStream ? FVideo
                                  : FPacket->stream_index == FAudioStream ? FAudio
                                                                          : nullptr;
        if (context && avcodec_send_packet(context, FPacket) < 0) {
            FDamaged = true;
            if (++FBadFrames > MaxBadFrames) {
                av_packet_unref(FPacket);
                return mrError;
            }
        }
        av_packet_unref(FPacket);
    }
}

// Adds the start time that ToUs subtracts, so callers use the same scale as PtsUs. Stream -1 makes
// FFmpeg take the target in microseconds.
bool TMediaFile::Seek(int64_t us)
{
    if (!FFormat) return false;
    int64_t target = std::max<int64_t>(0, us);
    if (FFormat->start_time != AV_NOPTS_VALUE) target += FFormat->start_time;
    int result = av_seek_frame(FFormat, -1, target, AVSEEK_FLAG_BACKWARD);
    // The second try also accepts a place that isn't a key frame, for files where no key frame can
    // be found.
    if (result < 0) result = av_seek_frame(FFormat, -1, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    // Flushing drops frames from the old position and takes the decoders out of draining, so
    // playing can resume after the end. FDraining has to be cleared along with it.
    if (FVideo) avcodec_flush_buffers(FVideo);
    if (FAudio) avcodec_flush_buffers(FAudio);
    FDraining = false;
    if (result < 0) {
        FError = ErrorText(result);
        return false;
    }
    return true;
}

// Needs Open and OpenVideo first. Audio frames met on the way are thrown away and the file stays
// where the search stopped, so playing from the start takes a Seek to 0.
QImage FirstVideoFrame(TMediaFile& file)
{
    if (!file.HasVideo()) return {};
    TMediaFrame frame;
    file.SetPacketBudget(MaxPacketsForFirstFrame);
    QImage picture;
    for (;;) {
        if (file.NextFrame(frame) != mrFrame) break;
        if (frame.Kind == mfVideo) {
            picture = std::move(frame.Picture);
            break;
        }
    }
    file.SetPacketBudget(-1);
    return picture;
}
