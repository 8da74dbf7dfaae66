/*
 * Turns a password into the bytes that key derivations hash, and computes those hashes through
 * OpenSSL.
 */
#include "engine/formats/office/office_keys.h"

#include <openssl/evp.h>

#include "foundation/uUnicode.h"

std::vector<uint8_t> OfficePasswordUtf16(const std::string& password)
{
    std::vector<uint8_t> out;
    // No terminating zero is added, since it would change every derived key. "A" gives 41 00.
    for (const char16_t c : Utf8ToUtf16(password)) {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

std::vector<uint8_t> OfficeDigest(const EVP_MD* md, std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    std::vector<uint8_t> out(size_t(EVP_MD_get_size(md)));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int n = 0;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, a.data(), a.size());
    // Feeding b after a equals hashing their concatenation, without building a joined buffer.
    if (!b.empty()) EVP_DigestUpdate(ctx, b.data(), b.size());
    EVP_DigestFinal_ex(ctx, out.data(), &n);
    EVP_MD_CTX_free(ctx);
    out.resize(n);
    return out;
}
