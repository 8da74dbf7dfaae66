/*
 * Fits a picture into a box and encodes it as JPEG in memory through libjpeg. BitmapToThumbnail
 * takes the target size from ThumbnailSize, scales and crops, then hands the picture to
 * EncodeJpeg, which converts it to packed RGB and calls Compress. libjpeg reports a fatal error
 * through a callback that must not return, so Compress catches it with setjmp and turns it into
 * false plus a message.
 */
#include "exe/preview/uThumbnailJpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

// manager must stay the first member: libjpeg keeps only a pointer to it, and JumpBack casts that
// pointer back to the whole struct to reach the jump buffer and the message.
struct TJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's own handler ends the process; this one returns to the caller.
void JumpBack(j_common_ptr info)
{
    auto* error = reinterpret_cast<TJpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->back, 1);
}

void Quiet(j_common_ptr) {}

// Only plain C state lives between setjmp and longjmp here.
bool Compress(const uint8_t* rgb, int width, int height, int stride, int quality, unsigned char** out,
              unsigned long* outSize, char* message)
{
    jpeg_compress_struct info;
    TJpegError error;
    error.message[0] = 0;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JumpBack;
    error.manager.output_message = Quiet;
    // Answers 0 when called directly and 1 when JumpBack lands here. It is set before
    // jpeg_create_compress, as that call can already raise an error.
    if (setjmp(error.back)) {
        jpeg_destroy_compress(&info);
        snprintf(message, JMSG_LENGTH_MAX, "%s", error.message);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, outSize);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // The stride is the image's bytes per line, padding included: a row 5 pixels wide has 15
        // bytes of colour but takes 16.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(info.next_scanline) * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

QSize ThumbnailSize(int width, int height, int boxWidth, int boxHeight)
{
    if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0) return {};
    if (width <= boxWidth && height <= boxHeight) return {width, height};
    // The products are taken in 64 bits so large sides cannot overflow. 4000 x 3000 in a 200 x 200
    // box compares 800000 with 600000, so the width fills the box and the height becomes 200 *
    // 3000 / 4000 = 150.
    const int64_t w = width, h = height;
    // Compare width / boxWidth with height / boxHeight without rounding.
    if (w * boxHeight > h * boxWidth)
        return {boxWidth, static_cast<int>(std::max<int64_t>(1, boxWidth * h / w))};
    return {static_cast<int>(std::max<int64_t>(1, boxHeight * w / h)), boxHeight};
}

bool EncodeJpeg(const QImage& image, int quality, TByteDynArray& result, std::string* error)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        if (error) *error = "no picture";
        return false;
    }
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    char message[JMSG_LENGTH_MAX] = {};
    const bool ok = Compress(rgb.constBits(), rgb.width(), rgb.height(), static_cast<int>(rgb.bytesPerLine()),
                             std::clamp(quality, 1, 100), &out, &outSize, message);
    if (ok) result.assign(out, out + outSize);
    else if (error) *error = message[0] ? message : "the JPEG encoder failed";
    // jpeg_mem_dest allocates with malloc, so the buffer goes back with free; it is still null if
    // nothing was allocated, which free accepts.
    std::free(out);
    return ok;
}

bool BitmapToThumbnail(QImage picture, TByteDynArray& result, int quality, int boxWidth, int boxHeight,
                       std::string* error)
{
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) {
        if (error) *error = "no picture";
        return false;
    }
    const QSize size = ThumbnailSize(picture.width(), picture.height(), boxWidth, boxHeight);
    if (size != picture.size()) {
        const QImage scaled = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!scaled.isNull()) picture = scaled;  // a failed scaling keeps the picture; the crop bounds it
    }
    if (picture.width() > boxWidth || picture.height() > boxHeight)
        picture = picture.copy(0, 0, std::min(picture.width(), boxWidth), std::min(picture.height(), boxHeight));
    TByteDynArray jpeg;
    if (!EncodeJpeg(picture, quality, jpeg, error)) return false;
    result = std::move(jpeg);
    return true;
}
