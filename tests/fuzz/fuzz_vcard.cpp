// vCard files of arbitrary bytes: every listed contact has a name, no more
// contacts than cards.
#include <cstdint>
#include <cstdlib>

#include "engine/formats/contacts/contacts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TContactInfos contacts;
    int32_t cards = 0;
    const bool any = ReadVCardFile(TContactBytes(data, size), contacts, cards);
    if (any != !contacts.empty() || contacts.size() > size_t(cards)) std::abort();
    for (const TContactInfo& c : contacts) {
        if (c.sFormattedName.empty()) std::abort();
        if (c.sPictureValue.size() > size) std::abort();
    }
    return 0;
}
