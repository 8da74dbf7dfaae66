/*
 * Collects facts about the computer and the user for display, and answers what the process may do:
 * reach the disks, and on how many cores it may run. The processor and memory readers are split in
 * two, one function fetching the /proc text and another parsing it, so the parsing works on any
 * text. A fact that can't be found comes back as an empty string or 0 and doesn't stop
 * CollectSystemInfo from filling the rest.
 */
#include "foundation/uSystemInfo.h"

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/uFunctions.h"

TSystemInfo SystemInfo;

namespace {

// Files in /proc report a size of 0, so the text is read into a full-size buffer and then cut to
// the count that arrived. Text beyond the limit, 1 MiB by default, is dropped.
std::string ReadText(const std::string& path, size_t limit = 1 << 20)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

std::string ValueAfterColon(const std::string& line)
{
    const size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : TrimText(line.substr(colon + 1));
}

}  // namespace

std::string GetComputerNameText()
{
    // One byte is held back and the array starts zeroed, so the name is terminated even if
    // gethostname cuts it.
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) return {};
    return TrimText(name);
}

std::string GetUserNameText()
{
    if (const passwd* pw = ::getpwuid(::geteuid())) return TrimText(pw->pw_name);
    return {};
}

std::string GetOSName(const std::string& root)
{
    std::string pretty;
    std::istringstream in(ReadText(root + "/etc/os-release"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        pretty = line.substr(12);
        // Quotes are removed only as a matching pair. The size test keeps a lone quote from being
        // taken for both ends.
        if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\'') && pretty.back() == pretty.front())
            pretty = pretty.substr(1, pretty.size() - 2);
    }
    utsname u{};
    // uname describes the running machine, so the kernel is left out when another root is given.
    // With no PRETTY_NAME the kernel text stands alone.
    if (root.empty() && ::uname(&u) == 0) {
        const std::string kernel = std::string(u.sysname) + " " + u.release;
        pretty = pretty.empty() ? kernel : pretty + " (" + kernel + ")";
    }
    return TrimText(pretty);
}

std::string CPUNameFromCpuinfo(const std::string& cpuinfo)
{
    std::istringstream in(cpuinfo);
    // Some processors have a "Model" line in place of "model name". The match is case-sensitive,
    // so the numeric "model" line of x86 fits neither.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("model name", 0) == 0 || line.rfind("Model", 0) == 0) return ValueAfterColon(line);
    return {};
}

std::string GetCPUName() { return CPUNameFromCpuinfo(ReadText("/proc/cpuinfo")); }

int64_t RamSizeFromMeminfo(const std::string& meminfo)
{
    std::istringstream in(meminfo);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("MemTotal:", 0) != 0) continue;
        std::istringstream value(line.substr(9));
        int64_t kib = 0;
        std::string unit;
        value >> kib >> unit;
        // The upper bound keeps the multiplication in range: 2^50 KiB is 2^60 bytes. A line of
        // 16384 kB gives 16777216.
        if (kib <= 0 || kib > (int64_t(1) << 50)) return 0;
        return kib * 1024;
    }
    return 0;
}

int64_t GetRamSize() { return RamSizeFromMeminfo(ReadText("/proc/meminfo")); }

bool IsUserAdmin()
{
    if (::geteuid() == 0) return true;
    const group* disk = ::getgrnam("disk");
    if (!disk) return false;
    // A size of 0 makes getgroups return the number of groups without writing them; the second
    // call fills the vector.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgroups(count, groups.data()) < 0) return false;
    for (gid_t g : groups)
        if (g == disk->gr_gid) return true;
    return false;
}

void CollectSystemInfo(TSystemInfo& info)
{
    info.ComputerName = GetComputerNameText();
    info.UserName = GetUserNameText();
    info.OSName = GetOSName();
    info.CPUName = GetCPUName();
    info.RamSize = GetRamSize();
}

int UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails when the kernel's mask is larger than cpu_set_t, and the count then comes
    // from hardware_concurrency, which may be 0 and is raised to 1.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    return int(std::max(1u, std::thread::hardware_concurrency()));
}
