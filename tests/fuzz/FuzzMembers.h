// Images for the fuzz targets that mount files (a whole disk, RAID members):
// files in /dev/shm (else /tmp) named by the target and the process, mounted
// as drives one after the other; every drive listed afterwards is read at its
// start, middle and end.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"

class TFuzzMembers {
public:
    // Starts from an empty drive list; the files and the list go with it.
    TFuzzMembers(const char* target, int count) : target_(target), count_(count) { ResetDriveList(); }
    ~TFuzzMembers()
    {
        ResetDriveList();
        for (int k = 0; k < count_; ++k) std::remove(Path(k).c_str());
    }
    TFuzzMembers(const TFuzzMembers&) = delete;
    TFuzzMembers& operator=(const TFuzzMembers&) = delete;

    std::string Path(int k) const
    {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(base) + "/fuzz-" + target_ + "-" + std::to_string(getpid()) + "-" + std::to_string(k) +
               ".img";
    }

    // Writes member k's image (followed by zeros up to `length` bytes, when
    // that is more) and mounts it; false when it cannot be written.
    bool MountBytes(int k, const uint8_t* bytes, size_t size, size_t length = 0) const
    {
        FILE* f = std::fopen(Path(k).c_str(), "wb");
        if (!f) return false;
        bool written = std::fwrite(bytes, 1, size, f) == size;
        if (written && length > size) written = ftruncate(fileno(f), off_t(length)) == 0;
        if (std::fclose(f) != 0 || !written) return false;
        Drives.Mount(Path(k));
        return true;
    }

    // Every listed drive has a sane extent and sector size and reads without
    // giving more than was asked; aborts otherwise.
    static void ReadEveryDrive()
    {
        std::vector<uint8_t> buffer;
        for (TDriveInfo& d : Drives.List) {
            if (d.FirstSector < 0 || d.SectorsCount < 0) std::abort();
            const int32_t bps = Drives.GetBytesPerSector(d);
            if (bps <= 0 || bps > 65536) std::abort();
            buffer.assign(size_t(bps) * 64, 0);
            for (const int64_t at : {int64_t(0), d.SectorsCount / 2, d.SectorsCount - 1}) {
                TReadReport report;
                const int64_t got = ReadSectors(&d, d.FirstSector + at, 64, buffer.data(), &report);
                if (got < 0 || got > int64_t(buffer.size())) std::abort();
            }
        }
    }

private:
    static void ResetDriveList()
    {
        Drives.Clear();
        Drives.VMwares.clear();
        CloseDeviceHandles();
        FailedReadDrive = nullptr;
        FailedReadSector = 0;
    }

    std::string target_;
    int count_;
};
