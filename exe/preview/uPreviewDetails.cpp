/*
 * Builds the caption and value rows that describe a previewed image, document, spreadsheet, PDF,
 * web page or text. Each Get method starts an empty list, opens groups with AddGroup, adds rows
 * with AddDetail and ends with RemoveTrailingGroup. AddGroup overwrites a group that received no
 * rows, so methods can open groups without knowing whether anything will follow. Captions come
 * from the language table by number, and the results depend on the arguments and that table alone.
 */
#include "exe/preview/uPreviewDetails.h"

#include <algorithm>
#include <cctype>

#include "foundation/uFunctions.h"
#include "foundation/uCommonLanguage.h"

TPreviewDetails PreviewDetails;

namespace {

const std::string& L(size_t n) { return Lang_s_PreviewDetails[n]; }

// The cast to unsigned char matters here and in Lower: the ctype functions are undefined for
// negative values, which bytes of UTF-8 text can be where char is signed.
std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Works byte by byte and keeps the length, so a position found in the lowered text is valid in the
// original. GetMetaContent and GetHTMLDetails depend on that.
std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Characters, not bytes, of UTF-8 text.
int64_t CharCount(const std::string& s)
{
    // Continuation bytes have the form 10xxxxxx and are skipped: an e with an acute accent, C3 A9,
    // counts once.
    int64_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string Num(int64_t v) { return FormatThousands(v); }

}  // namespace

// Reuses the last row when it is itself a group, so two captions never stand next to each other.
void TPreviewDetails::AddGroup(TDetails& details, const std::string& caption)
{
    if (details.empty() || !details.back().IsGroup) details.emplace_back();
    details.back() = TDetail{true, caption, std::string()};
}

// Drops a row only when caption and value are both blank; a caption with an empty value stays.
void TPreviewDetails::AddDetail(TDetails& details, const std::string& caption, const std::string& value)
{
    if (Trim(caption + value).empty()) return;
    details.push_back(TDetail{false, caption, value});
}

// Needed at the end of a list, where no later AddGroup can replace a caption left without rows.
void TPreviewDetails::RemoveTrailingGroup(TDetails& details)
{
    if (!details.empty() && details.back().IsGroup) details.pop_back();
}

TDetails TPreviewDetails::GetImageDetails(int32_t width, int32_t height) const
{
    TDetails d;
    AddGroup(d, L(3));
    AddDetail(d, L(25), std::to_string(width) + " x " + std::to_string(height));
    AddDetail(d, L(26), FormatLang(L(28), width));
    AddDetail(d, L(27), FormatLang(L(28), height));
    RemoveTrailingGroup(d);
    return d;
}

// s may be null when there is no summary; the title row is then empty and the last group, left
// without rows, is removed. lines serve only for the character count, which leaves out line
// breaks.
TDetails TPreviewDetails::GetDocumentDetails(const TDocumentSummary* s, const std::vector<std::string>& lines,
                                             const std::string& appName) const
{
    TDetails d;
    AddGroup(d, L(0));
    d.push_back(TDetail{false, L(5), s ? s->Title : std::string()});  // always present
    if (s && !s->Author.empty()) AddDetail(d, L(6), s->Author);
    // The caller's program name wins over the one stored in the summary.
    const std::string app = !appName.empty() ? appName : s ? s->AppName : std::string();
    if (!app.empty()) AddDetail(d, L(9), app);
    if (s && !s->Template.empty()) AddDetail(d, L(10), s->Template);
    AddGroup(d, L(1));
    int64_t chars = 0;
    for (const std::string& line : lines) chars += CharCount(line);
    AddDetail(d, L(13), Num(chars));
    if (s && s->PageCount != 0) AddDetail(d, L(11), Num(s->PageCount));
    AddGroup(d, L(2));
    if (s) {
        if (!s->Company.empty()) AddDetail(d, L(7), s->Company);
        if (!s->Manager.empty()) AddDetail(d, L(8), s->Manager);
        bool dated = false;
        if (s->Created != 0) {
            AddDetail(d, L(14), FormatFileDate("c", s->Created));
            dated = true;
        }
        if (s->LastSaved != 0) {
            AddDetail(d, L(15), FormatFileDate("c", s->LastSaved));
            dated = true;
        }
        // The last-printed row appears only beside a created or saved date, and stays blank when
        // no print date is set. A zero date means not set throughout.
        if (dated) d.push_back(TDetail{false, L(16), s->LastPrinted != 0 ? FormatFileDate("c", s->LastPrinted) : ""});
        if (!s->LastAuthor.empty()) AddDetail(d, L(17), s->LastAuthor);
    }
    RemoveTrailingGroup(d);
    return d;
}

TDetails TPreviewDetails::GetSpreadsheetDetails(const std::string& appName, int32_t sheetCount,
                                                const std::string& sheetName, int32_t rowCount, int32_t colCount) const
{
    TDetails d;
    AddGroup(d, L(0));
    AddDetail(d, L(9), appName);
    AddDetail(d, L(18), Num(sheetCount));
    AddGroup(d, L(1));
    AddDetail(d, L(19), sheetName);
    AddDetail(d, L(20), Num(rowCount));
    AddDetail(d, L(21), Num(colCount));
    RemoveTrailingGroup(d);
    return d;
}

// Accepts D: followed by 14 digits, as in D:20240229120000, and replaces value with the formatted
// date. Characters past the 16th are not read. On false, value is unchanged, which lets
// GetPDFDetails show it as ordinary text.
bool TPreviewDetails::ConvertPDFDate(std::string& value)
{
    if (value.size() < 16 || std::toupper(static_cast<unsigned char>(value[0])) != 'D' || value[1] != ':') return false;
    for (size_t i = 2; i < 16; ++i)
        if (!std::isdigit(static_cast<unsigned char>(value[i]))) return false;
    // stoi cannot throw here: the loop above has proved that all the characters are digits, and at
    // most four are converted.
    auto part = [&](size_t at, size_t n) { return std::stoi(value.substr(at, n)); };
    const int year = part(2, 4), month = part(6, 2), day = part(8, 2), hour = part(10, 2), minute = part(12, 2),
              second = part(14, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 || year < 1)
        return false;
    // February is listed with 29 days, so the leap test below has to reject the 29th in other
    // years: 2000 and 2024 pass, 1900 and 2023 do not.
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > days[month - 1] || (month == 2 && day == 29 && !leap)) return false;
    value = FormatFileDate("c", EncodeDateTime(year, month, day, hour, minute, second));
    return true;
}

// Each line is name=value. Dates are held back and added last, so they stand together in a group
// of their own wherever they occurred.
TDetails TPreviewDetails::GetPDFDetails(const std::vector<std::string>& lines) const
{
    TDetails d;
    if (lines.empty()) return d;
    AddGroup(d, L(0));
    TDetails dates;
    for (const std::string& raw : lines) {
        const std::string line = Trim(raw);
        // Splits at the first equals sign, so Title=a=b gives the value a=b. A line without one
        // becomes a caption with an empty value.
        const size_t eq = line.find('=');
        const std::string name = Trim(eq == std::string::npos ? line : line.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
        if (ConvertPDFDate(value)) dates.push_back(TDetail{false, name, value});
        else AddDetail(d, name, value);
    }
    if (!dates.empty()) {
        AddGroup(d, L(2));
        for (const TDetail& row : dates) AddDetail(d, row.Caption, row.Value);
    }
    RemoveTrailingGroup(d);
    return d;
}

// Returns the value from the first meta tag that fits, or an empty string. Tags are searched in
// the lowered copy, while the value is cut from the original at the same offsets, so its case
// survives.
std::string TPreviewDetails::GetMetaContent(const std::string& text, const std::string& name)
{
    const std::string lower = Lower(text);
    const std::string wanted = Lower(name);
    size_t at = 0;
    while ((at = lower.find("<meta", at)) != std::string::npos) {
        const size_t end = lower.find('>', at);
        const size_t stop = end == std::string::npos ? lower.size() : end;
        const std::string tag = lower.substr(at, stop - at);
        const std::string original = text.substr(at, stop - at);
        // Moves on before any continue, so each pass makes progress; an unclosed tag puts the
        // position at the end and finishes the search.
        at = stop;
        // The charset may be an attribute of its own or sit inside a content value such as
        // "text/html; charset=utf-8". Looking for charset= anywhere in the tag finds both, and the
        // quote, blank or slash after the value ends it.
        if (wanted == "charset") {
            const size_t c = tag.find("charset=");
            if (c == std::string::npos) continue;
            size_t v = c + 8;
            if (v < original.size() && (original[v] == '"' || original[v] == '\'')) ++v;
            size_t e = v;
            while (e < original.size() && std::string_view(" '\"/>").find(original[e]) == std::string_view::npos) ++e;
            const std::string value = Trim(original.substr(v, e - v));
            if (!value.empty()) return value;
            continue;
        }
        const size_t n = tag.find("name=");
        if (n == std::string::npos) continue;
        size_t v = n + 5;
        if (v < tag.size() && (tag[v] == '"' || tag[v] == '\'')) ++v;
        if (tag.compare(v, wanted.size(), wanted) != 0) continue;
        const size_t c = tag.find("content=");
        if (c == std::string::npos || c + 8 >= original.size()) continue;
        const char mark = original[c + 8];
        // Reads to the next mark like the opening one, so a double-quoted "Tom's page" keeps its
        // apostrophe. Without a closing mark the rest of the tag is taken.
        const size_t close = original.find(mark, c + 9);
        return original.substr(c + 9, close == std::string::npos ? std::string::npos : close - (c + 9));
    }
    return {};
}

TDetails TPreviewDetails::GetHTMLDetails(const std::string& title, const std::string& source) const
{
    TDetails d;
    AddGroup(d, L(0));
    AddDetail(d, L(5), title);
    std::string head = source;
    const std::string lower = Lower(source);
    const size_t open = lower.find("<head");
    const size_t close = lower.find("</head");
    // The 6 skips "<head" and the character after it; the last test keeps the length from going
    // below zero. Without a usable head the whole source is searched.
    if (open != std::string::npos && close != std::string::npos && open < close && open + 6 <= close)
        head = Trim(source.substr(open + 6, close - (open + 6)));
    AddDetail(d, L(6), GetMetaContent(head, "author"));
    AddDetail(d, L(22), GetMetaContent(head, "charset"));
    AddGroup(d, "Content");
    AddDetail(d, L(23), GetMetaContent(head, "description"));
    AddDetail(d, L(24), GetMetaContent(head, "keywords"));
    RemoveTrailingGroup(d);
    return d;
}

TDetails TPreviewDetails::GetTextDetails(const std::string& fileName, const std::string& text) const
{
    TDetails d;
    AddGroup(d, L(0));
    // Only the last extension goes: notes.tar.gz becomes notes.tar.
    const size_t dot = fileName.rfind('.');
    AddDetail(d, L(4), dot == std::string::npos ? fileName : fileName.substr(0, dot));
    AddGroup(d, L(1));
    int64_t chars = 0, lines = 0;
    size_t start = 0;
    // Counts characters without line breaks, and takes CR, LF or the pair CR LF as one break. For
    // "a", CR LF, "b", LF this gives 2 characters and 2 lines. Empty text counts as one line.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        const size_t stop = end == std::string::npos ? text.size() : end;
        chars += CharCount(text.substr(start, stop - start));
        ++lines;
        if (end == std::string::npos) break;
        if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
        if (start == text.size()) break;  // a final line break starts no new line
    }
    AddDetail(d, L(13), Num(chars));
    AddDetail(d, L(12), Num(lines));
    RemoveTrailingGroup(d);
    return d;
}
