// Engineer tests: block markers written on a member, read back through an array.
#include "engine/raid/e_uEngineerMode.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/raid/e_uRaid.h"
#include "platform/MemberWriter.h"

namespace {

// Writes numbered text markers at regular distances on one drive and later looks for them at the
// matching places of an assembled array. Both directions first work out the step between markers,
// then let MarkerSector place marker i, so they must keep using the same text and placement rule.
// The last marker stands apart: it goes into the final sector and tests the size, not the layout.
// Refusals and exceptions are reported through the result's Refused and Reason.
constexpr int64_t kJbodRound = 134217728;           // 128 MiB
constexpr int64_t kRaid1Step = 65536;
// Must equal the length GetBlockMarker yields: "Block" plus three digits, which holds for i from 0
// to 999.
constexpr int32_t kMarkerBytes = 8;

int32_t SectorSize(const TDriveInfo& d) { return d.BytesPerSector > 0 ? d.BytesPerSector : 512; }

// The sector of marker i; -1 when it lies past the drive's end or cannot be computed.
int64_t MarkerSector(int32_t i, int64_t step, const TDriveInfo& d)
{
    if (i == TEngineerMode::kMarkers - 1) return d.SectorsCount > 0 ? d.SectorsCount - 1 : -1;
    const int64_t bps = SectorSize(d);
    // Tested by division first, because the product on the next line could overflow. With a step
    // of 65536 and 512-byte sectors, marker 3 lands on sector 196608 / 512 = 384.
    if (step > 0 && int64_t(i) > (INT64_MAX / step)) return -1;
    const int64_t sector = int64_t(i) * step / bps;
    return sector < d.SectorsCount ? sector : -1;
}

}  // namespace

std::string TEngineerMode::GetBlockMarker(int32_t i)
{
    char text[16];
    std::snprintf(text, sizeof text, "Block%03d", i);
    return text;
}

// A 512th of the drive's bytes, rounded down to 128 MiB. A 100 GiB drive gives 200 MiB, hence 128
// MiB; below 64 GiB the result is 0, which the callers refuse as a step.
int64_t TEngineerMode::GetJbodBlockSize(const TDriveInfo& drive)
{
    if (drive.SectorsCount <= 0 || drive.SectorsCount > INT64_MAX / SectorSize(drive)) return 0;
    const int64_t perMarker = drive.SectorsCount * SectorSize(drive) / 512;
    return perMarker - perMarker % kJbodRound;
}

int64_t TEngineerMode::GetWriteStep(const TDriveInfo& drive, int32_t blockSize)
{
    // kJbodBlock and kRaid1Block select a rule here; other values are the step itself, in bytes.
    if (blockSize == kJbodBlock) return GetJbodBlockSize(drive);
    if (blockSize == kRaid1Block) return kRaid1Step;
    return blockSize;
}

TEngineerMode::TWriteResult TEngineerMode::RaidWriteBlocks(const TDriveInfo& drive, int32_t blockSize)
{
    TWriteResult r;
    try {
        const int64_t step = GetWriteStep(drive, blockSize);
        const int64_t bps = SectorSize(drive);
        if (step <= 0) {
            r.Refused = true;
            r.Reason = "Unknown error: block size <= 0";
            return r;
        }
        // Only a real member: an assembled array or a managed volume has no device of its own.
        if (TDrives::IsRaid(drive) || TDrives::IsLVM(drive) || TDrives::IsWSS(drive) || drive.Drive.empty() ||
            drive.SectorsCount <= 0 || drive.FirstSector < 0 || drive.FirstSector > INT64_MAX / bps - drive.SectorsCount) {
            r.Refused = true;
            r.Reason = "not a member disk";
            return r;
        }
        std::string error;
        // The range check above bounds first sector plus count, so neither product here can
        // overflow.
        std::unique_ptr<TMemberWriter> writer =
            TMemberWriter::Open(drive.Drive, drive.FirstSector * bps, drive.SectorsCount * bps, &error);
        if (!writer) {
            r.Refused = true;
            r.Reason = error;
            return r;
        }
        std::vector<uint8_t> sector(static_cast<size_t>(bps));
        for (int32_t i = 0; i < kMarkers; ++i) {
            const int64_t at = MarkerSector(i, step, drive);
            if (at < 0) {
                ++r.PastEnd;
                continue;
            }
            const std::string marker = GetBlockMarker(i);
            // The whole sector is read first so that the bytes behind the 8-byte marker are
            // written back unchanged; if the read fails, nothing is written there.
            if (!writer->ReadAt(at * bps, sector.data(), bps)) {
                ++r.Failed;
                continue;
            }
            std::memcpy(sector.data(), marker.data(), kMarkerBytes);
            if (writer->WriteAt(at * bps, sector.data(), bps)) ++r.Written;
            else ++r.Failed;
        }
    } catch (const std::exception& e) {
        // After some markers are on the disk this is no longer a refusal: Written keeps its count
        // and Reason tells why the run stopped.
        r.Refused = r.Written == 0;
        r.Reason = e.what();
    }
    return r;
}

TEngineerMode::TReadResult TEngineerMode::RaidReadBlocks(TDriveInfo& array)
{
    TReadResult r;
    try {
        const TRaidInfo& info = array.Details().RaidInfo;
        if (TRaid::HasUndetectedFields(info)) {
            r.Refused = true;
            r.Reason = "The selected RAID has unknown parameters!";
            return r;
        }
        // A mirror needs no block size, so HasUndetectedFields may let one through without it; the
        // fixed step stands in.
        const int64_t step = info.RaidType == rt1 ? kRaid1Step
                             : info.RaidType == rtJbod ? GetJbodBlockSize(array)
                                                       : int64_t(info.BlockSize);
        if (step <= 0) {
            r.Refused = true;
            r.Reason = "Unknown error: block size <= 0";
            return r;
        }
        std::vector<uint8_t> sector(static_cast<size_t>(SectorSize(array)));
        // A marker past the end, a failed read and wrong bytes all count alike as no match.
        auto holds = [&](int32_t i) {
            const int64_t at = MarkerSector(i, step, array);
            if (at < 0) return false;
            if (ReadSectors(&array, array.FirstSector + at, 1, sector.data()) <= 0) return false;
            return std::memcmp(sector.data(), GetBlockMarker(i).data(), kMarkerBytes) == 0;
        };
        for (int32_t i = 0; i < kMarkers - 1; ++i)
            // Intel arrays keep their own data in the first block.
            if ((i == 0 && info.Manufacturer == rmIntel) || holds(i)) ++r.Matches;
        // The last marker is found only if the array ends in the same sector as the marked drive.
        // It changes the text, not Good.
        r.SizeMatches = holds(kMarkers - 1);
        const double ratio = double(r.Matches) / (kMarkers - 1);
        r.Good = r.Matches == kMarkers - 1;
        r.Text = r.Good ? "The RAID is good!"
                        : "The RAID is broken (" + std::to_string(std::lround(ratio * 100)) + "% match)";
        if (!r.SizeMatches) r.Text += "\r\n\r\nAttention! The size is different";
    } catch (const std::exception& e) {
        r.Refused = true;
        r.Reason = std::string("the array could not be read: ") + e.what();
    }
    return r;
}
