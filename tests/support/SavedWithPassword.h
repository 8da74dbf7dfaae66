// Protected documents made at test time: a fixture saved again by LibreOffice
// with a password (tools/fixtures/save-with-password.py).
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/Fixtures.h"

// The bytes of tests/fixtures/<fixture> saved through `filter` as a file of
// extension `ext`; empty, with the reason in `why`, when LibreOffice or its
// Python bridge is missing or the save failed.
inline std::vector<uint8_t> SaveWithPassword(const std::string& fixture, const std::string& ext,
                                             const std::string& filter, const std::string& password, std::string& why)
{
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
        why = "soffice (LibreOffice) is not installed";
        return {};
    }
    if (std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
        why = "python3-uno (LibreOffice's Python bridge) is not installed";
        return {};
    }
    const std::string source = FixturePath(fixture);
    const std::string dir = MakeTempDir("saved-with-password");
    const std::string target = dir + "/protected." + ext;
    const std::string command = std::string("/usr/bin/python3 '") + TARNWICK_SOURCE_DIR +
                                "/tools/fixtures/save-with-password.py' '" + dir + "' '" + source + "' '" + target + "' '" + filter + "' '" + password +
                                "' >/dev/null 2>&1";
    if (source.empty() || std::system(command.c_str()) != 0) {
        why = "LibreOffice did not save " + fixture + " with a password";
        return {};
    }
    std::vector<uint8_t> bytes = ReadWholeFile(target);
    if (bytes.empty()) why = "LibreOffice wrote nothing for " + fixture;
    return bytes;
}
