// Test fixtures: small images committed compressed under tests/fixtures/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Path of an uncompressed copy of tests/fixtures/<name>.zst (made once per build
// tree), or of tests/fixtures/<name> when it is stored as it is. Empty when missing.
std::string FixturePath(const std::string& name);

// A fresh empty folder under the build tree's test scratch area.
std::string MakeTempDir(const std::string& prefix);

std::vector<uint8_t> ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data);
