// OpenDocument files saved with a password: the package stays a zip, but its
// members are deflated and then encrypted, each with its own salt and IV,
// as META-INF/manifest.xml describes. The key: a start key (SHA-256 or SHA-1
// of the UTF-8 password), PBKDF2 with HMAC-SHA-1 over it; the cipher AES in
// CBC mode (128, 192 or 256 bits); the password is checked against the
// member's checksum of its first kilobyte. OpenSSL gives the primitives.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/formats/office/office_crypto.h"

// More PBKDF2 rounds than this are not run for a found file.
constexpr uint32_t ODF_MAX_ITERATIONS = 1000000;

// Whether the package's manifest says `member` is encrypted.
bool IsEncryptedOpenDocument(std::span<const uint8_t> zip, std::string_view member = "content.xml");

// The member decrypted and inflated, at most maxSize bytes. NotEncrypted when
// the manifest holds no encryption data for it; Unsupported for another
// cipher, key derivation or checksum (Blowfish of old packages among them).
TOfficeDecryptStatus DecryptOpenDocumentMember(std::span<const uint8_t> zip, std::string_view member,
                                               const std::string& password, int64_t maxSize, std::string& out);
