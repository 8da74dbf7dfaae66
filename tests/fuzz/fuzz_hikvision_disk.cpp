// A whole Hikvision recorder disk analysed and read back: the generated
// fixture disk with bytes of the fuzz input written over its master sector,
// its master-sector copy, its first index area, or anywhere else. Every
// recording the analysis lists is then read through ReadFileData. The
// input is also taken as an index area met alone, from which a disk's layout
// is derived.
//
// The image comes from tests/fixtures/hikvision.img.zst (zstd must be on the PATH).
#include <algorithm>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/hikvision/e_uHikvisionFS.h"
#include "tests/fuzz/FuzzVolume.h"

namespace {

TFuzzVolume g_volume("fuzz_hikvision_disk", "fuzz-hikvision-disk.img", [] {});
constexpr int64_t kCopy = 128 * 1024, kIndex1 = 6 * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_volume.Load({"hikvision"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // Kinds: the master sector, its copy, index area 1, anywhere (in
    // 512-byte steps). The first input byte is not used.
    g_volume.Patch(data, size, 1, [](uint8_t kind, int64_t where, int64_t imageSize) -> int64_t {
        switch (kind % 4) {
        case 0: return 512 + where % 512;
        case 1: return kCopy + 512 + where % 512;
        case 2: return kIndex1 + where % 65536;
        default: return (where * 512) % imageSize;
        }
    });
    const int32_t n = g_volume.Analyse(fsHikvisionFS, size);
    IsRecovering = true;
    ReadBackFiles(n, 4 * 1024 * 1024);
    g_volume.Finish(n, size);
    THikvisionInfo derived;
    const int64_t indexAt = int64_t(8) << 20;
    IsAnalysing = true;
    DeriveHikvisionLayout(
        [&](int64_t at, std::vector<uint8_t>& out) {
            std::fill(out.begin(), out.end(), uint8_t(0));
            for (size_t i = 0; i < out.size(); ++i)
                if (at - indexAt + int64_t(i) >= 0 && at - indexAt + int64_t(i) < int64_t(size))
                    out[i] = data[at - indexAt + int64_t(i)];
            return at < indexAt + int64_t(size) + (int64_t(1) << 20);
        },
        indexAt, derived);
    IsAnalysing = false;
    return 0;
}
