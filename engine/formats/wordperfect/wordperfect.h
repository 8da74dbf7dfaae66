// WordPerfect documents (wpd): the paragraphs and the summary's title, author,
// subject and keywords, decoded by libwpd from a copy in memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr uint8_t WORDPERFECT_SIGNATURE[4] = {0xFF, 0x57, 0x50, 0x43};
// Larger documents are not read.
constexpr int64_t WORDPERFECT_MAX_SIZE = 128 * 1024 * 1024;
// The text kept from one document; the rest is dropped.
constexpr size_t WORDPERFECT_MAX_TEXT = 16 * 1024 * 1024;

enum class TWordPerfectStatus : uint8_t {
    Ok,
    NotWordPerfect,  // no signature, too large, or a kind libwpd does not know
    Encrypted,       // a password-protected document
    Damaged,         // the parser stopped on an error; what came before is kept
};
const char* WordPerfectStatusName(TWordPerfectStatus status);

struct TWordPerfectDocument {
    TWordPerfectStatus Status = TWordPerfectStatus::NotWordPerfect;
    std::vector<std::string> Paragraphs;  // UTF-8
    std::string Title, Author, Subject, Keywords;
    bool TextCut = false;  // more text than the cap
};
TWordPerfectDocument ReadWordPerfectDocument(std::span<const uint8_t> data);
