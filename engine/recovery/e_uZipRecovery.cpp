/*
 * Archives a selection of recoverable files in two steps. RecoverToZip builds the tree of archive
 * names, and WriteTreeToZip, which also takes a tree built beforehand, walks its checked nodes and
 * streams their data from the link into a TZipArchive. Both run the caller's message callback and
 * then look at the global IsRecovering flag, so a stop takes effect between two steps of work. In
 * the writing step a failure or a stop goes through small lambdas that turn the result into one
 * without an archive. ZipSizeBound and TakenZipVolumeNames are plain calculations that need no
 * open archive.
 */
#include "engine/recovery/e_uZipRecovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/recovery/e_uFileWriter.h"
#include "engine/recovery/e_uRecoveryMasterLink.h"

TZipRecoveryResult RecoverToZip(const TRecoveryMasterLink& link, const TSelectedFiles& selection,
                                const TFileFilter& filter, const TZipRecoveryOptions& options,
                                const TZipRecoveryLinks& links)
{
    TZipRecoveryResult result;
    // The counting pass: every name the archive will hold.
    TRecoveryTree tree;
    // A copy, because Continue is replaced by the run's own stop check while the caller's links
    // stay as they are.
    TRecoveryTreeLinks names = links.Names;
    names.Continue = [&] {
        if (links.ProcessMessages) links.ProcessMessages();
        return IsRecovering;
    };
    try {
        // A false return is reported as a stop, not as an error. NotArchived stays empty here,
        // since there is no complete tree to name files from.
        if (!tree.Build(link, selection, filter, options.KeepFolders, names)) {
            result.Stopped = true;
            result.Skipped = tree.Skipped();
            return result;
        }
    } catch (const std::exception& e) {
        result.Error = std::string("the archive failed: ") + e.what();
        return result;
    }
    return WriteTreeToZip(link, tree, options, links);
}

// For 10 files of 1,000,000 bytes together: 1,000,000 + 1,000 + 10,240 + 65,536 = 1,076,776. The
// fixed part keeps the bound above zero even for an empty selection.
int64_t ZipSizeBound(int64_t files, int64_t bytes)
{
    // Deflate adds at most a few bytes per block to data it cannot shrink;
    // headers, Zip64 records, names and encryption take well under 1 KiB an entry.
    return bytes + bytes / 1000 + files * 1024 + 65536;
}

std::vector<std::string> TakenZipVolumeNames(const std::string& fileName, int64_t volumeSize, int64_t splitLimit,
                                             int64_t maxBytes)
{
    std::vector<std::string> taken;
    // An explicit volume size wins; otherwise the split limit counts only when maxBytes exceeds
    // it. Zero means a single file, which has no numbered volumes to look for.
    int64_t size = volumeSize > 0 ? volumeSize : maxBytes > splitLimit && splitLimit > 0 ? splitLimit : 0;
    if (size <= 0 || fileName.empty()) return taken;
    if (volumeSize > 0 && splitLimit > 0) size = std::min(size, splitLimit);
    // Rounded up and held within 1 to 999: 10,000 bytes in volumes of 4,000 need (10,000 + 3,999)
    // / 4,000 = 3 names.
    const int64_t count = std::min<int64_t>(999, std::max<int64_t>(1, (maxBytes + size - 1) / size));
    for (int n = 1; n <= count; ++n) {
        const std::string name = ZipVolumeName(fileName, n);
        struct stat st {};
        // lstat looks at the name itself and does not follow a symbolic link, so a link that leads
        // nowhere still counts as taken.
        if (::lstat(name.c_str(), &st) == 0) taken.push_back(name);
    }
    return taken;
}

TZipRecoveryResult WriteTreeToZip(const TRecoveryMasterLink& link, const TRecoveryTree& tree,
                                  const TZipRecoveryOptions& options, const TZipRecoveryLinks& links)
{
    TZipRecoveryResult result;
    result.Skipped = tree.Skipped();
    const auto proceed = [&] {
        if (links.ProcessMessages) links.ProcessMessages();
        return IsRecovering;
    };
    // No archive is left: nothing of the run is counted, each of its files is named.
    const auto noArchive = [&](const std::string& why) {
        // Skipped, TotalBytes and VolumeSize keep their values: they describe the selection and
        // the plan, not what an archive holds.
        result.Files = result.Folders = result.Bytes = result.ArchiveBytes = 0;
        result.Incomplete.clear();
        result.Overwritten.clear();
        result.Volumes.clear();
        result.NotArchived.clear();
        const std::string reason = "not archived: " + why + "; no archive was kept";
        for (int32_t n : tree.Ordered()) {
            const TRecoveryNode& node = tree.Node(n);
            if (node.Checked && !node.IsFolder) result.NotArchived.push_back({node.FileNumber, tree.Path(n), reason});
        }
        return result;
    };
    const auto failed = [&](const std::string& error) {
        result.Error = error;
        return noArchive(error);
    };
    const auto stopped = [&] {
        result.Stopped = true;
        return noArchive("the run was stopped");
    };
    try {
        TZipArchiveOptions archive = options.Archive;
        // Tested before any folder is made, so a missing or relative name leaves the disk
        // untouched.
        if (archive.FileName.empty() || archive.FileName.front() != '/')
            return failed("no archive file was chosen (a full path)");
        result.TotalBytes = tree.CheckedCounters(link).Bytes;

        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(archive.FileName).parent_path();
        std::filesystem::create_directories(folder, ec);
        if (ec) return failed("the folder " + folder.string() + " cannot be made: " + ec.message());
        // A FAT32 target holds no file above 4,095 MiB: the archive's real
        // size, headers included, decides when it is split.
        if (GetTargetKind(folder.string()) == tkVfat) {
            // The limit applies even when no volume size was chosen; a chosen size is only ever
            // lowered to it.
            archive.SizeLimit = FAT32_VOLUME_LIMIT;
            if (archive.VolumeSize > FAT32_VOLUME_LIMIT) archive.VolumeSize = FAT32_VOLUME_LIMIT;
        }
        // Taken after the FAT32 adjustment, so the caller sees the size really used.
        result.VolumeSize = archive.VolumeSize;
        if (!proceed()) return stopped();

        TZipArchive zip;
        if (!zip.Open(archive)) return failed(zip.Error());
        // Once the archive is open, an early return must go through fail or stop, which abandon it
        // before the result is reset; failed and stopped alone do not touch it.
        const auto fail = [&](const std::string& error) {
            zip.Abandon();
            return failed(error);
        };
        const auto stop = [&] {
            zip.Abandon();
            return stopped();
        };
        int64_t done = 0;  // bytes read into the archive, for the progress
        if (links.OnProgress) links.OnProgress(0);
        for (int32_t n : tree.Ordered()) {
            const TRecoveryNode& node = tree.Node(n);
            if (!node.Checked) continue;
            const std::string path = tree.Path(n);
            const TTimeStamp times =
                node.FileNumber >= 0 ? link.GetFileTimes(node.FileNumber) : TTimeStamp();
            if (node.IsFolder) {
                if (!zip.AddDirectory(path, times.dtModified)) return fail(zip.Error());
                ++result.Folders;
                continue;
            }
            if (links.FileStarted) links.FileStarted(path);
            // Two sizes are kept: the recoverable one decides how much is read, the catalog's one
            // only shows afterwards whether the file was cut. Negative answers count as 0.
            const int64_t catalogSize = std::max<int64_t>(link.GetFileSize(node.FileNumber), 0);
            // A size beyond what the file system maps is not taken for zeros to archive.
            const int64_t size = std::max<int64_t>(link.GetRecoverableSize(node.FileNumber), 0);
            if (!zip.BeginFile(path, size, times.dtModified, times.dtAccessed)) return fail(zip.Error());
            int64_t position = 0;
            while (position < size) {
                const int64_t piece = std::min<int64_t>(SAVE_PIECE_SIZE, size - position);
                const TByteDynArray data = link.GetFileData(node.FileNumber, position, piece);
                // Held to the piece asked for, so a longer answer cannot push position past size.
                const int64_t got = std::min<int64_t>(int64_t(data.size()), piece);
                if (got > 0 && !zip.Write(data.data(), size_t(got))) return fail(zip.Error());
                position += got;
                done += got;
                if (links.OnProgress && result.TotalBytes > 0) links.OnProgress(double(done) / double(result.TotalBytes));
                if (!proceed()) return stop();
                // A short or empty read ends the file; without this an empty one would repeat for
                // ever at the same position.
                if (got < piece) break;
            }
            if (!zip.EndFile()) return fail(zip.Error());
            // The first test that holds decides, so a file gets at most one note: one that ended
            // early and was overwritten too appears only in Incomplete. The entry stays in the
            // archive either way, but Files and Bytes grow only when no test holds.
            if (position < size)
                result.Incomplete.push_back({node.FileNumber, path,
                                             "the source ended early: " + std::to_string(position) + " of " +
                                                 std::to_string(size) + " bytes"});
            else if (size < catalogSize)
                result.Incomplete.push_back({node.FileNumber, path,
                                             "the size goes beyond what the file system maps: " +
                                                 std::to_string(size) + " bytes written"});
            else if (link.GetFileOverwritten(node.FileNumber) == owDamaged)
                result.Incomplete.push_back({node.FileNumber, path, kDamagedRecords});
            else if (link.GetFileOverwritten(node.FileNumber) != owNone)
                result.Overwritten.push_back({node.FileNumber, path, "its data places belong to other files now"});
            else {
                ++result.Files;
                result.Bytes += position;
            }
            if (!proceed()) return stop();
        }
        if (!zip.Close()) return fail(zip.Error());
        // Read only after Close succeeded, so the names and the byte count belong to a finished
        // archive.
        result.Volumes = zip.Files();
        result.ArchiveBytes = zip.BytesWritten();
        // Files that came up short leave done below TotalBytes, so the end is reported explicitly.
        if (links.OnProgress) links.OnProgress(1);
    } catch (const std::exception& e) {
        // Unwinding has already destroyed zip at this point, so only the result is reset here.
        return failed(std::string("the archive failed: ") + e.what());
    }
    return result;
}
