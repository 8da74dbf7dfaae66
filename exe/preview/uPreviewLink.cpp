#include "exe/preview/uPreviewLink.h"

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/catalog/e_uFiles.h"

TPreviewLink PreviewLink;

namespace {

template <typename R, typename F, typename... A>
R Ask(const F& handler, R neutral, A&&... args)
{
    if (!handler) return neutral;
    return handler(std::forward<A>(args)...);
}

bool WrongNumber(int64_t n) { return Files.IsWrongNumber(n); }

bool SameNameAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool TPreviewLink::IsFileWrongNumber(int64_t n) const { return Ask(OnGetIsFileWrongNumber, false, n); }
bool TPreviewLink::GetFileIsFolder(int64_t n) const { return Ask(OnGetFileIsFolder, false, n); }
std::string TPreviewLink::GetFileName(int64_t n) const { return Ask(OnGetFileName, std::string(), n); }
int64_t TPreviewLink::GetFileSize(int64_t n) const { return Ask(OnGetFileSize, int64_t(0), n); }
bool TPreviewLink::GetFileDeleted(int64_t n) const { return Ask(OnGetFileDeleted, false, n); }
int32_t TPreviewLink::GetFileIconIndex(int64_t n) const { return Ask(OnGetFileIconIndex, int32_t(-1), n); }
int32_t TPreviewLink::GetFileDriveNumber(int64_t n) const { return Ask(OnGetFileDriveNumber, int32_t(0), n); }
bool TPreviewLink::GetFileThumbnailReceived(int64_t n) const { return Ask(OnGetFileThumbnailReceived, false, n); }
bool TPreviewLink::GetFirstClusters(int64_t n) const { return Ask(OnGetFirstClusters, false, n); }

void TPreviewLink::GetFileData(TByteDynArray& result, int64_t n, int64_t start, int64_t size) const
{
    result.clear();
    if (OnGetFileData) OnGetFileData(result, n, start, size);
}

int64_t TPreviewLink::FindSiblingFile(int64_t n, std::string_view name) const
{
    return Ask(OnFindSiblingFile, int64_t(-1), n, name);
}

void TPreviewLink::ResetToDefaults()
{
    OnGetIsFileWrongNumber = [](int64_t n) { return WrongNumber(n); };
    OnGetFileIsFolder = [](int64_t n) { return !WrongNumber(n) && Files.IsFolder(n); };
    OnGetFileName = [](int64_t n) { return WrongNumber(n) ? std::string() : std::string(Files.Name(n)); };
    OnGetFileSize = [](int64_t n) { return WrongNumber(n) ? int64_t(0) : Files.Size(n); };
    OnGetFileDeleted = [](int64_t n) { return !WrongNumber(n) && Files.IsDeleted(n); };
    OnGetFileIconIndex = [](int64_t n) { return WrongNumber(n) ? -1 : Files.Get(n).FileInfo.IconIndex; };
    OnGetFileDriveNumber = [](int64_t n) { return WrongNumber(n) ? 0 : Files.DriveNumber(n); };
    OnGetFileThumbnailReceived = [](int64_t n) { return !WrongNumber(n) && Files.Get(n).FileInfo.Thumbnail.Received; };
    OnGetFirstClusters = [](int64_t n) {
        if (WrongNumber(n)) return false;
        const int32_t drive = Files.DriveNumber(n);
        if (Drives.IsWrongNumber(drive)) return false;
        const TFileSystemReader* reader = GetFileSystemReader(Drives.List[drive].FileSystem);
        if (!reader || !reader->PrepareRecovery) return false;
        TFile file = Files.Get(n);
        if (!file.FileInfo.FirstClustersChanged) {
            // The reader settles a deleted file's first cluster as a recovery would; the
            // candidates are looked for once per file and kept in the catalog.
            reader->PrepareRecovery({Drives.List[drive], drive}, file);
            if (file.FileInfo.FirstClustersChanged) Files.SetFileInfo(n, file.FileInfo);
        }
        return file.FileInfo.FirstClusters.size() > 1;
    };
    OnGetFileData = [](TByteDynArray& result, int64_t n, int64_t start, int64_t size) {
        result.clear();
        if (!WrongNumber(n) && start >= 0 && size > 0) ReadFileData(result, Files.Get(n), ADS_UNNAMED, start, size);
    };
    OnFindSiblingFile = [](int64_t n, std::string_view name) -> int64_t {
        if (WrongNumber(n) || name.empty()) return -1;
        int64_t deleted = -1;
        for (const int64_t s : GetParentClusters(Files.DriveNumber(n), Files.ParentCluster(n))) {
            if (s == n || WrongNumber(s) || Files.IsFolder(s) || !SameNameAscii(Files.Name(s), name))
                continue;
            if (!Files.IsDeleted(s)) return s;
            if (deleted < 0) deleted = s;
        }
        return deleted;
    };
}
