// The header of a 7z archive whose header is packed itself (an "encoded
// header"), also when that packing is encrypted (7z -mhe=on): AES-256-CBC
// with a key from SHA-256 over salt, password and counter, then LZMA or
// LZMA2. Gives the names, kinds and sizes of the entries; the archive's data
// is never unpacked. Every count, size and offset is checked against the
// bytes at hand, the unpacked header is capped, the key loop can be stopped.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/formats/sevenzip/layout.h"

namespace sevenzip {

enum class THeaderStatus : uint8_t {
    Listed,         // every entry read
    NotSevenZip,    // no signature, or its header's CRC does not match
    PlainHeader,    // the header is not packed: nothing this reader is needed for
    NeedPassword,   // the header is encrypted and no password was given
    WrongPassword,  // the encrypted header does not unpack with the password
    Damaged,        // a CRC, count, size or structure that does not hold
    Unsupported,    // a packing method other than AES, LZMA, LZMA2 or copy, or too many key cycles
    TooLarge,       // the unpacked header or the entry count above its cap
    Aborted
};

struct TSevenZipEntry {
    std::string Name;  // UTF-8, as stored (either separator)
    bool IsFolder = false;
    int64_t Size = -1;  // unpacked size; -1 for folders
};

struct THeaderOptions {
    std::string Password;  // UTF-8
    // 2^power SHA-256 rounds make the key: a higher power is refused.
    int MaxCyclesPower = 24;
    int64_t MaxHeaderSize = int64_t(64) << 20;  // packed or unpacked
    size_t MaxEntries = 4000000;
    std::function<bool()> CanAbort;
};

struct THeaderResult {
    THeaderStatus Status = THeaderStatus::NotSevenZip;
    bool Encrypted = false;  // the header is packed with AES
    std::string Error;       // what did not hold
    std::vector<TSevenZipEntry> Entries;
};

// At most count bytes at offset; the number read, 0 at the end, -1 on failure.
using TReadAt = std::function<int64_t(int64_t offset, uint8_t* data, int64_t count)>;

THeaderResult ReadArchiveHeader(const TReadAt& readAt, int64_t size, const THeaderOptions& options);
// The same over an archive in memory.
THeaderResult ReadArchiveHeader(std::span<const uint8_t> archive, const THeaderOptions& options);

// The AES key of a password: SHA-256 over 2^power rounds of salt, UTF-16LE
// password and the round's 64-bit counter (power 63: salt and password
// themselves). False when stopped by canAbort.
bool DeriveAesKey(std::span<const uint8_t> salt, const std::string& password, int power,
                  const std::function<bool()>& canAbort, std::array<uint8_t, 32>& key);

}  // namespace sevenzip
