// Camera-raw pictures through LibRaw, read straight from the found file
// over the preview link (no copy on disk): the developed picture at half
// size for the preview, or the camera's embedded preview picture for
// thumbnails.
#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>

#include "exe/preview/uPreviewReader.h"

struct TRawPicture {
    QImage Picture;
    // The raw picture's own size as the camera made it (turned as the
    // picture is shown), whatever size was decoded.
    QSize RealSize;
};

// Decodes fileNumber; false when LibRaw cannot open, unpack or develop it,
// when it was aborted, or when LibRaw's result is not a picture that fits
// its own buffer. Calls canAbort between steps and from LibRaw's progress.
bool LoadRawPicture(int64_t fileNumber, bool thumbnail, TRawPicture& result, const TOnCanAbort& canAbort = {},
                    const TOnChangeProgress& progress = {});

// A processed picture of LibRaw as a QImage: type 1 JPEG bytes, type 2 an
// 8-bit bitmap of 1 or 3 colours, rows top-down without padding. Null when
// dataSize does not cover width x height x colours x bits / 8, or for other
// types, depths and colour counts.
QImage RawResultToImage(int type, int width, int height, int colors, int bits, const uint8_t* data,
                        uint64_t dataSize);
