// Streaming SHA-256 (lower-case hex digests), for the bench tool and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TSha256 {
public:
    TSha256();
    ~TSha256();
    void Update(const uint8_t* data, size_t size);
    // Lower-case hex of the bytes given so far; call once.
    std::string Hex();

private:
    std::unique_ptr<class TSha256Impl> impl_;
};
