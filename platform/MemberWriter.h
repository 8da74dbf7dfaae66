// The one place the program writes to media: the RAID engineer test stamps
// markers on a member disk the user chose. The member is opened read-write
// with O_EXCL (a block device that is mounted or held by another array
// refuses), and no write may cross the end of the byte range it was opened for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TMemberWriter {
public:
    // Opens a regular file or a block device for the bytes [first, first + length)
    // of it; null when it cannot be opened exclusively or the range lies
    // outside it, with the reason in `error` when given.
    static std::unique_ptr<TMemberWriter> Open(const std::string& path, int64_t first, int64_t length,
                                               std::string* error = nullptr);
    ~TMemberWriter();
    TMemberWriter(const TMemberWriter&) = delete;
    TMemberWriter& operator=(const TMemberWriter&) = delete;

    // Reads or writes `length` bytes at `offset` from the range's start;
    // false, touching nothing, when any byte lies outside the range or the
    // transfer came short.
    bool ReadAt(int64_t offset, void* buffer, int64_t length);
    bool WriteAt(int64_t offset, const void* buffer, int64_t length);
    int64_t Length() const { return FLength; }

private:
    TMemberWriter(int fd, int64_t first, int64_t length) : FFd(fd), FFirst(first), FLength(length) {}
    bool Inside(int64_t offset, int64_t length) const;

    int FFd = -1;
    int64_t FFirst = 0;
    int64_t FLength = 0;
};
