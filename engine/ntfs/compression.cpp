// LZNT1-compressed NTFS streams, one compression unit at a time.
//
// A unit is 2^CompressionUnit clusters. Its runs tell how it is stored: all
// sparse is a unit of zeros; allocated clusters followed by sparse ones hold
// the compressed unit; a unit with every cluster allocated is stored as it is.
// Every unit takes its whole size in the stream, whatever it decodes to, so a
// damaged unit never moves the bytes of the units after it.
#include <algorithm>
#include <cstring>

#include "foundation/uMessageLoop.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"

using namespace ntfs_detail;

namespace {

// Larger units than this are not a compressed stream (the format uses 64 KiB).
constexpr int64_t kMaxUnitBytes = 1024 * 1024;

}  // namespace

bool TNTFS::DecodeCompressionUnit(PDriveInfo drive, const TNTFSStream& stream, int64_t unit, int32_t incDataSector)
{
    TGetFileDataStructure& cache = GetFileDataStructure;
    const int64_t bps = BytesPerSector(*drive);
    const int64_t spc = GetSectorsPerCluster(drive);
    const int64_t clusterBytes = spc * bps;
    const int64_t unitClusters = int64_t(1) << stream.CompressionUnit;
    const int64_t unitBytes = unitClusters * clusterBytes;

    // The cluster of every VCN of the unit, up to the end of the mapped runs.
    const int64_t firstVcn = unit * unitClusters;
    const int64_t clusters = std::min(unitClusters, stream.MappedClusters - firstVcn);
    if (clusters <= 0) return false;
    std::vector<int64_t> lcns;
    lcns.reserve(static_cast<size_t>(clusters));
    auto it = std::upper_bound(stream.Extents.begin(), stream.Extents.end(), firstVcn,
                               [](int64_t v, const TNTFSExtent& e) { return v < e.Vcn; });
    if (it != stream.Extents.begin()) --it;
    for (; it != stream.Extents.end() && static_cast<int64_t>(lcns.size()) < clusters; ++it) {
        for (int64_t v = std::max(firstVcn, it->Vcn);
             v < it->Vcn + it->Length && static_cast<int64_t>(lcns.size()) < clusters; ++v)
            lcns.push_back(it->Lcn < 0 ? -1 : it->Lcn + (v - it->Vcn));
    }
    if (static_cast<int64_t>(lcns.size()) < clusters) return false;

    cache.Unit.assign(static_cast<size_t>(unitBytes), 0);
    cache.UnitFaults.clear();
    // Reads clusters [from, to) of the unit into out, merging neighbours into
    // one read; False when some sector failed. With noteFaults, each failed
    // piece is kept as a fault of the unit.
    const auto readClusters = [&](int64_t from, int64_t to, uint8_t* out, bool noteFaults) {
        bool whole = true;
        int64_t i = from;
        while (i < to) {
            if (lcns[i] < 0) {
                std::memset(out + (i - from) * clusterBytes, 0, static_cast<size_t>(clusterBytes));
                ++i;
                continue;
            }
            int64_t j = i + 1;
            while (j < to && lcns[j] == lcns[j - 1] + 1) ++j;
            if (!ReadDataSectors(drive, lcns[i] * spc, (j - i) * spc, out + (i - from) * clusterBytes, incDataSector)) {
                whole = false;
                if (noteFaults) cache.UnitFaults.push_back({i * clusterBytes, (j - i) * clusterBytes});
            }
            i = j;
        }
        return whole;
    };

    const bool allSparse = std::all_of(lcns.begin(), lcns.end(), [](int64_t l) { return l < 0; });
    if (allSparse) {
        // Already zeros.
    } else if (lcns.front() >= 0 && lcns.back() < 0) {
        const int64_t stored = std::find(lcns.begin(), lcns.end(), -1) - lcns.begin();
        cache.Packed.resize(static_cast<size_t>(stored * clusterBytes));
        // A hole in the packed bytes spoils what decodes after it: the whole unit.
        if (!readClusters(0, stored, cache.Packed.data(), false)) cache.UnitFaults.push_back({0, unitBytes});
        bool damaged = false;
        // What decodes before a fault stays; the rest of a damaged unit is zeros.
        const int64_t produced = DecompressLZNT1Into(cache.Packed, cache.Unit, damaged);
        if (produced < unitBytes) std::memset(cache.Unit.data() + produced, 0, static_cast<size_t>(unitBytes - produced));
        if (damaged && produced < unitBytes && cache.UnitFaults.empty())
            cache.UnitFaults.push_back({produced, unitBytes - produced});
    } else {
        readClusters(0, clusters, cache.Unit.data(), true);
    }
    cache.UnitIndex = unit;
    ProcessMessages();
    return true;
}

int64_t TNTFS::ReadCompressedData(PDriveInfo drive, const TNTFSStream& stream, int64_t start, int64_t size,
                                  uint8_t* out, int32_t incDataSector)
{
    const int64_t bps = BytesPerSector(*drive);
    const int64_t spc = GetSectorsPerCluster(drive);
    const int64_t clusterBytes = spc * bps;
    const int64_t unitBytes = (int64_t(1) << stream.CompressionUnit) * clusterBytes;
    if (unitBytes > kMaxUnitBytes) {
        // Not a unit size this format uses: read the clusters as they are.
        TNTFSStream raw = stream;
        raw.Compressed = false;
        return ReadStreamData(drive, raw, start, size, out, incDataSector);
    }
    if (stream.MappedClusters > INT64_MAX / clusterBytes) return 0;
    const int64_t end = std::min(start + size, stream.MappedClusters * clusterBytes);
    TGetFileDataStructure& cache = GetFileDataStructure;
    if (cache.UnitStream != &stream || cache.UnitShift != incDataSector) cache.UnitIndex = -1;
    cache.UnitStream = &stream;
    cache.UnitShift = incDataSector;

    int64_t pos = start;
    while (pos < end) {
        const int64_t unit = pos / unitBytes;
        if (cache.UnitIndex != unit && !DecodeCompressionUnit(drive, stream, unit, incDataSector)) break;
        const int64_t inUnit = pos - unit * unitBytes;
        const int64_t n = std::min(end - pos, unitBytes - inUnit);
        std::memcpy(out + (pos - start), cache.Unit.data() + inUnit, static_cast<size_t>(n));
        for (const TNTFSDataFault& fault : cache.UnitFaults) {
            const int64_t from = std::max(fault.Offset, inUnit);
            const int64_t to = std::min(fault.Offset + fault.Length, inUnit + n);
            if (from < to) NoteUnreadableData(unit * unitBytes + from, to - from);
        }
        pos += n;
    }
    ZeroPastInitialized(stream, start, pos - start, out);
    return pos - start;
}
