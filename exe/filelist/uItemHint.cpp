/*
 * Builds the hint line by line, with one branch each for drive roots, folders and files. AddLine
 * drops empty lines and puts line breaks only between the others, so a value that is not known
 * leaves no gap. JoinHintNames shortens the lists of names shown for a folder.
 */
#include "exe/filelist/uItemHint.h"

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"

namespace {

constexpr size_t FolderLineLimit = 80;
constexpr size_t FileLineLimit = 60;

void AddLine(std::string& text, const std::string& line)
{
    if (line.empty()) return;
    if (!text.empty()) text += '\n';
    text += line;
}

}  // namespace

std::string JoinHintNames(const std::string& head, const std::vector<std::string>& names, size_t limit)
{
    // Without names the heading is dropped too, and AddLine then skips the line.
    if (names.empty()) return {};
    std::string line = head;
    for (const std::string& name : names) {
        line += ' ';
        line += name;
        line += ',';
        // The length counts bytes, heading and new comma included. The name that passes the limit
        // is kept whole: head "F:", names "abc" and "defgh" and limit 10 give 7, then 14, so the
        // result is "F: abc, defgh..." and is longer than the limit.
        if (line.size() > limit) {
            line.pop_back();
            line += "...";
            return line;
        }
    }
    // All names fitted, so only the last comma goes.
    line.pop_back();
    return line;
}

std::string GetItemHintText(int64_t n, bool showLocation, bool showStatus, bool isDeleted, const TFileFilter& filter,
                            const std::function<std::string(int64_t)>& location)
{
    std::string text;
    if (Files.IsWrongNumber(n)) return {};
    const int64_t cluster = Files.FirstCluster(n);
    if (cluster == CLUSTER_DEEP_ANALYSE || cluster == CLUSTER_LOST_AND_FOUND) return {};
    if (Files.IsRootDir(n)) {
        const int32_t d = Files.DriveNumber(n);
        if (Drives.IsWrongNumber(d)) return {};
        const TDriveInfo& drive = Drives.List[d];
        // Zero free space is shown and a negative value is left out, while a total size of zero is
        // left out below.
        if (drive.aFreeSize >= 0) AddLine(text, FormatLang(Lang_e_Drives[26], FormatDriveSize(drive.aFreeSize)));
        if (const int64_t size = Drives.GetSize(d, false); size > 0)
            AddLine(text, FormatLang(Lang_e_Drives[25], FormatDriveSize(size)));
        if (const std::string fs = TDrives::GetSystemNameBySystem(drive, false); !fs.empty())
            AddLine(text, FormatLang(Lang_e_Drives[27], fs));
        return text;
    }
    // Asked for only when wanted and when a function is set. Drive roots have returned by now and
    // show no location.
    const std::string here = showLocation && location ? location(n) : std::string();
    if (Files.IsFolder(n)) {
        // An empty date text leaves the line out.
        if (const std::string created = FormatFileDate("c", Files.TimeStamp(n).dtCreated); !created.empty())
            AddLine(text, FormatLang(Lang_Main[9], created));
        if (!here.empty()) AddLine(text, FormatLang(Lang_Main[10], here));
        std::vector<std::string> files, folders;
        Folders.GetFilesInside(n, filter, files, folders);
        AddLine(text, JoinHintNames(Lang_Main[11], folders, FolderLineLimit));
        AddLine(text, JoinHintNames(Lang_Main[12], files, FileLineLimit));
        return text;
    }
    const std::string name(Files.Name(n));
    AddLine(text, FormatLang(Lang_Main[13], Files.GetType(name)));
    AddLine(text, FormatLang(Lang_Main[14], FormatSize(Files.Size(n))));
    if (!here.empty()) AddLine(text, FormatLang(Lang_Main[10], here));
    if (showStatus)
        AddLine(text, Lang_e_Files[14] + ": " + Files.StatusText(n, isDeleted));
    return text;
}
