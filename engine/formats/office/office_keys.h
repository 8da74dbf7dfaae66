// What the password-based encryptions of Office files share: the password
// as the key derivations take it, and one digest over one or two buffers.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The password (UTF-8) as UTF-16 little-endian.
std::vector<uint8_t> OfficePasswordUtf16(const std::string& password);
// md over a, then b.
std::vector<uint8_t> OfficeDigest(const EVP_MD* md, std::span<const uint8_t> a, std::span<const uint8_t> b = {});
