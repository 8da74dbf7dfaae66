/*
 * Keeps the table of reader rows and answers the core's questions about file systems from it. A
 * row is held twice: as its reader gave it, and as a copy for callers whose wrapped methods turn
 * an exception into a noted fault and a neutral result. Adding, replacing or removing a row ends
 * with a rebuild of the indexes that lookups, listings and probe scans read. The first access
 * registers the program's own readers, so a later override is applied on top of them. The closing
 * functions build recognition probes and the masked words of their signatures.
 */
#include "engine/base/e_uReaderTable.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <type_traits>

#include "engine/base/e_uCaught.h"

namespace {

// The identity of the drive a method was called for: its first drive argument.
inline uint64_t IdentityOf(const TDriveContext& c) { return c.Drive.Identity; }
inline uint64_t IdentityOf(const TDriveInfo& d) { return d.Identity; }
// WriteSavedBlock may be called with a null drive; its fault is then noted under identity 0.
inline uint64_t IdentityOf(const TDriveInfo* d) { return d ? d->Identity : 0; }

// Each type accepted here needs an IdentityOf overload above, since DriveOf calls it for whatever
// passes this test.
template <class A>
constexpr bool kNamesDrive = std::is_same_v<std::remove_cvref_t<A>, TDriveContext> ||
                             std::is_same_v<std::remove_cvref_t<A>, TDriveInfo> ||
                             std::is_same_v<std::remove_cvref_t<A>, const TDriveInfo*>;

// For CopyDriveState(from, to) this gives the identity of `from`. Methods without a drive
// argument, such as ForgetDrive or a probe's Test, give 0.
template <class... A>
uint64_t DriveOf(const A&... args)
{
    uint64_t id = 0;
    // Kept apart from `id` because 0 is also what a null drive pointer yields, and such an
    // argument must still end the search.
    bool found = false;
    [[maybe_unused]] const auto take = [&](const auto& a) {
        if constexpr (kNamesDrive<decltype(a)>)
            if (!found) {
                id = IdentityOf(a);
                found = true;
            }
    };
    (take(args), ...);
    return id;
}

template <class T>
struct IsVector : std::false_type {};
template <class T, class Alloc>
struct IsVector<std::vector<T, Alloc>> : std::true_type {};

// A method that failed hands back no partial lists.
template <class A>
void ClearIfOutput(A&& a)
{
    using T = std::remove_reference_t<A>;
    // Const arguments are inputs and stay as they are. Outputs that are not vectors, such as a
    // TFile, a TVolumeAreas or the resident flag, keep whatever the method wrote before it threw,
    // so callers must go by the returned result.
    if constexpr (std::is_lvalue_reference_v<A> && !std::is_const_v<T> && IsVector<T>::value) a.clear();
}

// The neutral result of a method, from its arguments.
template <class R, class... A>
using TNeutral = R (*)(A...);

// Makes `method` call its reader through the boundary.
template <class R, class... A>
void Guard(std::function<R(A...)>& method, const std::string& reader, const char* name,
           TNeutral<R, const std::remove_reference_t<A>&...> neutral = nullptr)
{
    // An empty entry has to stay empty: callers test it to learn whether the reader has the
    // method, and a wrapper around nothing would pass that test and then note a fault at each
    // call.
    if (!method) return;
    const bool startsAnalysis = std::string_view(name) == "AnalyseSystem";
    // The original function moves into the closure before the assignment replaces it, so `method`
    // ends up wrapping its former self. Guarding a method twice would nest the wrappers, which is
    // why the row as given is kept separately.
    method = [inner = std::move(method), reader, name, neutral, startsAnalysis](A... args) -> R {
        try {
            // Faults noted for the drive before this analysis are dropped first, so that those
            // noted from here on belong to the new run.
            if (startsAnalysis) ForgetDriveFaults(DriveOf(args...));
            return inner(std::forward<A>(args)...);
        } catch (...) {
            NoteCaughtException(reader, name, DriveOf(args...));
        }
        (ClearIfOutput<A&>(args), ...);
        // Reached after a caught exception only. Without a `neutral` function the result is the
        // value-initialised R: false, 0 or an empty object.
        if constexpr (!std::is_void_v<R>) return neutral ? neutral(args...) : R{};
    };
}

// The name under which a row's faults are noted: its group, else its first variant, else a fixed
// word for a row that has neither.
std::string RowName(const TFileSystemReader& row)
{
    if (!row.GroupName.empty()) return row.GroupName;
    return row.Variants.empty() ? std::string("reader") : row.Variants.front().Name;
}

// Stands in for GetSizeOnDisk when the reader throws, so a file shows its plain size and not 0.
// The parameters are const references because Guard passes the arguments on in that form.
int64_t SizeOfFile(const TDriveContext&, const TFile& file) { return file.FileInfo.aSize; }
int64_t SizeOfCarvedFile(const TFile& file) { return file.FileInfo.aSize; }

// The rows handed out are the readers' boundary: every method of a row (and
// of the carver's entry points) is called through the table, which catches a
// fault once, notes it (e_uCaught.h) with the reader, the method and what was
// thrown, and answers with the method's neutral result (false, 0, fsUnknown,
// empty; output lists cleared; a file's size for GetSizeOnDisk). A drive's
// faults join its damage report. Replace hands back the row as it was given.
TFileSystemReader Guarded(TFileSystemReader row)
{
    const std::string n = RowName(row);
    Guard(row.RefineMounted, n, "RefineMounted");
    Guard(row.CaptionDetail, n, "CaptionDetail");
    // The loop works on references into this copy of the row, so the wrapped functions are the
    // ones that Index later lists as probes.
    for (TRecognitionProbe& probe : row.Probes) {
        Guard(probe.Test, n, "Probe.Test");
        Guard(probe.Claims, n, "Probe.Claims");
        Guard(probe.CopyFits, n, "Probe.CopyFits");
    }
    Guard(row.FoundStructureSector, n, "FoundStructureSector");
    Guard(row.CopyDriveState, n, "CopyDriveState");
    Guard(row.ForgetDrive, n, "ForgetDrive");
    Guard(row.ClearMemory, n, "ClearMemory");
    Guard(row.GetSectorsPerCluster, n, "GetSectorsPerCluster");
    Guard(row.SetSectorsPerCluster, n, "SetSectorsPerCluster");
    Guard(row.HasPendingFiles, n, "HasPendingFiles");
    Guard(row.GetDamage, n, "GetDamage");
    Guard(row.PrepareRecovery, n, "PrepareRecovery");
    Guard(row.WriteSavedBlock, n, "WriteSavedBlock");
    Guard(row.ReadSavedBlock, n, "ReadSavedBlock");
    Guard(row.WriteSavedLayout, n, "WriteSavedLayout");
    Guard(row.ReadSavedLayout, n, "ReadSavedLayout");
    Guard(row.MoveDriveState, n, "MoveDriveState");
    Guard(row.UseLoadedState, n, "UseLoadedState");
    Guard(row.AnalyseSystem, n, "AnalyseSystem");
    Guard(row.GetDriveInfo, n, "GetDriveInfo");
    Guard(row.DoBeforeAnalyse, n, "DoBeforeAnalyse");
    Guard(row.DoAfterAnalyse, n, "DoAfterAnalyse");
    Guard(row.GetFiles, n, "GetFiles");
    Guard(row.GetFileData, n, "GetFileData");
    Guard(row.GetFileFragments, n, "GetFileFragments");
    Guard(row.GetSizeOnDisk, n, "GetSizeOnDisk", &SizeOfFile);
    Guard(row.FillADS, n, "FillADS");
    Guard(row.GetAreas, n, "GetAreas");
    Guard(row.DecodeAreaRecord, n, "DecodeAreaRecord");
    Guard(row.PartRecDoBeforeAnalyse, n, "PartRecDoBeforeAnalyse");
    Guard(row.PartRecAnalyseSectors, n, "PartRecAnalyseSectors");
    Guard(row.PartRecWindowSignatures, n, "PartRecWindowSignatures");
    Guard(row.PartRecAnalyseForNewDrive, n, "PartRecAnalyseForNewDrive");
    Guard(row.PartRecAnalyseBufferForNewDrive, n, "PartRecAnalyseBufferForNewDrive");
    Guard(row.PartRecAnalyseSector, n, "PartRecAnalyseSector");
    Guard(row.PartRecProbe, n, "PartRecProbe");
    Guard(row.PartRecDoAfterAnalyse, n, "PartRecDoAfterAnalyse");
    return row;
}

TDeepAnalyseReader Guarded(TDeepAnalyseReader reader)
{
    const std::string n = "carver";
    Guard(reader.GetFileData, n, "GetFileData");
    Guard(reader.GetSizeOnDisk, n, "GetSizeOnDisk", &SizeOfCarvedFile);
    return reader;
}

// ---- The table ------------------------------------------------------------------

// A row as its reader gave it (handed back when it is replaced) and as the
// table hands it out.
struct TRow {
    TFileSystemReader given;
    TFileSystemReader guarded;
};

// Rows are held by pointer so that their addresses survive growth of the vector; `view`,
// `byFileSystem` and `probes` all point into them. Whatever changes `rows` must call Index before
// anyone reads those three again.
struct TReaderTable {
    std::vector<std::unique_ptr<TRow>> rows;
    std::vector<const TFileSystemReader*> view;
    std::vector<TOrderedProbe> probes;
    // Indexed by the TFileSystem value. All variants of one row point to the same TRow, and null
    // marks a value that nobody serves.
    std::array<TRow*, FILE_SYSTEM_LIMIT> byFileSystem{};
    TDeepAnalyseReader deep;
    TDeepAnalyseReader deepGuarded;
    bool registered = false;

    // Rebuilds everything from `rows`, so no pointer to a removed row or a replaced probe list is
    // left behind. Lists handed out by reference change with it, so a caller must not add, replace
    // or remove rows while walking them.
    void Index()
    {
        byFileSystem.fill(nullptr);
        view.clear();
        for (const auto& row : rows) {
            view.push_back(&row->guarded);
            for (const TFileSystemVariant& v : row->given.Variants) byFileSystem[v.FileSystem] = row.get();
        }
        probes.clear();
        for (const auto& row : rows)
            for (const TRecognitionProbe& probe : row->guarded.Probes)
                if (probe.Test) probes.push_back({&probe, &row->guarded});
        // A stable sort keeps probes of equal Order in row order: Orders 20, 10, 20 become 10,
        // then the first 20, then the second.
        std::stable_sort(probes.begin(), probes.end(), [](const TOrderedProbe& a, const TOrderedProbe& b) {
            return a.probe->Order < b.probe->Order;
        });
    }
};

std::unique_ptr<TRow> MakeRow(TFileSystemReader reader)
{
    auto row = std::make_unique<TRow>();
    // The guarded copy is made first, because the next step moves the reader away.
    row->guarded = Guarded(reader);
    row->given = std::move(reader);
    return row;
}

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
        // Set before the readers register, because AddFileSystemReader comes back through this
        // function; otherwise it would start the registration again without end.
        table.registered = true;
        RegisterAllReaders();
    }
    return table;
}

// The upper bound keeps the value inside `byFileSystem`, and turning fsUnknown away makes a lookup
// for it find no row.
bool ValidVariant(TFileSystem fs) { return fs != fsUnknown && static_cast<int>(fs) < FILE_SYSTEM_LIMIT; }

std::string Lower(std::string text)
{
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

bool AddFileSystemReader(TFileSystemReader reader)
{
    // Registers the program's own readers first if this is the first use, so the new row is
    // checked against them. A refusal below leaves the table as it was.
    TReaderTable& table = RegisteredTable();
    if (reader.Variants.empty()) return false;
    for (const TFileSystemVariant& v : reader.Variants)
        if (!ValidVariant(v.FileSystem) || table.byFileSystem[v.FileSystem]) return false;
    // The check above sees only rows already in the table, so a variant listed twice within this
    // row has to be caught here.
    for (size_t i = 0; i < reader.Variants.size(); ++i)
        for (size_t j = i + 1; j < reader.Variants.size(); ++j)
            if (reader.Variants[i].FileSystem == reader.Variants[j].FileSystem) return false;
    table.rows.push_back(MakeRow(std::move(reader)));
    table.Index();
    return true;
}

TFileSystemReader ReplaceFileSystemReader(TFileSystem fs, TFileSystemReader reader)
{
    if (!ValidVariant(fs)) return {};
    TReaderTable& table = RegisteredTable();
    TRow* row = table.byFileSystem[fs];
    if (!row) {
        if (reader.Variants.empty()) reader.Variants.push_back({fs, {}});
        table.rows.push_back(MakeRow(std::move(reader)));
        table.Index();
        return {};
    }
    // The old row's variants must be copied before its `given` part is moved out below.
    if (reader.Variants.empty()) reader.Variants = row->given.Variants;
    // The row as given goes back to the caller, without wrappers, so it can be put in again later
    // and be guarded just once. The TRow itself stays and is overwritten in place: it keeps its
    // position in the order, and pointers from GetFileSystemReader now show the new reader.
    TFileSystemReader previous = std::move(row->given);
    *row = std::move(*MakeRow(std::move(reader)));
    table.Index();
    return previous;
}

bool RemoveFileSystemReader(TFileSystem fs)
{
    if (!ValidVariant(fs)) return false;
    TReaderTable& table = RegisteredTable();
    TRow* row = table.byFileSystem[fs];
    if (!row) return false;
    // The whole row goes, with its other variants too, and pointers to it obtained earlier are no
    // longer valid. `row` itself dangles after this, until Index drops the table's own pointers.
    table.rows.erase(std::find_if(table.rows.begin(), table.rows.end(),
                                  [row](const std::unique_ptr<TRow>& r) { return r.get() == row; }));
    table.Index();
    return true;
}

TDeepAnalyseReader RegisterDeepAnalyseReader(TDeepAnalyseReader reader)
{
    TReaderTable& table = RegisteredTable();
    TDeepAnalyseReader previous = std::move(table.deep);
    // Guards a copy before the original is moved into `deep`, which stays unwrapped so that it can
    // be handed back as `previous`.
    table.deepGuarded = Guarded(reader);
    table.deep = std::move(reader);
    return previous;
}

const TFileSystemReader* GetFileSystemReader(TFileSystem fileSystem)
{
    if (!ValidVariant(fileSystem)) return nullptr;
    const TRow* row = RegisteredTable().byFileSystem[fileSystem];
    return row ? &row->guarded : nullptr;
}

const std::vector<const TFileSystemReader*>& AllFileSystemReaders() { return RegisteredTable().view; }

const std::vector<TOrderedProbe>& OrderedProbes() { return RegisteredTable().probes; }

const TDeepAnalyseReader& GetDeepAnalyseReader() { return RegisteredTable().deepGuarded; }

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

TFileSystem FileSystemByMountType(const std::string& type)
{
    // Only the type asked for is lowered; the names in MountTypes are compared as they stand, so
    // an entry with a capital letter would never match.
    const std::string wanted = Lower(type);
    for (const TFileSystemReader* row : AllFileSystemReaders())
        for (const auto& [name, fs] : row->MountTypes)
            if (name == wanted) return fs;
    return fsUnknown;
}

TFileSystem FileSystemByMBRType(uint8_t type)
{
    // When several rows list the same partition type, the one added first wins.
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

TFileSystem FileSystemGroup(TFileSystem fs)
{
    const TFileSystemReader* row = GetFileSystemReader(fs);
    // Without a group name each variant is its own group. With one, all variants give the same
    // key: in a "FAT" row listing FAT12, FAT16 and FAT32 in that order, FAT32 gives FAT12.
    if (!row || row->GroupName.empty()) return row ? fs : fsUnknown;
    return row->Variants.front().FileSystem;
}

bool HaveClusters(TFileSystem fs)
{
    // An unknown system counts as having clusters, while a known value without a row does not.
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
    return !row || row->FilesHaveAttributes;
}

std::string DriveCaptionDetail(const TDriveInfo& drive)
{
    const TFileSystemReader* row = GetFileSystemReader(drive.FileSystem);
    // The volume name is used only when the reader sets no CaptionDetail; one that throws gives an
    // empty text.
    return row && row->CaptionDetail ? row->CaptionDetail(drive) : drive.VolumeName;
}

void CopyReaderStates(const TDriveInfo& from, TDriveInfo& to)
{
    // Source and target would be the same state here, and a hook made by UsePerDriveLayout empties
    // the target before it copies, which would wipe the layout.
    if (from.Identity == to.Identity) return;
    // Each row is asked, whatever file system the drive has now, since a reader may hold state for
    // a drive it does not serve.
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
    // The test on `slot` matters because rows without a saved block carry -1, and asking for -1
    // would otherwise return the first of them.
    for (const TFileSystemReader* row : AllFileSystemReaders())
        if (row->SavedBlock == slot && slot >= 0) return row;
    return nullptr;
}

bool GetVolumeAreas(TDriveInfo& drive, TVolumeAreas& result)
{
    result = TVolumeAreas();
    const TFileSystemReader* row = GetFileSystemReader(drive.FileSystem);
    // The guard cannot empty `result` after an exception, as it is not a vector itself, so the
    // roots are cleared below for a throw as well as for a plain False.
    if (row && row->GetAreas && row->GetAreas(TDriveContext{drive, -1}, result)) return true;
    // A builder that failed part way hands back no rows.
    result.Roots.clear();
    return false;
}

bool DecodeAreaRecord(TDriveInfo& drive, int64_t record, int64_t byte, TFile& result)
{
    const TFileSystemReader* row = GetFileSystemReader(drive.FileSystem);
    return row && row->DecodeAreaRecord && row->DecodeAreaRecord(TDriveContext{drive, -1}, record, byte, result);
}

void ClearReaderMemory(const TDriveInfo& drive)
{
    const TFileSystemReader* row = GetFileSystemReader(drive.FileSystem);
    // ClearMemory gets no drive: `drive` only selects the reader.
    if (row && row->ClearMemory) row->ClearMemory();
}

bool VolumeFillsDrive(int64_t volumeBytes, int64_t driveBytes, int64_t sectorSize)
{
    constexpr int64_t kSlackSectors = 8;
    if (volumeBytes <= 0 || driveBytes <= 0 || sectorSize <= 0) return false;
    const int64_t slack = driveBytes - volumeBytes;
    // With 512-byte sectors up to 4096 bytes may be left over: a volume of 1000000 bytes fills a
    // drive of 1004096 bytes but not one of 1004097. A volume larger than the drive gives a
    // negative slack and fails.
    return slack >= 0 && slack <= kSlackSectors * sectorSize;
}

TRecognitionProbe MakeProbe(int32_t order, int64_t structureOffset, TFileSystem found,
                            bool (*holds)(std::span<const uint8_t> buf, int64_t at), std::vector<TStructureCopy> copies)
{
    // Claims, Signatures, CopyFits and CopyPlaced stay unset; a reader that needs them sets them
    // on the returned probe.
    TRecognitionProbe probe;
    probe.Order = order;
    probe.StructureOffset = structureOffset;
    probe.Test = [found, holds](std::span<const uint8_t> buf, int64_t at) { return holds(buf, at) ? found : fsUnknown; };
    probe.Copies = std::move(copies);
    return probe;
}

namespace {

// The mask of the first `count` bytes (1 to 8).
uint64_t LowBytes(int32_t count)
{
    count = std::clamp(count, 1, 8);
    // A count of 3 gives 0xFFFFFF. Eight bytes are a case of their own because shifting a 64-bit
    // value by 64 is undefined.
    return count == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * count)) - 1;
}

}  // namespace

TProbeWord ProbeBytes(int32_t offset, std::string_view bytes)
{
    uint64_t value = 0;
    const size_t count = std::min<size_t>(bytes.size(), 8);
    // The first byte lands lowest, as in a little-endian read: "FAT" becomes 0x544146 under mask
    // 0xFFFFFF. The cast to uint8_t keeps bytes from 0x80 up from being sign-extended over the
    // higher ones.
    for (size_t i = 0; i < count; ++i) value |= uint64_t(static_cast<uint8_t>(bytes[i])) << (8 * i);
    // LowBytes raises 0 to 1, so no bytes at all need their own mask of 0; such a word holds
    // everywhere.
    return {offset, count == 0 ? 0 : LowBytes(int32_t(count)), value, false};
}

TProbeWord ProbeValue(int32_t offset, int32_t count, uint64_t value, uint64_t mask)
{
    mask &= LowBytes(count);
    // The value is cut to the mask too, since a bit outside it could never equal the masked read.
    // For two bytes and the default mask, 0x1AA55 becomes 0xAA55.
    return {offset, mask, value & mask, false};
}

TProbeWord ProbeNotValue(int32_t offset, int32_t count, uint64_t value, uint64_t mask)
{
    // One differing bit under the mask is enough: with count 2 and value 0 the word holds as soon
    // as either byte is not zero.
    TProbeWord word = ProbeValue(offset, count, value, mask);
    word.Differs = true;
    return word;
}
