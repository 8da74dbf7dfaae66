// Office encryption structures, one decoder each: the version that opens an
// encryption header, the RC4 header of version 1.1, the CryptoAPI / standard
// encryption header and its verifier, and the encrypted package's size. A
// decoder checks the structure's bounds once and fills named fields with
// little-endian loads; the byte runs it names point into the caller's buffer.
#pragma once

#include <cstdint>
#include <span>

constexpr int64_t OFFICE_ENCRYPTION_VERSION_SIZE = 4;
// Agile encryption (4.4): the version, reserved flags, then the XML descriptor.
constexpr int64_t OFFICE_AGILE_XML_AT = 8;
struct TOfficeEncryptionVersion {
    uint16_t Major = 0;  // 0x00
    uint16_t Minor = 0;  // 0x02
};
bool DecodeOfficeEncryptionVersion(std::span<const uint8_t> buf, TOfficeEncryptionVersion& out);

// Version 1.1: RC4 with an MD5 key.
constexpr int64_t OFFICE_RC4_HEADER_SIZE = 52;
struct TOfficeRc4Header {
    std::span<const uint8_t> Salt;               // 0x04, 16 bytes
    std::span<const uint8_t> EncryptedVerifier;  // 0x14, 16 bytes
    std::span<const uint8_t> VerifierHash;       // 0x24, 16 bytes
};
bool DecodeOfficeRc4Header(std::span<const uint8_t> buf, TOfficeRc4Header& out);

// Versions 2-4.2: flags, the header's size, the header, then the verifier.
constexpr int64_t OFFICE_ENCRYPTION_HEADER_SIZE_FIELD = 0x08;
constexpr int64_t OFFICE_ENCRYPTION_HEADER_AT = 0x0C;
constexpr uint32_t OFFICE_ENCRYPTION_HEADER_MIN_SIZE = 32;
struct TOfficeEncryptionHeader {
    uint32_t HeaderSize = 0;      // 0x08
    uint32_t AlgId = 0;           // header + 0x08
    uint32_t AlgIdHash = 0;       // header + 0x0C
    uint32_t KeySize = 0;         // header + 0x10: bits
    int64_t VerifierOffset = 0;   // where the verifier starts: past the header
};
// False when the size field, or a header of at least the minimum size, does not fit.
bool DecodeOfficeEncryptionHeader(std::span<const uint8_t> buf, TOfficeEncryptionHeader& out);

struct TOfficeEncryptionVerifier {
    uint32_t SaltSize = 0;                           // 0x00: 16
    std::span<const uint8_t> Salt;                   // 0x04, 16 bytes
    std::span<const uint8_t> EncryptedVerifier;      // 0x14, 16 bytes
    uint32_t VerifierHashSize = 0;                   // 0x24
    std::span<const uint8_t> EncryptedVerifierHash;  // 0x28, hashBytes
};
constexpr int64_t OFFICE_ENCRYPTION_VERIFIER_FIXED_SIZE = 0x28;
// At offset; false when the verifier with hashBytes of stored hash does not fit.
bool DecodeOfficeEncryptionVerifier(std::span<const uint8_t> buf, int64_t offset, int64_t hashBytes,
                                    TOfficeEncryptionVerifier& out);

// The encrypted package stream: the plain size, then the encrypted bytes.
constexpr int64_t OFFICE_PACKAGE_SIZE_FIELD = 8;
bool DecodeOfficePackageSize(std::span<const uint8_t> stream, uint64_t& size);
