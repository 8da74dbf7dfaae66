// The executable viewer's parser on arbitrary bytes: the headers, the
// resource scan over the file and the version block parser on the raw bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/formats/pe/pe_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pe::TPESource source;
    source.FileSize = static_cast<int64_t>(size);
    source.Read = [&](TByteDynArray& result, int64_t start, int64_t count) {
        result.clear();
        if (start < 0 || count <= 0 || start >= static_cast<int64_t>(size)) return;
        const int64_t end = std::min<int64_t>(static_cast<int64_t>(size), start + count);
        result.assign(data + start, data + end);
    };
    const pe::TPEResourceSection section = pe::LocateResources(source);
    if (section.Status == pe::TPELocateStatus::Found) {
        const pe::TPEScanResult scan = pe::ScanResources(source, section.Offset, section.Size);
        if (scan.HasIcon && scan.Icon.IcoFile.size() > 9662) std::abort();
    }
    // The whole input as a section, so the scan is reached without valid headers.
    pe::ScanResources(source, 0, static_cast<int64_t>(size));
    pe::TVersionStrings values;
    pe::ParseVersionBlock(std::span<const uint8_t>(data, size), values);
    return 0;
}
