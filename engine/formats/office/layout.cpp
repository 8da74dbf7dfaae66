/*
 * Copies numbers out of fixed binary layouts and points spans at their byte runs, with one bounds
 * check ahead of the reads that depend on it. The header and verifier decoders work as a pair: the
 * first computes VerifierOffset from the stored header size, and the second takes such an offset.
 */
#include "engine/formats/office/layout.h"

#include "foundation/uByteReader.h"

bool DecodeOfficeEncryptionVersion(std::span<const uint8_t> buf, TOfficeEncryptionVersion& out)
{
    if (!InBounds(buf.size(), 0, OFFICE_ENCRYPTION_VERSION_SIZE)) return false;
    out.Major = uint16_t(LoadLe(buf, 0x00, 2));
    out.Minor = uint16_t(LoadLe(buf, 0x02, 2));
    return true;
}

bool DecodeOfficeRc4Header(std::span<const uint8_t> buf, TOfficeRc4Header& out)
{
    if (!InBounds(buf.size(), 0, OFFICE_RC4_HEADER_SIZE)) return false;
    out.Salt = buf.subspan(0x04, 16);
    out.EncryptedVerifier = buf.subspan(0x14, 16);
    out.VerifierHash = buf.subspan(0x24, 16);
    return true;
}

bool DecodeOfficeEncryptionHeader(std::span<const uint8_t> buf, TOfficeEncryptionHeader& out)
{
    if (!InBounds(buf.size(), OFFICE_ENCRYPTION_HEADER_SIZE_FIELD, 4)) return false;
    out.HeaderSize = uint32_t(LoadLe(buf, OFFICE_ENCRYPTION_HEADER_SIZE_FIELD, 4));
    constexpr int64_t at = OFFICE_ENCRYPTION_HEADER_AT;
    // The minimum of 32 covers the last field read below, KeySize, which ends at header + 0x14.
    // HeaderSize is already stored by now, so a false result can leave out partly filled.
    if (out.HeaderSize < OFFICE_ENCRYPTION_HEADER_MIN_SIZE || !InBounds(buf.size(), at, out.HeaderSize)) return false;
    out.AlgId = uint32_t(LoadLe(buf, at + 0x08, 4));
    out.AlgIdHash = uint32_t(LoadLe(buf, at + 0x0C, 4));
    out.KeySize = uint32_t(LoadLe(buf, at + 0x10, 4));
    // A HeaderSize of 0x24 puts the verifier at 0x0C + 0x24 = 0x30.
    out.VerifierOffset = at + int64_t(out.HeaderSize);
    return true;
}

bool DecodeOfficeEncryptionVerifier(std::span<const uint8_t> buf, int64_t offset, int64_t hashBytes,
                                    TOfficeEncryptionVerifier& out)
{
    // A negative hashBytes would shrink the required size and then become a huge subspan length,
    // so it is refused first.
    if (hashBytes < 0 || !InBounds(buf.size(), offset, OFFICE_ENCRYPTION_VERIFIER_FIXED_SIZE + hashBytes)) return false;
    out.SaltSize = uint32_t(LoadLe(buf, offset + 0x00, 4));
    out.Salt = buf.subspan(size_t(offset + 0x04), 16);
    out.EncryptedVerifier = buf.subspan(size_t(offset + 0x14), 16);
    out.VerifierHashSize = uint32_t(LoadLe(buf, offset + 0x24, 4));
    out.EncryptedVerifierHash = buf.subspan(size_t(offset + 0x28), size_t(hashBytes));
    return true;
}

bool DecodeOfficePackageSize(std::span<const uint8_t> stream, uint64_t& size)
{
    if (!InBounds(stream.size(), 0, OFFICE_PACKAGE_SIZE_FIELD)) return false;
    size = LoadLe(stream, 0, 8);
    return true;
}
