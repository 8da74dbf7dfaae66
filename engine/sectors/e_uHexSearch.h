// The hex viewer's search: a byte pattern or a text in a code page, found
// forward or backward through a drive or a file read in chunks of 128
// sectors. Chunks are joined: a match that spans two chunks is found, and no
// match reaches past the end of the object.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "foundation/uCodePages.h"

// Sectors per chunk of the search.
constexpr int64_t HEX_SEARCH_CHUNK_SECTORS = 128;
// Chunks read at once by a forward search: fewer, larger reads.
constexpr int64_t HEX_SEARCH_READ_CHUNKS = 4;

// Hexadecimal text as bytes: blanks are ignored, so is a leading "0x"; an
// odd count of digits gets a "0" in front. False for any other character or
// an empty result.
bool HexTextToBytes(const std::string& text, std::vector<uint8_t>& result);

// A pattern of units; a unit matches any one of its alternatives, which all
// have the same length (letter-case variants of one character).
struct THexSearchPattern {
    std::vector<std::vector<std::vector<uint8_t>>> Units;
    bool WholeWords = false;
    int32_t CharSize = 1;    // bytes per character, for the word test
    bool BigEndian = false;  // byte order of two-byte characters

    int64_t Length() const;
    bool Empty() const { return Units.empty(); }
    // Every unit has one alternative: the pattern is one byte string.
    bool Plain() const;
    std::vector<uint8_t> PlainBytes() const;
};

THexSearchPattern BytesPattern(const std::vector<uint8_t>& bytes);
// The text (UTF-8) in the encoding; without caseSensitive each letter also
// matches its other cases. False when a character has no code in the encoding.
bool TextPattern(const std::string& text, TATEncoding encoding, bool bigEndian, bool caseSensitive, bool wholeWords,
                 THexSearchPattern& result);

// The match at position p of buf, p being the byte offset of buf's first
// byte plus the index: the pattern's bytes, and for whole words no word
// character just before or after it (a side at the edge of the data counts
// as a boundary).
bool MatchAt(std::span<const uint8_t> buf, int64_t index, const THexSearchPattern& pattern, bool dataStartsHere,
             bool dataEndsHere);

struct THexSearchRequest {
    int64_t Size = 0;        // bytes of the object; nothing past it is searched
    int32_t SectorSize = 0;  // chunk = 128 sectors
    int64_t Start = 0;       // forward: first position tried; backward: last position tried
    bool Backward = false;
    // Reads count bytes at offset into buffer; the bytes delivered. Fewer
    // than asked ends the data there; 0 ends the search.
    std::function<int64_t(int64_t offset, uint8_t* buffer, int64_t count)> Read;
    // Read may run on another thread than the caller's, two calls at once:
    // the forward search then reads and searches on two threads, and reports
    // the reads in order on the caller's thread (OnMatch and OnChunk). Up to 32 reads past a final match or a
    // Stop may be made; what they hold is not reported.
    bool ReadAhead = false;
    // After every read without a (final) match: the first sector of its last
    // chunk and the object's sector count; False stops the search.
    std::function<bool(int64_t sector, int64_t sectors)> OnChunk;
    // Each match; True searches on for the next one.
    std::function<bool(int64_t position, int64_t length)> OnMatch;
};

struct THexSearchResult {
    bool Found = false;
    bool Stopped = false;
    int64_t Position = -1;
    int64_t Length = 0;
    int64_t Matches = 0;
    int64_t BytesRead = 0;
};

THexSearchResult RunHexSearch(const THexSearchPattern& pattern, const THexSearchRequest& request);
