#include "engine/formats/word/word.h"

#include <algorithm>

#include "engine/formats/office/office_rc4.h"
#include "foundation/uByteReader.h"
#include "foundation/uUnicode.h"

namespace {

constexpr uint64_t MaxStream = 256ull * 1024 * 1024;
constexpr uint64_t MaxSummaryStream = 1024 * 1024;
constexpr size_t MaxFieldDepth = 64;
constexpr size_t MaxPropertyText = 64 * 1024;

// FILETIME (100 ns since 1601) as days since 1899-12-30; 0 for none or nonsense.
TDateTime FileTimeToDateTime(uint64_t filetime)
{
    if (filetime == 0) return 0;
    const double days = static_cast<double>(filetime) / 864000000000.0 - 109205.0;
    // 1970 to 2200: anything else is not a date a document was saved on.
    if (days < 25569.0 || days > 109574.0) return 0;
    return days;
}

// One property set's values by identifier: text, number or time.
struct TPropertySet {
    std::span<const uint8_t> Set;
    int32_t CodePage = 1252;
    std::vector<std::pair<uint32_t, uint32_t>> Ids;  // identifier, offset in the set

    bool Open(std::span<const uint8_t> stream)
    {
        if (!InBounds(stream.size(), 0, 48) || LoadLe(stream, 0, 2) != 0xFFFE || LoadLe(stream, 24, 4) < 1) return false;
        const uint64_t offset = LoadLe(stream, 44, 4);
        if (!InBounds(stream.size(), static_cast<int64_t>(offset), 8)) return false;
        const uint64_t size = std::min<uint64_t>(LoadLe(stream, static_cast<int64_t>(offset), 4), stream.size() - offset);
        Set = stream.subspan(static_cast<size_t>(offset), static_cast<size_t>(size));
        const uint64_t count = LoadLe(Set, 4, 4);
        if (count > (Set.size() - 8) / 8) return false;
        for (uint64_t i = 0; i < count; ++i)
            Ids.emplace_back(static_cast<uint32_t>(LoadLe(Set, 8 + 8 * int64_t(i), 4)),
                             static_cast<uint32_t>(LoadLe(Set, 12 + 8 * int64_t(i), 4)));
        int64_t cp = 0;
        if (Number(1, cp)) CodePage = static_cast<int32_t>(cp & 0xFFFF);
        return true;
    }
    int64_t Find(uint32_t id) const
    {
        for (const auto& [i, at] : Ids)
            if (i == id && InBounds(Set.size(), at, 4)) return at;
        return -1;
    }
    bool Number(uint32_t id, int64_t& out) const
    {
        const int64_t at = Find(id);
        if (at < 0) return false;
        const uint64_t type = LoadLe(Set, at, 2);
        if (type == 2 && InBounds(Set.size(), at + 4, 2)) out = LoadLeSigned(Set, at + 4, 2);
        else if ((type == 3 || type == 0x13) && InBounds(Set.size(), at + 4, 4)) out = LoadLeSigned(Set, at + 4, 4);
        else return false;
        return true;
    }
    bool Text(uint32_t id, std::string& out) const
    {
        const int64_t at = Find(id);
        if (at < 0 || !InBounds(Set.size(), at + 4, 4)) return false;
        const uint64_t type = LoadLe(Set, at, 2);
        const uint64_t count = LoadLe(Set, at + 4, 4);
        const bool wide = type == 0x1F || (type == 0x1E && CodePage == 1200);
        if (type != 0x1E && type != 0x1F) return false;
        const uint64_t bytes = std::min<uint64_t>(wide && type == 0x1F ? count * 2 : count, MaxPropertyText);
        const int64_t avail = static_cast<int64_t>(std::min<uint64_t>(bytes, Set.size() - uint64_t(at + 8)));
        if (!InBounds(Set.size(), at + 8, avail)) return false;
        std::span<const uint8_t> raw = Set.subspan(static_cast<size_t>(at + 8), static_cast<size_t>(avail));
        std::string text = wide ? Utf16LEBytesToUtf8(raw.first(raw.size() & ~size_t(1)))
                                : CodePage == 65001 ? SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()))
                                                    : Windows1252ToUtf8(raw);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
        out = text;
        return true;
    }
    bool Time(uint32_t id, TDateTime& out) const
    {
        const int64_t at = Find(id);
        if (at < 0 || LoadLe(Set, at, 2) != 0x40 || !InBounds(Set.size(), at + 4, 8)) return false;
        out = FileTimeToDateTime(LoadLe(Set, at + 4, 8));
        return true;
    }
};

// An encrypted document: the WordDocument stream past its first 68 bytes and
// the table stream past its encryption header, in blocks of 512 bytes.
TOfficeDecryptStatus DecryptWordStreams(const TWordFib& fib, const std::string& password, std::vector<uint8_t>& word,
                                        std::vector<uint8_t>& table)
{
    if (fib.Flags & WORD_FIB_OBFUSCATED) return TOfficeDecryptStatus::Unsupported;
    if (fib.KeySize > table.size() || int64_t(word.size()) < WORD_FIB_CLEAR_SIZE) return TOfficeDecryptStatus::Damaged;
    TRc4Key key;
    const TOfficeDecryptStatus status =
        OpenRc4Header(std::span<const uint8_t>(table).first(fib.KeySize), password, key);
    if (status != TOfficeDecryptStatus::Ok) return status;
    std::vector<uint8_t> encrypted(word.size(), 1);
    std::fill_n(encrypted.begin(), WORD_FIB_CLEAR_SIZE, 0);
    ApplyRc4(key, 512, word, encrypted);
    encrypted.assign(table.size(), 1);
    std::fill_n(encrypted.begin(), fib.KeySize, 0);
    ApplyRc4(key, 512, table, encrypted);
    return TOfficeDecryptStatus::Ok;
}

}  // namespace

const char* WordStatusName(TWordStatus status)
{
    switch (status) {
    case TWordStatus::Ok: return "ok";
    case TWordStatus::NotCompound: return "not a Word file";
    case TWordStatus::BadFib: return "bad file information block";
    case TWordStatus::Encrypted: return "encrypted";
    case TWordStatus::BadPieceTable: return "bad piece table";
    case TWordStatus::Truncated: return "text cut short";
    }
    return "?";
}

bool DecodeWordFib(std::span<const uint8_t> buf, TWordFib& out)
{
    if (!InBounds(buf.size(), 0, WORD_FIB_BASE_SIZE + 2)) return false;
    out.Ident = static_cast<uint16_t>(LoadLe(buf, 0, 2));
    out.Version = static_cast<uint16_t>(LoadLe(buf, 2, 2));
    out.Flags = static_cast<uint16_t>(LoadLe(buf, 0x0A, 2));
    out.KeySize = static_cast<uint32_t>(LoadLe(buf, 0x0E, 4));
    // Three arrays of counted size follow the base: 16-bit, 32-bit, then offset and length pairs.
    int64_t at = WORD_FIB_BASE_SIZE;
    const int64_t csw = static_cast<int64_t>(LoadLe(buf, at, 2));
    at += 2 + csw * 2;
    if (!InBounds(buf.size(), at, 2)) return false;
    const int64_t cslw = static_cast<int64_t>(LoadLe(buf, at, 2));
    const int64_t rgLw = at + 2;
    at = rgLw + cslw * 4;
    if (!InBounds(buf.size(), at, 2) || cslw < 4) return false;
    out.CcpText = static_cast<int32_t>(LoadLeSigned(buf, rgLw + 3 * 4, 4));
    const int64_t pairs = static_cast<int64_t>(LoadLe(buf, at, 2));
    const int64_t rgFcLcb = at + 2;
    if (pairs < 34 || !InBounds(buf.size(), rgFcLcb, 34 * 8)) return false;
    out.FcClx = static_cast<uint32_t>(LoadLe(buf, rgFcLcb + 33 * 8, 4));
    out.LcbClx = static_cast<uint32_t>(LoadLe(buf, rgFcLcb + 33 * 8 + 4, 4));
    return true;
}

bool DecodeWordPieces(std::span<const uint8_t> clx, std::vector<TWordPiece>& out)
{
    out.clear();
    int64_t at = 0;
    const int64_t size = static_cast<int64_t>(clx.size());
    // Property modifiers (0x01, a 16-bit length) come first, then the piece table (0x02).
    while (at < size && clx[size_t(at)] == 0x01) {
        if (!InBounds(clx.size(), at + 1, 2)) return false;
        at += 3 + static_cast<int64_t>(LoadLe(clx, at + 1, 2));
    }
    if (at >= size || clx[size_t(at)] != 0x02 || !InBounds(clx.size(), at + 1, 4)) return false;
    const int64_t lcb = static_cast<int64_t>(LoadLe(clx, at + 1, 4));
    const int64_t plc = at + 5;
    if (!InBounds(clx.size(), plc, lcb) || lcb < 4 + 4 + 8) return false;
    // n + 1 character positions, then n descriptors of 8 bytes.
    const int64_t n = (lcb - 4) / 12;
    if (n * 12 + 4 != lcb) return false;
    out.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        TWordPiece p;
        p.CpStart = static_cast<uint32_t>(LoadLe(clx, plc + 4 * i, 4));
        p.CpEnd = static_cast<uint32_t>(LoadLe(clx, plc + 4 * (i + 1), 4));
        const uint32_t fc = static_cast<uint32_t>(LoadLe(clx, plc + 4 * (n + 1) + 8 * i + 2, 4));
        p.Compressed = fc & 0x40000000;
        p.Fc = p.Compressed ? (fc & ~0x40000000u) / 2 : fc;
        if (p.CpEnd < p.CpStart) return false;
        out.push_back(p);
    }
    return true;
}

void ReadOleSummary(const TOleFile& file, TOleSummary& out)
{
    std::vector<uint8_t> stream;
    file.ReadStream("\x05SummaryInformation", stream, MaxSummaryStream);
    TPropertySet set;
    if (set.Open(stream)) {
        set.Text(2, out.Title);
        set.Text(3, out.Subject);
        set.Text(4, out.Author);
        set.Text(5, out.Keywords);
        set.Text(6, out.Comments);
        set.Text(7, out.Template);
        set.Text(8, out.LastAuthor);
        set.Text(0x12, out.AppName);
        set.Time(0x0B, out.LastPrinted);
        set.Time(0x0C, out.Created);
        set.Time(0x0D, out.LastSaved);
        int64_t pages = 0;
        if (set.Number(0x0E, pages) && pages >= 0 && pages <= INT32_MAX) out.PageCount = static_cast<int32_t>(pages);
    }
    file.ReadStream("\x05DocumentSummaryInformation", stream, MaxSummaryStream);
    TPropertySet doc;
    if (doc.Open(stream)) {
        doc.Text(0x0E, out.Manager);
        doc.Text(0x0F, out.Company);
    }
}

std::vector<std::string> WordTextToParagraphs(const std::u16string& text)
{
    std::vector<std::string> lines;
    std::u16string line;
    // Per open field: true while its instructions run (they are not shown).
    std::vector<bool> fields;
    size_t deep = 0;  // fields opened beyond the depth kept
    auto hidden = [&] { return std::find(fields.begin(), fields.end(), true) != fields.end(); };
    auto flush = [&] {
        lines.push_back(Utf16ToUtf8(line));
        line.clear();
    };
    for (char16_t c : text) {
        switch (c) {
        case 0x13:
            if (fields.size() < MaxFieldDepth) fields.push_back(true);
            else ++deep;
            continue;
        case 0x14:
            if (!deep && !fields.empty()) fields.back() = false;
            continue;
        case 0x15:
            if (deep) --deep;
            else if (!fields.empty()) fields.pop_back();
            continue;
        default:
            break;
        }
        if (hidden()) continue;
        switch (c) {
        case 0x0D:  // paragraph
        case 0x0B:  // line break
        case 0x0C:  // page or section break
            flush();
            break;
        case 0x07:  // end of a table cell or row
            line.push_back(u'\t');
            break;
        case 0x09:
            line.push_back(u'\t');
            break;
        case 0x1E:  // non-breaking hyphen
            line.push_back(u'-');
            break;
        case 0xA0:
            line.push_back(u' ');
            break;
        default:
            // Objects, pictures, notes' marks and the optional hyphen leave no text.
            if (c >= 0x20) line.push_back(c);
            break;
        }
    }
    if (!line.empty()) flush();
    return lines;
}

TWordDocument ReadWordDocument(std::span<const uint8_t> data, const std::string& password, TOfficeDecryptStatus* crypto)
{
    TWordDocument doc;
    TOleFile file;
    if (file.Open(data) == TOleStatus::NotCompound) return doc;
    std::vector<uint8_t> word;
    if (file.ReadStream("WordDocument", word, MaxStream) == TOleStatus::NoStream) return doc;
    doc.Status = TWordStatus::BadFib;
    if (crypto) *crypto = TOfficeDecryptStatus::NotEncrypted;
    // An encrypted document's block is in the clear only up to the key's size: the rest is read once decrypted.
    const bool encrypted = InBounds(word.size(), 0, WORD_FIB_CLEAR_SIZE) && LoadLe(word, 0, 2) == WORD_FIB_MAGIC &&
                           (LoadLe(word, 0x0A, 2) & WORD_FIB_ENCRYPTED);
    if (!encrypted && (!DecodeWordFib(word, doc.Fib) || doc.Fib.Ident != WORD_FIB_MAGIC)) return doc;
    ReadOleSummary(file, doc.Summary);
    doc.HasSummary = true;
    std::vector<uint8_t> table;
    if (encrypted) {
        doc.Status = TWordStatus::Encrypted;
        doc.Fib.Ident = WORD_FIB_MAGIC;
        doc.Fib.Version = static_cast<uint16_t>(LoadLe(word, 2, 2));
        doc.Fib.Flags = static_cast<uint16_t>(LoadLe(word, 0x0A, 2));
        doc.Fib.KeySize = static_cast<uint32_t>(LoadLe(word, 0x0E, 4));
        file.ReadStream(doc.Fib.TableStream(), table, MaxStream);
        const TOfficeDecryptStatus status = DecryptWordStreams(doc.Fib, password, word, table);
        if (crypto) *crypto = status;
        if (status != TOfficeDecryptStatus::Ok) return doc;
        const TWordFib clear = doc.Fib;
        doc.Status = TWordStatus::BadFib;
        if (!DecodeWordFib(word, doc.Fib)) return doc;
        doc.Fib.Flags = clear.Flags;
    } else {
        file.ReadStream(doc.Fib.TableStream(), table, MaxStream);
    }
    std::vector<TWordPiece> pieces;
    doc.Status = TWordStatus::BadPieceTable;
    if (!InBounds(table.size(), doc.Fib.FcClx, doc.Fib.LcbClx) ||
        !DecodeWordPieces(std::span<const uint8_t>(table).subspan(doc.Fib.FcClx, doc.Fib.LcbClx), pieces))
        return doc;
    doc.Status = TWordStatus::Ok;
    // The main text: the first CcpText characters over the pieces.
    const int64_t wanted = std::clamp<int64_t>(doc.Fib.CcpText, 0, WORD_MAX_TEXT_CHARS);
    std::u16string text;
    text.reserve(static_cast<size_t>(std::min<int64_t>(wanted, static_cast<int64_t>(word.size()))));
    for (const TWordPiece& p : pieces) {
        if (int64_t(text.size()) >= wanted || int64_t(p.CpStart) >= wanted) break;
        const int64_t count = std::min<int64_t>(int64_t(p.CpEnd) - p.CpStart, wanted - int64_t(text.size()));
        const int64_t width = p.Compressed ? 1 : 2;
        int64_t fit = count;
        if (!InBounds(word.size(), p.Fc, count * width)) {
            fit = p.Fc < word.size() ? (static_cast<int64_t>(word.size()) - p.Fc) / width : 0;
            doc.Status = TWordStatus::Truncated;
        }
        for (int64_t i = 0; i < fit; ++i) {
            if (p.Compressed) {
                const uint8_t b = word[size_t(p.Fc + i)];
                // The few 8-bit characters that Windows-1252 puts above 0x7F come through its table.
                if (b < 0x80 || b >= 0xA0) text.push_back(b);
                else {
                    const std::string s = Windows1252ToUtf8(std::span<const uint8_t>(&b, 1));
                    const std::u16string u = Utf8ToUtf16(s);
                    text.append(u);
                }
            } else {
                text.push_back(static_cast<char16_t>(LoadLe(word, p.Fc + 2 * i, 2)));
            }
        }
        if (fit < count) break;
    }
    doc.Paragraphs = WordTextToParagraphs(text);
    return doc;
}
