// What the status bar and the properties window tell about the computer:
// read from /proc, /sys, /etc/os-release and the password database.
#pragma once

#include <cstdint>
#include <string>

struct TSystemInfo {
    std::string ComputerName;
    std::string UserName;
    std::string OSName;
    std::string CPUName;
    int64_t RamSize = 0;
};
extern TSystemInfo SystemInfo;

void CollectSystemInfo(TSystemInfo& info);
std::string GetComputerNameText();
std::string GetUserNameText();
// PRETTY_NAME of os-release (root given for tests), with the kernel release.
std::string GetOSName(const std::string& root = "");
// "model name" of the first processor in a cpuinfo text.
std::string CPUNameFromCpuinfo(const std::string& cpuinfo);
std::string GetCPUName();
// MemTotal of a meminfo text, in bytes; 0 when absent.
int64_t RamSizeFromMeminfo(const std::string& meminfo);
int64_t GetRamSize();
// The processors this process may run on (its affinity), else the machine's.
int UsableCores();
// Can the program open the machine's block devices (root, or the "disk" group).
bool IsUserAdmin();
