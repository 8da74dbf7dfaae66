// Virtual hard disk images (the VHD format: a fixed disk with a footer, or a
// dynamic one with a block table) read as the disk they hold, over any
// source of the image file's bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/drives/image_layout.h"

class IBlockSource;

// The disk of a VHD image whose bytes `file` gives; null when the file is not
// a sound fixed or dynamic image (a differencing disk needs its parent).
// Blocks a dynamic disk never wrote read as zeros; a block past the file's end
// fails its read.
std::shared_ptr<IBlockSource> OpenVhdDisk(std::shared_ptr<IBlockSource> file);
