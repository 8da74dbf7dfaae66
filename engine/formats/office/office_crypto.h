// Office documents saved with a password: a compound file whose stream
// "EncryptionInfo" describes the key and whose stream "EncryptedPackage"
// holds the encrypted zip package. Both published schemes are read: the
// agile one (an XML key description, AES in CBC per 4096-byte segment, a
// SHA-1 or SHA-2 key derivation with a spin count) and the standard one
// (AES in ECB, SHA-1 with 50000 rounds). AES and the hashes come from OpenSSL.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class TOfficeDecryptStatus : uint8_t {
    Ok,
    NotEncrypted,   // no compound file with both streams
    Unsupported,    // another scheme or version (an unknown cipher or hash, the XOR obfuscation)
    WrongPassword,  // the verifier does not match
    Damaged,        // streams cut or fields out of range
};

// password: UTF-8 (taken as UTF-16 little-endian for the key, as the format wants).
TOfficeDecryptStatus DecryptOfficePackage(std::span<const uint8_t> compound, const std::string& password,
                                          std::vector<uint8_t>& package);
