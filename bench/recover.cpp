// recover IMAGE OUTDIR: analyses a bare volume image (or each volume of a
// whole-disk image, under OUTDIR/volumeK), then writes every file below each
// volume's root, live and deleted, through the recovery walk the wizard uses,
// into OUTDIR under its folder path as the catalog shows it (NTFS streams as
// name:stream; not the metafiles, which a recovery of a root leaves out). With "--member IMAGE" repeated instead of IMAGE the members
// are assembled into their array first and each of its volumes goes under
// OUTDIR/volumeK.
//
// recover --load FILE.dai OUTDIR does the same from a saved analysis, on the
// images named in it, without analysing again (also with --zip or --ftp).
//
// recover IMAGE --zip FILE [--volume-size BYTES] [--password TEXT] [--method
// store|fast|normal|best] writes the
// same files into one ZIP archive instead (volumeK/ folders inside it for a
// whole-disk image); recover IMAGE --ftp ftp://USER:PASS@HOST:PORT/DIR uploads
// them into DIR on that server (below the login folder; %2FDIR is absolute).
// Both go through the code of the wizard.
//
// --streams-as-files writes NTFS streams as name:stream files where the target
// does not keep streams (else each is named on a "skipped:" line). SIGINT or
// SIGTERM stops the run as the wizard's Stop does: the file being written is
// removed, the files written stay, and the summary says stopped=yes.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench/members.h"
#include "bench/verbs.h"
#include "bench/volume_image.h"
#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/recovery/e_uRecoveryMasterLink.h"
#include "engine/recovery/e_uRecoveryWalk.h"
#include "engine/recovery/e_uFtpUpload.h"
#include "engine/recovery/e_uZipRecovery.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"

namespace {

void Add(TRecoveryResult& total, const TRecoveryResult& part)
{
    total.FilesWritten += part.FilesWritten;
    total.BytesWritten += part.BytesWritten;
    total.StreamsWritten += part.StreamsWritten;
    total.StreamBytes += part.StreamBytes;
    total.OtherBytes += part.OtherBytes;
    total.Skipped += part.Skipped;
    total.StreamsSkipped += part.StreamsSkipped;
    total.StreamsNotSaved.insert(total.StreamsNotSaved.end(), part.StreamsNotSaved.begin(), part.StreamsNotSaved.end());
    total.Stopped = total.Stopped || part.Stopped;
    total.Incomplete.insert(total.Incomplete.end(), part.Incomplete.begin(), part.Incomplete.end());
    total.Overwritten.insert(total.Overwritten.end(), part.Overwritten.begin(), part.Overwritten.end());
    total.Failed.insert(total.Failed.end(), part.Failed.begin(), part.Failed.end());
    if (total.Error.empty()) total.Error = part.Error;
}

// Takes "--name VALUE" out of args; false when absent.
bool TakeOption(BenchArgs& args, const std::string& name, std::string& value)
{
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) {
            value = args[i + 1];
            args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
            return true;
        }
    return false;
}

// Percent-escapes undone (user names and passwords in an address).
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// ftp://USER:PASS@HOST:PORT/DIR: the settings and the folder (empty: the login folder).
bool ParseFtpAddress(const std::string& address, TFtpSettings& settings, std::string& folder)
{
    if (address.rfind("ftp://", 0) != 0) return false;
    std::string rest = address.substr(6);
    const size_t slash = rest.find('/');
    // As in any ftp:// address: DIR is below the login folder; %2F at its start makes it absolute.
    folder = slash == std::string::npos ? std::string() : Unescape(rest.substr(slash + 1));
    if (slash != std::string::npos) rest.resize(slash);
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        const std::string account = rest.substr(0, at);
        const size_t colon = account.find(':');
        settings.UserName = Unescape(account.substr(0, colon));
        settings.Password = colon == std::string::npos ? std::string() : Unescape(account.substr(colon + 1));
        rest.erase(0, at + 1);
    }
    SplitServerName(rest, 21, settings.Host, settings.Port);
    return !settings.Host.empty();
}

// What recovering a volume's root takes: its entries, without the NTFS
// system-data folder (metafiles are recovered only when picked).
TSelectedFiles RootFiles(int32_t drive)
{
    TSelectedFiles files;
    for (int64_t n : GetParentClusters(drive, CLUSTER_ROOT_DIR))
        if (Files.FirstCluster(n) != CLUSTER_NTFS_SYSTEM_DATA) files.push_back({int32_t(n), false});
    return files;
}

// Every file below each volume's root, under volumeK/ for a whole-disk image.
TRecoveryTree VolumesTree(const std::vector<int32_t>& numbers, bool wholeDisk)
{
    TRecoveryTree tree;
    for (size_t k = 0; k < numbers.size(); ++k) {
        const TSelectedFiles files = RootFiles(numbers[k]);
        const int32_t under = wholeDisk ? tree.Add(-1, "volume" + std::to_string(k), true, -1, false) : -1;
        tree.Append(RecoveryMasterLink, files, {}, true, {}, under);
    }
    tree.Sort();
    return tree;
}

int RecoverToArchive(const std::string& image, const TRecoveryTree& tree, const std::string& fileName,
                     int64_t volumeSize, const std::string& password, TZipCompression method)
{
    TZipRecoveryOptions options;
    std::error_code ec;
    options.Archive.FileName = std::filesystem::absolute(fileName, ec).lexically_normal().string();
    options.Archive.VolumeSize = volumeSize;
    options.Archive.Password = password;
    options.Archive.Compression = method;
    RemoveZipVolumes(options.Archive.FileName);
    IsRecovering = true;
    const auto start = std::chrono::steady_clock::now();
    const TZipRecoveryResult r = WriteTreeToZip(RecoveryMasterLink, tree, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    IsRecovering = false;
    for (const TRecoveryNote& n : r.Incomplete) std::fprintf(stderr, "incomplete: %s: %s\n", n.Path.c_str(), n.Reason.c_str());
    if (!r.Error.empty()) std::fprintf(stderr, "recover: %s\n", r.Error.c_str());
    std::printf("image=%s zip=%s volumes=%zu archive-bytes=%lld\n", image.c_str(), options.Archive.FileName.c_str(),
                r.Volumes.size(), static_cast<long long>(r.ArchiveBytes));
    std::printf("summary: files=%lld folders=%lld bytes=%lld incomplete=%zu volumes=%zu seconds=%.3f mbps=%.1f\n",
                static_cast<long long>(r.Files), static_cast<long long>(r.Folders), static_cast<long long>(r.Bytes),
                r.Incomplete.size(), r.Volumes.size(), seconds, seconds > 0 ? r.Bytes / 1048576.0 / seconds : 0.0);
    if (!r.Error.empty()) return kExitFailed;
    return r.Succeeded() ? kExitWhole : kExitNotWhole;
}

int RecoverToServer(const std::string& image, const TRecoveryTree& tree, const TFtpSettings& settings,
                    const std::string& folder)
{
    TFtpUploadLinks links;
    links.Log = [](const std::string& text, TFtpLogKind kind) {
        if (kind == flError) std::fprintf(stderr, "ftp: %s\n", text.c_str());
    };
    IsRecovering = true;
    TFtpUpload upload(RecoveryMasterLink, tree, settings, folder, links);
    const auto start = std::chrono::steady_clock::now();
    const TFtpUploadResult r = upload.Run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    IsRecovering = false;
    std::printf("image=%s ftp=%s:%d folder=%s\n", image.c_str(), settings.Host.c_str(), settings.Port,
                folder.empty() ? "(login folder)" : folder.c_str());
    std::printf("summary: files=%lld folders=%lld bytes=%lld failed=%zu skipped=%lld seconds=%.3f mbps=%.1f\n",
                static_cast<long long>(r.Files), static_cast<long long>(r.Folders), static_cast<long long>(r.Bytes),
                r.Failed.size(), static_cast<long long>(r.Skipped), seconds,
                seconds > 0 ? r.Bytes / 1048576.0 / seconds : 0.0);
    if (!r.Error.empty()) return kExitFailed;
    return r.Succeeded() ? kExitWhole : kExitNotWhole;
}

}  // namespace

int BenchRecover(const BenchArgs& given)
{
    BenchArgs args = given;
    const std::vector<std::string> members = TakeMembers(args);
    std::string zipFile, volumeText, password, ftpAddress, methodText;
    const bool toZip = TakeOption(args, "--zip", zipFile);
    const bool toFtp = TakeOption(args, "--ftp", ftpAddress);
    TakeOption(args, "--volume-size", volumeText);
    const bool withPassword = TakeOption(args, "--password", password);
    const bool withMethod = TakeOption(args, "--method", methodText);
    std::string loadFile;
    const bool fromLoad = TakeOption(args, "--load", loadFile);
    bool streamsAsFiles = false;
    if (const auto it = std::find(args.begin(), args.end(), "--streams-as-files"); it != args.end()) {
        streamsAsFiles = true;
        args.erase(it);
    }
    const bool elsewhere = toZip || toFtp;
    if (args.size() != (members.empty() && !fromLoad ? 2u : 1u) - (elsewhere ? 1u : 0u) || (toZip && toFtp) ||
        (fromLoad && !members.empty()) ||
        (!toZip && (withPassword || withMethod || !volumeText.empty())) || (elsewhere && streamsAsFiles) ||
        (withMethod && methodText != "store" && methodText != "fast" && methodText != "normal" && methodText != "best")) {
        std::fprintf(stderr, "usage: tarnwick-bench recover IMAGE|--member IMAGE...|--load FILE.dai OUTDIR\n"
                             "                                      [--streams-as-files]\n"
                             "       tarnwick-bench recover IMAGE --zip FILE [--volume-size BYTES] [--password TEXT]\n"
                             "                                      [--method store|fast|normal|best]\n"
                             "       tarnwick-bench recover IMAGE --ftp ftp://USER:PASS@HOST:PORT/DIR\n");
        return kExitFailed;
    }
    int64_t volumeSize = 0;
    if (!volumeText.empty()) {
        char* end = nullptr;
        volumeSize = std::strtoll(volumeText.c_str(), &end, 10);
        if (!end || *end || volumeSize <= 0) {
            std::fprintf(stderr, "recover: --volume-size takes a number of bytes above 0\n");
            return kExitFailed;
        }
    }
    TFtpSettings ftp;
    std::string ftpFolder;
    if (toFtp && !ParseFtpAddress(ftpAddress, ftp, ftpFolder)) {
        std::fprintf(stderr, "recover: --ftp takes ftp://USER:PASS@HOST:PORT/DIR\n");
        return kExitFailed;
    }
    if (elsewhere) args.push_back(std::string());
    // A signal stops the run where Stop would: the message loop's hook turns it into a cleared run flag.
    InstallStopSignals();
    OnProcessMessages = [] {
        if (StopSignalled()) IsRecovering = false;
    };
    std::string image = fromLoad ? loadFile : members.empty() ? args[0] : std::string();
    // The output folder is made only once the input could be analysed (by the walk itself).
    bool linked = false;
    const std::string outDir = elsewhere ? std::string() : ResolvedOutputFolder(args.back(), linked);
    TDriveInfo described;
    int32_t array = -1;
    std::vector<int32_t> numbers;
    bool wholeDisk = false;
    double analyseSeconds = 0;
    if (fromLoad) {
        // The analysis as saved, on the images named in the file.
        if (!LoadSavedAnalysis(loadFile, "recover", numbers, wholeDisk, analyseSeconds)) return kExitFailed;
        if (numbers.empty()) {
            std::fprintf(stderr, "recover: %s holds no drive listed now\n", loadFile.c_str());
            return kExitFailed;
        }
    } else if (!members.empty()) {
        array = AssembleMembers(members, "recover");
        if (array < 0) return kExitFailed;
        image = Drives.List[size_t(array)].Caption;
        std::printf("%s\n", DescribeArray(array).c_str());
    } else if (std::string reason; !ImageReadable(image, reason) || !DescribeImageVolume(image, described)) {
        std::fprintf(stderr, "recover: %s cannot be read as a volume or disk image: %s\n", image.c_str(),
                     reason.empty() ? "its size cannot be learnt" : reason.c_str());
        return kExitFailed;
    }
    if (!fromLoad && members.empty()) NoteSplitImageParts(image, "recover");
    // A whole-disk image: each of its volumes whose file system has a reader,
    // written under volumeK/ in table order, as analyse numbers them.
    if (!fromLoad) wholeDisk = array >= 0 || (described.FileSystem == fsUnknown && Drives.Mount(image));
    if (fromLoad) {
        // The volumes taken, in the order they were saved; a disk holding them has no files of its own.
        std::erase_if(numbers, [](int32_t n) {
            const TFileSystemReader* reader = GetFileSystemReader(Drives.List[n].FileSystem);
            return !reader || !reader->AnalyseSystem;
        });
    } else if (array >= 0) {
        numbers = AnalysableVolumes(array);
    } else if (wholeDisk) {
        for (int32_t v : Drives.List[0].Volumes) {
            const TFileSystemReader* reader = GetFileSystemReader(Drives.List[v].FileSystem);
            if (reader && reader->AnalyseSystem) numbers.push_back(v);
        }
    } else if (described.FileSystem != fsUnknown) {
        numbers.push_back(Drives.Add(described, false));
    }
    // Partitions of the table that yield no volume: what a search of them finds is written, the rest named.
    std::vector<TFailedPartition> unreadParts;
    std::unordered_map<int32_t, std::string> foundBy;  // a volume found by the search -> where
    if (wholeDisk && array < 0 && !fromLoad)
        for (TFailedPartition& part : SearchFailedPartitions(0, "recover")) {
            numbers.insert(numbers.end(), part.Found.begin(), part.Found.end());
            for (const int32_t found : part.Found)
                foundBy[found] = part.FoundBy();
            if (part.Found.empty() && !part.Unallocated) unreadParts.push_back(std::move(part));
        }
    for (const TFailedPartition& part : unreadParts)
        std::fprintf(stderr, "recover: the partition at sector %lld %s: nothing of it is written\n",
                     static_cast<long long>(Drives.List[size_t(part.Drive)].FirstSector),
                     part.PastSource ? "lies past the end of its source"
                                     : "holds no file system that could be recognised");
    if (numbers.empty()) {
        std::fprintf(stderr, "recover: no file system that can be analysed was found in %s\n", image.c_str());
        return kExitFailed;
    }
    if (!fromLoad) {
        const auto analyseStart = std::chrono::steady_clock::now();
        for (int32_t drive : numbers) AnalyseVolume(drive, "recover");
        analyseSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - analyseStart).count();
    }
    bool allAnalysed = true;
    bool anyDamaged = false;
    for (size_t k = 0; k < numbers.size(); ++k) {
        const TDriveInfo& d = Drives.List[numbers[k]];
        const std::string fileSystem = d.FileSystem == fsUnknown ? "unknown" : LowerCaseAscii(FileSystemName(d.FileSystem));
        // The damage as analyse reports it, so that a recovery never passes a damaged volume over in silence.
        const auto in = foundBy.find(numbers[k]);
        const TDamageReport damage = VolumeDamage(numbers[k], in == foundBy.end() ? std::string() : in->second);
        std::printf("image=%s volume=%zu first-sector=%lld filesystem=%s analysed=%s damaged=%s\n", image.c_str(), k,
                    static_cast<long long>(d.FirstSector), fileSystem.c_str(), d.Analysed == aiFull ? "yes" : "no",
                    damage.Damaged ? "yes" : "no");
        if (damage.Damaged)
            std::fprintf(stderr, "recover: volume %zu of %s is damaged: %s\n", k, image.c_str(), damage.Reason.c_str());
        allAnalysed = allAnalysed && d.Analysed == aiFull;
        anyDamaged = anyDamaged || damage.Damaged;
    }
    if (!allAnalysed) {
        std::fprintf(stderr, "cannot analyse %s\n", image.c_str());
        return kExitFailed;
    }
    // An assembled volume whose content no reader recognises: named, and the run does not end as complete.
    std::vector<int32_t> skipped;
    if (array >= 0 && !fromLoad) skipped = UnrecognisedVolumes(array);
    for (int32_t s : skipped) {
        std::printf("unrecognised=\"%s\" filesystem=none analysed=no\n", Drives.List[size_t(s)].Drive.c_str());
        std::fprintf(stderr, "recover: no file system was recognised in %s: nothing of it is written\n",
                     Drives.List[size_t(s)].Drive.c_str());
    }

    const TZipCompression method = methodText == "store" ? zcStore
                                   : methodText == "fast" ? zcFast
                                   : methodText == "best" ? zcBest
                                                          : zcNormal;
    // A damaged volume, or a part of the input that yields none, keeps the run from being whole.
    const bool inputWhole = !anyDamaged && skipped.empty() && unreadParts.empty();
    const auto exitOf = [inputWhole](int written) { return written == kExitWhole && !inputWhole ? kExitNotWhole : written; };
    if (toZip)
        return exitOf(RecoverToArchive(image, VolumesTree(numbers, wholeDisk), zipFile, volumeSize, password, method));
    if (toFtp) return exitOf(RecoverToServer(image, VolumesTree(numbers, wholeDisk), ftp, ftpFolder));

    if (linked) std::fprintf(stderr, "recover: %s is reached through a symbolic link\n", args.back().c_str());
    std::printf("recover: writing into %s\n", outDir.c_str());
    std::fflush(stdout);
    TRecoveryResult total;
    // Every file the walk took up, written or not, to name the listed files it never reached.
    std::unordered_set<int64_t> reached;
    IsRecovering = true;
    const auto start = std::chrono::steady_clock::now();
    for (size_t k = 0; k < numbers.size() && !total.Stopped; ++k) {
        const int32_t drive = numbers[k];
        const std::string volumeDir = wholeDisk ? outDir + "/volume" + std::to_string(k) : outDir;
        const TFileSystemReader* reader = GetFileSystemReader(Drives.List[drive].FileSystem);
        TRecoveryOptions options;
        options.OutputFolder = volumeDir;
        options.SaveStreams = reader && reader->FillADS;
        options.StreamsAsFiles = streamsAsFiles;
        TRecoveryLinks links;
        links.ProcessMessages = [] { ProcessMessages(); };
        links.FileStarted = [&reached](int64_t fileNumber) { reached.insert(fileNumber); };
        TRecoveryWalk walk(RecoveryMasterLink, options, links);
        Add(total, walk.Save(RootFiles(drive), {}));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    IsRecovering = false;
    // A listed file the walk did not reach from its volume's root (a folder
    // the catalog cannot place) is not written: named among the failed. A
    // target that failed stands for the files it kept the walk from.
    for (size_t k = 0; k < numbers.size() && !total.Stopped && total.Error.empty(); ++k) {
        const TCatalogPaths paths(numbers[k]);
        const std::string volumeDir = wholeDisk ? outDir + "/volume" + std::to_string(k) : outDir;
        for (const int64_t n : ListedFiles(numbers[k]))
            if (!reached.contains(n))
                total.Failed.push_back({n, volumeDir + "/" + paths.Path(n),
                                        "listed, but not reached from the volume's root: not written"});
    }
    for (const TRecoveryNote& n : total.Failed) std::fprintf(stderr, "failed: %s: %s\n", n.Path.c_str(), n.Reason.c_str());
    for (const TRecoveryNote& n : total.Incomplete)
        std::fprintf(stderr, "incomplete: %s: %s\n", n.Path.c_str(), n.Reason.c_str());
    for (const TRecoveryNote& n : total.Overwritten)
        std::fprintf(stderr, "overwritten: %s: %s\n", n.Path.c_str(), n.Reason.c_str());
    for (const TRecoveryNote& n : total.StreamsNotSaved)
        std::fprintf(stderr, "skipped: %s: %s\n", n.Path.c_str(), n.Reason.c_str());
    if (!total.Error.empty()) std::fprintf(stderr, "recover: %s\n", total.Error.c_str());

    std::printf("image=%s out=%s analyse-seconds=%.3f incomplete=%zu\n", image.c_str(), outDir.c_str(),
                analyseSeconds, total.Incomplete.size());
    // Named streams become real streams only on an ntfs-3g target.
    if (total.StreamsSkipped > 0)
        std::printf("streams-not-saved=%lld (the output folder's file system does not keep them)\n",
                    static_cast<long long>(total.StreamsSkipped));
    // files and bytes: written whole; the others apart, with the bytes written of them.
    std::printf("summary: files=%lld bytes=%lld streams=%lld stream-bytes=%lld failed=%zu incomplete=%zu "
                "overwritten=%zu other-bytes=%lld stopped=%s seconds=%.3f mbps=%.1f\n",
                static_cast<long long>(total.FilesWritten), static_cast<long long>(total.BytesWritten),
                static_cast<long long>(total.StreamsWritten), static_cast<long long>(total.StreamBytes),
                total.Failed.size(), total.Incomplete.size(), total.Overwritten.size(),
                static_cast<long long>(total.OtherBytes), total.Stopped ? "yes" : "no", seconds,
                seconds > 0 ? (total.BytesWritten + total.StreamBytes + total.OtherBytes) / 1048576.0 / seconds : 0.0);
    if (!total.Error.empty()) return kExitFailed;
    return total.Failed.empty() && total.Incomplete.empty() && total.Overwritten.empty() && !total.Stopped &&
                   inputWhole
               ? kExitWhole
               : kExitNotWhole;
}
