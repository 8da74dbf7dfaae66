// Pictures out of a found file's bytes. The extension picks the first
// decoder (JPEG; TIFF and fax; GIF; PNG; icons whose directory holds
// together; metafiles); TIFF that does not decode and every other extension
// go by content, and a ".bmp" that no content check names is read as a
// bitmap last. Transparent parts come out white.
#pragma once

#include <QImage>
#include <QSize>
#include <functional>
#include <string>
#include <string_view>

#include "engine/e_uTypes.h"

struct TDecodedPicture {
    QImage Picture;  // null when nothing decoded
    QSize Size;      // the picture's own size (a thumbnail may decode smaller)
    const char* Decoder = "";  // which decoder made it, for tests and the test channel
};

// box non-empty: decoders that can scale while decoding stop at twice the box.
TDecodedPicture DecodePictureFile(const TByteDynArray& data, std::string_view fileName, QSize box = QSize());
// The picture over a white ground; pictures without alpha as they are.
QImage OnWhite(const QImage& picture);

// Formats that only the decoder process reads (Photoshop, SGI, Photo CD, Dr.
// Halo, Paint Shop Pro, Wavefront RLA, bare fax, Windows metafiles, and TIFF
// that Qt's reader refuses): the process's format name for this file, empty
// for every other file. A Dr. Halo picture ("CUT") goes with its palette:
// see PackHaloCut.
std::string SandboxPictureFormat(const TByteDynArray& data, std::string_view fileName);
// The picture of the decoder process; box non-empty: no larger than twice the box.
TDecodedPicture DecodePictureInSandbox(const TByteDynArray& data, const std::string& format, QSize box,
                                       const std::function<bool()>& canAbort, const std::function<void()>& idle);
