// The length of an icon file from its directory, for carving icons out of
// unallocated space. Qt-free.
#pragma once

#include <cstdint>
#include <span>

// True when an ICO directory at start is consistent: the first image follows
// the directory and each image follows the one before. end receives the file's
// length (the last image's offset plus its size), relative to start.
bool GetIcoFileSize(std::span<const uint8_t> buffer, int64_t& end, int64_t start);
