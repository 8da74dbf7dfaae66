// Engineer tests of the RAID engine. The write test stamps numbered markers
// on a member disk at the start of successive blocks of a given size; the
// read test reads the starts of an assembled array's blocks through the array
// and counts the markers found where they belong, so that an array written
// by another RAID implementation can be compared with this assembly.
//
// Marker i ("Block000" .. "Block511", 8 bytes) belongs at the first byte of
// sector (i x step) div the sector size, for i = 0 .. 510; marker 511 at the
// drive's last sector. The write test is the program's only write to media.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/e_uDriveInfo.h"

class TEngineerMode {
public:
    static constexpr int32_t kMarkers = 512;
    static constexpr int32_t kRaid1Block = -1;  // write-test sizes standing for a kind
    static constexpr int32_t kJbodBlock = -2;

    struct TWriteResult {
        bool Refused = false;   // the drive is not a member that may be written, or the step is not positive
        std::string Reason;     // why it was refused
        int32_t Written = 0;
        int32_t Failed = 0;     // reads or writes that failed
        int32_t PastEnd = 0;    // markers whose sector lies past the drive's end: never written
    };
    struct TReadResult {
        bool Refused = false;
        std::string Reason;
        int32_t Matches = 0;    // of the 511 block markers
        bool SizeMatches = false;  // marker 511 at the last sector
        std::string Text;       // the verdict as the user reads it
        bool Good = false;
    };

    // "Block" and i in three digits.
    static std::string GetBlockMarker(int32_t i);
    // The drive's bytes div 512, rounded down to 128 MiB; 0 for a drive under 64 GiB.
    static int64_t GetJbodBlockSize(const TDriveInfo& drive);
    // The bytes between markers: a positive size as given, RAID 1 65536, JBOD GetJbodBlockSize.
    static int64_t GetWriteStep(const TDriveInfo& drive, int32_t blockSize);
    // Writes the markers on the chosen member (a disk, partition or image,
    // never an assembled array). Each marker replaces the first 8 bytes of
    // its sector, the rest of the sector is written back unchanged; nothing
    // is written outside the drive's sectors.
    static TWriteResult RaidWriteBlocks(const TDriveInfo& drive, int32_t blockSize);
    // Reads the markers through an assembled array (a drive with a complete layout).
    static TReadResult RaidReadBlocks(TDriveInfo& array);
};
