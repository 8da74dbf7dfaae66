// The streams and storages of a compound file as an archive's entries (the
// MSI and MSP installers are compound files), with installer stream names
// unpacked to their letters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats/ole/ole.h"

struct TOleListedEntry {
    std::string Path;  // storages joined with "/"
    uint64_t Size = 0;
    bool IsStorage = false;
};

// Every entry below the root, each once (a loop or a shared child in the
// directory tree is not followed again), at most maxEntries.
std::vector<TOleListedEntry> ListOleEntries(const TOleFile& file, size_t maxEntries = 1000000);
// Installer database names pack two letters of "0-9A-Za-z._" into one
// character from U+3800 and one from U+4800; U+4840 marks the database's own
// tables ("!"). Other characters stay as they are.
std::string UnpackMsiStreamName(std::string_view utf8);
