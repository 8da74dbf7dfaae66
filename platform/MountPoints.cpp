/*
 * Answers which mount holds a path, how much room its file system has and what label a device
 * carries. FindMountOfPath reads the mountinfo table line by line, undoes its escapes and keeps
 * the longest mount point that PathIsUnder accepts. The path is compared as text, so symbolic
 * links in it are not followed.
 */
#include "platform/MountPoints.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/statvfs.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Mountinfo and udev link names escape bytes as \ooo or \xHH.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape takes four characters, so a backslash with fewer than three after it is copied
        // as it is. Both \040 and \x20 become a space.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
            if (a == 'x' && std::isxdigit(uint8_t(b)) && std::isxdigit(uint8_t(c))) {
                out += char(std::stoi(text.substr(i + 2, 2), nullptr, 16));
                i += 3;
                continue;
            }
            auto octal = [](char ch) { return ch >= '0' && ch <= '7'; };
            if (octal(a) && octal(b) && octal(c)) {
                out += char(std::stoi(text.substr(i + 1, 3), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

bool PathIsUnder(const std::string& path, const std::string& mountPoint)
{
    if (mountPoint.empty() || path.empty() || path[0] != '/') return false;
    // Special case: the boundary test below looks for a slash after the mount point, but "/"
    // already ends in one.
    if (mountPoint == "/") return true;
    if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
    // The next character must be a slash, or /mnt/a would claim /mnt/ab.
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

bool FindMountOfPath(const std::string& path, TMountOfPath& result, const std::string& mountInfo)
{
    std::ifstream in(mountInfo);
    if (!in || path.empty() || path[0] != '/') return false;
    bool found = false;
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 7) continue;
        // The number of optional fields varies, so the separator is searched for from the seventh
        // field on.
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 2 >= f.size()) continue;
        const std::string mountPoint = Unescape(f[4]);
        if (!PathIsUnder(path, mountPoint)) continue;
        // Later lines mount over earlier ones at the same point.
        if (found && mountPoint.size() < result.MountPoint.size()) continue;
        result.MountPoint = mountPoint;
        result.FileSystemType = f[dash + 1];
        result.Source = Unescape(f[dash + 2]);
        found = true;
    }
    return found;
}

bool GetFileSystemSpace(const std::string& path, int64_t& freeBytes, int64_t& blocks)
{
    struct statvfs st {};
    if (path.empty() || ::statvfs(path.c_str(), &st) != 0) return false;
    // f_blocks and f_bavail count in f_frsize units; f_bsize stands in when that is zero.
    const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    freeBytes = int64_t(uint64_t(st.f_bavail) * unit);
    blocks = int64_t(st.f_blocks);
    return true;
}

std::string GetDeviceLabel(const std::string& device, const std::string& byLabel)
{
    std::error_code ec;
    // The entries under byLabel are links, so both sides are resolved to real paths before they
    // are compared.
    const fs::path target = fs::canonical(device, ec);
    if (ec) return {};
    for (const fs::directory_entry& e : fs::directory_iterator(byLabel, ec)) {
        std::error_code ec2;
        if (fs::canonical(e.path(), ec2) == target && !ec2) return Unescape(e.path().filename().string());
    }
    return {};
}
