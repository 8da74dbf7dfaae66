/*
 * Builds the list of disks with their partitions, and the list of mounted volumes, from kernel
 * text files. Small readers turn an attribute into a trimmed line or a number, with an empty
 * string or 0 for what is missing, so an incomplete device is still listed. TSysfsDeviceSource
 * does the work and keeps nothing but its three paths, which means each call reads the current
 * state. Callers reach it through DeviceSource, which prefers a source set by SetDeviceSource and
 * otherwise creates the machine's on first use.
 */
#include "platform/BlockDevices.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>

namespace fs = std::filesystem;

namespace {
// A missing file and a blank one both give an empty string. Blanks are cut at both ends because
// sysfs pads some values, such as disk models.
std::string ReadLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r' || line.back() == '\t'))
        line.pop_back();
    size_t b = line.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : line.substr(b);
}

// The number that `text` starts with; false when it starts with none or it does not fit.
template <class T>
bool LeadingNumber(std::string_view text, T& value)
{
    // Text after the digits is ignored, so "512 x" gives 512. Leading blanks aren't skipped, and
    // on failure the value is left as it was.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end != text.data();
}

// A sysfs attribute's number; 0 when it is missing or not a number.
int64_t ReadNumber(const fs::path& path)
{
    int64_t value = 0;
    return LeadingNumber(ReadLine(path), value) ? value : 0;
}

// The outputs are written only when both halves parse, so a failure leaves the caller's 0 and 0.
// "8:17" gives major 8 and minor 17.
bool ParseDevNumbers(const std::string& text, uint32_t& major, uint32_t& minor)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    uint32_t a = 0, b = 0;
    if (!LeadingNumber(std::string_view(text).substr(0, colon), a) ||
        !LeadingNumber(std::string_view(text).substr(colon + 1), b))
        return false;
    major = a;
    minor = b;
    return true;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsDataDiskName(const std::string& name)
{
    if (StartsWith(name, "sd") || StartsWith(name, "vd") || StartsWith(name, "xvd") || StartsWith(name, "hd"))
        return true;
    // The search starts after "nvme", whose own n would match. "nvme0n1" has an n at index 5 and
    // is a disk; "nvme0" is the controller and has none.
    if (StartsWith(name, "nvme")) return name.find('n', 4) != std::string::npos;
    // The boot and rpmb names are special hardware areas of an eMMC chip with block devices of
    // their own, such as mmcblk0boot0.
    if (StartsWith(name, "mmcblk"))
        return name.find("boot") == std::string::npos && name.find("rpmb") == std::string::npos;
    return false;
}

// Values the udev database keeps for a device ("E:KEY=value" lines).
std::string UdevProperty(const std::string& udevData, uint32_t major, uint32_t minor, const std::string& key)
{
    // The database names a block device's file by its numbers, for example b8:0. Without such a
    // file the result is empty.
    std::ifstream in(udevData + "/b" + std::to_string(major) + ":" + std::to_string(minor));
    std::string line;
    const std::string prefix = "E:" + key + "=";
    while (std::getline(in, line))
        if (StartsWith(line, prefix.c_str())) return line.substr(prefix.size());
    return {};
}

class TSysfsDeviceSource : public IDeviceSource {
public:
    TSysfsDeviceSource(std::string sysRoot, std::string mountInfo, std::string udevData)
        : sysRoot_(std::move(sysRoot)), mountInfo_(std::move(mountInfo)), udevData_(std::move(udevData))
    {
    }

    std::vector<TSysDisk> ListDisks() override
    {
        std::vector<TSysDisk> disks;
        std::error_code ec;
        const fs::path blockDir = fs::path(sysRoot_) / "block";
        // With the error_code a block folder that can't be opened gives an empty list instead of
        // an exception.
        for (const auto& entry : fs::directory_iterator(blockDir, ec)) {
            const std::string name = entry.path().filename().string();
            const fs::path dir = entry.path();
            TSysDisk disk;
            disk.Name = name;
            if (StartsWith(name, "loop")) {
                disk.BackingFile = ReadLine(dir / "loop" / "backing_file");
                // A loop device with no file attached has no backing_file and nothing to read.
                if (disk.BackingFile.empty()) continue;
            } else if (!IsDataDiskName(name)) {
                continue;
            }
            disk.DevicePath = "/dev/" + name;
            ParseDevNumbers(ReadLine(dir / "dev"), disk.Major, disk.Minor);
            // The size attribute counts 512-byte units even on a disk with 4096-byte sectors, so
            // it must not be multiplied by LogicalSectorSize.
            disk.Size512 = ReadNumber(dir / "size");
            const int64_t logical = ReadNumber(dir / "queue" / "logical_block_size");
            // A missing attribute reads as 0 and, like other values out of range, becomes 512, so
            // code that divides by the sector size doesn't meet 0.
            disk.LogicalSectorSize = logical >= 512 && logical <= 65536 ? static_cast<int32_t>(logical) : 512;
            disk.Removable = ReadNumber(dir / "removable") != 0;
            disk.Model = ReadLine(dir / "device" / "model");
            disk.Vendor = ReadLine(dir / "device" / "vendor");
            disk.Serial = ReadLine(dir / "device" / "serial");
            // The udev lookup needs Major and Minor, so it has to come after the dev attribute is
            // parsed. The device's own attribute wins when it isn't empty.
            if (disk.Model.empty()) disk.Model = UdevProperty(udevData_, disk.Major, disk.Minor, "ID_MODEL");
            if (disk.Serial.empty()) disk.Serial = UdevProperty(udevData_, disk.Major, disk.Minor, "ID_SERIAL_SHORT");
            for (const auto& sub : fs::directory_iterator(dir, ec)) {
                // The disk's folder also holds others such as queue; the partition attribute is
                // what marks a partition.
                if (!fs::exists(sub.path() / "partition")) continue;
                TSysPartition part;
                part.Name = sub.path().filename().string();
                part.DevicePath = "/dev/" + part.Name;
                ParseDevNumbers(ReadLine(sub.path() / "dev"), part.Major, part.Minor);
                part.Start512 = ReadNumber(sub.path() / "start");
                part.Size512 = ReadNumber(sub.path() / "size");
                disk.Partitions.push_back(part);
            }
            // Folder order is arbitrary and partition numbers need not follow the layout, so the
            // order is by position on the disk.
            std::sort(disk.Partitions.begin(), disk.Partitions.end(),
                      [](const TSysPartition& a, const TSysPartition& b) { return a.Start512 < b.Start512; });
            disks.push_back(std::move(disk));
        }
        // sda < sdb < sdaa, loop2 < loop10
        auto key = [](const TSysDisk& d) { return std::make_tuple(d.Name.substr(0, 2), d.Name.size(), d.Name); };
        // The key compares the first two letters, then the length, then the name. Length before
        // text is what puts sdb (3) ahead of sdaa (4).
        std::sort(disks.begin(), disks.end(), [&](const TSysDisk& a, const TSysDisk& b) { return key(a) < key(b); });
        return disks;
    }

    std::vector<TSysMount> ListMounts() override
    {
        std::vector<TSysMount> mounts;
        std::set<std::pair<uint32_t, uint32_t>> seen;
        std::ifstream in(mountInfo_);
        std::string line;
        while (std::getline(in, line)) {
            // id parent major:minor root mountpoint options [optional...] - type source superoptions
            std::istringstream fields(line);
            std::string id, parent, devNumbers, root, mountPoint, word;
            if (!(fields >> id >> parent >> devNumbers >> root >> mountPoint)) continue;
            // The number of optional fields varies, so words are skipped up to the lone "-". If
            // there is none, the line runs out and the next read rejects it.
            while (fields >> word && word != "-") {
            }
            TSysMount m;
            if (!(fields >> m.FileSystemType >> m.Source)) continue;
            // Major 0 belongs to file systems without a block device, such as proc and tmpfs.
            if (!ParseDevNumbers(devNumbers, m.Major, m.Minor) || m.Major == 0) continue;  // not a block device
            if (root != "/") continue;  // bind mounts of a subfolder
            // Must come after the root test: a bind mount listed first would otherwise claim the
            // device and hide its real mount.
            if (!seen.insert({m.Major, m.Minor}).second) continue;
            // Unescaped after the line is split, because a blank restored earlier would break the
            // field in two.
            m.MountPoint = UnescapeMountField(mountPoint);
            m.Source = UnescapeMountField(m.Source);
            mounts.push_back(std::move(m));
        }
        return mounts;
    }

private:
    std::string sysRoot_, mountInfo_, udevData_;
};

// Not owned. The object must stay alive until another source or nullptr is set.
IDeviceSource* g_override = nullptr;
}  // namespace

std::string UnescapeMountField(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs three characters after the backslash. A shorter or non-octal sequence is copied as
        // it stands, and the digit test also keeps stoi from throwing.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                // "\040" is 32, a blank. The index then moves past the three digits and the loop
                // steps over the backslash.
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::unique_ptr<IDeviceSource> MakeSysfsDeviceSource(const std::string& sysRoot, const std::string& mountInfo,
                                                     const std::string& udevData)
{
    return std::make_unique<TSysfsDeviceSource>(sysRoot, mountInfo, udevData);
}

IDeviceSource& DeviceSource()
{
    if (g_override) return *g_override;
    // Created at the first call without an override and kept until the program ends, so returning
    // to it after a test builds nothing new.
    static std::unique_ptr<IDeviceSource> machine = MakeSysfsDeviceSource();
    return *machine;
}

void SetDeviceSource(IDeviceSource* source) { g_override = source; }
