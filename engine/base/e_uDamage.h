// Damage as the readers name it: what broke one structure or walk, damaged
// structures counted by cause, and what a drive's report says of them.
#pragma once

#include <cstdint>
#include <string>

// What reading one structure, or walking one chain of them, gave.
enum class TDamageStatus : uint8_t {
    Ok,
    OutOfRange,   // a field names a place outside the block, the structure or the volume
    BadMagic,     // the structure's signature or kind is not there
    BadValue,     // the signature is there, a count, length, level or flag is not sound
    BadChecksum,  // the structure's checksum does not match
    Cycle,        // a walk came back to where it was, or spent its budget of visits
    ReadFailed,   // its sectors could not be read
};
constexpr int DAMAGE_STATUS_COUNT = 7;
// "ok", "out of range", "bad magic", ...
const char* DamageStatusName(TDamageStatus status);

// Damaged structures counted by what broke them, indexed by status.
using TDamageFaults = int64_t[DAMAGE_STATUS_COUNT];

// " (2 out of range, 1 bad magic)": the counted causes with their names (a
// reader may word its own); empty when none is counted.
std::string DamageCauses(const TDamageFaults& faults, const char* (*name)(TDamageStatus) = DamageStatusName);

// What a reader found damaged on a drive during its last analysis.
struct TDamageReport {
    bool Damaged = false;           // structures the listing depends on were damaged
    int64_t DamagedRecords = 0;     // records, nodes or entries skipped as damaged
    int64_t UnreadableSectors = 0;  // sectors that could not be read
    std::string Reason;             // short text for a log; empty when not damaged

    // Adds a reason, after "; " when there is one before.
    void AddReason(const std::string& text);
    // "12 damaged inodes": a count with what it counts, when above zero.
    void AddCount(int64_t count, const std::string& what);
};
