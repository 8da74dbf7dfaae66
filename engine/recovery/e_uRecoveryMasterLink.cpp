/*
 * Answers questions about files through replaceable handlers and supplies the defaults that read
 * the catalog. The getters go through Ask, which turns an unset or throwing handler into a neutral
 * value; the two writers and the selection builder catch exceptions themselves, because they
 * report a reason or fill the caller's arguments. The constructor installs the defaults, so a link
 * can be used before any handler is replaced. Each default that takes a file number tests it
 * before reading the catalog entry.
 */
#include "engine/recovery/e_uRecoveryMasterLink.h"

#include <algorithm>

#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/base/e_uCaught.h"

// Handlers replaced here change the answers for all code using this instance; other instances hold
// their own. Construction only stores lambdas and does not read Files, so it does not depend on
// which global is built first.
TRecoveryMasterLink RecoveryMasterLink;

namespace {

// Calls handler with args; `neutral` when it is empty or throws.
template <typename R, typename F, typename... A>
R Ask(const F& handler, R neutral, A&&... args)
{
    // R is deduced from neutral, which is why callers write int64_t(0) or an empty container of
    // the exact type: a bare 0 would make the result an int and narrow the handler's answer.
    if (!handler) return neutral;
    try {
        return handler(std::forward<A>(args)...);
    } catch (...) {
        NoteCaughtException("engine", "recovery window handler");
        return neutral;
    }
}

bool WrongNumber(int64_t n) { return Files.IsWrongNumber(n); }

// Always false, so a caller can end with it in one return statement. report may be null, as it is
// by default in both writers, and the reason is then dropped.
bool Failed(TSaveReport* report, const char* reason)
{
    if (report) {
        report->Error = seCreate;
        report->Reason = reason;
    }
    return false;
}

}  // namespace

bool TRecoveryMasterLink::IsFileWrongNumber(int64_t n) const { return Ask(OnGetIsFileWrongNumber, false, n); }
bool TRecoveryMasterLink::GetFileIsFolder(int64_t n) const { return Ask(OnGetFileIsFolder, false, n); }
std::string TRecoveryMasterLink::GetFileName(int64_t n) const { return Ask(OnGetFileName, std::string(), n); }
int64_t TRecoveryMasterLink::GetFileSize(int64_t n) const { return Ask(OnGetFileSize, int64_t(0), n); }
// The size is asked for first and serves as input, neutral answer and upper limit. With a size of
// 1000, a handler answering 600 gives 600, one answering 1200 gives 1000, and no handler gives
// 1000.
int64_t TRecoveryMasterLink::GetRecoverableSize(int64_t n) const
{
    const int64_t size = GetFileSize(n);
    return std::min(size, Ask(OnGetRecoverableSize, size, n, size));
}
bool TRecoveryMasterLink::GetFileDeleted(int64_t n) const { return Ask(OnGetFileDeleted, false, n); }
TOverwriteState TRecoveryMasterLink::GetFileOverwritten(int64_t n) const
{
    return Ask(OnGetFileOverwritten, owNone, n);
}
int32_t TRecoveryMasterLink::GetFileIconIndex(int64_t n) const { return Ask(OnGetFileIconIndex, int32_t(-1), n); }
int32_t TRecoveryMasterLink::GetFileDriveNumber(int64_t n) const { return Ask(OnGetFileDriveNumber, int32_t(0), n); }
int64_t TRecoveryMasterLink::GetFileFirstCluster(int64_t n) const { return Ask(OnGetFileFirstCluster, int64_t(0), n); }

bool TRecoveryMasterLink::IsFiltered(int64_t n, bool parentDeleted, const TFileFilter& filter) const
{
    return Ask(OnGetIsFiltered, false, n, parentDeleted, filter);
}

// Decides from the given flags alone, so it can be asked without a file number.
bool TRecoveryMasterLink::IsFiltered(bool fileDeleted, bool parentDeleted, bool showExisting, bool showDeleted) const
{
    return Ask(OnGetIsFiltered2, false, fileDeleted, parentDeleted, showExisting, showDeleted);
}

TInt64DynArray TRecoveryMasterLink::GetParentClusters(int32_t driveNumber, int64_t key) const
{
    return Ask(OnGetParentClusters, TInt64DynArray(), driveNumber, key);
}

// An empty array can mean no handler, an exception, a wrong number or an unusable range. The FTP
// upload treats an answer shorter than it asked for as a failed read, so handlers must return the
// full piece where they can.
TByteDynArray TRecoveryMasterLink::GetFileData(int64_t n, int64_t start, int64_t size) const
{
    return Ask(OnGetFileData, TByteDynArray(), n, start, size);
}

// Does not use Ask, because a failure must also fill the report and not only return false.
bool TRecoveryMasterLink::Recovery(int64_t n, const std::string& fileName, const TSaveOptions& options,
                                   TSaveReport* report) const
{
    if (!OnRecovery) return Failed(report, "no file writer");
    try {
        return OnRecovery(n, fileName, options, report);
    } catch (...) {
        NoteCaughtException("engine", "TRecoveryMasterLink::Recovery");
        // Overwrites the error and reason a handler may have set before it threw.
        return Failed(report, "the file writer failed");
    }
}

bool TRecoveryMasterLink::RecoveryAllADS(int64_t n, const std::string& fileName, const TSaveOptions& options,
                                         TSaveReport* report) const
{
    // The reasons differ from those in Recovery, so a report shows whether the file or its streams
    // failed.
    if (!OnRecoveryAllADS) return Failed(report, "no stream writer");
    try {
        return OnRecoveryAllADS(n, fileName, options, report);
    } catch (...) {
        NoteCaughtException("engine", "TRecoveryMasterLink::RecoveryAllADS");
        return Failed(report, "the stream writer failed");
    }
}

void TRecoveryMasterLink::GetSelectedFiles(TSelectedFiles& selection, TFileFilter& filter) const
{
    if (!OnGetSelectedFiles) return;
    try {
        // Both arguments are passed by reference, so changes made before an exception remain in
        // them.
        OnGetSelectedFiles(selection, filter);
    } catch (...) {
        NoteCaughtException("engine", "TRecoveryMasterLink::GetSelectedFiles");
    }
}

TTimeStamp TRecoveryMasterLink::GetFileTimes(int64_t n) const { return Ask(OnGetFileTimes, TTimeStamp(), n); }

int64_t TRecoveryMasterLink::GetFileStreamCount(int64_t n) const { return Ask(OnGetFileStreamCount, int64_t(0), n); }

std::vector<std::string> TRecoveryMasterLink::GetFileStreamNames(int64_t n) const
{
    return Ask(OnGetFileStreamNames, std::vector<std::string>(), n);
}

// The lambdas capture nothing and reach the catalog through the global Files, so they stay valid
// when a link is copied or destroyed.
void TRecoveryMasterLink::ResetToDefaults()
{
    OnGetFileTimes = [](int64_t n) { return WrongNumber(n) ? TTimeStamp() : Files.Get(n).FileInfo.TimeStamp; };
    OnGetIsFileWrongNumber = [](int64_t n) { return WrongNumber(n); };
    OnGetFileIsFolder = [](int64_t n) { return !WrongNumber(n) && Files.IsFolder(n); };
    // Both branches must have one type, so the catalog's name is turned into a string of its own.
    OnGetFileName = [](int64_t n) { return WrongNumber(n) ? std::string() : std::string(Files.Name(n)); };
    OnGetFileSize = [](int64_t n) { return WrongNumber(n) ? int64_t(0) : Files.Size(n); };
    OnGetRecoverableSize = [](int64_t n, int64_t size) {
        // A wrong number gives the size back unchanged, which GetRecoverableSize reads as no
        // reduction.
        return WrongNumber(n) ? size : RecoverableSize(Files.Get(n), ADS_UNNAMED, size);
    };
    OnGetFileDeleted = [](int64_t n) { return !WrongNumber(n) && Files.IsDeleted(n); };
    OnGetFileOverwritten = [](int64_t n) { return WrongNumber(n) ? owNone : Files.Overwritten(n); };
    OnGetFileIconIndex = [](int64_t n) { return WrongNumber(n) ? -1 : Files.Get(n).FileInfo.IconIndex; };
    OnGetFileDriveNumber = [](int64_t n) { return WrongNumber(n) ? 0 : Files.DriveNumber(n); };
    OnGetFileFirstCluster = [](int64_t n) { return WrongNumber(n) ? int64_t(0) : Files.FirstCluster(n); };
    OnGetIsFiltered = [](int64_t n, bool parentDeleted, const TFileFilter& filter) {
        return !WrongNumber(n) && Files.IsFiltered(n, parentDeleted, filter);
    };
    OnGetIsFiltered2 = [](bool fileDeleted, bool parentDeleted, bool showExisting, bool showDeleted) {
        return TFiles::IsFiltered(fileDeleted, parentDeleted, showExisting, showDeleted);
    };
    // The leading :: picks the free function; inside this member function the plain name would
    // find the method of the same name, which itself calls this handler.
    OnGetParentClusters = [](int32_t driveNumber, int64_t key) { return ::GetParentClusters(driveNumber, key); };
    OnGetFileData = [](int64_t n, int64_t start, int64_t size) {
        TByteDynArray result;
        // A negative start or a size of zero or less gives an empty array without a read.
        if (!WrongNumber(n) && start >= 0 && size > 0) ReadFileData(result, Files.Get(n), ADS_UNNAMED, start, size);
        return result;
    };
    OnRecovery = [](int64_t n, const std::string& fileName, const TSaveOptions& options, TSaveReport* report) {
        if (WrongNumber(n)) return Failed(report, "no such file");
        return SaveFileToDisk(Files.Get(n), fileName, ADS_UNNAMED, -1, options, report);
    };
    OnGetFileStreamCount = [](int64_t n) {
        // The explicit type matches count below, since a lambda's return statements must all
        // deduce the same type.
        if (WrongNumber(n)) return int64_t(0);
        TADSDynArray rows;
        FillADS(Files.Get(n), rows);
        int64_t count = 0;
        // The condition adds 0 or 1: one unnamed row, one system row and two other named rows give
        // 2. The name handler below uses the same condition, and both must change together or the
        // count no longer matches the list.
        for (const auto& row : rows) count += !row.IsSystem && !row.Name.empty();
        return count;
    };
    OnGetFileStreamNames = [](int64_t n) {
        std::vector<std::string> names;
        if (WrongNumber(n)) return names;
        TADSDynArray rows;
        FillADS(Files.Get(n), rows);
        for (const auto& row : rows)
            if (!row.IsSystem && !row.Name.empty()) names.push_back(row.Name);
        return names;
    };
    // The number is tested here so that a wrong one leaves a reason in the report and nothing is
    // written.
    OnRecoveryAllADS = [](int64_t n, const std::string& fileName, const TSaveOptions& options, TSaveReport* report) {
        if (WrongNumber(n)) return Failed(report, "no such file");
        return SaveFileStreamsToDisk(Files.Get(n), fileName, options, report);
    };
}
