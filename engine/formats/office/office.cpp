/*
 * Extracts the text lines and the summary properties of zipped XML documents, Word's and
 * OpenDocument's. ReadOfficeDocument drives the work: ReadZipMember unpacks the main member,
 * OfficeXmlToParagraphs walks its XML with the collector for that kind, and a summary reader then
 * picks fields from the property members. Both collectors build the current line in a TLines and
 * flush it at paragraph ends and line breaks. Text failures set the status, while missing
 * properties only leave summary fields as they were.
 */
#include "engine/formats/office/office.h"

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pugixml.hpp>

#include "engine/formats/numfmt/number_format.h"
#include "engine/formats/office/xml.h"
#include "foundation/uFunctions.h"
#include "foundation/uUnicode.h"

namespace {

// A property member that unpacks to more than this is skipped, and its fields keep their initial
// values.
constexpr int64_t MaxPropertyXml = 4 * 1024 * 1024;
// Bounds the repeat count of one text:s element, which a few bytes of XML could otherwise turn
// into a huge string.
constexpr int MaxSpaces = 1024;
constexpr size_t MaxParagraphs = 4 * 1024 * 1024;

// The line being built and the list it goes to. Out is a reference, so the caller's vector has to
// outlive this object.
struct TLines {
    std::vector<std::string>& Out;
    std::string Line;
    void Flush()
    {
        // Empty lines are pushed too, which keeps blank paragraphs. Once the list is full, lines
        // are dropped but Line is still cleared, so it does not go on growing.
        if (Out.size() < MaxParagraphs) Out.push_back(SanitizeUtf8(Line));
        Line.clear();
    }
};

// The first callback sees a node on the way in and returns whether to go into its children; the
// second sees it on the way out, which is where a paragraph's line is complete.
void WordXParagraphs(const pugi::xml_node& root, std::vector<std::string>& out)
{
    TLines lines{out, {}};
    WalkXml(
        root,
        [&](const pugi::xml_node& n) {
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
                const pugi::xml_node parent = n.parent();
                // Only text directly inside w:t counts. This leaves out whitespace between
                // elements and "t" elements of other namespaces.
                if (XmlLocalName(parent.name()) == "t" && XmlPrefix(parent.name()) == "w") lines.Line += n.value();
                return false;
            }
            if (n.type() != pugi::node_element) return false;
            const std::string_view name = XmlLocalName(n.name());
            if (name == "tab") lines.Line += '\t';
            else if (name == "br" || name == "cr") lines.Flush();
            // Deleted text and field instructions are not shown.
            return name != "delText" && name != "instrText";
        },
        [&](const pugi::xml_node& n) {
            if (n.type() == pugi::node_element && XmlLocalName(n.name()) == "p" && XmlPrefix(n.name()) == "w") lines.Flush();
        });
}

void OpenDocumentParagraphs(const pugi::xml_node& root, std::vector<std::string>& out)
{
    TLines lines{out, {}};
    // A depth and not a flag, because paragraphs can nest through frames. Text is collected only
    // while it is above 0.
    int open = 0;  // paragraphs and headings being read
    auto isParagraph = [](const pugi::xml_node& n) {
        const std::string_view name = XmlLocalName(n.name());
        return XmlPrefix(n.name()) == "text" && (name == "p" || name == "h");
    };
    WalkXml(
        root,
        [&](const pugi::xml_node& n) {
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
                if (open > 0) lines.Line += n.value();
                return false;
            }
            if (n.type() != pugi::node_element) return false;
            const std::string_view name = XmlLocalName(n.name());
            const std::string_view prefix = XmlPrefix(n.name());
            // Comments hold paragraphs of their own, which would otherwise mix with the document's
            // text. Leaving before the paragraph test also keeps the depth unchanged.
            if (prefix == "office" && name == "annotation") return false;
            // Tracked changes store deleted text, and a note's citation is just its number or
            // mark.
            if (prefix == "text" && (name == "tracked-changes" || name == "note-citation")) return false;
            if (prefix == "table" && name == "table-cell" && n.attribute("office:value-type")) {
                // A cell that carries only its typed value (no paragraph of display text).
                bool shown = false;
                for (const pugi::xml_node& c : n.children())
                    if (isParagraph(c)) shown = true;
                // With a paragraph present, the walk collects the display text itself, and adding
                // the typed value would show the cell twice.
                if (!shown) {
                    // Pending text goes out first, so that the value gets a line of its own. A
                    // value without text adds no line.
                    if (!lines.Line.empty()) lines.Flush();
                    lines.Line = OpenDocumentValueText(n);
                    if (!lines.Line.empty()) lines.Flush();
                }
            }
            if (isParagraph(n)) {
                // A paragraph inside another (a frame's text) ends the outer line first.
                if (open > 0 && !lines.Line.empty()) lines.Flush();
                ++open;
            } else if (prefix == "text" && name == "s") {
                // A missing count means one space; 0 becomes 1, and 5000 becomes 1024.
                const int count = std::clamp(n.attribute("text:c").as_int(1), 1, MaxSpaces);
                lines.Line.append(static_cast<size_t>(count), ' ');
            } else if (prefix == "text" && name == "tab") {
                lines.Line += '\t';
            } else if (prefix == "text" && name == "line-break") {
                lines.Flush();
            }
            return true;
        },
        [&](const pugi::xml_node& n) {
            if (n.type() == pugi::node_element && isParagraph(n)) {
                // Pairs with the increment on the way in; both use isParagraph, so the depth
                // returns to 0.
                --open;
                lines.Flush();
            }
        });
}

// Text of the first child with this local name, whatever its prefix; empty when there is none. The
// names must match in full, so "creator" does not find "initial-creator".
std::string ChildText(const pugi::xml_node& parent, std::string_view local)
{
    for (const pugi::xml_node& c : parent.children())
        if (XmlLocalName(c.name()) == local) return SanitizeUtf8(c.child_value());
    return {};
}

// The two property members are independent: when one is missing or malformed, the other is still
// used.
void WordXSummary(std::span<const uint8_t> zip, TOfficeSummary& s)
{
    std::string xml;
    pugi::xml_document doc;
    if (ReadZipMember(zip, "docProps/core.xml", MaxPropertyXml, xml) && ParseOfficeXml(xml, doc)) {
        const pugi::xml_node core = doc.document_element();
        s.Title = ChildText(core, "title");
        s.Author = ChildText(core, "creator");
        s.LastAuthor = ChildText(core, "lastModifiedBy");
        s.Created = ParseIsoDateTime(ChildText(core, "created"));
        s.LastSaved = ParseIsoDateTime(ChildText(core, "modified"));
        s.LastPrinted = ParseIsoDateTime(ChildText(core, "lastPrinted"));
    }
    if (ReadZipMember(zip, "docProps/app.xml", MaxPropertyXml, xml) && ParseOfficeXml(xml, doc)) {
        const pugi::xml_node app = doc.document_element();
        s.AppName = ChildText(app, "Application");
        s.Company = ChildText(app, "Company");
        s.Manager = ChildText(app, "Manager");
        s.Template = ChildText(app, "Template");
        // Missing or non-numeric text gives 0, and a negative count is raised to 0.
        s.PageCount = std::max(0, atoi(ChildText(app, "Pages").c_str()));
    }
}

void OpenDocumentSummary(std::span<const uint8_t> zip, TOfficeSummary& s)
{
    std::string xml;
    pugi::xml_document doc;
    if (!ReadZipMember(zip, "meta.xml", MaxPropertyXml, xml) || !ParseOfficeXml(xml, doc)) return;
    // Without this element the node is null, and pugixml answers lookups on a null node with empty
    // values, so no check is needed.
    const pugi::xml_node meta = doc.document_element().child("office:meta");
    s.Title = ChildText(meta, "title");
    s.Author = ChildText(meta, "initial-creator");
    // In OpenDocument "creator" is whoever saved last, while in Word's core properties the same
    // name is the original author.
    s.LastAuthor = ChildText(meta, "creator");
    s.AppName = ChildText(meta, "generator");
    s.Created = ParseIsoDateTime(ChildText(meta, "creation-date"));
    s.LastSaved = ParseIsoDateTime(ChildText(meta, "date"));
    s.LastPrinted = ParseIsoDateTime(ChildText(meta, "print-date"));
    s.Template = SanitizeUtf8(meta.child("meta:template").attribute("xlink:title").value());
    s.PageCount = std::max(0, meta.child("meta:document-statistic").attribute("meta:page-count").as_int(0));
}

}  // namespace

const char* OfficeStatusName(TOfficeStatus status)
{
    switch (status) {
    case TOfficeStatus::Ok: return "ok";
    case TOfficeStatus::NotZip: return "not a ZIP archive";
    case TOfficeStatus::NoContent: return "no document member";
    case TOfficeStatus::TooLarge: return "document member too large";
    case TOfficeStatus::BadXml: return "malformed XML";
    }
    return "?";
}

// Walks the entries in order and unpacks the first whose path equals name exactly. An empty member
// succeeds with an empty out. tooLarge, when given, tells an oversized member from the other
// failures.
bool ReadZipMember(std::span<const uint8_t> zip, std::string_view name, int64_t maxSize, std::string& out, bool* tooLarge)
{
    out.clear();
    if (tooLarge) *tooLarge = false;
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    if (!a || zip.empty()) return false;
    archive_read_support_format_zip(a.get());
    if (archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK) return false;
    archive_entry* entry = nullptr;
    // A corrupt archive can list many entries; a fixed number of headers is looked at.
    for (int i = 0; i < 100000 && archive_read_next_header(a.get(), &entry) == ARCHIVE_OK; ++i) {
        const char* path = archive_entry_pathname(entry);
        if (!path || name != path) continue;
        char buffer[65536];
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), buffer, sizeof(buffer));
            // On a read error out keeps the bytes unpacked so far, so callers must go by the
            // return value.
            if (n < 0) return false;
            if (n == 0) return true;
            // Counts the bytes really unpacked, not the size the archive states. A member of
            // exactly maxSize bytes still passes.
            if (static_cast<int64_t>(out.size()) + n > maxSize) {
                if (tooLarge) *tooLarge = true;
                out.clear();
                return false;
            }
            out.append(buffer, static_cast<size_t>(n));
        }
    }
    return false;
}

// Replaces the contents of out; it stays empty when the XML does not parse.
bool OfficeXmlToParagraphs(std::string_view xml, TOfficeKind kind, std::vector<std::string>& out)
{
    out.clear();
    pugi::xml_document doc;
    if (!ParseOfficeXml(xml, doc)) return false;
    if (kind == TOfficeKind::WordX) WordXParagraphs(doc, out);
    else OpenDocumentParagraphs(doc, out);
    return true;
}

TOfficeDocument ReadOfficeDocument(std::span<const uint8_t> zip, TOfficeKind kind)
{
    TOfficeDocument result;
    // The data must open with a local file header. Anything else returns with the Status the
    // result was created with.
    if (zip.size() < 4 || std::memcmp(zip.data(), "PK\x03\x04", 4) != 0) return result;
    std::string xml;
    bool tooLarge = false;
    if (!ReadZipMember(zip, kind == TOfficeKind::WordX ? "word/document.xml" : "content.xml", OFFICE_MAX_XML, xml,
                       &tooLarge)) {
        result.Status = tooLarge ? TOfficeStatus::TooLarge : TOfficeStatus::NoContent;
        return result;
    }
    if (!OfficeXmlToParagraphs(xml, kind, result.Paragraphs)) {
        result.Status = TOfficeStatus::BadXml;
        return result;
    }
    // Assigning a new string releases the XML, which can be large, before the summary members are
    // unpacked.
    xml = std::string();
    // The summary readers report nothing back, so a document without properties is still Ok.
    if (kind == TOfficeKind::WordX) WordXSummary(zip, result.Summary);
    else OpenDocumentSummary(zip, result.Summary);
    result.Status = TOfficeStatus::Ok;
    return result;
}

// Returns 0 for anything that is not a valid date and time, so 0 stands for "not known" in the
// summary.
TDateTime ParseIsoDateTime(std::string_view t)
{
    // YYYY-MM-DD, then optionally Thh:mm:ss; fractions and zones are ignored.
    auto num = [&](size_t at, size_t n, int& v) {
        if (at + n > t.size()) return false;
        v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            v = v * 10 + (t[i] - '0');
        }
        return true;
    };
    int y, mo, d, h = 0, mi = 0, s = 0;
    // The order matters: the length is tested before t[4] and t[7] are read, and y, mo and d are
    // set by num before they are used.
    if (!num(0, 4, y) || t.size() < 10 || t[4] != '-' || !num(5, 2, mo) || t[7] != '-' || !num(8, 2, d)) return 0;
    // Text shorter than 19 characters or without the T counts as a date alone, so
    // "2019-03-04T12:30" gives midnight.
    if (t.size() >= 19 && t[10] == 'T' && !(num(11, 2, h) && num(14, 2, mi) && num(17, 2, s))) return 0;
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1601 || mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] || h > 23 || mi > 59 || s > 59) return 0;
    // The table allows 29 days in February, and this applies the leap rule: 29 February is valid
    // in 2000 but not in 1900.
    if (mo == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 0;
    return EncodeDateTime(y, mo, d, h, mi, s);
}

// An OpenDocument cell without display text, shown from its typed value.
std::string OpenDocumentValueText(const pugi::xml_node& cell)
{
    const std::string_view type = cell.attribute("office:value-type").value();
    const char* value = cell.attribute("office:value").value();
    char* end = nullptr;
    const double v = std::strtod(value, &end);
    // The whole attribute has to be a number: an empty one or "12abc" is refused, and a numeric
    // cell then gives no text.
    const bool number = *value && end && *end == 0;
    if (type == "float" && number) return GeneralNumber(v);
    // The file stores the fraction: 0.25 becomes "25%".
    if (type == "percentage" && number) return GeneralNumber(v * 100.0) + "%";
    if (type == "currency" && number) {
        const std::string currency = cell.attribute("office:currency").value();
        // 1234.5 with the currency EUR becomes "1,234.50 EUR". The currency text is cut to 8
        // bytes.
        return FormatNumber(v, "#,##0.00") + (currency.empty() ? "" : " " + currency.substr(0, 8));
    }
    if (type == "boolean") {
        const std::string_view b = cell.attribute("office:boolean-value").value();
        return b == "true" ? "TRUE" : b == "false" ? "FALSE" : std::string();
    }
    if (type == "date") {
        // "2019-03-04" or "2019-03-04T12:30:00": the date, and the time when it has one.
        std::string d = cell.attribute("office:date-value").value();
        if (d.size() > 32) d.resize(32);
        const size_t t = d.find('T');
        if (t == std::string::npos) return d;
        // Eight characters are hh:mm:ss, which drops a fraction or zone after them. Midnight is
        // taken as no time, so "2019-03-04T00:00:00" shows only the date.
        std::string time = d.substr(t + 1, 8);
        return time == "00:00:00" ? d.substr(0, t) : d.substr(0, t) + " " + time;
    }
    if (type == "time") {
        // PT13H05M00S
        const std::string_view d = cell.attribute("office:time-value").value();
        // n gathers digits until a letter says what they were: in PT13H05M00S, H stores 13, M
        // stores 5 and S stores 0. P and T only reset n.
        long long h = 0, m = 0, sec = 0, n = 0;
        bool fraction = false;  // digits after the seconds' point are dropped
        for (char c : d.substr(0, 32)) {
            if (c >= '0' && c <= '9') {
                // The cap keeps a long run of digits from overflowing, and holds each number to 10
                // digits for the buffer below.
                if (!fraction) n = std::min<long long>(n * 10 + (c - '0'), 1000000000);
                continue;
            }
            if (c == 'H') h = n;
            else if (c == 'M') m = n;
            else if (c == '.') sec = n, fraction = true;
            else if (c == 'S' && !fraction) sec = n;
            n = 0;
        }
        char buffer[64];
        // Hours are a duration and do not wrap at a day: PT30H shows as 30:00:00.
        std::snprintf(buffer, sizeof(buffer), "%02lld:%02lld:%02lld", h, m, sec);
        return buffer;
    }
    // Another type, or a numeric type whose value did not parse, gives no text, and the caller
    // then adds no line.
    return {};
}
