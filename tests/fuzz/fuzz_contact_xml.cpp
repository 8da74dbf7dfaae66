// Windows contact XML of arbitrary bytes: one contact or none, no text longer
// than the document's bytes made valid UTF-8 (no entity expansion).
#include <cstdint>
#include <cstdlib>

#include "engine/formats/contacts/contacts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TContactInfos contacts;
    const bool ok = ReadContactXml(TContactBytes(data, size), contacts);
    if (contacts.size() != (ok ? 1u : 0u)) std::abort();
    for (const TContactInfo& c : contacts)
        if (c.sFormattedName.size() > 3 * size + 1 || c.sNotes.size() > 3 * size || c.sPictureValue.size() > size)
            std::abort();
    return 0;
}
