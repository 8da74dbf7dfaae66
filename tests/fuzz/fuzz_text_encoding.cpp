// The text guess and every decoder on arbitrary bytes: the results agree with
// the strict checks, and a text cut short never loses more than one character.
#include <cstdint>
#include <cstdlib>

#include "engine/formats/text/e_uTextEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    for (const bool cut : {false, true}) {
        const TATEncoding e = GuessTextEncoding(bytes, cut);
        if (e != vEncANSI && e != vEncUnicode7 && e != vEncUnicode8 && e != vEncUnicodeLE && e != vEncUnicodeBE)
            std::abort();
        if (!cut && size <= size_t(TextGuessBytes) && e == vEncUnicode8 && !IsValidUtf8(bytes)) std::abort();
        const std::string text = DecodeText(bytes, e, cut);
        if (text.size() > size * 3 + 4) std::abort();
    }
    for (const TATEncoding e : {vEncUnicode8, vEncUnicodeLE, vEncUnicodeBE}) {
        const size_t tail = SplitCharacterTail(bytes, e);
        if (tail > 3 || tail > size) std::abort();
    }
    size_t errors = 0;
    DecodeUtf7(bytes, &errors);
    return 0;
}
