// The pictures kept with found files: scaled down into a box with the
// aspect ratio kept (never enlarged, never to a side of 0) and stored as JPEG.
#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>
#include <string>

#include "engine/e_uTypes.h"

// The size a width x height picture gets in a boxWidth x boxHeight box.
QSize ThumbnailSize(int width, int height, int boxWidth, int boxHeight);
// JPEG of the picture at quality 1..100; false with error set when libjpeg refuses.
bool EncodeJpeg(const QImage& image, int quality, TByteDynArray& result, std::string* error = nullptr);
// Scales the picture into the box, crops it to the box and stores it as JPEG.
// False for no picture or a failed encoding (result is then left as it was).
bool BitmapToThumbnail(QImage picture, TByteDynArray& result, int quality, int boxWidth, int boxHeight,
                       std::string* error = nullptr);
