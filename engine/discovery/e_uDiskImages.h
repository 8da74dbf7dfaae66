// Disk images: the own ".dsk" format (raw, or 64 KiB LZNT1 blocks behind a
// block-size table), VMware VMDK images and raw files. TDrives::Mount and
// TDrives::Save are declared with TDrives; the parsers are here for tests.
#pragma once

#include <cstdint>
#include <string>

#include "engine/drives/e_uDrives.h"

constexpr int64_t kDskBlockSize = 65536;
constexpr int64_t kDskHeaderSize = 24;
constexpr uint16_t kDskRawBlock = 0xFFFF;

// The header of a compressed image and its block table; false when the counts
// do not fit the file (nothing is allocated before they are checked). The
// table ends before the first block that was never written or lies past the
// file's end.
bool ReadCompressedImageHeader(const std::string& path, int64_t fileSize, int64_t& regionBytes, TDiskImage& image);

// Extents of a text descriptor; the size of the virtual disk in bytes, -1 when
// the descriptor names no usable extent.
int64_t ParseVMwareDescriptor(const std::string& path, TVMwareInfo& info);
// One hosted sparse extent; the virtual disk size in bytes, -1 when the header is not sound.
int64_t ReadVMwareSparseHeader(const std::string& path, TVMwareInfo& info);

// The record of an image file read from its first byte, as a bare volume
// (kind dtVolume) or a whole disk (kind dtPhysical), with `bytes` of it in
// sectors of sectorSize. Nothing is read: the file system stays unknown.
TDriveInfo ImageFileRecord(const std::string& path, int64_t bytes, int32_t sectorSize, TDriveType kind);
// When the record's file (its Drive) is an image of the own compressed
// format, its block table goes into the record, so that reads of the record
// give the imaged bytes; the size of the imaged region in bytes, else -1.
int64_t TakeCompressedImage(TDriveInfo& drive);
// The record of the image file `path` as a bare volume, with the file system
// that recognition finds at its start or at the copies of its boot
// structures (not yet described by its reader). False when the file cannot be opened or holds nothing.
bool DescribeImageVolume(const std::string& path, TDriveInfo& drive);

// "name (text)" unless the caption already holds the text.
void AddCaptionSuffix(std::string& caption, const std::string& text);
// The output name of Save: the extension of the file name replaced by ".dsk".
std::string ImageFileName(const std::string& fileName);
