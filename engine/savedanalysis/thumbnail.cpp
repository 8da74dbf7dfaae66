// Whether a stored thumbnail is a picture libjpeg can decode.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "engine/savedanalysis/format.h"

namespace dai {

namespace {

struct TJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

void JumpBack(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<TJpegError*>(info->err)->back, 1);
}

void Quiet(j_common_ptr) {}

}  // namespace

// Plain C state only between setjmp and longjmp: nothing here has a destructor.
bool IsDecodableJpeg(const uint8_t* data, size_t size)
{
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    jpeg_decompress_struct info;
    TJpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JumpBack;
    error.manager.output_message = Quiet;
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    const bool ok = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && info.image_width > 0 && info.image_height > 0 &&
                    info.image_width <= 4096 && info.image_height <= 4096;
    jpeg_destroy_decompress(&info);
    return ok;
}

}  // namespace dai
