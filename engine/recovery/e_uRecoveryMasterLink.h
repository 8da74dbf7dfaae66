// The one way the recovery wizard and its outputs reach the files they
// recover: every question is a replaceable handler; the defaults answer from
// the catalog, the drive list and the file writer. A handler that throws
// gives the neutral answer; a wrong file number gives the neutral answer and
// writes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/e_uFileInfo.h"
#include "engine/recovery/e_uFileWriter.h"
#include "engine/e_uTypes.h"

class TRecoveryMasterLink {
public:
    TRecoveryMasterLink() { ResetToDefaults(); }

    std::function<bool(int64_t fileNumber)> OnGetIsFileWrongNumber;
    std::function<bool(int64_t fileNumber)> OnGetFileIsFolder;
    std::function<std::string(int64_t fileNumber)> OnGetFileName;
    std::function<int64_t(int64_t fileNumber)> OnGetFileSize;
    // The bytes of `size` (the file's, as OnGetFileSize answers) that a
    // recovery takes: less when the size goes beyond what the file system
    // maps. Unset: the size.
    std::function<int64_t(int64_t fileNumber, int64_t size)> OnGetRecoverableSize;
    std::function<bool(int64_t fileNumber)> OnGetFileDeleted;
    // Whether a deleted file's data places belong to other files now.
    std::function<TOverwriteState(int64_t fileNumber)> OnGetFileOverwritten;
    std::function<int32_t(int64_t fileNumber)> OnGetFileIconIndex;
    std::function<int32_t(int64_t fileNumber)> OnGetFileDriveNumber;
    std::function<int64_t(int64_t fileNumber)> OnGetFileFirstCluster;
    std::function<bool(int64_t fileNumber, bool parentDeleted, const TFileFilter& filter)> OnGetIsFiltered;
    std::function<bool(bool fileDeleted, bool parentDeleted, bool showExisting, bool showDeleted)> OnGetIsFiltered2;
    std::function<TInt64DynArray(int32_t driveNumber, int64_t key)> OnGetParentClusters;
    std::function<TByteDynArray(int64_t fileNumber, int64_t start, int64_t size)> OnGetFileData;
    // Writes the file's data to fileName; true when it was written whole.
    std::function<bool(int64_t fileNumber, const std::string& fileName, const TSaveOptions& options,
                       TSaveReport* report)>
        OnRecovery;
    // Writes the file's named streams beside fileName.
    std::function<bool(int64_t fileNumber, const std::string& fileName, const TSaveOptions& options,
                       TSaveReport* report)>
        OnRecoveryAllADS;
    // The named data streams of a file (its own data not counted).
    std::function<int64_t(int64_t fileNumber)> OnGetFileStreamCount;
    // Their names, in the order they are written.
    std::function<std::vector<std::string>(int64_t fileNumber)> OnGetFileStreamNames;
    // The recovery wizard's selection builder; none unless a wizard is open.
    std::function<void(TSelectedFiles& selection, TFileFilter& filter)> OnGetSelectedFiles;
    // The catalog's time stamps of a file (archive entry times).
    std::function<TTimeStamp(int64_t fileNumber)> OnGetFileTimes;

    bool IsFileWrongNumber(int64_t fileNumber) const;
    bool GetFileIsFolder(int64_t fileNumber) const;
    std::string GetFileName(int64_t fileNumber) const;
    int64_t GetFileSize(int64_t fileNumber) const;
    int64_t GetRecoverableSize(int64_t fileNumber) const;
    bool GetFileDeleted(int64_t fileNumber) const;
    TOverwriteState GetFileOverwritten(int64_t fileNumber) const;
    int32_t GetFileIconIndex(int64_t fileNumber) const;
    int32_t GetFileDriveNumber(int64_t fileNumber) const;
    int64_t GetFileFirstCluster(int64_t fileNumber) const;
    bool IsFiltered(int64_t fileNumber, bool parentDeleted, const TFileFilter& filter) const;
    bool IsFiltered(bool fileDeleted, bool parentDeleted, bool showExisting, bool showDeleted) const;
    TInt64DynArray GetParentClusters(int32_t driveNumber, int64_t key) const;
    TByteDynArray GetFileData(int64_t fileNumber, int64_t start, int64_t size) const;
    // False (with report->Reason) when nothing or not everything was written.
    bool Recovery(int64_t fileNumber, const std::string& fileName, const TSaveOptions& options,
                  TSaveReport* report = nullptr) const;
    int64_t GetFileStreamCount(int64_t fileNumber) const;
    std::vector<std::string> GetFileStreamNames(int64_t fileNumber) const;
    bool RecoveryAllADS(int64_t fileNumber, const std::string& fileName, const TSaveOptions& options,
                        TSaveReport* report = nullptr) const;
    // Leaves both as passed when no selection builder is installed.
    void GetSelectedFiles(TSelectedFiles& selection, TFileFilter& filter) const;
    // All zero for a wrong number or no handler.
    TTimeStamp GetFileTimes(int64_t fileNumber) const;

    // Installs the default handlers; the selection builder is left as it is.
    void ResetToDefaults();
};

extern TRecoveryMasterLink RecoveryMasterLink;
