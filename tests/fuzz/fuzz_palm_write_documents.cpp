// Palm documents and Write documents of arbitrary bytes: record lists, the
// LZ77 back references and the Write header's text end stay inside the
// bytes, and the decoded text stays within its caps.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/formats/palmdoc/palmdoc.h"
#include "engine/formats/write/write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    std::vector<uint8_t> out;
    PalmDocDecompress(bytes, out, PALMDOC_MAX_RECORD_TEXT);
    if (out.size() > PALMDOC_MAX_RECORD_TEXT) std::abort();
    ReadPalmDocument(bytes);
    const TWriteDocument doc = ReadWriteDocument(bytes);
    size_t chars = 0;
    for (const std::string& p : doc.Paragraphs) chars += p.size();
    if (chars > size * 3) std::abort();
    return 0;
}
