/*
 * Turns address-book bytes into contacts by two separate routes. The XML route parses the document
 * once and picks fields by path, matching element names without their namespace prefix, and yields
 * one contact. The vCard route works in stages: the bytes are cut into card ranges, a card's lines
 * become records with raw values, the raw values are split into components, and the records then
 * fill one contact, with parameters deciding how a component is decoded and where an address goes.
 * Both append to the caller's list and share the base64 decoder for pictures.
 */
#include "engine/formats/contacts/contacts.h"

#include <glib.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "foundation/uFunctions.h"
#include "foundation/uUnicode.h"

namespace {

constexpr size_t MaxCards = 100000;
constexpr size_t MaxRecords = 20000;  // per card
constexpr size_t MaxEntries = 20000;  // per list of an XML contact
// Searched byte for byte by SplitVCards, so case matters and a marker in the middle of a line
// starts a card too.
constexpr std::string_view CardStart = "BEGIN:VCARD";

std::string Upper(std::string_view text) { return UpperCaseAscii(std::string(text)); }

// ---- Windows contact XML ----

std::string_view LocalName(const char* name)
{
    std::string_view n(name);
    const size_t colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// A child by its local name, so that any namespace prefix matches.
pugi::xml_node Child(pugi::xml_node node, std::string_view localName)
{
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && LocalName(child.name()) == localName) return child;
    return {};
}

// Goes down one level per name and takes the first matching child at each level. A missing level
// gives a null node, which NodeText turns into an empty string, so callers need no checks in
// between.
pugi::xml_node Path(pugi::xml_node node, std::initializer_list<std::string_view> names)
{
    for (std::string_view name : names) {
        if (!node) break;
        node = Child(node, name);
    }
    return node;
}

std::string NodeText(pugi::xml_node node) { return node ? SanitizeUtf8(node.text().get()) : std::string(); }

std::string PathText(pugi::xml_node node, std::initializer_list<std::string_view> names)
{
    return NodeText(Path(node, names));
}

// One entry per child element of the collection: the text of its `field` child.
std::vector<std::string> CollectionTexts(pugi::xml_node collection, std::string_view field)
{
    std::vector<std::string> texts;
    // An element without the field still adds an empty text, so positions in the list follow the
    // elements of the collection.
    for (pugi::xml_node child = collection.first_child(); child && texts.size() < MaxEntries; child = child.next_sibling())
        if (child.type() == pugi::node_element) texts.push_back(NodeText(Child(child, field)));
    return texts;
}

bool IsTextOnly(pugi::xml_node node)
{
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element) return false;
    return true;
}

// Takes the address parts as lines in document order, whatever their names are. A LabelCollection
// with a Label inside fails IsTextOnly and so stays out of the lines. The cap counts what the list
// already holds, so several addresses appended to one list share it.
void AppendAddress(pugi::xml_node address, std::vector<std::string>& lines)
{
    for (pugi::xml_node child = address.first_child(); child && lines.size() < MaxEntries; child = child.next_sibling())
        if (child.type() == pugi::node_element && IsTextOnly(child)) {
            const std::string text = TrimText(NodeText(child));
            if (!text.empty()) lines.push_back(text);
        }
}

// ---- vCard ----

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        if (end == text.size()) break;
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

// The first ":" ends the name, unless a blank or a tab stands before it.
size_t SeparatorOf(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return colon;
    // With no blank in the line the search gives npos, which is greater than the colon's position,
    // so the line passes. "see here: x" has its blank at 3 and its colon at 8 and is refused,
    // which makes ParseVCard add it to the record before.
    if (line.find_first_of(" \t") < colon) return std::string::npos;
    return colon;
}

std::string JoinNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& n : names) text += n + ";";
    return text;
}

// Value components: ";" and the escape "\n" split; "\;", "\," and "\\" are the characters.
std::vector<std::string> SplitValue(std::string_view value)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // The text a\,b;c\nd gives "a,b", "c" and "d". A backslash before some other character, or
        // at the very end, is no escape and falls through to be kept as written.
        if (c == '\\' && i + 1 < value.size()) {
            const char next = value[i + 1];
            if (next == 'n' || next == 'N') {
                parts.emplace_back();
                ++i;
                continue;
            }
            if (next == ';' || next == ',' || next == '\\') {
                parts.back() += next;
                ++i;
                continue;
            }
        }
        if (c == ';') parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

struct TParameters {
    bool QuotedPrintable = false;
    bool Base64 = false;
    bool Work = false;
    bool Home = false;
    std::string Charset;
};

// Bare parameters (WORK, QUOTED-PRINTABLE) and assignments (TYPE=WORK,HOME, ENCODING=b).
TParameters ParametersOf(const TVRecord& record)
{
    TParameters p;
    for (size_t i = 1; i < record.Name.size(); ++i) {
        std::string param = Upper(TrimText(record.Name[i]));
        // A bare parameter leaves the key empty and is tested against both the TYPE and the
        // ENCODING words below.
        std::string key, values = param;
        if (const size_t eq = param.find('='); eq != std::string::npos) {
            key = param.substr(0, eq);
            values = param.substr(eq + 1);
        }
        if (key == "CHARSET") {
            p.Charset = values;
            continue;
        }
        size_t start = 0;
        while (start <= values.size()) {
            size_t end = values.find(',', start);
            if (end == std::string::npos) end = values.size();
            std::string v = values.substr(start, end - start);
            // Quotes go after the split at commas: TYPE="WORK,HOME" first gives two pieces with
            // one quote each, and then both words match.
            v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
            if (key.empty() || key == "TYPE") {
                if (v == "WORK") p.Work = true;
                if (v == "HOME") p.Home = true;
            }
            if (key.empty() || key == "ENCODING") {
                if (v == "QUOTED-PRINTABLE") p.QuotedPrintable = true;
                if (v == "B" || v == "BASE64") p.Base64 = true;
            }
            start = end + 1;
        }
    }
    return p;
}

// Text of one component: quoted-printable decoded where the parameters say
// so, then read in the declared charset (else UTF-8 when valid, else Windows-1252).
std::string ComponentText(const std::string& component, const TParameters& p)
{
    // ParseVCard has already brought its lines to UTF-8, so the declared charset matters only for
    // bytes that come out of quoted-printable.
    if (!p.QuotedPrintable) return TrimText(component);
    const TByteDynArray bytes = DecodeQuotedPrintable(component);
    if (!p.Charset.empty() && p.Charset != "UTF-8" && !bytes.empty()) {
        gsize read = 0, written = 0;
        GError* error = nullptr;
        // g_convert gives null for a charset it does not know or bytes that are invalid in it;
        // control then reaches the fallback reading at the end. The result is allocated by GLib
        // and is released with g_free once copied.
        char* text = g_convert(reinterpret_cast<const char*>(bytes.data()), static_cast<gssize>(bytes.size()), "UTF-8",
                               p.Charset.c_str(), &read, &written, &error);
        if (error) g_error_free(error);
        if (text) {
            std::string result(text, written);
            g_free(text);
            return TrimText(SanitizeUtf8(result));
        }
    }
    return TrimText(AnsiToUtf8(bytes));
}

// Non-empty components that do not begin with "<", each after one blank, trimmed.
std::string JoinVCardValue(const TVRecord& record, const TParameters& p)
{
    std::string text;
    for (const std::string& component : record.Value) {
        const std::string part = ComponentText(component, p);
        if (part.empty() || part[0] == '<') continue;
        text += ' ';
        text += part;
    }
    return TrimText(text);
}

// Adds each non-empty component as an entry of its own, so the address ;;1 Main St;Springfield
// gives two lines. The cap applies to the whole list, which several records may fill in turn.
void AddVCardValues(const TVRecord& record, const TParameters& p, std::vector<std::string>& list)
{
    for (const std::string& component : record.Value) {
        if (list.size() >= MaxEntries) return;
        const std::string part = ComponentText(component, p);
        if (!part.empty()) list.push_back(part);
    }
}

// Works on the raw value, because SplitValue would cut a data URI at the ";" in front of "base64".
// One record fills either the decoded bytes or sPictureUrl, not both.
void ReadPhoto(const TVRecord& record, const TParameters& p, TContactInfo& info)
{
    const std::string raw = TrimText(record.Raw);
    if (raw.rfind("data:", 0) == 0) {
        const size_t comma = raw.find(',');
        if (comma != std::string::npos && raw.substr(0, comma).find("base64") != std::string::npos)
            info.sPictureValue = DecodeBase64Text(std::string_view(raw).substr(comma + 1));
        return;
    }
    // Without an encoding parameter the length decides: text of 512 characters or more is taken
    // for picture data, shorter text for an address.
    if (p.Base64 || raw.size() >= 512) info.sPictureValue = DecodeBase64Text(raw);
    else info.sPictureUrl = raw;
}

}  // namespace

TContactFileType ContactFileTypeOf(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : LowerCaseAscii(fileName.substr(dot + 1));
    return extension == "vcf" || extension == "vcard" ? ftVCard : ftContact;
}

// Collects six bits per character and writes three bytes for every four characters. Both the + /
// and the - _ alphabets are accepted, even mixed, and the first "=" ends the data. Text without
// usable characters gives an empty array.
TByteDynArray DecodeBase64Text(std::string_view text)
{
    TByteDynArray out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+' || c == '-') v = 62;
        else if (c == '/' || c == '_') v = 63;
        else if (c == '=') break;
        else continue;
        bits = (bits << 6) | uint32_t(v);
        if (++count == 4) {
            out.push_back(uint8_t(bits >> 16));
            out.push_back(uint8_t(bits >> 8));
            out.push_back(uint8_t(bits));
            bits = 0;
            count = 0;
        }
    }
    // Two characters left over hold 12 bits, of which the upper 8 are a byte: "TQ" is 19 and 16,
    // so bits is 1232, and 1232 >> 4 is 77, the letter M. A single character left over holds too
    // few bits and is dropped.
    if (count == 2) out.push_back(uint8_t(bits >> 4));
    if (count == 3) {
        out.push_back(uint8_t(bits >> 10));
        out.push_back(uint8_t(bits >> 2));
    }
    return out;
}

// Resolves a "=" in this order: soft line break, end of the text, two hex digits, and else a plain
// "=". For example, a=3Db gives a=b, as 3 * 16 + 13 is 61, the code of "=".
TByteDynArray DecodeQuotedPrintable(std::string_view text)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    TByteDynArray out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '=') {
            out.push_back(uint8_t(c));
            continue;
        }
        // A soft line break: "=" at the end of a line.
        size_t j = i + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        // Blanks between "=" and the line end go with the break. After this, i stands on the last
        // character of the break, and the loop's own step moves past it.
        if (j < text.size() && (text[j] == '\r' || text[j] == '\n')) {
            if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
            i = j;
            continue;
        }
        if (j == text.size()) break;
        if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(uint8_t(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
            continue;
        }
        out.push_back('=');
    }
    return out;
}

bool ReadContactXml(TContactBytes data, TContactInfos& contacts)
{
    pugi::xml_document document;
    // No DOCTYPE processing: entities beyond the five predefined ones stay as written.
    const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
    const pugi::xml_parse_result result = document.load_buffer(data.data(), data.size(), options);
    // The contacts list is not touched until the whole document has been read, so a failure leaves
    // it as it was.
    if (!result) return false;
    const pugi::xml_node root = document.document_element();
    if (!root) return false;
    TContactInfo info;
    const pugi::xml_node name = Path(root, {"NameCollection", "Name"});
    info.sFormattedName = NodeText(Child(name, "FormattedName"));
    if (TrimText(info.sFormattedName).empty()) {
        const std::string given = TrimText(NodeText(Child(name, "GivenName")));
        const std::string family = TrimText(NodeText(Child(name, "FamilyName")));
        info.sFormattedName = TrimText(given + " " + family);
    }
    info.sNickName = NodeText(Child(name, "NickName"));
    info.sCompany = PathText(root, {"PositionCollection", "Position", "Company"});
    info.sJobTitle = PathText(root, {"PositionCollection", "Position", "JobTitle"});
    info.sEmails = CollectionTexts(Child(root, "EmailAddressCollection"), "Address");
    info.sPhones = CollectionTexts(Child(root, "PhoneNumberCollection"), "Number");
    const pugi::xml_node addresses = Child(root, "PhysicalAddressCollection");
    // Addresses whose first label is exactly "Business" add to the work address. Of the others,
    // the first that gives any line becomes the home address and the later ones are passed over.
    bool haveHome = false;
    for (pugi::xml_node address = addresses.first_child(); address; address = address.next_sibling()) {
        if (address.type() != pugi::node_element) continue;
        const std::string label = PathText(address, {"LabelCollection", "Label"});
        if (label == "Business") {
            AppendAddress(address, info.sWorkAddress);
        } else if (!haveHome) {
            AppendAddress(address, info.sHomeAddress);
            haveHome = !info.sHomeAddress.empty();
        }
    }
    info.sUrls = CollectionTexts(Child(root, "UrlCollection"), "Value");
    info.sNotes = NodeText(Child(root, "Notes"));
    const pugi::xml_node photo = Path(root, {"PhotoCollection", "Photo"});
    info.sPictureUrl = NodeText(Child(photo, "Url"));
    info.sPictureValue = DecodeBase64Text(NodeText(Child(photo, "Value")));
    // Appended even without a display name, whereas ReadVCardFile drops such a card.
    contacts.push_back(std::move(info));
    return true;
}

TVCards SplitVCards(TContactBytes data)
{
    TVCards cards;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    for (size_t at = text.find(CardStart); at != std::string_view::npos && cards.size() < MaxCards;
         at = text.find(CardStart, at + CardStart.size())) {
        // A card ends where the next one starts. With markers at 0 and 120 in 300 bytes, the first
        // card is entered with size 300, then cut to 120, and the second gets start 120 and size
        // 180.
        if (!cards.empty()) cards.back().iSize = int64_t(at) - cards.back().iStart;
        cards.push_back({int64_t(at), int64_t(text.size() - at)});
    }
    if (cards.empty()) cards.push_back({0, int64_t(text.size())});
    return cards;
}

// Continuation lines are first gathered into Raw, and Value is split from it at the end.
// BEGIN:VCARD becomes a record like other lines with a colon, and FillContactInfo ignores it.
TVRecords ParseVCard(TContactBytes card)
{
    TVRecords records;
    const std::vector<std::string> lines = SplitLines(AnsiToUtf8(card));
    for (const std::string& line : lines) {
        if (TrimText(line) == "END:VCARD" && !records.empty()) break;
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            // A folded line: the rest of the previous value.
            if (!records.empty()) records.back().Raw += line.substr(1);
            continue;
        }
        // A quoted-printable value whose line ends in "=" goes on in the next line.
        const bool softBreak = !records.empty() && !records.back().Raw.empty() && records.back().Raw.back() == '=' &&
                               Upper(records.back().Name.empty() ? std::string() : JoinNames(records.back().Name))
                                       .find("QUOTED-PRINTABLE") != std::string::npos;
        // After a soft break the line belongs to the value even if it contains a colon, so no
        // separator is looked for.
        const size_t separator = softBreak ? std::string::npos : SeparatorOf(line);
        // Base64 lines written without a leading blank also arrive here, since their alphabet has
        // no colon; DecodeBase64Text skips the line break added between them.
        if (separator == std::string::npos) {
            // A quoted-printable continuation after a soft line break.
            if (!records.empty() && !line.empty()) records.back().Raw += "\r\n" + line;
            continue;
        }
        if (records.size() >= MaxRecords) break;
        TVRecord record;
        std::string_view name(line.data(), separator);
        size_t start = 0;
        while (start <= name.size()) {
            size_t end = name.find(';', start);
            if (end == std::string_view::npos) end = name.size();
            record.Name.push_back(TrimText(std::string(name.substr(start, end - start))));
            start = end + 1;
        }
        record.Raw = line.substr(separator + 1);
        records.push_back(std::move(record));
    }
    // Only now is Raw complete; splitting earlier would miss the lines added to it afterwards.
    for (TVRecord& record : records) record.Value = SplitValue(record.Raw);
    return records;
}

// Single-valued properties are overwritten, so the last one in the card counts, while e-mails,
// phones, addresses and URLs collect over their records. Properties not named here are ignored.
TContactInfo FillContactInfo(const TVRecords& records)
{
    TContactInfo info;
    // Holds the joined N value until the end, since N and FN may come in either order.
    std::string fallback;
    for (const TVRecord& record : records) {
        if (record.Name.empty()) continue;
        std::string property = Upper(record.Name[0]);
        // A group prefix ("item1.ADR") names no property of its own.
        if (const size_t dot = property.rfind('.'); dot != std::string::npos) property = property.substr(dot + 1);
        const TParameters p = ParametersOf(record);
        if (property == "FN") info.sFormattedName = JoinVCardValue(record, p);
        else if (property == "N") fallback = JoinVCardValue(record, p);
        else if (property == "NICKNAME") info.sNickName = JoinVCardValue(record, p);
        else if (property == "ORG") info.sCompany = JoinVCardValue(record, p);
        else if (property == "TITLE") info.sJobTitle = JoinVCardValue(record, p);
        else if (property == "EMAIL") AddVCardValues(record, p, info.sEmails);
        else if (property == "TEL") AddVCardValues(record, p, info.sPhones);
        else if (property == "ADR") {
            if (p.Work) AddVCardValues(record, p, info.sWorkAddress);
            if (p.Home) AddVCardValues(record, p, info.sHomeAddress);
        } else if (property == "URL") AddVCardValues(record, p, info.sUrls);
        else if (property == "NOTE") info.sNotes = JoinVCardValue(record, p);
        else if (property == "PHOTO") ReadPhoto(record, p, info);
    }
    if (info.sFormattedName.empty()) info.sFormattedName = fallback;
    return info;
}

bool ReadVCardFile(TContactBytes data, TContactInfos& contacts, int32_t& cardCount)
{
    cardCount = 0;
    const TVCards cards = SplitVCards(data);
    // Counts the cards found, including those dropped below for having no records or no name.
    cardCount = static_cast<int32_t>(cards.size());
    bool any = false;
    for (const TVCard& card : cards) {
        const TVRecords records =
            ParseVCard(data.subspan(static_cast<size_t>(card.iStart), static_cast<size_t>(card.iSize)));
        if (records.empty()) continue;
        TContactInfo info = FillContactInfo(records);
        if (TrimText(info.sFormattedName).empty()) continue;
        contacts.push_back(std::move(info));
        any = true;
    }
    return any;
}
