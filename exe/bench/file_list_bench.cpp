// tarnwick-gui-bench (built into build/bench/): the file list over a synthetic catalog. Shows a folder
// of 100,000 entries in the list (filter, sort, model) and sorts 1,000,000
// entries by name and by date; prints the times and the model's bytes per row.
// Usage: tarnwick-gui-bench [FOLDER_ENTRIES] [SORT_ENTRIES]
#include <QApplication>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "exe/filelist/uFileList.h"
#include "exe/filelist/uFileListSort.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"
#include "foundation/uSettings.h"

namespace {

uint64_t state = 0x9E3779B97F4A7C15ull;
uint64_t Next()
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

const char* kWords[] = {"IMG", "DSC", "report", "invoice", "budget", "holiday", "backup", "draft", "scan", "photo",
                        "notes", "project", "final", "copy", "setup", "data"};
const char* kExtensions[] = {".jpg", ".txt", ".docx", ".pdf", ".png", ".mp3", ".dll", ".xml"};

// Entries under one folder key of a drive of their own; their file numbers.
std::vector<int64_t> FillFolder(int64_t count, int64_t key)
{
    TDriveInfo drive;
    drive.Caption = "synthetic";
    drive.DriveTypes = {dtVolume};
    Drives.List.push_back(drive);
    const auto d = static_cast<int32_t>(Drives.List.size() - 1);
    std::vector<int64_t> numbers;
    numbers.reserve(static_cast<size_t>(count));
    std::string name;
    for (int64_t k = 0; k < count; ++k) {
        TFileInfo info;
        TFiles::ClearInfo(info, d);
        info.blnFolder = k % 20 == 0;
        info.blnDeleted = k % 7 == 0;
        info.FirstCluster = 1000 + k;
        name = kWords[Next() % 16];
        name += "_" + std::to_string(Next() % 100000000);
        if (!info.blnFolder) name += kExtensions[Next() % 8];
        info.strName = name;
        info.aSize = static_cast<int64_t>(Next() % 100000000);
        info.TimeStamp.dtModified = 36000 + static_cast<double>(Next() % 10000000) / 1000.0;
        info.TimeStamp.dtCreated = info.TimeStamp.dtModified - 1;
        numbers.push_back(Files.Add(info, key, true));
    }
    return numbers;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int64_t folderEntries = argc > 1 ? std::atoll(argv[1]) : 100000;
    const int64_t sortEntries = argc > 2 ? std::atoll(argv[2]) : 1000000;
    LoadLanguage("English");
    LoadCommonLanguage("English");
    SettingFileListViewStyle = 1;

    // A folder of folderEntries entries below a drive's root, shown as the window shows it.
    FillFolder(folderEntries, CLUSTER_ROOT_DIR);
    TFileInfo root;
    TFiles::ClearInfo(root, 0);
    root.FirstCluster = CLUSTER_ROOT_DIR;
    root.strName = "synthetic";
    const int64_t rootNumber = Files.AddTopLevel(root);
    TfrFileList list;
    list.resize(1000, 700);
    list.show();
    list.ChangeViewCategory(vcFiles);
    QApplication::processEvents();
    auto start = std::chrono::steady_clock::now();
    list.AddFilesToList(rootNumber, -1, false);
    list.DetailsView()->viewport()->repaint();
    const double folderSeconds = Seconds(start);
    const int64_t shown = list.Model()->rowCount();
    const double bytesPerRow = list.Model()->BytesPerRow();

    // A million entries sorted by name and by date, the keyed sort the list uses.
    const std::vector<int64_t> many = FillFolder(sortEntries, 5);
    std::vector<int64_t> items = many;
    TFileSortOptions options;
    options.Column = scName;
    start = std::chrono::steady_clock::now();
    TFileSorter(options).Sort(items);
    const double byName = Seconds(start);
    items = many;
    options.Column = scModified;
    start = std::chrono::steady_clock::now();
    TFileSorter(options).Sort(items);
    const double byDate = Seconds(start);

    std::printf("folder entries=%lld shown=%lld seconds=%.3f bytes-per-row=%.1f\n", (long long)folderEntries,
                (long long)shown, folderSeconds, bytesPerRow);
    std::printf("sort entries=%lld by-name=%.3f s by-date=%.3f s\n", (long long)sortEntries, byName, byDate);
    std::printf("summary: folder_seconds=%.3f sort_name_seconds=%.3f sort_date_seconds=%.3f model_bytes_per_row=%.1f\n",
                folderSeconds, byName, byDate, bytesPerRow);
    Files.ClearAll();
    return 0;
}
