#include "engine/catalog/e_uFileSystems.h"
#include "engine/sectors/e_uReadSectors.h"

namespace {

// The reader and drive of a catalog file that is not a carved one.
const TFileSystemReader* ReaderOfFile(const TFile& file, int32_t& driveNumber)
{
    driveNumber = file.FileInfo.aDriveNumber;
    if (file.FileInfo.aDeepAnalyse || Drives.IsWrongNumber(driveNumber)) return nullptr;
    return GetFileSystemReader(Drives.List[size_t(driveNumber)].FileSystem);
}

TDriveContext ContextOf(int32_t driveNumber) { return {Drives.List[size_t(driveNumber)], driveNumber}; }

}  // namespace

// Reader faults are caught and noted by the table's dispatch.

void GetDriveFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)
{
    result.clear();
    if (!drive) return;
    const TFileSystemReader* reader = GetFileSystemReader(drive->FileSystem);
    if (reader && reader->GetFiles)
        reader->GetFiles({*drive, Drives.List.IndexOf(drive)}, result, rootDirOnly, onFilesGotten);
}

void ReadFileData(TByteDynArray& result, const TFile& file, int32_t adsNumber, int64_t start, int64_t size,
                  TReadReport* report)
{
    if (start < 0 || size <= 0) {
        result.clear();
        return;
    }
    if (file.FileInfo.aDeepAnalyse) {
        // The carver sizes the result itself: a buffer a caller keeps
        // between pieces is neither cleared nor zero-filled again.
        const TDeepAnalyseReader& carver = GetDeepAnalyseReader();
        if (carver.GetFileData)
            carver.GetFileData(result, file, start, size, report);
        else
            result.clear();
    } else {
        result.clear();
        int32_t driveNumber = -1;
        const TFileSystemReader* reader = ReaderOfFile(file, driveNumber);
        // What the file system maps to the file must be there: bytes past the
        // end of the drive or its source are unreadable, not outside.
        const TDataMustExist mustExist;
        if (reader && reader->GetFileData)
            reader->GetFileData(ContextOf(driveNumber), result, file, start, size, adsNumber, 0, report);
    }
    // A reader never hands back more than was asked for.
    if (static_cast<int64_t>(result.size()) > size) result.resize(static_cast<size_t>(size));
}

void GetFileFragments(const TFile& file, TFileFragments& result, bool& resident, int32_t adsNumber)
{
    result.clear();
    resident = false;
    int32_t driveNumber = -1;
    const TFileSystemReader* reader = ReaderOfFile(file, driveNumber);
    if (reader && reader->GetFileFragments)
        reader->GetFileFragments(ContextOf(driveNumber), file, result, resident, adsNumber);
}

void FillADS(const TFile& file, TADSDynArray& result)
{
    result.clear();
    int32_t driveNumber = -1;
    const TFileSystemReader* reader = ReaderOfFile(file, driveNumber);
    if (reader && reader->FillADS) reader->FillADS(ContextOf(driveNumber), file, result);
}

int64_t GetFileSizeOnDisk(const TFile& file)
{
    if (file.FileInfo.aDeepAnalyse) {
        const TDeepAnalyseReader& carver = GetDeepAnalyseReader();
        return carver.GetSizeOnDisk ? carver.GetSizeOnDisk(file) : file.FileInfo.aSize;
    }
    int32_t driveNumber = -1;
    const TFileSystemReader* reader = ReaderOfFile(file, driveNumber);
    return reader && reader->GetSizeOnDisk ? reader->GetSizeOnDisk(ContextOf(driveNumber), file) : file.FileInfo.aSize;
}
