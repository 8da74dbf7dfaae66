// The 7z header reader on arbitrary bytes, with the password of the seed
// (whose header is keyed at a low cycle power) and a low cap on key cycles
// and header size, so that every input decodes fast.
#include <cstdint>
#include <cstdlib>

#include "engine/formats/sevenzip/sevenzip_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sevenzip::THeaderOptions options;
    options.Password = "Secret";
    options.MaxCyclesPower = 6;
    options.MaxHeaderSize = 1 << 20;
    options.MaxEntries = 100000;
    const sevenzip::THeaderResult result = sevenzip::ReadArchiveHeader({data, size}, options);
    if (result.Status != sevenzip::THeaderStatus::Listed && result.Status != sevenzip::THeaderStatus::PlainHeader &&
        !result.Entries.empty())
        std::abort();
    if (result.Entries.size() > options.MaxEntries) std::abort();
    for (const sevenzip::TSevenZipEntry& e : result.Entries)
        if (e.IsFolder ? e.Size != -1 : e.Size < 0) std::abort();
    // Without a password an encrypted header lists nothing.
    options.Password.clear();
    const sevenzip::THeaderResult locked = sevenzip::ReadArchiveHeader({data, size}, options);
    if (locked.Encrypted && !locked.Entries.empty()) std::abort();
    return 0;
}
