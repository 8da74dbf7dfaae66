// A ZIP archive written with libarchive's zip writer: stored or deflated
// entries, Zip64 where sizes or counts need it, UTF-8 names, entry times,
// optional traditional (ZipCrypto) password encryption, which every common
// unzip reads.
//
// Volumes are a byte split of one archive done by our own write callback:
// NAME.001, NAME.002 ... each at most the volume size; joined with cat they
// are the archive. With a size limit but no volumes asked for (a FAT32
// target) the archive is written as NAME and becomes NAME.001, NAME.002 ...
// only when it outgrows the limit, headers included.
//
// Nothing is left behind by an archive that does not close properly:
// Abandon (and the destructor of an archive not closed) removes every file
// written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

enum TZipCompression : uint8_t { zcStore, zcFast, zcNormal, zcBest };

// The most a FAT32 volume holds in one file, as the archive's volumes keep it.
constexpr int64_t FAT32_VOLUME_LIMIT = 0xFFF00000LL;

struct TZipArchiveOptions {
    std::string FileName;
    TZipCompression Compression = zcNormal;
    int64_t VolumeSize = 0;  // above 0: volumes NAME.001 ... of at most this many bytes
    int64_t SizeLimit = 0;   // above 0 without VolumeSize: split only when the archive outgrows it
    std::string Password;    // empty: no encryption
};

// NAME.001 for n = 1.
std::string ZipVolumeName(const std::string& fileName, int n);
// Removes the archive NAME replaces: NAME itself, and its volumes NAME.001,
// .002 ... up to the first one missing (a file past that gap belongs to no
// archive of that name and is left). False when one could not be removed.
bool RemoveZipVolumes(const std::string& fileName, std::string* error = nullptr);

class TZipArchive {
public:
    TZipArchive();
    ~TZipArchive();
    TZipArchive(const TZipArchive&) = delete;
    TZipArchive& operator=(const TZipArchive&) = delete;

    // Creates the first file. False (with Error) when it cannot.
    bool Open(const TZipArchiveOptions& options);
    // A folder entry; name "/"-separated without a trailing "/".
    bool AddDirectory(const std::string& name, TDateTime modified);
    // Starts a file entry of `size` bytes (fewer may follow: a short entry
    // is written as long as its data).
    bool BeginFile(const std::string& name, int64_t size, TDateTime modified, TDateTime accessed);
    bool Write(const uint8_t* data, size_t size);
    bool EndFile();
    // Writes the central directory and closes the last volume.
    bool Close();
    // Closes and removes every file written.
    void Abandon();

    const std::string& Error() const { return error_; }
    // The files written so far, in order.
    const std::vector<std::string>& Files() const { return files_; }
    int64_t BytesWritten() const { return written_; }

    struct TState;

private:
    bool Fail(const std::string& what);
    std::unique_ptr<TState> state_;
    std::string error_;
    std::vector<std::string> files_;
    int64_t written_ = 0;
};
