// Text and properties of the XML office formats inside a ZIP container:
// Word 2007 (docx) and OpenDocument text, presentation and spreadsheet
// (odt, odp, ods). Members are inflated up to a cap; XML is walked without
// recursion; nothing outside the container's bytes is ever read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/e_uTypes.h"

namespace pugi {
class xml_node;
}

// An XML member larger than this after inflating is not read.
constexpr int64_t OFFICE_MAX_XML = 64 * 1024 * 1024;

enum class TOfficeStatus : uint8_t {
    Ok,
    NotZip,        // the bytes are no ZIP archive
    NoContent,     // the archive lacks the format's main member
    TooLarge,      // the main member inflates beyond the cap
    BadXml,        // the main member is no well-formed XML
};
const char* OfficeStatusName(TOfficeStatus status);

struct TOfficeSummary {
    std::string Title, Author, LastAuthor, AppName, Template, Company, Manager;
    int32_t PageCount = 0;
    TDateTime Created = 0, LastSaved = 0, LastPrinted = 0;
};

struct TOfficeDocument {
    TOfficeStatus Status = TOfficeStatus::NotZip;
    std::vector<std::string> Paragraphs;
    TOfficeSummary Summary;
};

enum class TOfficeKind : uint8_t { WordX, OpenDocument };

// One member of a ZIP archive held in memory, inflated, at most maxSize
// bytes; false when absent, unreadable or larger.
bool ReadZipMember(std::span<const uint8_t> zip, std::string_view name, int64_t maxSize, std::string& out,
                   bool* tooLarge = nullptr);
TOfficeDocument ReadOfficeDocument(std::span<const uint8_t> zip, TOfficeKind kind);
// The paragraphs of the main XML member alone (for tests and fuzzing).
bool OfficeXmlToParagraphs(std::string_view xml, TOfficeKind kind, std::vector<std::string>& out);
// "2024-03-04T12:00:00Z" and the like to days since 1899-12-30; 0 when not a date.
TDateTime ParseIsoDateTime(std::string_view text);

// An OpenDocument spreadsheet cell without display text, shown from its typed
// value (float, percentage, currency, date, time, boolean); empty otherwise.
std::string OpenDocumentValueText(const pugi::xml_node& cell);
