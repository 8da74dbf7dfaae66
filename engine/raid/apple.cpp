// Apple software RAID: every member partition (type Apple RAID) ends with a
// 4 KiB header, the set's and the member's UUIDs followed by a property list
// naming the set, its level, its members and its chunk size. A set whose
// members are sets keeps its own header 32 sectors before the inner one.
#include <algorithm>
#include <cstring>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/raid/e_uRaidVendors.h"

namespace {

constexpr int32_t kHeaderBytes = 4096;
constexpr int64_t kNestedDistance = 32;  // sectors from a member's header back to its set's own
constexpr size_t kMaxMembers = 4096;

std::string Trim(std::string s)
{
    const auto notSpace = [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// The text between the first ">" and the last "<"; empty when there is none.
std::string Inner(const std::string& s)
{
    const size_t open = s.find('>');
    const size_t close = s.rfind('<');
    if (open == std::string::npos || close == std::string::npos || close <= open) return {};
    return s.substr(open + 1, close - open - 1);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool EndsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> ArrayStrings(const std::string& value)
{
    std::vector<std::string> strings;
    const size_t open = value.find("<array>");
    const size_t close = value.rfind("</array>");
    if (open == std::string::npos || close == std::string::npos || close < open + 7) return strings;
    const std::string body = value.substr(open + 7, close - open - 7);
    // Each "<string" starts an entry; anything before the first is no entry.
    for (size_t at = body.find("<string"); at != std::string::npos && strings.size() < kMaxMembers;) {
        const size_t next = body.find("<string", at + 7);
        const std::string line = Trim(body.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (!line.empty()) strings.push_back(Trim(Inner(line)));
        at = next;
    }
    return strings;
}

struct TAppleMember {
    int32_t DriveNumber = -1;
    int64_t Offset = 0, Size = 0;
    std::string MemberUUID;
};

struct TAppleSet {
    TAppleHeader Header;
    bool Nested = false;  // read from a set's own header, its members are sets
};

struct TAppleRun {
    std::vector<TAppleMember> Members;
    std::vector<TAppleSet> Sets;
};

int64_t Product(uint64_t count, int32_t size)
{
    if (size <= 0 || count > uint64_t(INT64_MAX) / uint64_t(size)) return -1;
    return int64_t(count) * size;
}

bool ReadHeader(const TPhysicalDrive& disk, int32_t s, int64_t lba, int32_t count, TAppleHeader& header)
{
    std::vector<uint8_t> block(size_t(count) * size_t(s), 0);
    if (lba < 0 || ReadDeviceSectors(disk.Drive, block.data(), s, lba, count, -1) <= 0) return false;
    return ParseAppleHeader(block, header);
}

void AddSet(TAppleRun& run, const TAppleHeader& header, bool nested)
{
    for (const TAppleSet& set : run.Sets)
        if (set.Header.RaidUUID == header.RaidUUID) return;  // the first header of a set supplies it
    run.Sets.push_back({header, nested});
}

void ReadDisk(TDrives& drives, const TPhysicalDrive& disk, TAppleRun& run)
{
    const int32_t s = disk.DiskGeometry.BytesPerSector ? int32_t(disk.DiskGeometry.BytesPerSector) : 512;
    if (s <= 0 || s > kHeaderBytes) return;
    const int32_t a = kHeaderBytes / s;
    int32_t driveNumber = -1;
    for (int32_t k = 0; k < drives.Count() && driveNumber < 0; ++k) {
        const TDriveInfo& d = drives.List[size_t(k)];
        if (TDrives::IsPhysical(d) && !TDrives::IsRaid(d) && d.Drive == disk.Drive) driveNumber = k;
    }
    for (const TVolume& v : disk.Volumes) {
        if (!v.PartitionType.Contains(ptAppleRaid)) continue;
        if (v.StartingSector > uint64_t(INT64_MAX / 2) || v.SectorCount > uint64_t(INT64_MAX / 2)) continue;
        const auto start = int64_t(v.StartingSector);
        // The last whole 4 KiB of the partition; a partition smaller than that has none.
        const int64_t h = int64_t(v.SectorCount) / a * a;
        if (h < a) continue;
        const int64_t lba = start + h - a;
        TAppleHeader header;
        if (!ReadHeader(disk, s, lba, a, header)) continue;
        if (!header.MemberUUID.empty()) {
            const int64_t offset = Product(v.StartingSector, s);
            const int64_t size = header.MemberSize ? (header.MemberSize <= uint64_t(INT64_MAX) ? int64_t(header.MemberSize) : -1)
                                                   : Product(v.SectorCount, s);
            if (offset >= 0 && size >= 0) run.Members.push_back({driveNumber, offset, size, header.MemberUUID});
        }
        AddSet(run, header, false);
        // The set this member's set belongs to, when there is one; never before the partition.
        TAppleHeader outer;
        if (lba - kNestedDistance >= start && ReadHeader(disk, s, lba - kNestedDistance, a, outer))
            AddSet(run, outer, true);
    }
}

TRaidType PlainType(const std::string& level)
{
    if (level == "Stripe") return rt0;
    if (level == "Mirror") return rt1;
    if (level == "Concat") return rtJbod;
    return rtAuto;
}

// A chunk size usable as the array's block: a whole power-of-two number of sectors.
int32_t BlockSizeOf(TRaidType type, int32_t chunk)
{
    if (!TRaid::HasBlockSizes(type)) return chunk > 0 ? chunk : 0;
    if (chunk <= 0 || chunk % 512 != 0 || TRaidVendors::IsWrongBlockSize(uint32_t(chunk / 512))) return -1;
    return chunk;
}

void AddMember(const TAppleRun& run, const std::string& uuid, TRaidInfo& info)
{
    for (const TAppleMember& m : run.Members)
        if (!uuid.empty() && m.MemberUUID == uuid) {
            info.Disks.push_back({m.DriveNumber, m.Offset, m.Size});
            return;
        }
    info.Disks.push_back({-1, 0, 0});
}

// A set of sets as one array: the outer level over the inner one.
void BuildNested(const TAppleSet& outer, std::vector<TAppleSet>& sets, const TAppleRun& run, TRaidInfo& info)
{
    std::vector<const TAppleHeader*> inner;  // per entry; null when that set was not read
    std::vector<TAppleHeader> taken;
    taken.reserve(outer.Header.Members.size());
    for (const std::string& uuid : outer.Header.Members) {
        const auto it = std::find_if(sets.begin(), sets.end(), [&](const TAppleSet& s) { return s.Header.RaidUUID == uuid; });
        if (it == sets.end()) {
            inner.push_back(nullptr);
            continue;
        }
        taken.push_back(it->Header);
        inner.push_back(&taken.back());
        sets.erase(it);  // an inner set is no array of its own
    }
    const TAppleHeader* first = nullptr;
    bool alike = true;
    for (const TAppleHeader* h : inner)
        if (h) {
            if (!first) first = h;
            else alike = alike && h->LevelName == first->LevelName && h->Members.size() == first->Members.size();
        }
    const std::string& level = outer.Header.LevelName;
    TRaidType type = rtAuto;
    int32_t block = 0;
    if (first && alike) {
        const std::string& innerLevel = first->LevelName;
        if (level == "Stripe" && innerLevel == "Mirror") type = rt10, block = outer.Header.ChunkSize;
        else if (level == "Mirror" && innerLevel == "Stripe") type = rt01, block = first->ChunkSize;
        else if (level == "Mirror" && innerLevel == "Mirror") type = rt1;
        else if (level == "Concat" && innerLevel == "Concat") type = rtJbod;
    }
    info.RaidType = type;
    info.BlockSize = BlockSizeOf(type, block ? block : outer.Header.ChunkSize);
    const auto group = first ? int32_t(first->Members.size()) : 0;
    // A set that was not read keeps its members' places, missing.
    for (const TAppleHeader* h : inner) {
        if (h)
            for (const std::string& uuid : h->Members) AddMember(run, uuid, info);
        else
            for (int32_t k = 0; k < group; ++k) info.Disks.push_back({-1, 0, 0});
    }
    info.DisksInGroup = type == rt10 || type == rt01 || type == rtAuto ? group : int32_t(info.Disks.size());
}

}  // namespace

int32_t ParseAppleChunkSize(const std::string& text)
{
    const std::string t = Trim(text);
    const bool hex = StartsWith(t, "0x") || StartsWith(t, "0X");
    const std::string digits = hex ? t.substr(2) : t;
    if (digits.empty()) return 0;
    uint64_t v = 0;
    for (const char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return 0;
        v = v * (hex ? 16 : 10) + uint64_t(d);
        if (v > uint64_t(INT32_MAX)) return 0;
    }
    return int32_t(v);
}

bool ParseAppleHeader(std::span<const uint8_t> block, TAppleHeader& header)
{
    header = TAppleHeader{};
    TAppleHeaderFields fields;
    if (!DecodeAppleHeaderFields(block, 0, fields)) return false;
    header.RaidUUID = fields.RaidUUID;
    header.MemberUUID = fields.MemberUUID;
    header.MemberSize = fields.MemberSize;
    std::string list = fields.Properties;
    if (StartsWith(list, "<dict>")) list.erase(0, 6);
    if (EndsWith(list, "</dict>")) list.erase(list.size() - 7);
    bool members = false;
    for (size_t at = list.find("<key>"); at != std::string::npos;) {
        const size_t next = list.find("<key>", at + 5);
        const std::string line = list.substr(at + 5, next == std::string::npos ? std::string::npos : next - at - 5);
        at = next;
        const size_t close = line.find("</key>");
        if (close == std::string::npos) continue;
        const std::string key = line.substr(0, close), value = line.substr(close + 6);
        if (key == "AppleRAID-SetName") header.SetName = Inner(value);
        else if (key == "AppleRAID-LevelName") header.LevelName = Inner(value);
        else if (key == "AppleRAID-ChunkSize") header.ChunkSize = ParseAppleChunkSize(Inner(value));
        else if (key == "AppleRAID-Members" && !members) {
            header.Members = ArrayStrings(value);
            // An empty entry stands for the member that carries this header.
            for (std::string& uuid : header.Members)
                if (uuid.empty()) uuid = header.MemberUUID;
            members = !header.Members.empty();
        }
    }
    return true;
}

void AutodetectApple(TRaidVendors& vendors, TDrives& drives, TRaidsInfo& raids)
{
    TAppleRun run;
    for (const TPhysicalDrive& disk : drives.FPhysicalDrives) {
        ReadDisk(drives, disk, run);
    }
    // Sets of sets first: they take their inner sets out of the list.
    std::stable_partition(run.Sets.begin(), run.Sets.end(), [](const TAppleSet& s) { return s.Nested; });
    while (!run.Sets.empty()) {
        const TAppleSet set = run.Sets.front();
        run.Sets.erase(run.Sets.begin());
        TRaidInfo info;
        TRaid::ClearInfo(info);
        info.Manufacturer = rmApple;
        info.Name = set.Header.SetName;
        info.Uuid = set.Header.RaidUUID;
        if (set.Nested) {
            BuildNested(set, run.Sets, run, info);
        } else {
            info.RaidType = PlainType(set.Header.LevelName);
            info.BlockSize = BlockSizeOf(info.RaidType, set.Header.ChunkSize);
            for (const std::string& uuid : set.Header.Members) AddMember(run, uuid, info);
            info.DisksInGroup = int32_t(info.Disks.size());
        }
        info.Status = TRaid::GetStatus(info);
        info.Size = TRaid::GetSize(info);
        raids.push_back(info);
        vendors.AddEngineerItem({"Apple", set.Header.LevelName, -1, info, {}, true});
    }
}
