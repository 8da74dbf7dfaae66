// The executable viewer: the program's own icon, its name and type, and the
// twelve version strings, taken from the resource section's raw bytes
// without running or loading the file.
#pragma once

#include <QImage>
#include <array>
#include <string>

#include "engine/formats/pe/pe_resources.h"
#include "exe/preview/uPreviewViewer.h"

class QLabel;
class QTreeWidget;

// The icon and version strings of a found file read through the preview
// link; canAbort ends the scan at its next read. A resource section of
// maxSection bytes or more is not scanned (0: no limit).
struct TExeScan {
    bool Executable = false;
    QImage Icon;  // null: none found
    pe::TVersionStrings Values;
};
TExeScan ScanExecutable(int64_t fileNumber, const std::function<bool()>& canAbort,
                        const std::function<void(double)>& progress, int64_t maxSection);

class TfrPreviewExe : public TPreviewViewer {
public:
    explicit TfrPreviewExe(TfrPreview_main& host);
    bool PreviewFile(const std::string& fileName, TExtensionList list) override;
    bool GetThumbnail(TThumbnailRequest& request) override;
    void TestDump(std::vector<std::string>& lines) const override;

private:
    QLabel* imgIcon;
    QLabel* lblName;
    QLabel* lblType;
    QTreeWidget* lvMain;
    bool FirstStart = true;
    bool FIconFound = false;
};
