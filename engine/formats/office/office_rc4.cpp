/*
 * Checks a password against an RC4 encryption header and then applies the key stream to a document
 * stream. OpenRc4Header must come first: it fills TRc4Key with the base hash and mode, and accepts
 * the password only if the decrypted verifier matches its hash. ApplyRc4 then derives a fresh key
 * for each block from that base and the block number, so blocks do not depend on each other.
 */
#include "engine/formats/office/office_rc4.h"
#include "engine/formats/office/office_keys.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/formats/office/layout.h"
#include "foundation/uByteReader.h"

namespace {

using TBytes = std::vector<uint8_t>;

// The RC4 generator. Each call of Next moves the state on, so one object yields one continuous key
// stream and cannot be rewound; a block is started again by building a new object. The key must
// not be empty, as its bytes are repeated by a modulo over its length.
class TRc4 {
public:
    explicit TRc4(std::span<const uint8_t> key)
    {
        for (int i = 0; i < 256; ++i) FS[i] = uint8_t(i);
        for (int i = 0, j = 0; i < 256; ++i) {
            j = (j + FS[i] + key[size_t(i) % key.size()]) & 0xFF;
            std::swap(FS[i], FS[j]);
        }
    }
    uint8_t Next()
    {
        FI = uint8_t(FI + 1);
        FJ = uint8_t(FJ + FS[FI]);
        std::swap(FS[FI], FS[FJ]);
        return FS[uint8_t(FS[FI] + FS[FJ])];
    }
    void Apply(std::span<uint8_t> data)
    {
        // XOR is its own inverse, so the same call encrypts and decrypts.
        for (uint8_t& b : data) b ^= Next();
    }

private:
    uint8_t FS[256];
    uint8_t FI = 0, FJ = 0;
};

TBytes Digest(const EVP_MD* md, std::span<const uint8_t> a, std::span<const uint8_t> b = {}) { return OfficeDigest(md, a, b); }
TBytes Utf16Le(const std::string& s) { return OfficePasswordUtf16(s); }

// The MD5 mode hashes 5 base bytes and the block number and uses all 16 digest bytes as the key.
// CryptoAPI hashes all 20 base bytes and cuts the digest to KeyBytes. RC4 depends on key length,
// so 5 bytes and the same 5 followed by 11 zeros give different streams.
TBytes BlockKey(const TRc4Key& key, uint32_t block)
{
    const uint8_t number[4] = {uint8_t(block), uint8_t(block >> 8), uint8_t(block >> 16), uint8_t(block >> 24)};
    if (!key.CryptoApi) return Digest(EVP_md5(), std::span(key.Base).first(5), number);
    TBytes k = Digest(EVP_sha1(), key.Base, number);
    k.resize(key.KeyBytes);
    if (key.KeyBytes == 5) k.resize(16, 0);  // a 40-bit key is used as 128 bits with zeros
    return k;
}

// The verifier and its hash, decrypted one after the other with block 0's key, must match.
bool Verifies(const TRc4Key& key, std::span<const uint8_t> verifier, std::span<const uint8_t> hash)
{
    TRc4 rc4(BlockKey(key, 0));
    TBytes v(verifier.begin(), verifier.end()), h(hash.begin(), hash.end());
    // The order matters: the hash was encrypted with the key stream bytes that follow the
    // verifier's, so both must pass through the same generator.
    rc4.Apply(v);
    rc4.Apply(h);
    const TBytes expected = Digest(key.CryptoApi ? EVP_sha1() : EVP_md5(), v);
    return h.size() >= expected.size() && std::memcmp(expected.data(), h.data(), expected.size()) == 0;
}

}  // namespace

TOfficeDecryptStatus OpenRc4Header(std::span<const uint8_t> header, const std::string& password, TRc4Key& key)
{
    key = TRc4Key();
    TOfficeEncryptionVersion version;
    if (!DecodeOfficeEncryptionVersion(header, version)) return TOfficeDecryptStatus::Damaged;
    const uint16_t major = version.Major, minor = version.Minor;
    const TBytes secret = Utf16Le(password);
    if (major == 1 && minor == 1) {
        TOfficeRc4Header rc4;
        if (!DecodeOfficeRc4Header(header, rc4)) return TOfficeDecryptStatus::Damaged;
        const auto salt = rc4.Salt;
        const TBytes h0 = Digest(EVP_md5(), secret);
        TBytes mixed;
        // The first 5 bytes of the password hash and the salt, repeated 16 times, are hashed
        // again. Only 5 bytes of that result are kept as the base.
        for (int i = 0; i < 16; ++i) {
            mixed.insert(mixed.end(), h0.begin(), h0.begin() + 5);
            mixed.insert(mixed.end(), salt.begin(), salt.end());
        }
        const TBytes h1 = Digest(EVP_md5(), mixed);
        std::memcpy(key.Base.data(), h1.data(), 5);
        return Verifies(key, rc4.EncryptedVerifier, rc4.VerifierHash) ? TOfficeDecryptStatus::Ok
                                                                     : TOfficeDecryptStatus::WrongPassword;
    }
    if ((major != 2 && major != 3 && major != 4) || minor != 2) return TOfficeDecryptStatus::Unsupported;
    TOfficeEncryptionHeader info;
    if (!DecodeOfficeEncryptionHeader(header, info)) return TOfficeDecryptStatus::Damaged;
    const uint32_t algId = info.AlgId, hashId = info.AlgIdHash;
    uint32_t keyBits = info.KeySize;
    // A key size of 0 stands for 40 bits. This must precede the range check, which would refuse
    // it.
    if (keyBits == 0) keyBits = 40;
    if ((algId != 0x6801 && algId != 0) || (hashId != 0x8004 && hashId != 0)) return TOfficeDecryptStatus::Unsupported;
    // Whole bytes from 5 to 16, so BlockKey always cuts its 20-byte digest and never has to extend
    // it.
    if (keyBits < 40 || keyBits > 128 || keyBits % 8 != 0) return TOfficeDecryptStatus::Damaged;
    TOfficeEncryptionVerifier verifier;
    if (!DecodeOfficeEncryptionVerifier(header, info.VerifierOffset, 20, verifier) || verifier.SaltSize != 16 ||
        verifier.VerifierHashSize != 20)
        return TOfficeDecryptStatus::Damaged;
    // Mode, length and base must all be set before Verifies, which derives block 0's key from
    // them. They stay set on WrongPassword too, so the status decides whether key may be used.
    key.CryptoApi = true;
    key.KeyBytes = keyBits / 8;
    const TBytes h0 = Digest(EVP_sha1(), verifier.Salt, secret);
    std::memcpy(key.Base.data(), h0.data(), 20);
    return Verifies(key, verifier.EncryptedVerifier, verifier.EncryptedVerifierHash)
               ? TOfficeDecryptStatus::Ok
               : TOfficeDecryptStatus::WrongPassword;
}

void ApplyRc4(const TRc4Key& key, size_t blockSize, std::span<uint8_t> stream, std::span<const uint8_t> encrypted)
{
    // blockSize must not be 0, or the loop would not advance.
    for (size_t start = 0, block = 0; start < stream.size() && start < encrypted.size(); start += blockSize, ++block) {
        const size_t end = std::min({start + blockSize, stream.size(), encrypted.size()});
        bool any = false;
        for (size_t i = start; i < end && !any; ++i) any = encrypted[i] != 0;
        // Skipping a block with no flagged byte saves the key setup and cannot disturb later
        // blocks, which have keys of their own.
        if (!any) continue;
        TRc4 rc4(BlockKey(key, uint32_t(block)));
        for (size_t i = start; i < end; ++i) {
            // A key byte is drawn even for a clear byte, because positions count from the block's
            // start. With blocks of 1024, offset 2500 is byte 452 of block 2, whatever was clear
            // before it.
            const uint8_t k = rc4.Next();
            if (encrypted[i]) stream[i] ^= k;
        }
    }
}
