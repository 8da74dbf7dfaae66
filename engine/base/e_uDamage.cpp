/*
 * Turns damage statuses and their counters into short log text. Counts by cause become one
 * bracketed list, while a report's Reason grows by one phrase per call, and counts of zero or less
 * add nothing.
 */
#include "engine/base/e_uDamage.h"

const char* DamageStatusName(TDamageStatus status)
{
    switch (status) {
    case TDamageStatus::Ok: return "ok";
    case TDamageStatus::OutOfRange: return "out of range";
    case TDamageStatus::BadMagic: return "bad magic";
    case TDamageStatus::BadValue: return "bad value";
    case TDamageStatus::BadChecksum: return "bad checksum";
    case TDamageStatus::Cycle: return "cycle";
    case TDamageStatus::ReadFailed: return "read failed";
    }
    // Reached only by a value outside the enum, such as one cast from a number.
    return "unknown";
}

std::string DamageCauses(const TDamageFaults& faults, const char* (*name)(TDamageStatus))
{
    std::string text;
    // Starts at 1 to skip Ok, which is no damage.
    for (int k = 1; k < DAMAGE_STATUS_COUNT; ++k)
        if (faults[k] > 0) text += (text.empty() ? " (" : ", ") + std::to_string(faults[k]) + " " + name(TDamageStatus(k));
    return text.empty() ? text : text + ")";
}

void TDamageReport::AddReason(const std::string& text)
{
    if (!Reason.empty()) Reason += "; ";
    Reason += text;
}

void TDamageReport::AddCount(int64_t count, const std::string& what)
{
    if (count > 0) AddReason(std::to_string(count) + " " + what);
}
