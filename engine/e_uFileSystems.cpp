/*
 * Routes each request about a drive or file to the reader of its file system. A TFileSystem value
 * is reduced to a reader kind, which indexes one static table of entry points; carved files use a
 * separate entry in that table. The table fills itself the first time it is asked for, so callers
 * need no set-up call. File requests find their drive by its number in the global Drives.List. A
 * bad number, an empty entry point or an exception does not reach the caller as an error.
 */
#include "engine/e_uFileSystems.h"

#include <array>

namespace {

struct TReaderTable {
    std::array<TFileSystemReader, frCount> readers;
    TDeepAnalyseReader deep;
    bool registered = false;
};

TReaderTable& Table()
{
    static TReaderTable table;
    return table;
}

// Registration runs once, on first use, so that readers can be added from one
// place without static-initialisation order issues.
TReaderTable& RegisteredTable()
{
    TReaderTable& table = Table();
    if (!table.registered) {
        // The flag must be set before the call: RegisterAllReaders comes back here through
        // RegisterFileSystemReader, and with the flag still false it would recurse without end.
        table.registered = true;
        RegisterAllReaders();
    }
    return table;
}

}  // namespace

// Variants that share an on-disk family share a reader, so fsExt2, fsExt3 and fsExt4 all give
// frExtX. The reader has to tell the variants apart itself.
TFileSystemReaderKind ReaderKindOf(TFileSystem fileSystem)
{
    switch (fileSystem) {
    case fsUnknown: return frNone;
    case fsFAT12:
    case fsFAT16:
    case fsFAT32: return frFAT;
    case fsExFAT: return frExFAT;
    case fsNTFS: return frNTFS;
    case fsReFS: return frReFS;
    case fsAPFS: return frAPFS;
    case fsHFS: return frHFS;
    case fsExt2:
    case fsExt3:
    case fsExt4: return frExtX;
    case fsXFS: return frXFS;
    case fsBtrfs: return frBtrfs;
    case fsReiserFS: return frReiserFS;
    case fsUFS1:
    case fsUFS2: return frUFS;
    case fsHikvisionFS: return frHikvision;
    }
    return frNone;
}

TFileSystemReader RegisterFileSystemReader(TFileSystemReaderKind kind, TFileSystemReader reader)
{
    // These two values own no usable slot: frNone stands for no reader, and frCount would index
    // past the array. The reader passed in is then dropped and an empty one returned.
    if (kind == frNone || kind >= frCount) return {};
    // Runs the one-time registration first, so that a later dispatch cannot
    // overwrite this reader; calls from inside it find the flag already set.
    TReaderTable& table = RegisteredTable();
    // The old entry points are moved out before the slot is overwritten, so the caller can put
    // them back or call them from its own.
    TFileSystemReader previous = std::move(table.readers[kind]);
    table.readers[kind] = std::move(reader);
    return previous;
}

TDeepAnalyseReader RegisterDeepAnalyseReader(TDeepAnalyseReader reader)
{
    TReaderTable& table = RegisteredTable();
    TDeepAnalyseReader previous = std::move(table.deep);
    table.deep = std::move(reader);
    return previous;
}

const TFileSystemReader* GetFileSystemReader(TFileSystem fileSystem)
{
    TFileSystemReaderKind kind = ReaderKindOf(fileSystem);
    if (kind == frNone) return nullptr;
    // The pointer leads into the static table, so it stays valid, but a later registration changes
    // what it shows. A slot that was not filled still gives a non-null pointer with empty entry
    // points, which is why callers test the function too.
    return &RegisteredTable().readers[kind];
}

const TDeepAnalyseReader& GetDeepAnalyseReader()
{
    return RegisteredTable().deep;
}

void GetDriveFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)
{
    result.clear();
    try {
        if (!drive) return;
        const TFileSystemReader* reader = GetFileSystemReader(drive->FileSystem);
        // Files already added to result stay there if the reader throws, as the catch does not
        // clear them.
        if (reader && reader->GetFiles) reader->GetFiles(drive, result, rootDirOnly, onFilesGotten);
    } catch (...) {
    }
}

void ReadFileData(TByteDynArray& result, const TFile& file, int32_t adsNumber, int64_t start, int64_t size)
{
    result.clear();
    try {
        if (start < 0 || size <= 0) return;
        // A carved file is settled entirely in this branch, so its drive number is not looked at.
        if (file.FileInfo.aDeepAnalyse) {
            const TDeepAnalyseReader& carver = GetDeepAnalyseReader();
            if (carver.GetFileData) carver.GetFileData(result, file, start, size);
            return;
        }
        const int32_t driveNumber = file.FileInfo.aDriveNumber;
        if (driveNumber < 0 || static_cast<size_t>(driveNumber) >= Drives.List.size()) return;
        // The pointer is into the vector's storage and holds only while Drives.List is not
        // resized.
        PDriveInfo drive = &Drives.List[driveNumber];
        const TFileSystemReader* reader = GetFileSystemReader(drive->FileSystem);
        if (reader && reader->GetFileData) reader->GetFileData(drive, result, file, start, size, adsNumber, 0);
        // A reader never hands back more than was asked for.
        if (static_cast<int64_t>(result.size()) > size) result.resize(static_cast<size_t>(size));
    } catch (...) {
    }
}

void GetFileFragments(const TFile& file, TFileFragments& result, bool& resident, int32_t adsNumber)
{
    result.clear();
    resident = false;
    try {
        if (file.FileInfo.aDeepAnalyse) return;
        const int32_t driveNumber = file.FileInfo.aDriveNumber;
        if (driveNumber < 0 || static_cast<size_t>(driveNumber) >= Drives.List.size()) return;
        const TFileSystemReader* reader = GetFileSystemReader(Drives.List[driveNumber].FileSystem);
        if (reader && reader->GetFileFragments) reader->GetFileFragments(file, result, resident, adsNumber);
    } catch (...) {
        // A reader that threw may have left some of the runs; a partial list would pass for the
        // file's whole layout, so it is dropped.
        result.clear();
    }
}

void FillADS(const TFile& file, TADSDynArray& result)
{
    result.clear();
    try {
        const int32_t driveNumber = file.FileInfo.aDriveNumber;
        if (driveNumber < 0 || static_cast<size_t>(driveNumber) >= Drives.List.size()) return;
        const TFileSystemReader* reader = GetFileSystemReader(Drives.List[driveNumber].FileSystem);
        if (reader && reader->FillADS) reader->FillADS(file, result);
    } catch (...) {
        result.clear();
    }
}
