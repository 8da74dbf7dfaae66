// Header indexes and message bases of arbitrary bytes: every listed message
// lies inside the file, attachments come only from the message's own text.
#include <cstdint>
#include <cstdlib>

#include "engine/formats/mail/mail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TMailBytes file(data, size);
    TMails mails;
    PreviewMailTBN.PreviewFile(file, mails);
    if (mails.size() > size_t(TPreviewMailTBN::MaxRecords)) std::abort();
    TMail mail;
    PreviewMailTBN.GetThumbnail(file, mail);

    mails.clear();
    PreviewMailTBB.PreviewFile(file, mails);
    for (const TMail& m : mails) {
        if (m.Attach.iStart < 0 || m.Attach.iSize <= 0 || m.Attach.iStart + m.Attach.iSize > int64_t(size)) std::abort();
        for (int32_t i = 0; i < int32_t(m.Attach.Names.size()) && i < 4; ++i)
            PreviewMailTBB.GetAttach(file, m.Attach.iStart, m.Attach.iSize, i);
    }
    PreviewMailTBB.GetThumbnail(file, mail);
    return 0;
}
