// Reads the technical listing the 7-Zip program prints (`7z l -slt`): one
// block of "Key = Value" lines per entry after the line of ten dashes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats/sandbox/sandbox_protocol.h"

struct TSevenZipListing {
    std::vector<TSandboxEntry> Entries;
    bool Encrypted = false;  // an entry said it is encrypted
    bool Full = false;       // stopped at maxEntries
};

// Entries whose path is empty or longer than SANDBOX_MAX_NAME are left out; a
// block without a path line (a bare stream's one file) gives an entry with an empty path.
TSevenZipListing ParseSevenZipListing(std::string_view text, size_t maxEntries = SANDBOX_MAX_ENTRIES);

// The 7-Zip type name of a format the decoder lists through the program
// ("ARJ" -> "arj"); empty for any other format.
std::string SevenZipTypeOf(std::string_view format);
