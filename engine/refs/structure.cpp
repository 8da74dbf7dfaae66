// The map of a ReFS volume's named metadata areas: header and copy,
// superblocks, checkpoints, the checkpoint's tables and every object's table.
#include <cstdio>

#include "engine/refs/e_uReFS.h"

namespace {

// Lists where the named metadata of a ReFS volume lies, for display as groups of addressed
// records. FillStructure works from the TReFSInfo of the drive, whose pointers and object table
// must have been loaded before, and goes from the volume header through superblocks and
// checkpoints to the tables. V1 decides which set of table names applies and whether block numbers
// need translation.
bool V1(const TReFSInfo& info) { return info.FSMajorVersion <= 1; }

}  // namespace

void TReFS::FillStructure(PDriveInfo drive, TReFSStructure& result)
{
    result.clear();
    if (!drive) return;
    const TReFSInfo& info = ReFSInfoOf(*drive);
    const int64_t spc = std::max(info.SectorsPerCluster, 1);
    const int64_t sectors = info.VolumeSectors > 0 ? info.VolumeSectors : drive->SectorsCount;
    // A partial cluster at the end is dropped. With 1,048,583 sectors and 8 per cluster this gives
    // 131,072 clusters, so the superblock copies are listed at clusters 131,069 and 131,070, while
    // the header copy is at sector 1,048,582.
    const int64_t clusters = sectors / spc;
    result.push_back({true, "Bootable sector", {{false, 0, "Main"}, {false, sectors - 1, "Copy"}}});
    result.push_back({false, "Superblock", {{false, REFS_SUPERBLOCK_BLOCK, "Main"}, {false, clusters - 3, "Copy 1"}, {false, clusters - 2, "Copy 2"}}});
    int64_t refs[2] = {0, 0};
    // The first superblock that reads supplies both checkpoint addresses; if none does, the result
    // has no checkpoint group.
    for (const int64_t block : {REFS_SUPERBLOCK_BLOCK, clusters - 2, clusters - 3}) {
        if (ReadSuperblock(drive, block, refs)) {
            result.push_back({false, "Checkpoint", {{false, refs[0], "Checkpoint 1"}, {false, refs[1], "Checkpoint 2"}}});
            break;
        }
    }
    // pointer is an index into info.Pointers; isVirtual marks an address that must go through
    // TranslateBlock.
    struct Named {
        const char* name;
        int32_t pointer;
        bool isVirtual;
    };
    static const Named v3[] = {{"Object ID", 0, true},         {"Object ID Copy", 5, true},    {"Container", 7, false},
                               {"Container Copy", 8, false},   {"Schema", 3, true},            {"Schema Copy", 9, true},
                               {"Parent Child", 4, true},      {"Block Reference", 6, true},   {"Container Index", 10, true},
                               {"Integrity State", 11, true},  {"Small Allocator", 12, false}, {"Medium Allocator", 1, true},
                               {"Container Allocat.", 2, true}};
    // The same index means another table here than in v3: index 3 is the small allocator here and
    // the schema there.
    static const Named v1[] = {{"Object ID", 0, false},       {"Large Allocator", 1, false}, {"Medium Allocator", 2, false},
                               {"Small Allocator", 3, false}, {"Attribute List", 4, false},  {"Parent Child", 5, false}};
    TReFSStructureIndex general{false, "General tables", {}};
    bool any = false;
    const auto add = [&](const Named& n) {
        const int64_t raw = info.Pointers[n.pointer];
        const int64_t address = n.isVirtual ? TranslateBlock(*drive, raw) : raw;
        // A zero address is still listed, but a group made of nothing but zeros is left out.
        any = any || address != 0;
        general.Records.push_back({false, address, n.name});
    };
    if (V1(info))
        for (const Named& n : v1) add(n);
    else
        for (const Named& n : v3) add(n);
    if (any) result.push_back(std::move(general));
    if (!info.ObjectIDTable.empty()) {
        TReFSStructureIndex objects{false, "Object ID tables", {}};
        for (const TReFSObjectIDValue& row : info.ObjectIDTable) {
            char name[24];
            // An ID of 0x500 becomes "$500". The longest name is the dollar sign and 16 digits,
            // which fits with its terminator.
            std::snprintf(name, sizeof name, "$%llX", static_cast<unsigned long long>(row.ID));
            objects.Records.push_back({row.Deleted, V1(info) ? row.Block : TranslateBlock(*drive, row.Block), name});
        }
        result.push_back(std::move(objects));
    }
}
