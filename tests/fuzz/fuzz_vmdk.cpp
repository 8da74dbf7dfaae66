// VMDK images: a text descriptor, or a sparse extent header with its grain
// directory and tables, then the mapping of sectors through the grain lists.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/e_uDiskImages.h"
#include "tests/fuzz/FuzzSources.h"

namespace {
// The descriptor parser reads a real file: one per process, rewritten per input.
const std::string& DescriptorPath()
{
    static const std::string path = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(base) + "/fuzz-vmdk-" + std::to_string(getpid()) + ".vmdk";
    }();
    return path;
}

void CheckMapping(const TVMwareInfo& info)
{
    int64_t total = 0;
    for (const TVMwareFile& f : info.Files) total = std::max(total, f.StartingSector + f.SectorsCount);
    for (int64_t s : {int64_t(0), int64_t(1), int64_t(127), int64_t(128), total / 2, total - 1, total}) {
        std::string device = info.Drive;
        int64_t sector = s;
        bool unallocated = false;
        int64_t left = 0;
        if (!MapVMwareSector(info, device, sector, unallocated, &left)) continue;
        if (left <= 0) std::abort();
        if (!unallocated && sector < 0) std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // As a sparse extent.
    {
        const std::string name = "fuzz-extent.vmdk";
        const TFuzzDevice device(name, data, size);
        TVMwareInfo info;
        info.Drive = name;
        const int64_t bytes = ReadVMwareSparseHeader(name, info);
        if (bytes > 0) {
            if (info.Files.size() != 1 || info.GrainSize <= 0) std::abort();
            // Loading walks every grain of the virtual disk: keep the disks small enough to stay fast.
            if (info.Files[0].SectorsCount / info.GrainSize <= (int64_t(1) << 20))
                TDrives::LoadVMwareGrainTable(info.Files[0], info.GrainSize);
            CheckMapping(info);
        }
    }
    // As a descriptor.
    {
        const std::string& path = DescriptorPath();
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        TVMwareInfo info;
        info.Drive = path;
        const int64_t bytes = ParseVMwareDescriptor(path, info);
        std::remove(path.c_str());
        if ((bytes < 0) != info.Files.empty()) std::abort();
        CheckMapping(info);
    }
    return 0;
}
