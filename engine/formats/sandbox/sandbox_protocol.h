// The messages between the preview and its decoder process. The preview
// writes one request (a job, a format name and the file's bytes) on the
// process's input and closes it; the process answers with one reply on its
// output: a picture as RGBA pixels, or the entries of an archive.
// All numbers are little-endian; every length is checked against the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats/sheet/sheet.h"

enum class TSandboxJob : uint32_t { Picture = 1, Listing = 2, Workbook = 3 };

enum class TSandboxStatus : uint32_t { Ok = 0, BadRequest = 1, NotDecoded = 2, TooLarge = 3 };

constexpr size_t SANDBOX_MAX_DATA = size_t(256) << 20;      // bytes of one file
constexpr size_t SANDBOX_MAX_FORMAT = 16;                   // characters of a format name
constexpr uint32_t SANDBOX_MAX_SIDE = 32768;                // pixels of a picture's side
constexpr uint64_t SANDBOX_MAX_PIXELS = uint64_t(64) << 20; // pixels of a picture
constexpr uint32_t SANDBOX_MAX_ENTRIES = 1000000;           // entries of a listing
constexpr uint32_t SANDBOX_MAX_NAME = 4096;                 // bytes of an entry's path

struct TSandboxRequest {
    TSandboxJob Job = TSandboxJob::Picture;
    std::string Format;        // upper-case letters and digits: "PSD", "SGI", "CHM", ...
    uint32_t MaxSide = 0;      // a picture larger than this is scaled down to it; 0: full size
    std::span<const uint8_t> Data;  // the file's bytes (inside the parsed buffer)
};

struct TSandboxEntry {
    std::string Path;  // UTF-8, "/" between folders, no leading "/"
    int64_t Size = -1; // -1 when the archive does not give it
    bool IsFolder = false;
};

struct TSandboxReply {
    TSandboxStatus Status = TSandboxStatus::NotDecoded;
    uint32_t Width = 0, Height = 0;
    uint32_t OwnWidth = 0, OwnHeight = 0;  // the picture's size before any scaling
    std::vector<uint8_t> Rgba;            // Width * Height * 4 bytes, rows top-down
    std::vector<TSandboxEntry> Entries;
    TWorkbook Book;  // sheets and cells within the workbook caps; texts as the process gave them
};

std::vector<uint8_t> EncodeSandboxRequest(TSandboxJob job, std::string_view format, uint32_t maxSide,
                                          std::span<const uint8_t> data);
// Nothing when the bytes are not one whole, well-formed request.
std::optional<TSandboxRequest> ParseSandboxRequest(std::span<const uint8_t> bytes);

std::vector<uint8_t> EncodeSandboxStatus(TSandboxStatus status);
std::vector<uint8_t> EncodeSandboxPicture(uint32_t width, uint32_t height, uint32_t ownWidth, uint32_t ownHeight,
                                          std::span<const uint8_t> rgba);
std::vector<uint8_t> EncodeSandboxListing(const std::vector<TSandboxEntry>& entries);
std::vector<uint8_t> EncodeSandboxWorkbook(const TWorkbook& book);
// Nothing when the bytes are not one whole, well-formed reply to a request of this job.
std::optional<TSandboxReply> ParseSandboxReply(std::span<const uint8_t> bytes, TSandboxJob job);
