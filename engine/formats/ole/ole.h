// Compound files (the container of Word 97, Excel 97 and other files of that
// age): the header, the sector allocation table with its extension chain,
// the directory and the streams in big and mini sectors.
//
// The file's bytes stay the caller's. Every chain is walked with a step cap
// (a cycle or a link out of the file ends it as damage), every stream is cut
// at its recorded size and the caller's cap, and the directory tree is
// walked without recursion.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats/ole/layout.h"

enum class TOleStatus : uint8_t {
    Ok,
    NotCompound,   // no signature
    BadHeader,     // sector sizes or counts out of range
    BadFat,        // an allocation sector outside the file, or the extension chain broken
    BadDirectory,  // the directory chain or its root entry unusable
    BrokenChain,   // a stream's chain ends early, loops or leaves the file
    NoStream,      // no stream of that name
};
const char* OleStatusName(TOleStatus status);

class TOleFile {
public:
    // Reads the header, the allocation tables and the directory.
    TOleStatus Open(std::span<const uint8_t> data);
    const TOleHeader& Header() const { return FHeader; }
    const std::vector<TOleEntry>& Entries() const { return FEntries; }
    // The entry of a stream or storage directly below the root (names compare
    // without regard to ASCII case), or -1.
    int FindInRoot(std::string_view name) const;
    // The whole stream, at most maxSize bytes; out holds what was read, also on damage.
    TOleStatus ReadStream(int entry, std::vector<uint8_t>& out, uint64_t maxSize) const;
    TOleStatus ReadStream(std::string_view rootName, std::vector<uint8_t>& out, uint64_t maxSize) const;

private:
    TOleStatus ReadChain(uint32_t start, uint64_t size, bool mini, std::vector<uint8_t>& out) const;
    int64_t SectorOffset(uint32_t sector) const;

    std::span<const uint8_t> FData;
    TOleHeader FHeader;
    int64_t FSectorSize = 512, FMiniSectorSize = 64;
    std::vector<uint32_t> FFat, FMiniFat;
    std::vector<TOleEntry> FEntries;
    std::vector<uint8_t> FMiniStream;
};

