// An OpenDocument package saved with a password: the manifest's encryption
// data and the member's decryption and inflation, under a fixed password.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "engine/formats/office/odf_crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr int64_t kMax = 1 << 20;
    const std::span<const uint8_t> zip(data, size);
    const bool encrypted = IsEncryptedOpenDocument(zip);
    std::string out;
    const TOfficeDecryptStatus status = DecryptOpenDocumentMember(zip, "content.xml", "Grün 7", kMax, out);
    if (int64_t(out.size()) > kMax) std::abort();
    if (!encrypted && status != TOfficeDecryptStatus::NotEncrypted) std::abort();
    if (status != TOfficeDecryptStatus::Ok && !out.empty()) std::abort();
    return 0;
}
