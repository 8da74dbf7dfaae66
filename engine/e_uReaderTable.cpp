/*
 * Keeps the one table of file system readers and answers questions about a file system by finding
 * the reader that serves it. The first call that needs the table registers the readers. Each
 * added, replaced or removed row is followed by a rebuild of the derived lists, so lookups and the
 * ordered probes agree with the rows. Helpers at the end build recognition probes and masked byte
 * comparisons. No lock is taken here, so the table must not be changed beside a lookup.
 */
#include "engine/e_uReaderTable.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace {

// The rows own the readers through pointers, so a reader's address stays the same while the vector
// grows. The other lists only point into the rows.
struct TReaderTable {
    std::vector<std::unique_ptr<TFileSystemReader>> rows;
    std::vector<const TFileSystemReader*> view;
    std::vector<TOrderedProbe> probes;
    std::array<TFileSystemReader*, FILE_SYSTEM_LIMIT> byFileSystem{};
    TDeepAnalyseReader deep;
    bool registered = false;

    // Must follow each change of the rows: the probe list points into a row's own Probes, which go
    // away when the row is replaced or removed.
    void Index()
    {
        byFileSystem.fill(nullptr);
        view.clear();
        for (const auto& row : rows) {
            view.push_back(row.get());
            for (const TFileSystemVariant& v : row->Variants) byFileSystem[v.FileSystem] = row.get();
        }
        probes.clear();
        for (const auto& row : rows)
            for (const TRecognitionProbe& probe : row->Probes)
                if (probe.Test) probes.push_back({&probe, row.get()});
        // A stable sort keeps registration order among equal orders: rows A, B and C with orders
        // 20, 10 and 10 come out as B, C, A.
        std::stable_sort(probes.begin(), probes.end(), [](const TOrderedProbe& a, const TOrderedProbe& b) {
            return a.probe->Order < b.probe->Order;
        });
    }
};

TReaderTable& Table()
{
    static TReaderTable table;
    return table;
}

// Registration runs once, on first use, so that readers join from one place
// without static-initialisation order issues.
TReaderTable& RegisteredTable()
{
    TReaderTable& table = Table();
    if (!table.registered) {
        // Set before registering, because AddFileSystemReader comes back through this function and
        // would otherwise start the registration again without end.
        table.registered = true;
        RegisterAllReaders();
    }
    return table;
}

// The value is used as an index into byFileSystem, so one at or past the limit has to be refused
// before the lookup.
bool ValidVariant(TFileSystem fs) { return fs != fsUnknown && static_cast<int>(fs) < FILE_SYSTEM_LIMIT; }

std::string Lower(std::string text)
{
    // tolower is undefined for negative values, which a plain char can hold; hence the cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool TFileSystemReader::Serves(TFileSystem fs) const
{
    return std::any_of(Variants.begin(), Variants.end(), [fs](const TFileSystemVariant& v) { return v.FileSystem == fs; });
}

std::string TFileSystemReader::NameOf(TFileSystem fs) const
{
    for (const TFileSystemVariant& v : Variants)
        if (v.FileSystem == fs) return v.Name;
    return {};
}

// All checks come before the row is stored, so a refusal leaves the table as it was. Refused are a
// reader without variants and one with a file system that is invalid, already served or listed
// twice.
bool AddFileSystemReader(TFileSystemReader reader)
{
    TReaderTable& table = RegisteredTable();
    if (reader.Variants.empty()) return false;
    for (const TFileSystemVariant& v : reader.Variants)
        if (!ValidVariant(v.FileSystem) || table.byFileSystem[v.FileSystem]) return false;
    for (size_t i = 0; i < reader.Variants.size(); ++i)
        for (size_t j = i + 1; j < reader.Variants.size(); ++j)
            if (reader.Variants[i].FileSystem == reader.Variants[j].FileSystem) return false;
    table.rows.push_back(std::make_unique<TFileSystemReader>(std::move(reader)));
    table.Index();
    return true;
}

// Replaces the whole row that serves fs, for all its variants, and returns the old reader so that
// it can be put back. When no row serves fs, the reader is added and an empty one is returned.
TFileSystemReader ReplaceFileSystemReader(TFileSystem fs, TFileSystemReader reader)
{
    if (!ValidVariant(fs)) return {};
    TReaderTable& table = RegisteredTable();
    TFileSystemReader* row = table.byFileSystem[fs];
    if (!row) {
        if (reader.Variants.empty()) reader.Variants.push_back({fs, {}});
        table.rows.push_back(std::make_unique<TFileSystemReader>(std::move(reader)));
        table.Index();
        return {};
    }
    // A replacement without variants takes over those of the old row. They must be copied before
    // the row is moved out below.
    if (reader.Variants.empty()) reader.Variants = row->Variants;
    TFileSystemReader previous = std::move(*row);
    *row = std::move(reader);
    table.Index();
    return previous;
}

// Removes the whole row: if it serves three variants, naming one of them leaves all three without
// a reader. Pointers to the reader obtained earlier become invalid.
bool RemoveFileSystemReader(TFileSystem fs)
{
    if (!ValidVariant(fs)) return false;
    TReaderTable& table = RegisteredTable();
    TFileSystemReader* row = table.byFileSystem[fs];
    if (!row) return false;
    table.rows.erase(std::find_if(table.rows.begin(), table.rows.end(),
                                  [row](const std::unique_ptr<TFileSystemReader>& r) { return r.get() == row; }));
    table.Index();
    return true;
}

TDeepAnalyseReader RegisterDeepAnalyseReader(TDeepAnalyseReader reader)
{
    TReaderTable& table = RegisteredTable();
    TDeepAnalyseReader previous = std::move(table.deep);
    table.deep = std::move(reader);
    return previous;
}

// Null for an unknown, out-of-range or unserved file system, so callers check before use.
const TFileSystemReader* GetFileSystemReader(TFileSystem fileSystem)
{
    if (!ValidVariant(fileSystem)) return nullptr;
    return RegisteredTable().byFileSystem[fileSystem];
}

// The vector is refilled by each change of the table, so no reader may be added or removed while
// looping over it.
const std::vector<const TFileSystemReader*>& AllFileSystemReaders() { return RegisteredTable().view; }

const std::vector<TOrderedProbe>& OrderedProbes() { return RegisteredTable().probes; }

const TDeepAnalyseReader& GetDeepAnalyseReader() { return RegisteredTable().deep; }

std::string FileSystemName(TFileSystem fs)
{
    const TFileSystemReader* row = GetFileSystemReader(fs);
    return row ? row->NameOf(fs) : std::string();
}

TFileSystem FileSystemByName(const std::string& name)
{
    const std::string wanted = Lower(name);
    for (const TFileSystemReader* row : AllFileSystemReaders())
        for (const TFileSystemVariant& v : row->Variants)
            if (Lower(v.Name) == wanted) return v.FileSystem;
    return fsUnknown;
}

// Only the wanted text is lowered, so a mount type registered with capitals would not be found.
TFileSystem FileSystemByMountType(const std::string& type)
{
    const std::string wanted = Lower(type);
    for (const TFileSystemReader* row : AllFileSystemReaders())
        for (const auto& [name, fs] : row->MountTypes)
            if (name == wanted) return fs;
    return fsUnknown;
}

// When several readers list the same type byte, the one registered first wins.
TFileSystem FileSystemByMBRType(uint8_t type)
{
    for (const TFileSystemReader* row : AllFileSystemReaders())
        for (const auto& [code, fs] : row->MBRTypes)
            if (code == type) return fs;
    return fsUnknown;
}

std::string FileSystemGroupName(TFileSystem fs)
{
    const TFileSystemReader* row = GetFileSystemReader(fs);
    if (!row) return {};
    return row->GroupName.empty() ? row->NameOf(fs) : row->GroupName;
}

// A named group is represented by its row's first variant: with variants A, B and C, asking for C
// gives A. Without a group name a file system is its own group.
TFileSystem FileSystemGroup(TFileSystem fs)
{
    const TFileSystemReader* row = GetFileSystemReader(fs);
    if (!row || row->GroupName.empty()) return row ? fs : fsUnknown;
    return row->Variants.front().FileSystem;
}

bool HaveClusters(TFileSystem fs)
{
    // An unknown file system counts as cluster-based, though no reader serves it.
    if (fs == fsUnknown) return true;
    const TFileSystemReader* row = GetFileSystemReader(fs);
    return row && row->AllocationUnit == auClusters;
}

bool HaveBlocks(TFileSystem fs)
{
    const TFileSystemReader* row = GetFileSystemReader(fs);
    return row && row->AllocationUnit == auBlocks;
}

bool HaveClustersOrBlocks(TFileSystem fs) { return HaveClusters(fs) || HaveBlocks(fs); }

int64_t MaxAllocationBytes(TFileSystem fs)
{
    const TFileSystemReader* row = GetFileSystemReader(fs);
    return row ? row->MaxAllocationBytes : 0;
}

bool FilesHaveAttributes(TFileSystem fs)
{
    const TFileSystemReader* row = GetFileSystemReader(fs);
    // Without a reader, files are taken to have attributes.
    return !row || row->FilesHaveAttributes;
}

// The volume name is used only when the reader has no caption hook. An empty answer from the hook
// stays empty, and so does the caption when the hook throws.
std::string DriveCaptionDetail(const TDriveInfo& drive)
{
    const TFileSystemReader* row = GetFileSystemReader(drive.FileSystem);
    if (row && row->CaptionDetail) {
        try {
            return row->CaptionDetail(drive);
        } catch (...) {
            return std::string();
        }
    }
    return drive.VolumeName;
}

void CopyReaderStates(const TDriveInfo& from, TDriveInfo& to)
{
    // Drives with the same identity share their state already.
    if (from.Identity == to.Identity) return;
    for (const TFileSystemReader* row : AllFileSystemReaders())
        if (row->CopyDriveState) row->CopyDriveState(from, to);
}

void ForgetReaderStates(uint64_t identity)
{
    for (const TFileSystemReader* row : AllFileSystemReaders())
        if (row->ForgetDrive) row->ForgetDrive(identity);
}

void MoveReaderStates(uint64_t from, uint64_t to)
{
    for (const TFileSystemReader* row : AllFileSystemReaders())
        if (row->MoveDriveState) row->MoveDriveState(from, to);
}

const TFileSystemReader* SavedBlockReader(int32_t slot)
{
    // Negative slots match nothing, even a row whose own SavedBlock is negative.
    for (const TFileSystemReader* row : AllFileSystemReaders())
        if (row->SavedBlock == slot && slot >= 0) return row;
    return nullptr;
}

TDamageReport GetDriveDamage(const TDriveInfo& drive)
{
    try {
        const TFileSystemReader* row = GetFileSystemReader(drive.FileSystem);
        if (row && row->GetDamage) return row->GetDamage(drive);
    } catch (...) {
    }
    return {};
}

// With 512-byte sectors the volume may be up to 4096 bytes shorter than the drive: 1044480 bytes
// on a drive of 1048576 still fill it, one sector less does not. A volume larger than the drive
// gives false.
bool VolumeFillsDrive(int64_t volumeBytes, int64_t driveBytes, int64_t sectorSize)
{
    constexpr int64_t kSlackSectors = 8;
    if (volumeBytes <= 0 || driveBytes <= 0 || sectorSize <= 0) return false;
    const int64_t slack = driveBytes - volumeBytes;
    return slack >= 0 && slack <= kSlackSectors * sectorSize;
}

TRecognitionProbe MakeProbe(int32_t order, int64_t structureOffset, TFileSystem found,
                            bool (*holds)(std::span<const uint8_t> buf, int64_t at), std::vector<TStructureCopy> copies)
{
    TRecognitionProbe probe;
    probe.Order = order;
    probe.StructureOffset = structureOffset;
    // Turns the yes-or-no check into a test that names the file system. Both values are captured
    // by copy, as the probe outlives this call.
    probe.Test = [found, holds](std::span<const uint8_t> buf, int64_t at) { return holds(buf, at) ? found : fsUnknown; };
    probe.Copies = std::move(copies);
    return probe;
}

namespace {

// The mask of the first `count` bytes (1 to 8).
uint64_t LowBytes(int32_t count)
{
    count = std::clamp(count, 1, 8);
    // Eight bytes are a case of their own, since shifting a 64-bit value by 64 is undefined. A
    // count of 3 gives 0xFFFFFF.
    return count == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * count)) - 1;
}

}  // namespace

// The first byte goes lowest: "AB" gives the value 0x4241 with the mask 0xFFFF. Bytes after the
// eighth are ignored, and an empty text gives a zero mask.
TProbeWord ProbeBytes(int32_t offset, std::string_view bytes)
{
    uint64_t value = 0;
    const size_t count = std::min<size_t>(bytes.size(), 8);
    for (size_t i = 0; i < count; ++i) value |= uint64_t(static_cast<uint8_t>(bytes[i])) << (8 * i);
    return {offset, count == 0 ? 0 : LowBytes(int32_t(count)), value, false};
}

TProbeWord ProbeValue(int32_t offset, int32_t count, uint64_t value, uint64_t mask)
{
    // The value is cut to the same mask, so stray high bits cannot spoil a comparison: 0x12345
    // with a count of 2 and a full mask becomes 0x2345.
    mask &= LowBytes(count);
    return {offset, mask, value & mask, false};
}

TProbeWord ProbeNotValue(int32_t offset, int32_t count, uint64_t value, uint64_t mask)
{
    TProbeWord word = ProbeValue(offset, count, value, mask);
    word.Differs = true;
    return word;
}
