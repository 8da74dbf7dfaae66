#include "engine/carver/e_uJpegCheck.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace {

// Memory libjpeg may take for a picture's coefficients, which a progressive
// picture keeps whole: about twenty million pixels.
constexpr long kMaxDecoderMemory = 64L << 20;
// Bytes a few encoders leave before the end marker: not another file's.
constexpr unsigned kEndPadding = 16;
// Bytes gathered before libjpeg is run on them: a decoder that suspends
// decodes the row it was in again when it resumes, so it is not resumed
// for every sector.
constexpr size_t kRunBytes = 128 * 1024;

}  // namespace

struct TJpegDataCheck::TDecoder {
    enum class TStage : uint8_t { Create, Header, Start, Rows, Finish };
    // Plain C state: a longjmp out of libjpeg passes over no destructor.
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Errors{};
    jpeg_source_mgr Source{};
    std::jmp_buf Back{};
    bool Created = false;
    TStage Stage = TStage::Create;
    // What libjpeg has not consumed of the bytes fed, then the new ones.
    std::vector<uint8_t> Bytes;
    size_t Resume = 0;  // where in Bytes libjpeg goes on
    int64_t Skip = 0;  // bytes libjpeg skipped that have not come yet
    bool Ended = false;
    bool Corrupt = false;
    std::vector<JSAMPLE> Row;
};

namespace {

TJpegDataCheck::TDecoder& DecoderOf(j_common_ptr info) { return *static_cast<TJpegDataCheck::TDecoder*>(info->client_data); }

[[noreturn]] void ErrorExit(j_common_ptr info) { std::longjmp(DecoderOf(info).Back, 1); }

void Quiet(j_common_ptr) {}

// Warnings (level -1) of corrupt data end the decoding: nothing more is to be learnt.
void Warning(j_common_ptr info, int level)
{
    if (level >= 0) return;
    const jpeg_error_mgr& e = *info->err;
    switch (e.msg_code) {
    case JWRN_ADOBE_XFORM:
    case JWRN_JFIF_MAJOR:
    case JWRN_BOGUS_ICC: return;
    case JWRN_EXTRANEOUS_DATA:
        if (e.msg_parm.i[1] == JPEG_EOI && unsigned(e.msg_parm.i[0]) <= kEndPadding) return;
        break;
    default: break;
    }
    DecoderOf(info).Corrupt = true;
    std::longjmp(DecoderOf(info).Back, 1);
}

void InitSource(j_decompress_ptr) {}

void TermSource(j_decompress_ptr) {}

// More bytes: none until the next feed (libjpeg suspends), or, once the file
// ended, a premature end.
boolean FillInput(j_decompress_ptr info)
{
    if (!DecoderOf(reinterpret_cast<j_common_ptr>(info)).Ended) return FALSE;
    WARNMS(info, JWRN_JPEG_EOF);
    return FALSE;
}

void SkipInput(j_decompress_ptr info, long count)
{
    if (count <= 0) return;
    jpeg_source_mgr& s = *info->src;
    if (static_cast<size_t>(count) <= s.bytes_in_buffer) {
        s.next_input_byte += count;
        s.bytes_in_buffer -= size_t(count);
        return;
    }
    DecoderOf(reinterpret_cast<j_common_ptr>(info)).Skip += count - int64_t(s.bytes_in_buffer);
    s.next_input_byte += s.bytes_in_buffer;
    s.bytes_in_buffer = 0;
}

}  // namespace

TJpegDataCheck::TJpegDataCheck() = default;

TJpegDataCheck::~TJpegDataCheck()
{
    if (decoder_ && decoder_->Created) jpeg_destroy_decompress(&decoder_->Info);
}

void TJpegDataCheck::Reset()
{
    if (!decoder_) decoder_ = std::make_unique<TDecoder>();
    TDecoder& d = *decoder_;
    if (d.Created) jpeg_destroy_decompress(&d.Info);
    d.Created = false;
    d.Stage = TDecoder::TStage::Create;
    d.Bytes.clear();
    d.Resume = 0;
    d.Source.next_input_byte = nullptr;
    d.Source.bytes_in_buffer = 0;
    d.Skip = 0;
    d.Ended = d.Corrupt = false;
    result_ = TResult::Running;
}

void TJpegDataCheck::Feed(const uint8_t* data, int64_t length)
{
    if (result_ != TResult::Running || !decoder_ || length <= 0) return;
    TDecoder& d = *decoder_;
    if (d.Skip >= length) {
        d.Skip -= length;
        return;
    }
    data += d.Skip;
    length -= d.Skip;
    d.Skip = 0;
    d.Bytes.insert(d.Bytes.end(), data, data + length);
    if (d.Bytes.size() - d.Resume >= kRunBytes) RunOnBytes();
}

void TJpegDataCheck::RunOnBytes()
{
    TDecoder& d = *decoder_;
    jpeg_source_mgr& s = d.Source;
    s.next_input_byte = d.Bytes.data() + d.Resume;
    s.bytes_in_buffer = d.Bytes.size() - d.Resume;
    Run();
    if (result_ != TResult::Running) return;
    // libjpeg resumes where it suspended: the bytes from there are kept.
    d.Bytes.erase(d.Bytes.begin(), d.Bytes.begin() + (s.next_input_byte - d.Bytes.data()));
    d.Resume = 0;
}

void TJpegDataCheck::Finish()
{
    if (result_ != TResult::Running || !decoder_) return;
    decoder_->Ended = true;
    RunOnBytes();
    if (result_ == TResult::Running) End(TResult::Broken);
}

void TJpegDataCheck::End(TResult result)
{
    result_ = result;
    TDecoder& d = *decoder_;
    if (d.Created) jpeg_destroy_decompress(&d.Info);
    d.Created = false;
    d.Source.next_input_byte = nullptr;
    d.Source.bytes_in_buffer = 0;
    std::vector<uint8_t>().swap(d.Bytes);
    std::vector<JSAMPLE>().swap(d.Row);
}

// The decoding as far as the bytes fed allow. Between setjmp and a longjmp
// of libjpeg nothing here has a destructor.
void TJpegDataCheck::Run()
{
    TDecoder& d = *decoder_;
    jpeg_decompress_struct& info = d.Info;
    if (setjmp(d.Back)) {
        // A warning of corrupt data, or an error: a process, a size or a
        // structure libjpeg does not take is no proof of another file's bytes.
        End(d.Corrupt ? TResult::Broken : TResult::Unchecked);
        return;
    }
    for (;;) {
        switch (d.Stage) {
        case TDecoder::TStage::Create:
            info.err = jpeg_std_error(&d.Errors);
            d.Errors.error_exit = ErrorExit;
            d.Errors.emit_message = Warning;
            d.Errors.output_message = Quiet;
            info.client_data = &d;
            jpeg_create_decompress(&info);
            d.Created = true;
            info.mem->max_memory_to_use = kMaxDecoderMemory;
            d.Source.init_source = InitSource;
            d.Source.fill_input_buffer = FillInput;
            d.Source.skip_input_data = SkipInput;
            d.Source.resync_to_restart = jpeg_resync_to_restart;
            d.Source.term_source = TermSource;
            info.src = &d.Source;
            d.Stage = TDecoder::TStage::Header;
            break;
        case TDecoder::TStage::Header: {
            const int header = jpeg_read_header(&info, TRUE);
            if (header == JPEG_SUSPENDED) return;
            if (header != JPEG_HEADER_OK) return End(TResult::Unchecked);
            // An eighth of the size, and the brightness alone: every coded
            // bit is still decoded, little else is done.
            info.scale_num = 1;
            info.scale_denom = 8;
            info.dct_method = JDCT_IFAST;
            info.do_fancy_upsampling = FALSE;
            info.do_block_smoothing = FALSE;
            info.quantize_colors = FALSE;
            if (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_GRAYSCALE)
                info.out_color_space = JCS_GRAYSCALE;
            d.Stage = TDecoder::TStage::Start;
            break;
        }
        case TDecoder::TStage::Start:
            if (!jpeg_start_decompress(&info)) return;
            d.Row.resize(size_t(info.output_width) * size_t(info.output_components));
            d.Stage = TDecoder::TStage::Rows;
            break;
        case TDecoder::TStage::Rows:
            while (info.output_scanline < info.output_height) {
                JSAMPROW row = d.Row.data();
                if (jpeg_read_scanlines(&info, &row, 1) == 0) return;
            }
            d.Stage = TDecoder::TStage::Finish;
            break;
        case TDecoder::TStage::Finish:
            if (!jpeg_finish_decompress(&info)) return;
            return End(d.Corrupt ? TResult::Broken : TResult::Whole);
        }
    }
}
