// Address-book files the preview shows: Windows contact XML ("contact") and
// vCard 2.1, 3.0 and 4.0 ("vcf", "vcard"), read into one list of contacts.
// A picture path in a contact is kept as text and never opened; XML entities
// other than the predefined ones are never expanded.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/e_uTypes.h"

enum TContactFileType : uint8_t { ftContact, ftVCard };

struct TContactInfo {
    std::string sFormattedName;
    std::string sNickName;
    std::string sCompany;
    std::string sJobTitle;
    std::vector<std::string> sEmails;
    std::vector<std::string> sPhones;
    std::vector<std::string> sWorkAddress;  // lines of the business address
    std::vector<std::string> sHomeAddress;  // lines of the other address
    std::vector<std::string> sUrls;
    std::string sNotes;
    std::string sPictureUrl;     // as written; never read
    TByteDynArray sPictureValue; // an embedded picture
};
using TContactInfos = std::vector<TContactInfo>;

// One card inside a vCard file.
struct TVCard {
    int64_t iStart = 0;
    int64_t iSize = 0;
};
using TVCards = std::vector<TVCard>;

// One property line: the property name, then each parameter; the value's components.
struct TVRecord {
    std::vector<std::string> Name;
    std::vector<std::string> Value;
    std::string Raw;  // the value as written, escapes and all
};
using TVRecords = std::vector<TVRecord>;

using TContactBytes = std::span<const uint8_t>;

// "vcf" and "vcard" (any case): ftVCard; anything else ftContact.
TContactFileType ContactFileTypeOf(const std::string& fileName);

// Exactly one contact from a Windows contact document; false when the bytes
// are no well-formed XML.
bool ReadContactXml(TContactBytes data, TContactInfos& contacts);

// Every card with a display name (after the N fallback) is appended; cardCount
// receives the number of cards found. True when any contact was appended.
bool ReadVCardFile(TContactBytes data, TContactInfos& contacts, int32_t& cardCount);

// Cards start at each "BEGIN:VCARD"; without one the whole file is one card.
TVCards SplitVCards(TContactBytes data);
TVRecords ParseVCard(TContactBytes card);
// The contact of one card's records; an empty display name takes the N fallback.
TContactInfo FillContactInfo(const TVRecords& records);

// Base64 text into bytes; characters outside the alphabet are skipped.
TByteDynArray DecodeBase64Text(std::string_view text);
// Quoted-printable into bytes, soft line breaks removed.
TByteDynArray DecodeQuotedPrintable(std::string_view text);
