/*
 * Turns an encrypted package member back into its plain content. ReadManifest collects the
 * member's parameters into a TOdfEncryption, which is checked in full before the costly key
 * derivation starts. The data then passes through AES decryption, padding removal, the checksum
 * and Inflate, in that order, because the checksum covers the still deflated bytes. Nothing is
 * kept between calls, so each call reads the manifest again.
 */
#include "engine/formats/office/odf_crypto.h"

#include <openssl/evp.h>
#include <pugixml.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/formats/office/office.h"

namespace {

// Limit on the unpacked manifest: 4 MiB.
constexpr int64_t kMaxManifest = 4 << 20;

// What the manifest says of one member.
struct TOdfEncryption {
    std::string Cipher;  // the algorithm name
    // Decoded bytes, empty when the attribute is missing or is not valid Base64; decryption
    // reports any of the three being empty as Damaged.
    std::vector<uint8_t> Iv, Salt, Checksum;
    std::string ChecksumType;
    std::string StartKey;  // the start key's digest; SHA-1 when not named
    std::string Derivation;
    // Stays 0 when the attribute is missing, and 0 is refused before key derivation.
    uint32_t Iterations = 0;
    int KeySize = 0;  // 0: the cipher's own
};

// Decodes Base64 that may be wrapped over several lines. Empty input, a length that is not a
// multiple of four, more than 64 KiB of text and a decoding error all give an empty result.
std::vector<uint8_t> Base64(std::string_view text)
{
    std::string clean;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
    if (clean.empty() || clean.size() % 4 != 0 || clean.size() > (1u << 16)) return {};
    std::vector<uint8_t> out(clean.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()), int(clean.size()));
    if (n < 0) return {};
    size_t size = size_t(n);
    // EVP_DecodeBlock counts the bytes that '=' stands for as zeros, so one is taken off for each:
    // "QUI=" decodes to 3 bytes, of which the 2 of "AB" are kept.
    for (size_t i = clean.size(); i > 0 && clean[i - 1] == '=' && size > 0; --i) --size;
    out.resize(size);
    return out;
}

// The part after '#' of a URI, or the whole name (older packages name "SHA1/1K", "Blowfish CFB").
std::string Fragment(std::string_view name)
{
    const size_t hash = name.rfind('#');
    return std::string(hash == std::string_view::npos ? name : name.substr(hash + 1));
}

// False when the member has no encryption data.
bool ReadManifest(std::span<const uint8_t> zip, std::string_view member, TOdfEncryption& result)
{
    std::string xml;
    if (!ReadZipMember(zip, "META-INF/manifest.xml", kMaxManifest, xml)) return false;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default))
        return false;
    for (pugi::xml_node entry : doc.document_element().children("manifest:file-entry")) {
        // The first entry with this exact path decides, even when it has no encryption data.
        if (std::string_view(entry.attribute("manifest:full-path").value()) != member) continue;
        const pugi::xml_node data = entry.child("manifest:encryption-data");
        if (!data) return false;
        result.ChecksumType = Fragment(data.attribute("manifest:checksum-type").value());
        result.Checksum = Base64(data.attribute("manifest:checksum").value());
        const pugi::xml_node algorithm = data.child("manifest:algorithm");
        result.Cipher = Fragment(algorithm.attribute("manifest:algorithm-name").value());
        result.Iv = Base64(algorithm.attribute("manifest:initialisation-vector").value());
        const pugi::xml_node start = data.child("manifest:start-key-generation");
        // Only a missing element means SHA-1. An element without a name gives an empty string,
        // which Digest refuses.
        result.StartKey = start ? Fragment(start.attribute("manifest:start-key-generation-name").value()) : "SHA1";
        const pugi::xml_node key = data.child("manifest:key-derivation");
        result.Derivation = key.attribute("manifest:key-derivation-name").value();
        result.Iterations = key.attribute("manifest:iteration-count").as_uint(0);
        result.KeySize = key.attribute("manifest:key-size").as_int(0);
        result.Salt = Base64(key.attribute("manifest:salt").value());
        return true;
    }
    return false;
}

// Takes the spelling of URI fragments and that of older plain names; null for another digest,
// which the caller reports as Unsupported.
const EVP_MD* Digest(std::string_view name)
{
    if (name == "sha256" || name == "SHA256") return EVP_sha256();
    if (name == "sha1" || name == "SHA1") return EVP_sha1();
    return nullptr;
}

// Empty on failure. For the member's checksum this reads as a mismatch, since an empty stored
// checksum is refused earlier.
std::vector<uint8_t> Hash(const EVP_MD* md, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out(size_t(EVP_MD_size(md)));
    unsigned int n = 0;
    if (EVP_Digest(data, size, out.data(), &n, md, nullptr) != 1) return {};
    out.resize(n);
    return out;
}

// The cipher, and keySize set to its key's length; null for another one or a size that does not fit it.
const EVP_CIPHER* Cipher(std::string_view name, int& keySize)
{
    const EVP_CIPHER* cipher = name == "aes256-cbc"   ? EVP_aes_256_cbc()
                               : name == "aes192-cbc" ? EVP_aes_192_cbc()
                               : name == "aes128-cbc" ? EVP_aes_128_cbc()
                                                      : nullptr;
    // A stated size has to agree with the cipher: aes256-cbc accepts 0 or 32 and refuses 16. The
    // key buffer is later sized from keySize, so it must match what OpenSSL reads.
    if (!cipher || (keySize != 0 && keySize != EVP_CIPHER_key_length(cipher))) return nullptr;
    keySize = EVP_CIPHER_key_length(cipher);
    return cipher;
}

// Unpacks in chunks of 64 KiB. True only when the stream reaches its end marker within maxSize; on
// failure out can hold a partial result, which the caller clears.
bool Inflate(const std::vector<uint8_t>& in, int64_t maxSize, std::string& out)
{
    z_stream z{};
    // Negative window bits select raw deflate, with no zlib header or trailer around the data.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    out.clear();
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    char chunk[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        const size_t n = sizeof chunk - z.avail_out;
        // Tested before the append, so out never grows past maxSize; the status set here only has
        // to differ from Z_STREAM_END.
        if (int64_t(out.size() + n) > maxSize) {
            status = Z_MEM_ERROR;
            break;
        }
        out.append(chunk, n);
        // No output and no input left means the stream was cut short.
        if (n == 0 && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

}  // namespace

// True also for a cipher or derivation that DecryptOpenDocumentMember does not support, as the
// parameters are read but not judged.
bool IsEncryptedOpenDocument(std::span<const uint8_t> zip, std::string_view member)
{
    TOdfEncryption e;
    return ReadManifest(zip, member, e);
}

TOfficeDecryptStatus DecryptOpenDocumentMember(std::span<const uint8_t> zip, std::string_view member,
                                               const std::string& password, int64_t maxSize, std::string& out)
{
    out.clear();
    TOdfEncryption e;
    if (!ReadManifest(zip, member, e)) return TOfficeDecryptStatus::NotEncrypted;
    const EVP_CIPHER* cipher = Cipher(e.Cipher, e.KeySize);
    const EVP_MD* start = Digest(e.StartKey);
    const bool checksum256 = e.ChecksumType == "sha256-1k", checksum1 = e.ChecksumType == "SHA1/1K";
    if (!cipher || !start || e.Derivation != "PBKDF2" || (!checksum256 && !checksum1))
        return TOfficeDecryptStatus::Unsupported;
    // OpenSSL takes the IV as a bare pointer and reads a full block from it, so its length is
    // checked here. The iteration limit bounds the running time and keeps the later cast to int in
    // range.
    if (e.Iv.size() != size_t(EVP_CIPHER_iv_length(cipher)) || e.Salt.empty() || e.Iterations == 0 ||
        e.Iterations > ODF_MAX_ITERATIONS || e.Checksum.empty())
        return TOfficeDecryptStatus::Damaged;
    std::string sealed;
    // Deflated data is never more than a little larger than what it holds.
    if (!ReadZipMember(zip, member, maxSize + maxSize / 8 + 1024, sealed) || sealed.empty() || sealed.size() % 16 != 0)
        return TOfficeDecryptStatus::Damaged;

    const std::vector<uint8_t> startKey =
        Hash(start, reinterpret_cast<const uint8_t*>(password.data()), password.size());
    std::vector<uint8_t> key(size_t(e.KeySize));
    // The digest of the password, not the password itself, is the PBKDF2 secret. The HMAC is SHA-1
    // even when the start key is SHA-256.
    if (startKey.empty() ||
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(startKey.data()), int(startKey.size()), e.Salt.data(),
                          int(e.Salt.size()), int(e.Iterations), EVP_sha1(), int(key.size()), key.data()) != 1)
        return TOfficeDecryptStatus::Damaged;

    // OpenSSL asks for room for one block beyond the input when decrypting.
    std::vector<uint8_t> plain(sealed.size() + 16);
    const std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, last = 0;
    // OpenSSL's own padding check expects every padding byte to hold the count, while here only
    // the last one does, so it is switched off and the padding is removed by hand below.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), e.Iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &n, reinterpret_cast<const uint8_t*>(sealed.data()),
                          int(sealed.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &last) != 1)
        return TOfficeDecryptStatus::Damaged;
    plain.resize(size_t(n + last));
    // The last byte counts the padding (ISO 10126); under a wrong key it is noise.
    const uint8_t pad = plain.empty() ? 0 : plain.back();
    // Noise still passes this test for 16 of the 256 byte values, so the checksum below has the
    // final word. With 32 bytes decrypted and a last byte of 5, 27 remain.
    if (pad == 0 || pad > 16 || pad > plain.size()) return TOfficeDecryptStatus::WrongPassword;
    plain.resize(plain.size() - pad);
    // The checksum is of the first kilobyte of the deflated data.
    const std::vector<uint8_t> sum =
        Hash(checksum256 ? EVP_sha256() : EVP_sha1(), plain.data(), std::min<size_t>(plain.size(), 1024));
    if (sum != e.Checksum) return TOfficeDecryptStatus::WrongPassword;
    // The checksum has matched by now, so a failure here is reported as damage and not as a wrong
    // password.
    if (!Inflate(plain, maxSize, out)) {
        out.clear();
        return TOfficeDecryptStatus::Damaged;
    }
    return TOfficeDecryptStatus::Ok;
}
