/*
 * Reads the main text and the summary properties of a Word 97-2003 document out of its compound
 * file. The file information block names the table stream and the place of the piece table in it;
 * an encrypted document has both streams decrypted first. The pieces then say where in the
 * WordDocument stream each run of characters lies, and the joined text is split into paragraphs
 * with field instructions removed. The summary comes from two separate property set streams and
 * does not depend on the text.
 */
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
    // 864000000000 units of 100 ns make a day, and 109205 days lie between 1601-01-01 and
    // 1899-12-30. 1970-01-01 is 134774 days after the first and so gives 25569.
    const double days = static_cast<double>(filetime) / 864000000000.0 - 109205.0;
    // 1970 to 2200: anything else is not a date a document was saved on.
    if (days < 25569.0 || days > 109574.0) return 0;
    return days;
}

// One property set's values by identifier: text, number or time.
struct TPropertySet {
    // A view into the stream passed to Open, which must outlive it and stay unchanged while values
    // are read.
    std::span<const uint8_t> Set;
    int32_t CodePage = 1252;
    std::vector<std::pair<uint32_t, uint32_t>> Ids;  // identifier, offset in the set

    bool Open(std::span<const uint8_t> stream)
    {
        TOlePropertySetHeader header;
        if (!DecodeOlePropertySetHeader(stream, header) || header.ByteOrder != OLE_PROPERTY_SET_BYTE_ORDER ||
            header.SectionCount < 1)
            return false;
        const uint64_t offset = header.FirstSectionOffset;
        uint32_t sectionSize = 0;
        if (!DecodeOlePropertySectionSize(stream, static_cast<int64_t>(offset), sectionSize)) return false;
        // The offset is known to lie inside the stream here, so the subtraction cannot wrap; a
        // section that claims more than the stream holds is cut.
        const uint64_t size = std::min<uint64_t>(sectionSize, stream.size() - offset);
        Set = stream.subspan(static_cast<size_t>(offset), static_cast<size_t>(size));
        TOlePropertySection section;
        if (!DecodeOlePropertySection(Set, section)) return false;
        Ids = std::move(section.Ids);
        int64_t cp = 0;
        // Ids must be filled before this lookup. The mask undoes the sign of a 16-bit value: 65001
        // is loaded as -535 and comes back as 65001. Without this property 1252 stays.
        if (Number(1, cp)) CodePage = static_cast<int32_t>(cp & 0xFFFF);
        return true;
    }
    // Gives the offset of the first entry with this identifier whose 4-byte type field fits, else
    // -1, so callers can load the type without another check.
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
        const uint64_t type = LoadLe(Set, at + OLE_PROPERTY_TYPE, 2);
        if (type == 2 && InBounds(Set.size(), at + OLE_PROPERTY_VALUE, 2)) out = LoadLeSigned(Set, at + OLE_PROPERTY_VALUE, 2);
        else if ((type == 3 || type == 0x13) && InBounds(Set.size(), at + OLE_PROPERTY_VALUE, 4)) out = LoadLeSigned(Set, at + OLE_PROPERTY_VALUE, 4);
        else return false;
        return true;
    }
    bool Text(uint32_t id, std::string& out) const
    {
        const int64_t at = Find(id);
        if (at < 0 || !InBounds(Set.size(), at + OLE_PROPERTY_VALUE, 4)) return false;
        const uint64_t type = LoadLe(Set, at + OLE_PROPERTY_TYPE, 2);
        const uint64_t count = LoadLe(Set, at + OLE_PROPERTY_VALUE, 4);
        const bool wide = type == 0x1F || (type == 0x1E && CodePage == 1200);
        if (type != 0x1E && type != 0x1F) return false;
        // Type 0x1F counts 16-bit units, 0x1E counts bytes even when its text is UTF-16: a count
        // of 5 means 10 bytes or 5. A count beyond the section yields the bytes that are there.
        const uint64_t bytes = std::min<uint64_t>(wide && type == 0x1F ? count * 2 : count, MaxPropertyText);
        const int64_t avail = static_cast<int64_t>(std::min<uint64_t>(bytes, Set.size() - uint64_t(at + OLE_PROPERTY_TEXT)));
        if (!InBounds(Set.size(), at + OLE_PROPERTY_TEXT, avail)) return false;
        std::span<const uint8_t> raw = Set.subspan(static_cast<size_t>(at + OLE_PROPERTY_TEXT), static_cast<size_t>(avail));
        std::string text = wide ? Utf16LEBytesToUtf8(raw.first(raw.size() & ~size_t(1)))
                                : CodePage == 65001 ? SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()))
                                                    : Windows1252ToUtf8(raw);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
        out = text;
        return true;
    }
    // True means that a time was stored: a value outside the accepted years still returns true,
    // with out set to 0.
    bool Time(uint32_t id, TDateTime& out) const
    {
        const int64_t at = Find(id);
        if (at < 0 || LoadLe(Set, at + OLE_PROPERTY_TYPE, 2) != 0x40 || !InBounds(Set.size(), at + OLE_PROPERTY_VALUE, 8)) return false;
        out = FileTimeToDateTime(LoadLe(Set, at + OLE_PROPERTY_VALUE, 8));
        return true;
    }
};

// An encrypted document: the WordDocument stream past its first 68 bytes and
// the table stream past its encryption header, in blocks of 512 bytes.
TOfficeDecryptStatus DecryptWordStreams(const TWordFib& fib, const std::string& password, std::vector<uint8_t>& word,
                                        std::vector<uint8_t>& table)
{
    if (fib.Flags & WORD_FIB_OBFUSCATED) return TOfficeDecryptStatus::Unsupported;
    // KeySize comes from the file; the first() and fill_n calls below rely on this check.
    if (fib.KeySize > table.size() || int64_t(word.size()) < WORD_FIB_CLEAR_SIZE) return TOfficeDecryptStatus::Damaged;
    TRc4Key key;
    const TOfficeDecryptStatus status =
        OpenRc4Header(std::span<const uint8_t>(table).first(fib.KeySize), password, key);
    if (status != TOfficeDecryptStatus::Ok) return status;
    // One flag for each byte of the stream, 0 where it is in the clear. The whole stream is passed
    // rather than its encrypted part, so bytes keep their place in the 512-byte blocks.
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
    // This refills the buffer that set still points into, so the first property set must not be
    // read after it.
    file.ReadStream("\x05DocumentSummaryInformation", stream, MaxSummaryStream);
    TPropertySet doc;
    if (doc.Open(stream)) {
        doc.Text(0x0E, out.Manager);
        doc.Text(0x0F, out.Company);
    }
}

// Of the field marks, 0x13 opens a field, 0x14 ends its instructions and starts its result, and
// 0x15 closes it. The sequence 0x13 PAGE 0x14 7 0x15 leaves "7"; a field without 0x14 leaves
// nothing.
std::vector<std::string> WordTextToParagraphs(const std::u16string& text)
{
    std::vector<std::string> lines;
    std::u16string line;
    // Per open field: true while its instructions run (they are not shown).
    std::vector<bool> fields;
    size_t deep = 0;  // fields opened beyond the depth kept
    // An outer field still in its instructions hides the results of the fields inside it, so all
    // kept levels are searched.
    auto hidden = [&] { return std::find(fields.begin(), fields.end(), true) != fields.end(); };
    auto flush = [&] {
        lines.push_back(Utf16ToUtf8(line));
        line.clear();
    };
    for (char16_t c : text) {
        switch (c) {
        case 0x13:
            // Fields past the 64 kept are only counted, so that their end marks do not close a
            // kept field.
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
        // Comes after the field marks, which must be followed in hidden text too; paragraph marks
        // inside instructions are dropped here.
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
    // Text after the last mark makes a line of its own; text ending in a mark gets no empty line
    // added.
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
    // From here the status is set ahead of the stage about to run, so an early return reports
    // where reading stopped.
    doc.Status = TWordStatus::BadFib;
    if (crypto) *crypto = TOfficeDecryptStatus::NotEncrypted;
    // An encrypted document's block is in the clear only up to the key's size: the rest is read once decrypted.
    TWordFib clearFib;
    const bool encrypted = DecodeWordFibClear(word, clearFib) && clearFib.Ident == WORD_FIB_MAGIC && clearFib.Encrypted();
    if (!encrypted && (!DecodeWordFib(word, doc.Fib) || doc.Fib.Ident != WORD_FIB_MAGIC)) return doc;
    // Read before decryption, so a document whose password fails still comes back with its
    // summary.
    ReadOleSummary(file, doc.Summary);
    doc.HasSummary = true;
    std::vector<uint8_t> table;
    if (encrypted) {
        doc.Status = TWordStatus::Encrypted;
        doc.Fib = clearFib;
        file.ReadStream(doc.Fib.TableStream(), table, MaxStream);
        const TOfficeDecryptStatus status = DecryptWordStreams(doc.Fib, password, word, table);
        if (crypto) *crypto = status;
        if (status != TOfficeDecryptStatus::Ok) return doc;
        const TWordFib clear = doc.Fib;
        doc.Status = TWordStatus::BadFib;
        // The piece table's place lies past the clear bytes, so the block is decoded again from
        // the decrypted stream. The flags are then restored from the first decoding, which keeps
        // Encrypted() true.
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
    // The limit covers the main text only, so footnotes and headers, stored after it, are left
    // out; a negative CcpText gives no text at all.
    for (const TWordPiece& p : pieces) {
        if (int64_t(text.size()) >= wanted || int64_t(p.CpStart) >= wanted) break;
        const int64_t count = std::min<int64_t>(int64_t(p.CpEnd) - p.CpStart, wanted - int64_t(text.size()));
        const int64_t width = p.Compressed ? 1 : 2;
        int64_t fit = count;
        if (!InBounds(word.size(), p.Fc, count * width)) {
            // In a 1000-byte stream, a UTF-16 piece of 20 characters at 990 gives (1000 - 990) / 2
            // = 5; one starting past the end gives 0.
            fit = p.Fc < word.size() ? (static_cast<int64_t>(word.size()) - p.Fc) / width : 0;
            doc.Status = TWordStatus::Truncated;
        }
        for (int64_t i = 0; i < fit; ++i) {
            if (p.Compressed) {
                const uint8_t b = word[size_t(p.Fc + i)];
                // The few 8-bit characters that Windows-1252 puts above 0x7F come through its table.
                if (b < 0x80 || b >= 0xA0) text.push_back(b);
                else {
                    // Byte 0x93 becomes U+201C here; the bytes handled above have the same number
                    // in Windows-1252 and Unicode.
                    const std::string s = Windows1252ToUtf8(std::span<const uint8_t>(&b, 1));
                    const std::u16string u = Utf8ToUtf16(s);
                    text.append(u);
                }
            } else {
                text.push_back(static_cast<char16_t>(LoadLe(word, p.Fc + 2 * i, 2)));
            }
        }
        // Going on after a cut piece would join later text across the gap.
        if (fit < count) break;
    }
    doc.Paragraphs = WordTextToParagraphs(text);
    return doc;
}
