// Two HP Smart Array member disks, sparse and just large enough for the
// reserved area. The input: a control byte, then two equal parts, one a disk:
// each part's first sector is the disk mark, the rest the logical-drive table
// from its base on. Control bit 0 puts the marks at their second place, bit 1
// the tables at their second base, bit 2 a copy of the tables at the other
// base. Mounted one after the other, the arrays assembled and every drive read.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "engine/raid/e_uRaidVendors.h"
#include "tests/fuzz/FuzzMembers.h"

namespace {
constexpr int64_t kDiskBytes = 63488LL * 512;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const size_t part = (size - 1) / 2;
    if (part < 512 + 160 || part > 512 + 65 * 2080) return 0;
    constexpr int64_t kMarks[] = {0, 320}, kBases[] = {56, 376};  // sectors of a disk of 63488
    const TFuzzMembers members("hp", 2);
    RaidVendors.Clear();
    for (int k = 0; k < 2; ++k) {
        const uint8_t* at = data + 1 + size_t(k) * part;
        const int fd = ::open(members.Path(k).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        if (fd < 0) return 0;
        // The tables first: a long one may run over the mark's second place.
        const int64_t base = kBases[(control >> 1) & 1], other = kBases[((control >> 1) & 1) ^ 1];
        const auto put = [&](const uint8_t* bytes, size_t count, int64_t sector) {
            return ::pwrite(fd, bytes, count, sector * 512) == ssize_t(count);
        };
        const bool written = ::ftruncate(fd, kDiskBytes) == 0 && put(at + 512, part - 512, base) &&
                             (!(control & 4) || put(at + 512, part - 512, other)) && put(at, 512, kMarks[control & 1]);
        ::close(fd);
        if (!written) return 0;
        Drives.Mount(members.Path(k));
    }
    RaidVendors.Autodetect(Drives, true);
    TFuzzMembers::ReadEveryDrive();
    return 0;
}
