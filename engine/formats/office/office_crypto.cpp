/*
 * Decrypts the zip package inside a password-protected compound file. DecryptOfficePackage reads
 * both streams, picks Agile or Standard from the version pair in EncryptionInfo, and passes the
 * rest on. Both take the same path: derive a key from the salt and the spun password hash, prove
 * the password on an encrypted verifier, and only then decrypt the package and cut it to its
 * stored size. Agile reads its parameters from XML and uses the password key to unwrap a second
 * key that opens the package, while Standard reads binary fields and uses the password key
 * directly.
 */
#include "engine/formats/office/office_crypto.h"
#include "engine/formats/office/office_keys.h"

#include <openssl/evp.h>
#include <pugixml.hpp>

#include <cstring>
#include <string_view>

#include "engine/formats/office/layout.h"
#include "engine/formats/ole/ole.h"
#include "foundation/uByteReader.h"

namespace {

using TBytes = std::vector<uint8_t>;
// Caps on what is read into memory. The package cap also keeps every length handed to AesDecrypt
// within an int, which is what OpenSSL takes.
constexpr uint64_t MaxInfo = 1 << 20;
constexpr uint64_t MaxPackage = uint64_t(512) << 20;
// The spin count comes from the file and each round costs one hash, so this bounds the time a
// single password check can take.
constexpr uint32_t MaxSpinCount = 10000000;

// Null for a name not listed, which Agile reports as Unsupported.
const EVP_MD* HashNamed(std::string_view name)
{
    if (name == "SHA1" || name == "SHA-1") return EVP_sha1();
    if (name == "SHA256") return EVP_sha256();
    if (name == "SHA384") return EVP_sha384();
    if (name == "SHA512") return EVP_sha512();
    return nullptr;
}

TBytes Hash(const EVP_MD* md, std::span<const uint8_t> a, std::span<const uint8_t> b = {}) { return OfficeDigest(md, a, b); }
TBytes Utf16Le(const std::string& s) { return OfficePasswordUtf16(s); }

// Hashes take numbers as four bytes, low byte first, whatever the host's byte order: 258 becomes
// 02 01 00 00.
TBytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Doubles as the check of a key length: null unless it is 16, 24 or 32 bytes. Callers test it
// before deriving keys of that size.
const EVP_CIPHER* Aes(size_t keyBytes, bool cbc)
{
    switch (keyBytes) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default: return nullptr;
    }
}

// AES without padding over whole blocks; false when the sizes do not fit.
bool AesDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> iv, bool cbc, std::span<const uint8_t> in,
                TBytes& out)
{
    const EVP_CIPHER* cipher = Aes(key.size(), cbc);
    if (!cipher || in.size() % 16 != 0 || (cbc && iv.size() < 16)) return false;
    out.resize(in.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    bool ok = EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), cbc ? iv.data() : nullptr) == 1;
    // The data carries no PKCS padding. Left on, OpenSSL would hold back the last block and fail
    // in Final when its bytes do not look like padding. It is set after the init, which sets up
    // the context for the cipher.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ok = ok && EVP_DecryptUpdate(ctx, out.data(), &n, in.data(), int(in.size())) == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return ok;
}

// Empty when the attribute is missing or the text is not valid Base64, so callers find the fault
// by checking sizes. A 16-byte salt is 24 characters ending in "==": 18 bytes are decoded and two
// are taken off again.
TBytes Base64(const char* text)
{
    const std::string_view s(text ? text : "");
    TBytes out((s.size() / 4 + 1) * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
    if (n < 0) return {};
    size_t size = size_t(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (size_t i = s.size(); i > 0 && s[i - 1] == '='; --i)
        if (size) --size;
    out.resize(size);
    return out;
}

// Size to a length: cut, or filled with 0x36 as the agile scheme fills keys and vectors.
TBytes Fit(TBytes b, size_t size, uint8_t fill = 0x36)
{
    b.resize(size, fill);
    return b;
}

// H0 = H(salt + password), then spinCount rounds of H(round + H).
TBytes SpunHash(const EVP_MD* md, std::span<const uint8_t> salt, const TBytes& password, uint32_t spinCount)
{
    TBytes h = Hash(md, salt, password);
    // The round number goes in front of the previous hash, so rounds can be neither reordered nor
    // skipped. A spin count of 100000 means 100001 hashes with the first.
    for (uint32_t i = 0; i < spinCount; ++i) h = Hash(md, Le32(i), h);
    return h;
}

TOfficeDecryptStatus Agile(std::span<const uint8_t> info, std::span<const uint8_t> stream, const std::string& password,
                           TBytes& package)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(info.data(), info.size())) return TOfficeDecryptStatus::Damaged;
    // The root is taken whatever its name, but the children below are matched by their exact
    // names, without a prefix.
    const pugi::xml_node encryption = doc.first_child();
    const pugi::xml_node keyData = encryption.child("keyData");
    pugi::xml_node encryptedKey;
    // Other key encryptors may be listed beside the password one, so the uri decides. Its first
    // child holds the salt, verifier and wrapped key; with no match the node stays null and the
    // scheme is Unsupported.
    for (pugi::xml_node k : encryption.child("keyEncryptors").children("keyEncryptor"))
        if (std::string_view(k.attribute("uri").value()) ==
            "http://schemas.microsoft.com/office/2006/keyEncryptor/password")
            encryptedKey = k.first_child();
    if (!keyData || !encryptedKey) return TOfficeDecryptStatus::Unsupported;
    for (pugi::xml_node n : {keyData, encryptedKey})
        if (std::string_view(n.attribute("cipherAlgorithm").value()) != "AES" ||
            std::string_view(n.attribute("cipherChaining").value()) != "ChainingModeCBC")
            return TOfficeDecryptStatus::Unsupported;
    // The two hashes may differ: keyHash serves the password and its verifier, dataHash only the
    // vectors of the package segments.
    const EVP_MD* keyHash = HashNamed(encryptedKey.attribute("hashAlgorithm").value());
    const EVP_MD* dataHash = HashNamed(keyData.attribute("hashAlgorithm").value());
    if (!keyHash || !dataHash) return TOfficeDecryptStatus::Unsupported;
    // A missing number reads as 0. For the key and block sizes that fails the checks below and
    // ends as Damaged.
    const uint32_t spinCount = encryptedKey.attribute("spinCount").as_uint();
    const size_t keyBytes = encryptedKey.attribute("keyBits").as_uint() / 8;
    const size_t dataKeyBytes = keyData.attribute("keyBits").as_uint() / 8;
    const size_t blockSize = keyData.attribute("blockSize").as_uint();
    const TBytes keySalt = Base64(encryptedKey.attribute("saltValue").value());
    const TBytes dataSalt = Base64(keyData.attribute("saltValue").value());
    if (spinCount > MaxSpinCount || !Aes(keyBytes, true) || !Aes(dataKeyBytes, true) || blockSize != 16 ||
        keySalt.size() < 16 || dataSalt.size() < 16)
        return TOfficeDecryptStatus::Damaged;

    const TBytes h = SpunHash(keyHash, keySalt, Utf16Le(password), spinCount);
    const size_t hashSize = size_t(EVP_MD_get_size(keyHash));
    // One spun hash gives three keys, each by hashing it with its own 8-byte constant, so the slow
    // part runs once. With SHA-1 and a 256-bit key, the 20 hash bytes are followed by 12 bytes of
    // 0x36.
    auto keyFor = [&](std::initializer_list<uint8_t> block) {
        const TBytes b(block);
        return Fit(Hash(keyHash, h, b), keyBytes);
    };
    // The key salt itself is the vector for all three values; only the package segments get hashed
    // vectors.
    const TBytes iv = Fit(keySalt, 16);
    TBytes verifierInput, verifierHash, secret;
    if (!AesDecrypt(keyFor({0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79}), iv, true,
                    Base64(encryptedKey.attribute("encryptedVerifierHashInput").value()), verifierInput) ||
        !AesDecrypt(keyFor({0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e}), iv, true,
                    Base64(encryptedKey.attribute("encryptedVerifierHashValue").value()), verifierHash) ||
        !AesDecrypt(keyFor({0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6}), iv, true,
                    Base64(encryptedKey.attribute("encryptedKeyValue").value()), secret))
        return TOfficeDecryptStatus::Damaged;
    // The decrypted values are whole AES blocks and can be longer than their content. The verifier
    // input is therefore cut to saltSize before hashing, and only hashSize bytes of the stored
    // hash are compared: a SHA-1 hash fills 20 of 32 bytes.
    const size_t saltSize = encryptedKey.attribute("saltSize").as_uint();
    if (saltSize == 0 || saltSize > verifierInput.size() || verifierHash.size() < hashSize)
        return TOfficeDecryptStatus::Damaged;
    verifierInput.resize(saltSize);
    const TBytes expected = Hash(keyHash, verifierInput);
    if (std::memcmp(expected.data(), verifierHash.data(), hashSize) != 0) return TOfficeDecryptStatus::WrongPassword;
    // The unwrapped key is padded to whole blocks too: a 24-byte key arrives as 32 bytes and loses
    // the last 8.
    if (secret.size() < dataKeyBytes) return TOfficeDecryptStatus::Damaged;
    secret.resize(dataKeyBytes);

    // The package: its size, then segments of 4096 bytes, each with its own vector.
    uint64_t size = 0;
    if (!DecodeOfficePackageSize(stream, size)) return TOfficeDecryptStatus::Damaged;
    const std::span<const uint8_t> body = stream.subspan(OFFICE_PACKAGE_SIZE_FIELD);
    // The stored size must fit into the bytes present, since the final resize may only cut and
    // never invent data.
    if (size > MaxPackage || size > body.size()) return TOfficeDecryptStatus::Damaged;
    package.clear();
    package.reserve(body.size());
    TBytes plain;
    // The vector depends on the segment number, so offset and segment must advance together. For a
    // size of 5000 in a body of 5008 bytes, segment 0 gives 4096 bytes and segment 1 gives 912;
    // the resize then drops the last 8.
    for (size_t offset = 0, segment = 0; offset < body.size() && package.size() < size; offset += 4096, ++segment) {
        std::span<const uint8_t> part = body.subspan(offset, std::min<size_t>(4096, body.size() - offset));
        // AES needs whole blocks, so a ragged tail is left out. If the package needed those bytes,
        // the size check after the loop reports Damaged.
        part = part.first(part.size() - part.size() % 16);
        if (part.empty()) break;
        const TBytes segmentIv = Fit(Hash(dataHash, dataSalt, Le32(uint32_t(segment))), 16);
        if (!AesDecrypt(secret, segmentIv, true, part, plain)) return TOfficeDecryptStatus::Damaged;
        package.insert(package.end(), plain.begin(), plain.end());
    }
    if (package.size() < size) return TOfficeDecryptStatus::Damaged;
    package.resize(size_t(size));
    return TOfficeDecryptStatus::Ok;
}

TOfficeDecryptStatus Standard(std::span<const uint8_t> info, std::span<const uint8_t> stream,
                              const std::string& password, TBytes& package)
{
    TOfficeEncryptionHeader header;
    if (!DecodeOfficeEncryptionHeader(info, header)) return TOfficeDecryptStatus::Damaged;
    const uint32_t algId = header.AlgId, hashId = header.AlgIdHash, keyBits = header.KeySize;
    // A hash id of 0 is accepted like 0x8004, and SHA-1 is used for both. The key length is taken
    // from KeySize, not from the algorithm id.
    if ((algId != 0x660E && algId != 0x660F && algId != 0x6610) || (hashId != 0x8004 && hashId != 0))
        return TOfficeDecryptStatus::Unsupported;
    TOfficeEncryptionVerifier verifier;
    // The 20-byte SHA-1 hash is stored encrypted in whole AES blocks, hence 32 bytes here.
    if (!DecodeOfficeEncryptionVerifier(info, header.VerifierOffset, 32, verifier) || verifier.SaltSize != 16)
        return TOfficeDecryptStatus::Damaged;
    const auto salt = verifier.Salt;
    const auto encryptedVerifier = verifier.EncryptedVerifier;
    const auto encryptedVerifierHash = verifier.EncryptedVerifierHash;
    const size_t keyBytes = keyBits / 8;
    if (!Aes(keyBytes, false)) return TOfficeDecryptStatus::Damaged;

    const EVP_MD* sha1 = EVP_sha1();
    // The spun hash is closed with block number 0. The whole package shares this one key, so no
    // other block number occurs.
    const TBytes h = Hash(sha1, SpunHash(sha1, salt, Utf16Le(password), 50000), Le32(0));
    // The hash is XORed into the front of two 64-byte pads, and the rest of each pad keeps its
    // fill. The two digests together give 40 bytes, enough for the longest key of 32.
    TBytes x1(64, 0x36), x2(64, 0x5c);
    for (size_t i = 0; i < h.size(); ++i) {
        x1[i] ^= h[i];
        x2[i] ^= h[i];
    }
    TBytes key = Hash(sha1, x1);
    const TBytes second = Hash(sha1, x2);
    key.insert(key.end(), second.begin(), second.end());
    key.resize(keyBytes);

    TBytes plainVerifier, plainHash;
    if (!AesDecrypt(key, {}, false, encryptedVerifier, plainVerifier) ||
        !AesDecrypt(key, {}, false, encryptedVerifierHash, plainHash))
        return TOfficeDecryptStatus::Damaged;
    const TBytes expected = Hash(sha1, plainVerifier);
    // Only the 20 bytes of the digest count; the remaining 12 of the decrypted hash are padding.
    if (std::memcmp(expected.data(), plainHash.data(), expected.size()) != 0)
        return TOfficeDecryptStatus::WrongPassword;

    uint64_t size = 0;
    if (!DecodeOfficePackageSize(stream, size)) return TOfficeDecryptStatus::Damaged;
    std::span<const uint8_t> body = stream.subspan(OFFICE_PACKAGE_SIZE_FIELD);
    // ECB uses no vector and no segments, so the body is decrypted in one call once it is cut to
    // whole blocks. The size is compared after that cut, so it can only ask for bytes that get
    // decrypted.
    body = body.first(body.size() - body.size() % 16);
    if (size > MaxPackage || size > body.size()) return TOfficeDecryptStatus::Damaged;
    if (!AesDecrypt(key, {}, false, body, package)) return TOfficeDecryptStatus::Damaged;
    package.resize(size_t(size));
    return TOfficeDecryptStatus::Ok;
}

}  // namespace

// package is the decrypted document only when the result is Ok. A file that is no compound file,
// or lacks either stream, is NotEncrypted, so a plain document is told apart from a broken one.
TOfficeDecryptStatus DecryptOfficePackage(std::span<const uint8_t> compound, const std::string& password,
                                          std::vector<uint8_t>& package)
{
    package.clear();
    TOleFile ole;
    if (ole.Open(compound) != TOleStatus::Ok || ole.FindInRoot("EncryptionInfo") < 0 ||
        ole.FindInRoot("EncryptedPackage") < 0)
        return TOfficeDecryptStatus::NotEncrypted;
    TBytes info, stream;
    // The extra 4096 bytes leave room for the size field and block padding around a package of the
    // largest size.
    if (ole.ReadStream("EncryptionInfo", info, MaxInfo) != TOleStatus::Ok ||
        ole.ReadStream("EncryptedPackage", stream, MaxPackage + 4096) != TOleStatus::Ok ||
        info.size() < OFFICE_AGILE_XML_AT)
        return TOfficeDecryptStatus::Damaged;
    TOfficeEncryptionVersion version;
    DecodeOfficeEncryptionVersion(info, version);
    const uint16_t major = version.Major, minor = version.Minor;
    // The minor version separates the schemes, as major 4 occurs with both. Agile gets only the
    // XML behind the version fields, Standard the whole stream because its decoders count from the
    // start.
    if (major == 4 && minor == 4) return Agile(std::span(info).subspan(OFFICE_AGILE_XML_AT), stream, password, package);
    if ((major == 2 || major == 3 || major == 4) && minor == 2) return Standard(info, stream, password, package);
    return TOfficeDecryptStatus::Unsupported;
}
