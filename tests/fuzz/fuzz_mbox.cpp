// The mailbox cutter on arbitrary bytes: messages in file order, each inside
// the file and starting at a "From " line.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/formats/mail/mail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TMailBytes file(data, size);
    const std::vector<int64_t> starts = PreviewMailThunderbird.CutMessages(file);
    // Starting at -1 lets a first message at offset 0 pass the strictly rising test below, which a
    // repeated offset fails.
    int64_t previous = -1;
    for (const int64_t start : starts) {
        // The length test must precede memcmp, which reads five bytes: with size 20 the last start
        // accepted is 15.
        if (start <= previous || start + 5 > int64_t(size) || std::memcmp(data + start, "From ", 5) != 0) std::abort();
        if (start > 0 && data[start - 1] != '\n') std::abort();
        previous = start;
    }
    TMails mails;
    PreviewMailThunderbird.PreviewFile(file, mails);
    // The preview may list fewer messages than the cutter found, but not more.
    if (mails.size() > starts.size()) std::abort();
    for (const TMail& m : mails) {
        if (m.Attach.iStart < 0 || m.Attach.iStart + m.Attach.iSize > int64_t(size)) std::abort();
        if (!m.Attach.Names.empty()) PreviewMailThunderbird.GetAttach(file, m.Attach.iStart, m.Attach.iSize, 0);
    }
    TMail mail;
    PreviewMailThunderbird.GetThumbnail(file, mail);
    return 0;
}
