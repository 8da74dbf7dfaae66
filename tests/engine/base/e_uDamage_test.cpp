/*
 * Checks the wording of damage summaries in two steps. A table feeds counts by status to
 * DamageCauses and compares the bracketed text. A report then gathers reasons and counts into one
 * string joined by semicolons.
 */
#include "engine/base/e_uDamage.h"

#include <gtest/gtest.h>

namespace {

// Rewords Cycle and passes other statuses on to DamageStatusName, so one row can mix a reader's
// own phrase with a shared name.
const char* Worded(TDamageStatus status)
{
    return status == TDamageStatus::Cycle ? "read budget spent" : DamageStatusName(status);
}

// Causes come in the status order, zero counts and Ok left out, with the
// shared names or a reader's own.
TEST(Damage, CausesListCountedStatusesInOrder)
{
    struct TCase {
        TDamageFaults Faults;
        const char* (*Name)(TDamageStatus);
        const char* Expected;
    };
    const TCase cases[] = {
        {{}, DamageStatusName, ""},
        {{5, 0, 0, 0, 0, 0, 0}, DamageStatusName, ""},
        {{0, 0, 0, 2, 0, 0, 0}, DamageStatusName, " (2 bad value)"},
        {{0, 1, 3, 0, 4, 0, 7}, DamageStatusName, " (1 out of range, 3 bad magic, 4 bad checksum, 7 read failed)"},
        {{0, 0, 0, 0, 0, 2, 1}, Worded, " (2 read budget spent, 1 read failed)"},
    };
    for (const TCase& c : cases) EXPECT_EQ(DamageCauses(c.Faults, c.Name), c.Expected);
}

TEST(Damage, ReportJoinsReasonsAndSkipsZeroCounts)
{
    TDamageReport report;
    report.AddCount(0, "damaged inodes");
    EXPECT_EQ(report.Reason, "");
    report.AddReason("superblock damaged, backup used");
    // Now that a reason stands before it, a zero count must not add a separator either.
    report.AddCount(0, "damaged inodes");
    report.AddCount(3, "damaged inodes (3 bad magic)");
    report.AddReason("directory loop");
    EXPECT_EQ(report.Reason, "superblock damaged, backup used; 3 damaged inodes (3 bad magic); directory loop");
}

}  // namespace
