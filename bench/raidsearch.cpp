// raidsearch --member IMAGE|missing ...: the automatic parameter search over
// member images whose layout is unknown. Prints the candidates best first, one
// line each; "order" gives each member's position in the array, by the order
// the members were given; "offset" the members' data offset (given by --offset,
// else learnt by the search); "structures" the file-system structures that held
// of those checked; "sector" and "byte-order" the array's sector size and byte
// order (every sector size and byte order is tried). --sha256 adds the digest
// of the best array's bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/verbs.h"
#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/raid/e_uRaidSearch.h"
#include "foundation/uSha256.h"

namespace {

std::string Token(std::string text)
{
    std::string out;
    for (char c : text)
        if (c != ' ') out += char(std::tolower(static_cast<unsigned char>(c)));
    return out.empty() ? "-" : out;
}

// Each given member's column in the candidate; placeholders take the free missing columns in turn.
std::string Positions(const TRaidInfo& info, const std::vector<TRaidDisk>& given)
{
    std::vector<bool> used(info.Disks.size());
    std::string text;
    for (const TRaidDisk& g : given) {
        int32_t column = -1;
        for (size_t c = 0; c < info.Disks.size() && column < 0; ++c)
            if (!used[c] && (g.DriveNumber >= 0 ? info.Disks[c].DriveNumber == g.DriveNumber
                                                : info.Disks[c].DriveNumber < 0)) {
                used[c] = true;
                column = int32_t(c);
            }
        text += (text.empty() ? "" : ",") + std::to_string(column);
    }
    return text;
}

// The digest of every byte the array of a candidate presents.
std::string ArrayDigest(const TRaidInfo& info)
{
    const int64_t bytes = TRaid::GetSize(info);
    const int32_t bps = info.BytesPerSector > 0 ? info.BytesPerSector : 512;
    TSha256 digest;
    std::vector<uint8_t> buffer(size_t(1) << 20);
    const int64_t step = int64_t(buffer.size()) / bps;
    for (int64_t sector = 0; sector * bps < bytes; sector += step) {
        const int64_t count = std::min<int64_t>(step, bytes / bps - sector);
        if (count <= 0) break;
        std::fill(buffer.begin(), buffer.end(), 0);
        Raid.ReadSectors(info, sector, count, buffer.data(), bps);
        digest.Update(buffer.data(), size_t(count * bps));
    }
    return digest.Hex();
}

}  // namespace

int BenchRaidSearch(const BenchArgs& args)
{
    std::vector<std::string> members;
    int64_t offset = 0;
    size_t top = 20;
    bool keepOrder = false;
    bool sha = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--member" && i + 1 < args.size()) members.push_back(args[++i]);
        else if (args[i] == "--offset" && i + 1 < args.size()) offset = std::atoll(args[++i].c_str());
        else if (args[i] == "--top" && i + 1 < args.size()) top = size_t(std::atoll(args[++i].c_str()));
        else if (args[i] == "--keep-order") keepOrder = true;
        else if (args[i] == "--sha256") sha = true;
        else members.clear(), i = args.size();
    }
    if (members.empty() || offset < 0) {
        std::fprintf(stderr, "usage: tarnwick-bench raidsearch --member IMAGE|missing ... [--offset BYTES] [--keep-order] [--top N] [--sha256]\n");
        return 2;
    }

    std::vector<TRaidDisk> disks;
    for (const std::string& m : members) {
        TRaidDisk d;
        d.Offset = offset;
        if (m != "missing") {
            if (!Drives.Mount(m)) {
                std::fprintf(stderr, "raidsearch: cannot mount member %s\n", m.c_str());
                return 1;
            }
            // The image's own record: a disk, or a volume when a file system
            // shows at its start (a stripe member often begins with the array's boot sector).
            for (int32_t n = 0; n < Drives.Count(); ++n) {
                const TDriveInfo& drive = Drives.List[size_t(n)];
                if (drive.Drive != m || drive.IsSubDrive || drive.FirstSector != 0) continue;
                if (!Drives.IsPhysical(n) && !Drives.IsMounted(n)) continue;
                const int64_t bytes = TDrives::GetFileSizeByName(m);
                d.DriveNumber = n;
                d.Size = (bytes > 0 ? bytes : drive.SectorsCount * drive.BytesPerSector) - offset;
                break;
            }
            if (d.DriveNumber < 0 || d.Size <= 0) {
                std::fprintf(stderr, "raidsearch: member %s is not in the drive list or ends before the offset\n", m.c_str());
                return 1;
            }
        }
        disks.push_back(d);
    }

    TRaidSearch search;
    search.SetLearnOffsets(offset == 0);
    TRaidCandidates candidates;
    double lastProgress = 0;
    bool progressWentBack = false;
    IsAnalysing = true;
    const auto started = std::chrono::steady_clock::now();
    search.FindRaids(TRaidSearch::SearchFamilies(TRaidSearchChoice{}, disks), disks, 0, !keepOrder,
                     [&](const TRaidFound& found) { candidates.Add(found); },
                     [&](double p) {
                         progressWentBack |= p < lastProgress || p > 1;
                         lastProgress = p;
                     });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    IsAnalysing = false;

    const std::vector<TRaidFound> ranked = candidates.Ranked();
    const std::string digest = sha && !ranked.empty() ? ArrayDigest(ranked.front().Info) : std::string();
    CloseDeviceHandles();
    for (size_t i = 0; i < ranked.size() && i < top; ++i) {
        const TRaidInfo& r = ranked[i].Info;
        const int64_t dataOffset = r.Disks.empty() ? 0 : r.Disks.front().Offset;
        std::printf("candidate=%zu level=%s layout=%s block=%d order=%s status=%s volumes=%zu score=%.3f offset=%lld "
                    "structures=%d/%d parity=%d/%d sector=%d byte-order=%s\n", i + 1,
                    Token(TRaid::GetType(r.RaidType, true, false)).c_str(),
                    r.BlockOrder == rboNone ? "-" : Token(TRaid::GetBlockOrder(r.BlockOrder)).c_str(), r.BlockSize,
                    Positions(r, disks).c_str(),
                    r.Status == rsGood ? "good" : r.Status == rsRecoverable ? "recoverable" : "broken",
                    ranked[i].Drives.size(), ranked[i].Recoverability, static_cast<long long>(dataOffset),
                    ranked[i].StructuresChecked - ranked[i].StructuresFailed, ranked[i].StructuresChecked,
                    ranked[i].ParityChecked - ranked[i].ParityFailed, ranked[i].ParityChecked, r.BytesPerSector,
                    r.ByteOrder == rbo4ByteReverse ? "4-byte-reverse" : "standard");
    }
    std::printf("summary: candidates=%lld of=%lld reported=%zu seconds=%.3f progress=%.3f%s\n",
                static_cast<long long>(search.Counters().CurrentVariant),
                static_cast<long long>(search.Counters().TotalVariants), ranked.size(), seconds, lastProgress,
                progressWentBack ? " progress-out-of-order" : "");
    if (!digest.empty()) std::printf("sha256=%s bytes=%lld\n", digest.c_str(), static_cast<long long>(TRaid::GetSize(ranked.front().Info)));
    return ranked.empty() ? 1 : 0;
}
