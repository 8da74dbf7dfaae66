// VMDK images: a text descriptor, or a sparse extent header with its grain
// directory, then the mapping of sectors through the grain tables.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/discovery/e_uDiskImages.h"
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

// Maps sectors spread over the disk and reads through what they map to: a
// piece never runs past its extent, and data lies at a place in a file.
void CheckMapping(const TVMwareInfo& info)
{
    int64_t total = 0;
    for (const TVMwareFile& f : info.Files) total = std::max(total, f.StartingSector + f.SectorsCount);
    for (int64_t s : {int64_t(0), int64_t(1), int64_t(127), int64_t(128), total / 3, total / 2, total - 1, total}) {
        const TVMwarePlace place = MapVMwareSector(info, s);
        if (place.Kind == TVMwareMapping::Outside) {
            if (s >= 0 && s < total) std::abort();
            continue;
        }
        if (!place.File || place.Sectors <= 0) std::abort();
        if (s - place.File->StartingSector + place.Sectors > place.File->SectorsCount) std::abort();
        if (place.Kind == TVMwareMapping::Data && place.FileSector < 0) std::abort();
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
            if (info.Files.size() != 1 || info.Files[0].Sparse.GrainSize <= 0) std::abort();
            // Grain tables are read on demand: any capacity the header may declare is fine.
            TDrives::LoadVMwareGrainDirectory(info.Files[0]);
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
