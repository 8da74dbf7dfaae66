// SHA-256 of a byte buffer or a file, as lower-case hex, to compare recovered
// bytes with the manifests of the fixture images.
#pragma once

#include <cstdint>
#include <span>
#include <string>

std::string Sha256Hex(std::span<const uint8_t> data);
// Empty when the file cannot be read.
std::string Sha256OfFile(const std::string& path);
