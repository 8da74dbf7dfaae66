// Recovery into a ZIP archive: the selection becomes a tree of archive names
// (the counting pass), then every file's data is read through the recovery
// bridge in 128 KiB pieces into the archive. Whatever ends a run early (a
// stop, a write error, a full target, a library that cannot be used)
// removes every volume written and is reported; only a run that closed its
// archive succeeds, and only what is in a closed archive is counted: after
// a failure or a stop every file of the run is named as not archived.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/recovery/e_uRecoveryTree.h"
#include "engine/recovery/e_uRecoveryWalk.h"
#include "engine/recovery/e_uZipArchive.h"

class TRecoveryMasterLink;

struct TZipRecoveryOptions {
    TZipArchiveOptions Archive;
    bool KeepFolders = true;
};

struct TZipRecoveryLinks {
    // Lets the message loop run; IsRecovering cleared there stops the run.
    std::function<void()> ProcessMessages;
    TRecoveryTreeLinks Names;  // name checks and collisions (Continue is set by the run)
    // Fraction 0..1 of the data written.
    std::function<void(double)> OnProgress;
    std::function<void(const std::string& name)> FileStarted;
};

struct TZipRecoveryResult {
    int64_t Files = 0;    // entries of the closed archive written whole
    int64_t Folders = 0;
    int64_t Bytes = 0;    // the data of those files
    int64_t Skipped = 0;  // files the user left out (collisions, names)
    int64_t TotalBytes = 0;  // counted by the first pass
    int64_t ArchiveBytes = 0;
    std::vector<TRecoveryNote> Incomplete;  // shorter than the catalog says: the source ended early
    // Deleted files whose data places other files took: written, never counted whole.
    std::vector<TRecoveryNote> Overwritten;
    // Every file of the run when no archive is left (a failure, a stop), each with why.
    std::vector<TRecoveryNote> NotArchived;
    std::vector<std::string> Volumes;       // the files of the archive, when it was closed
    int64_t VolumeSize = 0;                 // the volume size used (a FAT32 target limits it)
    bool Stopped = false;
    std::string Error;
    bool Succeeded() const
    {
        return Error.empty() && !Stopped && Incomplete.empty() && Overwritten.empty() && NotArchived.empty();
    }
};

// The names the volumes of an archive of at most maxBytes may take that
// other files hold now (NAME.001 ... up to the volumes it can need); the
// volume size is volumeSize, else the split limit when the archive can
// outgrow it. A volume is made only where no file is, so these stop a run
// halfway unless they are dealt with before it starts.
std::vector<std::string> TakenZipVolumeNames(const std::string& fileName, int64_t volumeSize, int64_t splitLimit,
                                             int64_t maxBytes);
// An upper bound of the archive's size for files of these many bytes.
int64_t ZipSizeBound(int64_t files, int64_t bytes);

// Writes the checked entries of a tree built beforehand.
TZipRecoveryResult WriteTreeToZip(const TRecoveryMasterLink& link, const TRecoveryTree& tree,
                                  const TZipRecoveryOptions& options, const TZipRecoveryLinks& links = {});
TZipRecoveryResult RecoverToZip(const TRecoveryMasterLink& link, const TSelectedFiles& selection,
                                const TFileFilter& filter, const TZipRecoveryOptions& options,
                                const TZipRecoveryLinks& links = {});
