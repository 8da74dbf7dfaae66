// Read-only access to a disk, a partition or an image file.
//
// Everything the engine reads from storage goes through an IBlockSource. The
// real one wraps a file descriptor opened O_RDONLY; tests put in sources of
// their own (for example one that fails chosen sectors) with
// SetBlockSourceOpener. Nothing here ever writes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IBlockSource {
public:
    virtual ~IBlockSource() = default;
    // Reads up to `length` bytes at byte `offset`. Returns the bytes read
    // before the end of the source or the first error; -1 when an error came
    // before any byte. A short count inside Size() means an error there.
    virtual int64_t ReadAt(int64_t offset, void* buffer, int64_t length) = 0;
    // Length in bytes; -1 when unknown.
    virtual int64_t Size() const = 0;
    // Sector sizes the device reports; 512 for files.
    virtual int32_t LogicalSectorSize() const = 0;
    virtual int32_t PhysicalSectorSize() const = 0;
    // Whether ReadAt may run on another thread while this one reads too (a
    // read ahead); only a source that says so is read that way.
    virtual bool ConcurrentReads() const { return false; }
};

using TBlockSourceOpener = std::function<std::unique_ptr<IBlockSource>(const std::string& path)>;

// Opens a regular file or a block device read-only; null when it cannot be
// opened, with the reason in `error` when one is given. Anything else (a FIFO,
// a socket, a character device, a folder) is refused at once: a FIFO without
// a writer would otherwise block the open for good.
std::unique_ptr<IBlockSource> OpenFileBlockSource(const std::string& path, std::string* error = nullptr);

// Opens `path` through the current opener (OpenFileBlockSource unless a test
// replaced it).
std::unique_ptr<IBlockSource> OpenBlockSource(const std::string& path, std::string* error = nullptr);
// Replaces the opener; an empty function restores the real one.
void SetBlockSourceOpener(TBlockSourceOpener opener);

// Size in bytes of a file or block device; -1 when it cannot be opened.
int64_t GetDeviceSize(const std::string& path);
