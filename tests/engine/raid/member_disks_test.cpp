// Whole disks that arrays and volume groups take as members: their area is
// the array's, so the drive list shows no unallocated space on them, and the
// arrays keep their members through the renumbering that follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/raid/e_uRaid.h"
#include "engine/raid/e_uRaidVendors.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace engine_test;

struct MemberSet {
    const char* name;  // fixture stem under tests/fixtures
    int32_t members;
};

// Member drive numbers of every array, logical volume and space in the list.
std::vector<int32_t> MemberNumbers()
{
    std::vector<int32_t> numbers;
    for (const TDriveInfo& d : Drives.List) {
        if (!d.HasDetails()) continue;
        if (TDrives::IsRaid(d))
            for (const TRaidDisk& m : d.Details().RaidInfo.Disks) numbers.push_back(m.DriveNumber);
        if (TDrives::IsLVM(d))
            for (const TLVMSegment& s : d.Details().LVMInfo.Segments) {
                // A mirrored or striped segment names its members in its array, a linear one in its stripe.
                if (s.Raid.Disks.empty()) numbers.push_back(s.Stripe.DriveNumber);
                for (const TRaidDisk& m : s.Raid.Disks) numbers.push_back(m.DriveNumber);
            }
    }
    return numbers;
}

TEST(MemberDisks, WholeDiskMembersShowNoUnallocatedSpaceAndArraysKeepTheirMembers)
{
    // Members of 8 MiB and more: smaller areas are never listed as unallocated space.
    const MemberSet sets[] = {{"raid/r10-ext4", 4}, {"raid/ddf-r5", 4}, {"lvm/two-fs", 2}};
    for (const MemberSet& set : sets) {
        SCOPED_TRACE(set.name);
        EngineState state;
        CloseDeviceHandles();
        std::vector<std::string> paths;
        for (int32_t k = 0; k < set.members; ++k) {
            paths.push_back(FixturePath(std::string(set.name) + "." + std::to_string(k) + ".img"));
            ASSERT_FALSE(paths.back().empty());
            ASSERT_TRUE(Drives.Mount(paths.back()));
        }
        bool layered = false;
        for (int32_t n = 0; n < Drives.Count(); ++n) layered |= Drives.IsRaidPhysical(n) || Drives.IsLVM(n);
        ASSERT_TRUE(layered) << "no array was assembled";
        for (const TDriveInfo& d : Drives.List)
            if (d.ReceivedType == rtByUnallocatedSpace)
                EXPECT_TRUE(std::find(paths.begin(), paths.end(), d.Drive) == paths.end())
                    << d.Caption << " on the member disk " << d.Drive;
        // Every member reference still names a member image, each image once.
        std::vector<std::string> named;
        for (int32_t m : MemberNumbers()) {
            ASSERT_FALSE(Drives.IsWrongNumber(m)) << "a member reference points nowhere";
            EXPECT_TRUE(std::find(paths.begin(), paths.end(), Drives.List[size_t(m)].Drive) != paths.end());
            named.push_back(Drives.List[size_t(m)].Drive);
        }
        // So do the arrays the wizard offers as found (a member missing when it was found stays missing).
        for (const TRaidFound& found : RaidVendors.AutodetectedRaids())
            for (const TRaidDisk& m : found.Info.Disks)
                if (!Drives.IsWrongNumber(m.DriveNumber)) {
                    const TDriveInfo& d = Drives.List[size_t(m.DriveNumber)];
                    EXPECT_TRUE(TDrives::IsPhysical(d)) << d.Caption;
                    EXPECT_TRUE(std::find(paths.begin(), paths.end(), d.Drive) != paths.end()) << d.Caption;
                }
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        EXPECT_EQ(named.size(), size_t(set.members));
    }
}

}  // namespace
