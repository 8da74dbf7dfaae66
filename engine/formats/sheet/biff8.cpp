/*
 * Turns a BIFF8 workbook, held in a compound file, into sheets of text cells. ReadBiff8Workbook
 * finds the workbook stream and hands it to ReadBiff8Stream; when that reports encryption,
 * DecryptBiff8Stream makes a decrypted copy and the parse runs again on it. A parse has two
 * stages: the globals substream fills TGlobals with shared strings, number formats and sheet
 * positions, then ReadSheet walks each worksheet and looks its cells up there. The globals must
 * therefore be complete before the first sheet is read. Damage does not discard what was already
 * read: the book keeps it and the status tells of it.
 */
#include "engine/formats/sheet/biff8.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/formats/office/office_rc4.h"
#include "engine/formats/ole/ole.h"
#include "engine/formats/numfmt/number_format.h"
#include "foundation/uByteReader.h"
#include "foundation/uUnicode.h"

namespace {

constexpr size_t MaxCellText = BIFF_MAX_CELL_TEXT;
constexpr size_t MaxSheets = 4096;
constexpr size_t MaxFormatChars = 255;

// A record's data and its CONTINUE records, read as one run of bytes; a
// string's characters that cross into the next record start there with a
// new flags byte.
class TContinued {
public:
    // Keeps a view, not a copy, so the stream must outlive this object. Parts have to be added in
    // file order.
    void Add(std::span<const uint8_t> part) { FParts.push_back(part); }
    bool AtEnd()
    {
        Settle();
        return FPart >= FParts.size();
    }
    // Bytes left over all parts from the cursor on: with parts of 10 and 5 bytes and FAt at 4 in
    // the first, 15 - 4 = 11. No Settle is needed, as a cursor resting at a part's end subtracts
    // that whole part.
    int64_t Remaining() const
    {
        int64_t n = 0;
        for (size_t i = FPart; i < FParts.size(); ++i) n += static_cast<int64_t>(FParts[i].size());
        return n - static_cast<int64_t>(FAt);
    }
    // Settles before reading and not after, so the cursor may rest at the end of a part. Chars
    // relies on that to notice a record boundary; moving on eagerly here would hide it.
    bool Byte(uint8_t& v)
    {
        Settle();
        if (FPart >= FParts.size()) return false;
        v = FParts[FPart][FAt++];
        return true;
    }
    // Little-endian, built byte by byte so that a value split between two records still reads
    // correctly.
    bool U16(uint16_t& v)
    {
        uint8_t a = 0, b = 0;
        if (!Byte(a) || !Byte(b)) return false;
        v = static_cast<uint16_t>(a | b << 8);
        return true;
    }
    bool U32(uint32_t& v)
    {
        uint16_t a = 0, b = 0;
        if (!U16(a) || !U16(b)) return false;
        v = a | static_cast<uint32_t>(b) << 16;
        return true;
    }
    // Crosses record boundaries without expecting a flags byte, which belongs to characters alone.
    // When the data runs out it returns false with the cursor at the end.
    bool Skip(uint64_t n)
    {
        while (n > 0) {
            Settle();
            if (FPart >= FParts.size()) return false;
            const uint64_t here = std::min<uint64_t>(n, FParts[FPart].size() - FAt);
            FAt += static_cast<size_t>(here);
            n -= here;
        }
        return true;
    }
    // cch characters, one or two bytes each; a record boundary inside them brings a new flags byte.
    bool Chars(uint32_t cch, bool wide, std::u16string& out)
    {
        for (uint32_t i = 0; i < cch; ++i) {
            // Tested before each character, the first included. With cch 5 and three one-byte
            // characters left in the part, i = 3 finds the end, takes the flags byte of the next
            // record and reads the last two characters in the width it gives. Without this the
            // flags byte would be taken for a character and all that follows would shift.
            if (FPart < FParts.size() && FAt >= FParts[FPart].size()) {
                Settle();
                uint8_t flags = 0;
                if (!Byte(flags)) return false;
                wide = flags & 0x01;
            }
            if (wide) {
                uint16_t c = 0;
                if (!U16(c)) return false;
                // Characters above the cap are dropped but still consumed, so that the next string
                // starts at the right byte.
                if (out.size() < MaxCellText) out.push_back(static_cast<char16_t>(c));
            } else {
                uint8_t c = 0;
                if (!Byte(c)) return false;
                if (out.size() < MaxCellText) out.push_back(static_cast<char16_t>(c));
            }
        }
        return true;
    }

private:
    // Moves past finished parts; a loop because a record may be empty. After the last part FAt is
    // 0, which keeps Remaining at 0.
    void Settle()
    {
        while (FPart < FParts.size() && FAt >= FParts[FPart].size()) {
            ++FPart;
            FAt = 0;
        }
    }
    std::vector<std::span<const uint8_t>> FParts;
    size_t FPart = 0, FAt = 0;
};

std::string ToUtf8(const std::u16string& s) { return SanitizeUtf8(Utf16ToUtf8(s)); }

// XLUnicodeRichExtendedString (the shared strings): false when it does not fit.
bool ReadRichString(TContinued& in, std::string& out)
{
    uint16_t cch = 0;
    uint8_t flags = 0;
    if (!in.U16(cch) || !in.Byte(flags)) return false;
    uint16_t runs = 0;
    uint32_t ext = 0;
    // The optional fields come in this order, run count and then extension size, both ahead of the
    // characters, while the data they measure follows the characters.
    if ((flags & 0x08) && !in.U16(runs)) return false;
    if ((flags & 0x04) && !in.U32(ext)) return false;
    std::u16string chars;
    if (!in.Chars(cch, flags & 0x01, chars)) return false;
    // Formatting runs take four bytes each: 2 runs and a 10-byte extension skip 18 bytes. The sum
    // is made in 64 bits so that a huge ext cannot wrap, and skipping it is what puts the cursor
    // on the next string.
    if (!in.Skip(uint64_t(runs) * 4 + ext)) return false;
    out = ToUtf8(chars);
    return true;
}

// Bit 1 chooses a signed 30-bit integer over the top 30 bits of a double, and bit 0 divides by
// 100. 0xC0E7 has both bits set: shifted right by 2 it is 12345, so the value is 123.45.
// 0x3FF00000 has neither and becomes the high half of the double 1.0.
double RkValue(uint32_t rk)
{
    double v;
    if (rk & 0x02) {
        v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof(v));
    }
    return (rk & 0x01) ? v / 100.0 : v;
}

// An unlisted code still gives a text, since TSheetCells::Add would drop an empty one and the cell
// with it.
const char* ErrorText(uint8_t code)
{
    switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#ERR";
    }
}

// What the globals give the cells.
struct TGlobals {
    std::vector<std::string> Strings;
    // Keyed by format number; an entry here takes precedence over the built-in format of the same
    // number.
    std::map<uint16_t, std::string> Formats;
    std::vector<uint16_t> XfFormats;  // each XF's format number
    bool Date1904 = false;
    uint16_t ActiveTab = 0;
    std::vector<TBiffBoundSheet> Sheets;
};

// Collects the cells of one sheet, with numbers already formatted as text. It holds references, so
// the sheet and the globals must outlive it, and FCount limits this sheet alone.
class TSheetCells {
public:
    TSheetCells(TSheet& sheet, const TGlobals& g) : FSheet(sheet), FGlobals(g) {}
    void Add(uint32_t row, uint32_t col, std::string text)
    {
        // Positions are checked while still unsigned, before the casts to int32_t below. A cell
        // that fails is left out silently and does not mark the sheet as damaged.
        if (text.empty() || row >= uint32_t(SHEET_MAX_ROWS) || col >= uint32_t(SHEET_MAX_COLS) || FCount >= SHEET_MAX_CELLS)
            return;
        ++FCount;
        FSheet.Cells.push_back({static_cast<int32_t>(row), static_cast<int32_t>(col), std::move(text)});
        // The counts are one past the highest index used: a cell at row 4, column 2 makes them at
        // least 5 and 3.
        FSheet.RowCount = std::max(FSheet.RowCount, static_cast<int32_t>(row + 1));
        FSheet.ColCount = std::max(FSheet.ColCount, static_cast<int32_t>(col + 1));
    }
    // Goes from the cell's XF index to a format number and from there to a format code. An XF
    // index out of range leaves the code empty, and the number is still added if its text is not.
    void Number(uint32_t row, uint32_t col, uint16_t xf, double v)
    {
        std::string_view code;
        if (xf < FGlobals.XfFormats.size()) {
            const uint16_t id = FGlobals.XfFormats[xf];
            const auto own = FGlobals.Formats.find(id);
            code = own != FGlobals.Formats.end() ? std::string_view(own->second) : BuiltinNumberFormat(id);
        }
        Add(row, col, FormatNumber(v, code, FGlobals.Date1904));
    }

private:
    TSheet& FSheet;
    const TGlobals& FGlobals;
    size_t FCount = 0;
};

// The cells of one worksheet from its BOF on; false on damage. budget: the
// record bytes all sheets may still walk (sheets that overlap or never end
// would otherwise walk the stream once each).
bool ReadSheet(std::span<const uint8_t> stream, int64_t at, const TGlobals& g, TSheet& sheet, int64_t& budget)
{
    TBiffRecord r;
    TBiffBof bof;
    if (!DecodeBiffRecord(stream, at, r) || r.Type != BIFF_BOF || !DecodeBiffBof(stream.subspan(size_t(r.Data), r.Length), bof))
        return false;
    if (bof.Kind != BIFF_BOF_WORKSHEET) return true;  // charts and modules have no cells
    TSheetCells cells(sheet, g);
    // A formula whose result is text: the STRING record after it gives the text.
    bool pendingString = false;
    uint32_t pendingRow = 0, pendingCol = 0;
    for (at = r.Data + r.Length; at < static_cast<int64_t>(stream.size()); at = r.Data + r.Length) {
        if (!DecodeBiffRecord(stream, at, r)) return false;
        // The header's four bytes are charged too, so that even empty records use up the budget.
        budget -= 4 + r.Length;
        if (budget < 0) return false;
        const std::span<const uint8_t> d = stream.subspan(size_t(r.Data), r.Length);
        if (r.Type == BIFF_EOF) return true;
        if (r.Type == BIFF_BOF) return false;  // a nested substream: the sheet never ended
        TBiffCell header;
        const bool cell = DecodeBiffCell(d, header);
        const uint32_t row = header.Row, col = header.Col;
        const uint16_t xf = header.Xf;
        if (r.Type != BIFF_STRING && r.Type != BIFF_CONTINUE) pendingString = false;
        switch (r.Type) {
        case BIFF_LABELSST:
            // An index beyond the strings that could be read leaves the cell out, and the sheet
            // goes on.
            if (uint32_t index = 0; DecodeBiffLabelSst(d, index) && index < g.Strings.size())
                cells.Add(row, col, g.Strings[index]);
            break;
        case BIFF_LABEL: {
            std::string text;
            if (cell && DecodeBiffString(d, BIFF_LABEL_STRING_AT, 2, text)) cells.Add(row, col, std::move(text));
            break;
        }
        case BIFF_NUMBER:
            if (double v = 0; DecodeBiffNumber(d, v)) cells.Number(row, col, xf, v);
            break;
        case BIFF_RK:
            if (uint32_t rk = 0; DecodeBiffRk(d, rk)) cells.Number(row, col, xf, RkValue(rk));
            break;
        case BIFF_MULRK:
            // One record holds a run of neighbouring cells, each with its own XF: a first column
            // of 3 and three entries fill columns 3, 4 and 5.
            for (int64_t i = 0, n = BiffMulRkCount(d); i < n; ++i) {
                uint16_t cellXf = 0;
                uint32_t rk = 0;
                if (DecodeBiffMulRkEntry(d, i, cellXf, rk)) cells.Number(row, col + static_cast<uint32_t>(i), cellXf, RkValue(rk));
            }
            break;
        case BIFF_FORMULA:
            if (TBiffFormulaResult result; DecodeBiffFormulaResult(d, result)) {
                if (result.IsNumber()) {
                    cells.Number(row, col, xf, result.Number);
                } else if (result.Kind == 0) {
                    // The position is kept because the text comes in a later record and is stored
                    // with pendingRow and pendingCol.
                    pendingString = true;
                    pendingRow = row;
                    pendingCol = col;
                } else if (result.Kind == 1) {
                    cells.Add(row, col, result.Value ? "TRUE" : "FALSE");
                } else if (result.Kind == 2) {
                    cells.Add(row, col, ErrorText(result.Value));
                }
            }
            break;
        case BIFF_STRING:
            if (pendingString) {
                std::string text;
                if (DecodeBiffString(d, BIFF_STRING_AT, 2, text)) cells.Add(pendingRow, pendingCol, std::move(text));
                pendingString = false;
            }
            break;
        case BIFF_BOOLERR:
            if (TBiffBoolErr v; DecodeBiffBoolErr(d, v))
                cells.Add(row, col, v.IsError ? std::string(ErrorText(v.Value)) : std::string(v.Value ? "TRUE" : "FALSE"));
            break;
        default: break;
        }
    }
    return false;  // the stream ended before the sheet's EOF
}

}  // namespace

// The switch has no default, so a compiler can warn when a new status lacks a name; the final
// return serves values outside the enum.
const char* BiffStatusName(TBiffStatus status)
{
    switch (status) {
    case TBiffStatus::Ok: return "ok";
    case TBiffStatus::NotCompound: return "not a compound file";
    case TBiffStatus::NoWorkbook: return "no workbook stream";
    case TBiffStatus::NotBiff8: return "not BIFF8";
    case TBiffStatus::Encrypted: return "encrypted";
    case TBiffStatus::Damaged: return "damaged";
    }
    return "?";
}

// The caller passes decrypted for the output of DecryptBiff8Stream. That copy still contains its
// FILEPASS record, which would otherwise end the parse as Encrypted again.
TBiffStatus ReadBiff8Stream(std::span<const uint8_t> stream, TWorkbook& book, bool decrypted)
{
    book = TWorkbook();
    TBiffRecord r;
    TBiffBof bof;
    if (!DecodeBiffRecord(stream, 0, r) || r.Type != BIFF_BOF || !DecodeBiffBof(stream.subspan(size_t(r.Data), r.Length), bof) ||
        bof.Version != BIFF8_VERSION || bof.Kind != BIFF_BOF_GLOBALS)
        return TBiffStatus::NotBiff8;
    TGlobals g;
    bool damaged = true;  // until the globals' EOF
    for (int64_t at = r.Data + r.Length; at < static_cast<int64_t>(stream.size()); at = r.Data + r.Length) {
        if (!DecodeBiffRecord(stream, at, r)) break;
        const std::span<const uint8_t> d = stream.subspan(size_t(r.Data), r.Length);
        if (r.Type == BIFF_EOF) {
            damaged = false;
            break;
        }
        switch (r.Type) {
        case BIFF_FILEPASS:
            if (decrypted) break;
            book.Status = TSheetStatus::Encrypted;
            return TBiffStatus::Encrypted;
        case BIFF_DATEMODE: {
            uint16_t mode = 0;
            g.Date1904 = DecodeBiffDateMode(d, mode) && mode == 1;
            break;
        }
        case BIFF_WINDOW1: DecodeBiffActiveTab(d, g.ActiveTab); break;
        case BIFF_BOUNDSHEET: {
            TBiffBoundSheet s;
            if (g.Sheets.size() < MaxSheets && DecodeBiffBoundSheet(d, s)) g.Sheets.push_back(std::move(s));
            break;
        }
        case BIFF_FORMAT:
            if (uint16_t id = 0; DecodeBiffFormatId(d, id)) {
                std::string code;
                // The size counts UTF-8 bytes, hence four for each character: codes over 1020
                // bytes are ignored.
                if (DecodeBiffString(d, BIFF_FORMAT_CODE_AT, 2, code) && code.size() <= MaxFormatChars * 4)
                    g.Formats[id] = std::move(code);
            }
            break;
        // Cells refer to an XF by its position, so each XF record must add exactly one element, in
        // file order.
        case BIFF_XF:
            // One per record, so their count is bounded by the stream.
            g.XfFormats.push_back(DecodeBiffXfFormat(d));
            break;
        case BIFF_SST: {
            TContinued in;
            in.Add(d);
            TBiffRecord next;
            int64_t after = r.Data + r.Length;
            while (DecodeBiffRecord(stream, after, next) && next.Type == BIFF_CONTINUE) {
                in.Add(stream.subspan(size_t(next.Data), next.Length));
                // Moves the outer loop's record along, so that it resumes after the last CONTINUE.
                r = next;
                after = next.Data + next.Length;
            }
            uint32_t total = 0, unique = 0;
            if (!in.U32(total) || !in.U32(unique)) break;
            // Each string takes three bytes at least: the count is capped by the bytes that follow.
            const uint64_t cap = static_cast<uint64_t>(std::max<int64_t>(0, in.Remaining())) / 3;
            // The stated count is not trusted for the reserve: with 30 bytes left, at most 10
            // strings are reserved and read.
            const uint64_t count = std::min<uint64_t>(unique, cap);
            g.Strings.reserve(static_cast<size_t>(count));
            for (uint64_t i = 0; i < count; ++i) {
                std::string s;
                // Stops instead of skipping the string, since cells refer to strings by index and
                // a gap would shift all the later ones.
                if (!ReadRichString(in, s)) break;
                g.Strings.push_back(std::move(s));
            }
            break;
        }
        default: break;
        }
    }
    // A tab that is no worksheet cannot become the active sheet, so the first tab is tried in its
    // place.
    if (g.ActiveTab < g.Sheets.size() && g.Sheets[g.ActiveTab].Kind != 0) g.ActiveTab = 0;
    // One allowance shared by all sheets. Sheets that do not overlap need no more than one stream
    // length together, so twice that leaves room.
    int64_t budget = 2 * static_cast<int64_t>(stream.size());
    for (size_t i = 0; i < g.Sheets.size(); ++i) {
        const TBiffBoundSheet& s = g.Sheets[i];
        if (s.Kind != 0) continue;  // worksheets only
        // Tabs count charts and modules, book.Sheets does not: with a chart followed by two
        // worksheets, active tab 2 becomes ActiveSheet 1.
        if (i == g.ActiveTab) book.ActiveSheet = static_cast<int32_t>(book.Sheets.size());
        TSheet sheet;
        sheet.Name = s.Name;
        // A damaged sheet is still added below with the cells read before the damage.
        if (!ReadSheet(stream, s.StreamPos, g, sheet, budget)) damaged = true;
        // Records need not come in cell order. The stable sort keeps two cells at the same
        // position in the order of the file.
        std::stable_sort(sheet.Cells.begin(), sheet.Cells.end(), [](const TSheetCell& a, const TSheetCell& b) {
            return a.Row != b.Row ? a.Row < b.Row : a.Col < b.Col;
        });
        book.Sheets.push_back(std::move(sheet));
    }
    book.Status = book.Sheets.empty() ? TSheetStatus::NoSheets : TSheetStatus::Ok;
    return damaged ? TBiffStatus::Damaged : TBiffStatus::Ok;
}

// Makes a copy of the same length in which only the marked bytes are decrypted, so that record
// headers and the sheets' stream positions still hold. plain stays empty unless the result is Ok.
TOfficeDecryptStatus DecryptBiff8Stream(std::span<const uint8_t> stream, const std::string& password,
                                        std::vector<uint8_t>& plain)
{
    plain.clear();
    // The FILEPASS record among the globals' first records: type 1 is RC4, 0 the XOR obfuscation.
    TBiffRecord r;
    int64_t at = 0;
    bool found = false;
    while (!found && DecodeBiffRecord(stream, at, r) && r.Type != BIFF_EOF) {
        found = r.Type == BIFF_FILEPASS;
        if (!found) at = r.Data + r.Length;
    }
    if (!found) return TOfficeDecryptStatus::NotEncrypted;
    const std::span<const uint8_t> filepass = stream.subspan(size_t(r.Data), r.Length);
    uint16_t type = 0;
    if (!DecodeBiffFilePassType(filepass, type)) return TOfficeDecryptStatus::Damaged;
    if (type != 1) return TOfficeDecryptStatus::Unsupported;
    TRc4Key key;
    const TOfficeDecryptStatus status = OpenRc4Header(filepass.subspan(BIFF_FILEPASS_HEADER_AT), password, key);
    if (status != TOfficeDecryptStatus::Ok) return status;

    // Which bytes are encrypted: record bodies, but those that stay in the clear.
    std::vector<uint8_t> encrypted(stream.size(), 0);
    // Covers the whole stream and not just the globals, as the sheets' records are encrypted as
    // well. A last record that claims more than is left is marked up to the stream's end, and then
    // the loop stops.
    for (at = 0; InBounds(stream.size(), at, BIFF_RECORD_HEADER_SIZE);) {
        uint16_t type = 0, length = 0;
        DecodeBiffRecordHeader(stream, at, type, length);
        const int64_t data = at + BIFF_RECORD_HEADER_SIZE, end = std::min<int64_t>(data + length, int64_t(stream.size()));
        switch (type) {
        case BIFF_BOF:
        case BIFF_FILEPASS:
        case 0x0194:  // USREXCL
        case 0x0195:  // FILELOCK
        case 0x00E1:  // INTERFACEHDR
        case 0x0196:  // RRDINFO
        case 0x0138:  // RRDHEAD
            break;
        case BIFF_BOUNDSHEET:  // its stream position
            // The leading bytes stay unmarked: the stream position in them is already readable,
            // and decrypting it would send ReadSheet to a wrong place.
            for (int64_t i = data + BIFF_BOUNDSHEET_CLEAR_SIZE; i < end; ++i) encrypted[size_t(i)] = 1;
            break;
        default:
            for (int64_t i = data; i < end; ++i) encrypted[size_t(i)] = 1;
        }
        at = data + length;
    }
    plain.assign(stream.begin(), stream.end());
    // The mask goes along with the full stream instead of the encrypted pieces being cut out, so
    // each byte keeps its offset in the stream.
    ApplyRc4(key, 1024, plain, encrypted);
    return TOfficeDecryptStatus::Ok;
}

TBiffStatus ReadBiff8Workbook(std::span<const uint8_t> data, TWorkbook& book, const std::string& password,
                              TOfficeDecryptStatus* crypto)
{
    if (crypto) *crypto = TOfficeDecryptStatus::NotEncrypted;
    book = TWorkbook();
    TOleFile ole;
    if (ole.Open(data) != TOleStatus::Ok) return TBiffStatus::NotCompound;
    int entry = ole.FindInRoot("Workbook");
    // A "Book" stream alone is reported as NotBiff8, to tell a workbook of another format from a
    // file with no workbook.
    if (entry < 0) return ole.FindInRoot("Book") >= 0 ? TBiffStatus::NotBiff8 : TBiffStatus::NoWorkbook;
    std::vector<uint8_t> stream;
    const TOleStatus read = ole.ReadStream(entry, stream, BIFF_MAX_STREAM);
    TBiffStatus status = ReadBiff8Stream(stream, book);
    if (status == TBiffStatus::Encrypted) {
        std::vector<uint8_t> plain;
        const TOfficeDecryptStatus decrypt =
            DecryptBiff8Stream(stream, password.empty() ? std::string("VelvetSweatshop") : password, plain);
        if (crypto) *crypto = decrypt;
        // Still Encrypted for the caller; the reason, such as an unsupported method, is given
        // through crypto alone.
        if (decrypt != TOfficeDecryptStatus::Ok) return status;
        status = ReadBiff8Stream(plain, book, true);
    }
    // A stream that was not read cleanly is parsed all the same. The failed read only turns an Ok
    // into Damaged; any other status says more and is kept.
    return status == TBiffStatus::Ok && read != TOleStatus::Ok ? TBiffStatus::Damaged : status;
}
