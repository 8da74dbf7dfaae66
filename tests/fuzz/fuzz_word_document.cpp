// A Word 97 file of arbitrary bytes through the compound-file reader, the
// file information block, the piece table and the summary information: no
// read outside the bytes, no stream longer than the file, no hang on a
// looping chain.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/formats/word/word.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    TOleFile ole;
    if (ole.Open(bytes) != TOleStatus::NotCompound) {
        for (size_t i = 0; i < ole.Entries().size() && i < 64; ++i) {
            std::vector<uint8_t> stream;
            ole.ReadStream(static_cast<int>(i), stream, UINT64_MAX);
            if (stream.size() > size) std::abort();
        }
    }
    const TWordDocument doc = ReadWordDocument(bytes);
    size_t chars = 0;
    for (const std::string& p : doc.Paragraphs) chars += p.size();
    // At most three UTF-8 bytes per character of the capped text, plus line ends.
    if (chars > size_t(WORD_MAX_TEXT_CHARS) * 3) std::abort();
    return 0;
}
