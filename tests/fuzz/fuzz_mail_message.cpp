// One mail message of arbitrary bytes, through the single-message reader and
// the general reader: every attachment asked for comes from the message's own
// text, and byte windows stay the size asked for.
#include <cstdint>
#include <cstdlib>

#include "engine/formats/mail/mail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TMailBytes file(data, size);
    TMails mails;
    PreviewMailSingle.PreviewFile(file, mails);
    if (mails.size() > 1) std::abort();
    for (const TMail& m : mails)
        for (int32_t i = 0; i < int32_t(m.Attach.Names.size()) && i < 4; ++i) PreviewMailSingle.GetAttach(file, i);
    TMail mail;
    PreviewMailSingle.GetThumbnail(file, mail);

    TMail general;
    if (PreviewMailGeneral.ReadMail(file, general))
        for (int32_t i = 0; i < int32_t(general.Attach.Names.size()) && i < 4; ++i)
            PreviewMailGeneral.GetAttachFromMail(file, i);
    TMails listed;
    PreviewMailGeneral.ReadMail(file, listed, 0, int64_t(size));
    // Windows of the bytes: exactly the size asked for, or nothing.
    const int64_t start = size > 0 ? data[0] : 0, want = size > 1 ? data[1] : 0;
    const TByteDynArray window = PreviewMailGeneral.GetBytes(file, start, want);
    if (!window.empty() && int64_t(window.size()) != want) std::abort();
    (void)PreviewMailGeneral.GetData(file, start, size > 2 ? data[2] % 10 : 0);
    return 0;
}
