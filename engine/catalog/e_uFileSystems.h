// Dispatch to the readers by a drive's file system (the table is in
// e_uReaderTable.h): listing a drive, reading a catalog file's data, its
// fragments and streams.
#pragma once

#include <cstdint>

#include "engine/drives/e_uDrives.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/base/e_uReaderTable.h"


// Lists a drive record's files through its reader; result stays empty for
// fsUnknown. The record need not be in the drive list.
void GetDriveFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten);
// The one way to read a catalog file's bytes: at most size bytes from start.
// Carved files go to the carver, others to the reader of their drive's file
// system. Empty when nothing could be read; what could not be read is zeros
// and, when report is given, noted there. The result's old bytes are
// replaced, its memory kept: one buffer serves every piece of a file.
void ReadFileData(TByteDynArray& result, const TFile& file, int32_t adsNumber, int64_t start, int64_t size,
                  TReadReport* report = nullptr);
// The sector runs of a file; empty when the reader cannot tell.
void GetFileFragments(const TFile& file, TFileFragments& result, bool& resident, int32_t adsNumber);
// The streams of a file; empty for readers without streams.
void FillADS(const TFile& file, TADSDynArray& result);
// Allocated bytes of a file; its size when the reader cannot tell.
int64_t GetFileSizeOnDisk(const TFile& file);
