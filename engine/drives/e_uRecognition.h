// File-system recognition: which file system starts where, by the probes of
// the reader table, and the description of a recognised drive by its reader.
#pragma once

#include <cstdint>
#include <span>

#include "engine/base/e_uDriveInfo.h"
#include "engine/e_uTypes.h"

// The file system whose structure lies at byte aStart of buf, probes in their
// order. With addSuperblockOffset aStart is the volume's start and each probe
// looks its own offset further; without it buf holds the sector found by a
// scan, and a probe looks only as far into it as its offset modulo the sector
// size. False, and fileSystem unchanged, when no probe holds.
bool IsPartition(std::span<const uint8_t> buf, int64_t aStart, int32_t bytesPerSector, TFileSystem& fileSystem,
                 bool addSuperblockOffset);
// Sets the drive's file system from its start, else from the copies of its
// boot structures, else from where partition search found it; the reader is
// not asked to describe it. False when nothing was recognised.
bool RecognizeFileSystem(TDriveInfo& drive);
// Recognises the drive's file system as RecognizeFileSystem does and lets its
// reader describe the drive. False when nothing was recognised or the reader refused.
bool GetInfo(TDriveInfo& drive, bool canGetFloppy, bool canGetIfAnalyzed, bool canFillClustersUsage,
             int32_t driveNumber = -1);
