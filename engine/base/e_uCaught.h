// Faults caught at the engine's boundaries: the reader table's dispatch and
// the public routines that answer a neutral result. Each names where it was
// caught and what was thrown, so that a caught fault is never silent; the
// bench and the drives' damage reports read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TFault {
    std::string Source;   // the reader ("NTFS", "carver") or "engine"
    std::string Routine;  // the method or routine ("GetFiles", "TFiles::Add")
    std::string What;     // the exception's text; "unknown" when it was not a std::exception
    uint64_t Drive = 0;   // identity of the drive the call was for; 0 when it had none
};

constexpr size_t kMaxKeptFaults = 256;

void NoteFault(std::string_view source, std::string_view routine, std::string_view what, uint64_t drive = 0);
// Notes the exception being handled; only inside a catch block.
void NoteCaughtException(std::string_view source, std::string_view routine, uint64_t drive = 0);
// The faults noted since the last clear (the first kMaxKeptFaults of them).
std::vector<TFault> NotedFaults();
// Every fault noted since the last clear, kept or not.
int64_t NotedFaultCount();
void ClearNotedFaults();
// Drops the kept faults of one drive (a new analysis of it starts clean).
void ForgetDriveFaults(uint64_t drive);
// "NTFS GetFiles: bad_alloc"
std::string DescribeFault(const TFault& fault);
