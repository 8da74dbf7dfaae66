// The preview's only road to a found file: its name, size, kind, icon and
// bytes. Every question is a replaceable handler; the defaults answer from
// the catalog and the file-system readers. An empty or throwing handler gives
// the neutral answer, and a wrong file number never reaches the catalog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/e_uTypes.h"

class TPreviewLink {
public:
    TPreviewLink() { ResetToDefaults(); }

    std::function<bool(int64_t fileNumber)> OnGetIsFileWrongNumber;
    std::function<bool(int64_t fileNumber)> OnGetFileIsFolder;
    std::function<std::string(int64_t fileNumber)> OnGetFileName;
    std::function<int64_t(int64_t fileNumber)> OnGetFileSize;
    std::function<bool(int64_t fileNumber)> OnGetFileDeleted;
    std::function<int32_t(int64_t fileNumber)> OnGetFileIconIndex;
    std::function<int32_t(int64_t fileNumber)> OnGetFileDriveNumber;
    std::function<bool(int64_t fileNumber)> OnGetFileThumbnailReceived;
    std::function<bool(int64_t fileNumber)> OnGetFirstClusters;
    std::function<void(TByteDynArray& result, int64_t fileNumber, int64_t start, int64_t size)> OnGetFileData;
    std::function<int64_t(int64_t fileNumber, std::string_view name)> OnFindSiblingFile;

    bool IsFileWrongNumber(int64_t fileNumber) const;
    bool GetFileIsFolder(int64_t fileNumber) const;
    std::string GetFileName(int64_t fileNumber) const;
    int64_t GetFileSize(int64_t fileNumber) const;
    bool GetFileDeleted(int64_t fileNumber) const;
    int32_t GetFileIconIndex(int64_t fileNumber) const;
    int32_t GetFileDriveNumber(int64_t fileNumber) const;
    bool GetFileThumbnailReceived(int64_t fileNumber) const;
    // Whether a deleted FAT32 file has more than one candidate first cluster.
    bool GetFirstClusters(int64_t fileNumber) const;
    // At most size bytes from start; result is emptied first and stays empty on failure.
    void GetFileData(TByteDynArray& result, int64_t fileNumber, int64_t start, int64_t size) const;
    // The file called name (letter case aside) in the same folder, a live one
    // before a deleted one; -1 when there is none.
    int64_t FindSiblingFile(int64_t fileNumber, std::string_view name) const;

    void ResetToDefaults();
};

extern TPreviewLink PreviewLink;
