// Excel 97-2003 workbooks and Word 97-2003 documents saved with a password:
// RC4 keyed from the password and a salt by MD5 (the header holds the salt,
// a verifier and the verifier's hash), or RC4 through CryptoAPI (SHA-1, an
// encryption header and a verifier). The key changes every block (1024 bytes
// in a workbook stream, 512 in a document); the key stream counts from the
// stream's start, bytes kept in the clear included.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "engine/formats/office/office_crypto.h"

struct TRc4Key {
    bool CryptoApi = false;
    std::array<uint8_t, 20> Base{};  // MD5: the first 5 bytes; CryptoAPI: SHA-1 of salt and password
    size_t KeyBytes = 16;            // CryptoAPI: the key's length (a 40-bit key is padded to 16 bytes)
};

// header: the version (4 bytes) and what follows it; password: UTF-8.
// Ok with the key, WrongPassword, Unsupported (another version or cipher) or Damaged.
TOfficeDecryptStatus OpenRc4Header(std::span<const uint8_t> header, const std::string& password, TRc4Key& key);

// XORs the key stream into the bytes of stream whose flag in encrypted is set (both the same length).
void ApplyRc4(const TRc4Key& key, size_t blockSize, std::span<uint8_t> stream, std::span<const uint8_t> encrypted);
