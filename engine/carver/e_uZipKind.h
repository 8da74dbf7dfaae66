// The kind of a carved ZIP package, told by its entries: Office Open XML
// documents, OpenDocument and EPUB files by their "mimetype" entry, Android
// and Java archives.
#pragma once

#include <cstdint>
#include <string>

#include "engine/carver/e_uFormatEnd.h"

// The extension (with its dot) of the ZIP archive of `size` bytes whose bytes
// `bytes` reads, from its central directory; empty when the directory cannot
// be read or names no known kind.
std::string ZipPackageKind(const TFileBytes& bytes, int64_t size);
