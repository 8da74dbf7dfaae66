// mbox mailboxes: messages one after another, each introduced by a line that
// begins with "From ". Only such a line cuts: a "From:" header, the word in a
// body or base64 data never does.
#include <cstring>
#include <string_view>

#include "engine/formats/mail/mail.h"
#include "foundation/uByteReader.h"

const TPreviewMailThunderbird PreviewMailThunderbird;

namespace {

constexpr std::string_view Separator = "From ";

}  // namespace

int64_t TPreviewMailThunderbird::FindSeparator(TMailBytes file, int64_t from) const
{
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    if (from < 0) from = 0;
    // An offset at or past the end skips the loop and gives -1. CutMessages relies on this when
    // the distance it adds passes the end of the file.
    size_t at = static_cast<size_t>(from);
    while (at < text.size()) {
        at = text.find(Separator, at);
        if (at == std::string_view::npos) return -1;
        // A match counts only at offset 0 or directly after a line feed, so CR LF files work too.
        // Any other match is stepped over by one byte.
        if (at == 0 || text[at - 1] == '\n') return static_cast<int64_t>(at);
        ++at;
    }
    return -1;
}

bool TPreviewMailThunderbird::IsWrongFile(TMailBytes file) const
{
    const int64_t first = FindSeparator(file, 0);
    return first < 0 || first > MaxFirstFrom;
}

std::vector<int64_t> TPreviewMailThunderbird::CutMessages(TMailBytes file, const TOnMailProgress& progress) const
{
    std::vector<int64_t> starts;
    if (IsWrongFile(file)) return starts;
    int64_t start = FindSeparator(file, 0);
    starts.push_back(start);
    while (true) {
        // The search resumes 128 bytes after the previous start. With a message at 0, a "From "
        // line at 100 stays part of that message, while one at 128 starts the next.
        const int64_t next = FindSeparator(file, start + MinMessage);
        if (next < 0) break;
        starts.push_back(next);
        start = next;
        if (progress && progress()) break;
    }
    return starts;
}

void TPreviewMailThunderbird::PreviewFile(TMailBytes file, TMails& mails, const TOnMailProgress& progress) const
{
    const std::vector<int64_t> starts = CutMessages(file, progress);
    for (size_t i = 0; i < starts.size(); ++i) {
        const int64_t end = i + 1 < starts.size() ? starts[i + 1] : static_cast<int64_t>(file.size());
        const int64_t size = end - starts[i];
        // The result is ignored on purpose of the append: a piece without the needed headers adds
        // nothing and the loop goes on. The stored start and size are what GetAttach takes later.
        PreviewMailGeneral.ReadMail(file.subspan(static_cast<size_t>(starts[i]), static_cast<size_t>(size)), mails,
                                    starts[i], size);
        if (progress && progress()) return;
    }
}

bool TPreviewMailThunderbird::GetThumbnail(TMailBytes file, TMail& mail) const
{
    PreviewMailGeneral.ClearMail(mail);
    const std::vector<int64_t> starts = CutMessages(file);
    if (starts.empty()) return false;
    // Only the last message is parsed; it runs to the end of the file.
    const int64_t start = starts.back();
    if (!PreviewMailGeneral.ReadMail(file.subspan(static_cast<size_t>(start)), mail)) return false;
    mail.Attach.iStart = start;
    mail.Attach.iSize = static_cast<int64_t>(file.size()) - start;
    return true;
}

TByteDynArray TPreviewMailThunderbird::GetAttach(TMailBytes file, int64_t iStart, int64_t iSize, int32_t number) const
{
    // The position comes from the caller, and subspan has undefined behaviour outside the span, so
    // the bounds test must come first.
    if (!InBounds(file.size(), iStart, iSize)) return {};
    return PreviewMailGeneral.GetAttachFromMail(file.subspan(static_cast<size_t>(iStart), static_cast<size_t>(iSize)),
                                                number);
}
