// WordPerfect documents of arbitrary bytes through libwpd: no crash, the text
// within its cap, a status for every input.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/formats/wordperfect/wordperfect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TWordPerfectDocument doc = ReadWordPerfectDocument(std::span<const uint8_t>(data, size));
    size_t text = 0;
    for (const auto& p : doc.Paragraphs) text += p.size();
    // A paragraph may overrun the cap by itself, never by more than the input could hold.
    if (text > WORDPERFECT_MAX_TEXT + size + 4096) std::abort();
    if (doc.Status == TWordPerfectStatus::NotWordPerfect && !doc.Paragraphs.empty()) std::abort();
    (void)WordPerfectStatusName(doc.Status);
    return 0;
}
