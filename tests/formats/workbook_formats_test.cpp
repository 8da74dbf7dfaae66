/*
 * Checks spreadsheet reading at three levels: number formats, the BIFF8 record parser, and whole
 * workbooks as xls, xlsx and ods, with and without a password. Whole files come from Fixture,
 * while BIFF8 streams are put together with TBiffWriter and OpenDocument files with Zip, so a test
 * can place a value or a damaged field where it wants it. Expected cells are looked up through
 * CellText. A protected xlsx is first decrypted to plain bytes and then read, whereas a protected
 * xls gets its password in the read call itself.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/formats/office/office.h"
#include "engine/formats/office/office_crypto.h"
#include "engine/formats/sheet/biff8.h"
#include "engine/formats/numfmt/number_format.h"
#include "engine/formats/sheet/sheet.h"
#include "tests/support/Fixtures.h"

namespace {

std::vector<uint8_t> Fixture(const std::string& name)
{
    const std::string path = FixturePath("documents/" + name);
    EXPECT_FALSE(path.empty()) << name;
    return ReadWholeFile(path);
}

// Scans the stored cells and returns the first match. The marker text at the end tells a position
// without a stored cell from a cell whose text is empty.
std::string CellText(const TSheet& sheet, int32_t row, int32_t col)
{
    for (const TSheetCell& c : sheet.Cells)
        if (c.Row == row && c.Col == col) return c.Text;
    return "<none>";
}

TEST(NumberFormat, EachKindOfCode)
{
    // Semicolons part a code into sections. For -5 the second section is used and its parentheses
    // stand in for the sign, while a code with one section gets a minus in front. The mark #
    // leaves out a digit that is not needed and 0 keeps it, so 0.5 with #.00 gives .50. A
    // character after _ becomes one space, which is why $49.50 ends in a blank. Colour names in
    // brackets are not shown.
    struct Case {
        double value;
        const char* code;
        bool date1904;
        const char* shown;
    } cases[] = {
        // General and fixed decimals
        {2.25, "", false, "2.25"},
        {2.25, "General", false, "2.25"},
        {1.0 / 3, "General", false, "0.333333333333333"},
        {1234567.5, "#,##0.000", false, "1,234,567.500"},
        {1234567.5, "#,##0", false, "1,234,568"},
        {-1234.5, "0.00", false, "-1234.50"},
        {0.5, "#.00", false, ".50"},
        {3.1, "0.0#", false, "3.1"},
        {3.14159, "0.0#", false, "3.14"},
        {7, "000", false, "007"},
        {-5, "#,##0.00_);(#,##0.00)", false, "(5.00)"},
        {0, "0.00;-0.00;\"zero\"", false, "zero"},
        // percent, scientific, currency and literal text
        {0.875, "0.0%", false, "87.5%"},
        {0.5, "0%", false, "50%"},
        {12345.678, "0.00E+00", false, "1.23E+04"},
        {49.5, "[$\xE2\x82\xAC-407] #,##0.00", false, "\xE2\x82\xAC 49.50"},
        {49.5, "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)", false, "$49.50 "},
        {-49.5, "[Red]0.0", false, "-49.5"},
        {2, "0 \"disks\"", false, "2 disks"},
        // dates and times, both calendars
        {43528, "yyyy\\-mm\\-dd", false, "2019-03-04"},
        {43528, "m/d/yyyy", false, "3/4/2019"},
        {43528, "d-mmm-yy", false, "4-Mar-19"},
        {43528, "dddd, mmmm d", false, "Monday, March 4"},
        {42066, "yyyy-mm-dd", true, "2019-03-04"},
        {1, "yyyy-mm-dd", false, "1900-01-01"},
        {60, "yyyy-mm-dd", false, "1900-02-29"},
        {61, "yyyy-mm-dd", false, "1900-03-01"},
        {0.5451388888888889, "hh:mm", false, "13:05"},
        {0.5451388888888889, "h:mm AM/PM", false, "1:05 PM"},
        {43528.75, "m/d/yyyy h:mm", false, "3/4/2019 18:00"},
        {1.5, "[h]:mm:ss", false, "36:00:00"},
        {0.000694444444, "mm:ss", false, "01:00"},
        // out of the calendar: the number
        {-1, "yyyy-mm-dd", false, "-1"},
        {1e9, "yyyy-mm-dd", false, "1000000000"},
    };
    // Serial dates count days: 43528 is 2019-03-04 in the 1900 calendar, and 42066, which is 1462
    // less, is the same day in the 1904 one. Day 60 shows as 1900-02-29, a day that Excel counts
    // though it did not exist, so 61 is March 1. The fraction is the time: 0.5451388888888889 * 24
    // gives 13 hours and 5 minutes. 0.000694444444 is a hair under one minute, so the seconds must
    // be rounded before they are split, or 00:59 would appear.
    for (const Case& c : cases)
        EXPECT_EQ(FormatNumber(c.value, c.code, c.date1904), c.shown) << c.code << " " << c.value;
    EXPECT_TRUE(IsDateFormat(BuiltinNumberFormat(14)));
    EXPECT_TRUE(IsDateFormat("[h]:mm"));
    EXPECT_FALSE(IsDateFormat(BuiltinNumberFormat(10)));
    // The letters d, y and s stand inside quotes and are literal text, so they do not make this a
    // date code.
    EXPECT_FALSE(IsDateFormat("\"days\" 0"));
    EXPECT_EQ(SerialDateText(43528.5), "2019-03-04 12:00:00");
    EXPECT_EQ(FormatNumber(std::nan(""), "0.00"), "");
}

// Three sheets written by LibreOffice, the third one active, each value with its format.
TEST(Workbook, SheetsActiveSheetAndFormattedValuesOfEachFormat)
{
    struct Case {
        const char* fixture;
        TWorkbook (*read)(std::span<const uint8_t>);
    } cases[] = {{"book.xls", [](std::span<const uint8_t> d) { return ReadXlsWorkbook(d); }}, {"book.xlsx", ReadXlsxWorkbook}, {"book.ods", ReadOdsWorkbook}};
    for (const Case& c : cases) {
        // The bytes are a temporary that lives until the end of this statement, so the span is
        // valid during the call but the workbook must not keep views into it.
        const TWorkbook book = c.read(Fixture(c.fixture));
        ASSERT_EQ(book.Status, TSheetStatus::Ok) << c.fixture;
        ASSERT_EQ(book.Sheets.size(), 3u) << c.fixture;
        // The index counts from zero and is taken from the file: 2 is the third sheet.
        EXPECT_EQ(book.ActiveSheet, 2) << c.fixture;
        EXPECT_EQ(book.Sheets[0].Name, "Disks") << c.fixture;
        EXPECT_EQ(book.Sheets[1].Name, "Rates") << c.fixture;
        EXPECT_EQ(book.Sheets[2].Name, "Summary") << c.fixture;
        EXPECT_EQ(CellText(book.Sheets[0], 1, 0), "Seagate") << c.fixture;
        EXPECT_EQ(CellText(book.Sheets[0], 1, 1), "2019-03-04") << c.fixture;
        EXPECT_EQ(CellText(book.Sheets[1], 0, 1), "87.5%") << c.fixture;
        EXPECT_EQ(CellText(book.Sheets[1], 1, 1), "13:05") << c.fixture;
        EXPECT_EQ(CellText(book.Sheets[2], 0, 1), "1,234,567.500") << c.fixture;
        EXPECT_EQ(CellText(book.Sheets[2], 1, 1), "42") << c.fixture;
        EXPECT_EQ(CellText(book.Sheets[2], 2, 1), "TRUE") << c.fixture;
        EXPECT_EQ(book.Sheets[2].RowCount, 3) << c.fixture;
        EXPECT_EQ(book.Sheets[2].ColCount, 2) << c.fixture;
    }
}

TEST(Workbook, ProtectedPackageIsReportedNotRead)
{
    const std::vector<uint8_t> locked = Fixture("book-protected.xlsx");
    EXPECT_TRUE(IsEncryptedPackage(locked));
    const TWorkbook book = ReadXlsxWorkbook(locked);
    // The reader reports the protection and stops; decrypting is a separate call, as the next test
    // shows.
    EXPECT_EQ(book.Status, TSheetStatus::Encrypted);
    EXPECT_TRUE(book.Sheets.empty());
    EXPECT_FALSE(IsEncryptedPackage(Fixture("book.xlsx")));
}

// The protected workbook of tools/fixtures/make-workbook-fixtures.sh (agile
// encryption, password "tarnwick") opens to the same sheets as the plain one.
TEST(Workbook, ProtectedPackageOpensWithItsPasswordOnly)
{
    const std::vector<uint8_t> locked = Fixture("book-protected.xlsx");
    std::vector<uint8_t> package;
    // package receives the plain xlsx bytes, which then go through the ordinary reader.
    ASSERT_EQ(DecryptOfficePackage(locked, "tarnwick", package), TOfficeDecryptStatus::Ok);
    const TWorkbook book = ReadXlsxWorkbook(package);
    const TWorkbook plain = ReadXlsxWorkbook(Fixture("book.xlsx"));
    ASSERT_EQ(book.Status, TSheetStatus::Ok);
    ASSERT_EQ(book.Sheets.size(), plain.Sheets.size());
    for (size_t i = 0; i < book.Sheets.size(); ++i) {
        EXPECT_EQ(book.Sheets[i].Name, plain.Sheets[i].Name);
        EXPECT_EQ(book.Sheets[i].Cells.size(), plain.Sheets[i].Cells.size());
    }
    // Case and a trailing space both count. The empty password is WrongPassword here, unlike in
    // the xls reader, which does not set its wrong flag for it.
    for (const char* wrong : {"", "Tarnwick", "tarnwick ", "secret"})
        EXPECT_EQ(DecryptOfficePackage(locked, wrong, package), TOfficeDecryptStatus::WrongPassword) << wrong;
    EXPECT_EQ(DecryptOfficePackage(Fixture("book.xlsx"), "tarnwick", package), TOfficeDecryptStatus::NotEncrypted);
    // A cut file never decrypts, and never reads past its end.
    for (size_t cut : {size_t(600), locked.size() / 2, locked.size() - 700}) {
        const std::vector<uint8_t> part(locked.begin(), locked.begin() + std::ptrdiff_t(cut));
        EXPECT_NE(DecryptOfficePackage(part, "tarnwick", package), TOfficeDecryptStatus::Ok) << cut;
    }
}

// The Excel 97-2003 workbook that LibreOffice saved with the password
// "tarnwick" (RC4, tools/fixtures/make-legacy-encrypted-fixtures.sh) reads
// to the same sheets, cells and active sheet as the plain one.
TEST(Workbook, Rc4WorkbookOpensWithItsPasswordOnly)
{
    const std::vector<uint8_t> locked = Fixture("book-rc4.xls");
    const TWorkbook plain = ReadXlsWorkbook(Fixture("book.xls"));
    // Both start at the opposite of what is expected, so the checks show that the call writes
    // them.
    bool wrong = true, can = false;
    const TWorkbook book = ReadXlsWorkbook(locked, {}, "tarnwick", &wrong, &can);
    ASSERT_EQ(book.Status, TSheetStatus::Ok);
    EXPECT_FALSE(wrong);
    EXPECT_TRUE(can);
    EXPECT_EQ(book.ActiveSheet, plain.ActiveSheet);
    ASSERT_EQ(book.Sheets.size(), 3u);
    for (size_t i = 0; i < book.Sheets.size(); ++i) {
        EXPECT_EQ(book.Sheets[i].Name, plain.Sheets[i].Name);
        // This has to be an ASSERT, because the loop below uses one index for both cell lists.
        ASSERT_EQ(book.Sheets[i].Cells.size(), plain.Sheets[i].Cells.size()) << i;
        for (size_t c = 0; c < book.Sheets[i].Cells.size(); ++c)
            EXPECT_EQ(book.Sheets[i].Cells[c].Text, plain.Sheets[i].Cells[c].Text) << i << " " << c;
    }
    EXPECT_EQ(CellText(book.Sheets[2], 0, 1), "1,234,567.500");
    // No password, or a wrong one: the notice; only a password that was given is called wrong.
    for (const char* password : {"", "Tarnwick", "tarnwick ", "secret"}) {
        const TWorkbook refused = ReadXlsWorkbook(locked, {}, password, &wrong, &can);
        EXPECT_EQ(refused.Status, TSheetStatus::Encrypted) << password;
        EXPECT_TRUE(refused.Sheets.empty()) << password;
        // The right side is false for the empty password alone: the status is Encrypted then, but
        // nothing was given that could be wrong. can stays true for it, as it depends on the
        // scheme and not on the password.
        EXPECT_EQ(wrong, *password != 0) << password;
        EXPECT_TRUE(can) << password;
    }
    // A plain workbook is not encrypted: no password is asked for.
    EXPECT_EQ(ReadXlsWorkbook(Fixture("book.xls"), {}, "tarnwick", &wrong, &can).Status, TSheetStatus::Ok);
    EXPECT_FALSE(wrong);
    EXPECT_FALSE(can);
}

// RC4 through CryptoAPI (tools/fixtures/make-cryptoapi-workbook.py, checked
// there against msoffcrypto-tool): 300 rows over several 1024-byte blocks.
TEST(Workbook, CryptoApiWorkbookOpensWithItsPasswordOnly)
{
    const std::vector<uint8_t> locked = Fixture("rows-cryptoapi.xls");
    bool wrong = true, can = false;
    const TWorkbook book = ReadXlsWorkbook(locked, {}, "tarnwick", &wrong, &can);
    ASSERT_EQ(book.Status, TSheetStatus::Ok);
    EXPECT_FALSE(wrong);
    ASSERT_EQ(book.Sheets.size(), 1u);
    const TSheet& sheet = book.Sheets[0];
    EXPECT_EQ(sheet.RowCount, 301);
    EXPECT_EQ(sheet.ColCount, 2);
    EXPECT_EQ(sheet.Cells.size(), 602u);
    // The key changes with each 1024-byte block, so rows from the start, the middle and the end
    // show that the block number is carried along correctly. Row 77 must read Item 77 and 3 * 77 =
    // 231.
    for (int32_t row : {1, 77, 150, 300}) {
        EXPECT_EQ(CellText(sheet, row, 0), "Item " + std::to_string(row));
        EXPECT_EQ(CellText(sheet, row, 1), std::to_string(3 * row));
    }
    EXPECT_EQ(ReadXlsWorkbook(locked, {}, "Tarnwick", &wrong, &can).Status, TSheetStatus::Encrypted);
    EXPECT_TRUE(wrong);
    EXPECT_TRUE(can);
    // Cut: the sheet's records that are left, or nothing; never more than there is.
    for (size_t cut : {size_t(1536), locked.size() / 2, locked.size() - 100}) {
        const std::vector<uint8_t> part(locked.begin(), locked.begin() + std::ptrdiff_t(cut));
        const TWorkbook some = ReadXlsWorkbook(part, {}, "tarnwick");
        // A cut may lose the workbook altogether, so the first sheet is looked at only when there
        // is one.
        if (!some.Sheets.empty()) {
            EXPECT_LE(some.Sheets[0].Cells.size(), 602u) << cut;
        }
    }
}

// A FILEPASS record cut short, or of a scheme that is not RC4, never opens and never reads past its record.
TEST(Workbook, DamagedOrOtherFilepassIsRefused)
{
    std::vector<uint8_t> locked = Fixture("book-rc4.xls");
    // The start of the FILEPASS record: type 0x002F, length 0x0036 = 54, scheme 1 and version 1.1.
    // The body is 2 bytes of scheme, 4 of version and then salt, verifier and verifier hash of 16
    // bytes each, 6 + 48 = 54.
    const uint8_t header[] = {0x2F, 0x00, 0x36, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00};
    const auto found = std::search(locked.begin(), locked.end(), std::begin(header), std::end(header));
    ASSERT_NE(found, locked.end());
    const size_t at = size_t(found - locked.begin());
    struct Case {
        // Counted from the record's header: 2 is the length, 4 the scheme, 6 the version, and 14
        // lies in the salt, which fills 10 to 25.
        size_t offset;
        uint8_t value;
        bool decryptable;  // the password button is offered
    } cases[] = {
        {2, 0, false},     // no body
        {2, 1, false},     // the type only half there
        {2, 2, false},     // no header
        {2, 20, false},    // salt cut
        {2, 53, false},    // the verifier hash cut
        {4, 0, false},     // the XOR obfuscation
        {6, 7, false},     // an unknown version
        {6, 3, false},     // CryptoAPI's version over the RC4 header: its header size does not fit
        {14, 0, true},     // a salt byte changed: the password no longer verifies
    };
    // The shortened lengths end the body inside different fields: 20 leaves 14 of the 16 salt
    // bytes, and 53 drops the last byte of the hash.
    for (const Case& c : cases) {
        std::vector<uint8_t> data = locked;
        // For the salt the table's value is not used. XOR with a non-zero number changes the byte
        // whatever it was, while a fixed value might happen to equal it.
        data[at + c.offset] = c.offset == 14 ? uint8_t(data[at + c.offset] ^ 0x5A) : c.value;
        // Version 3 is paired with minor version 2, a pair that CryptoAPI uses, so the case gets
        // as far as the header size.
        if (c.offset == 6 && c.value == 3) data[at + 8] = 2;
        bool wrong = false, can = false;
        const TWorkbook book = ReadXlsWorkbook(data, {}, "tarnwick", &wrong, &can);
        EXPECT_NE(book.Status, TSheetStatus::Ok) << c.offset << " " << int(c.value);
        EXPECT_EQ(can, c.decryptable) << c.offset << " " << int(c.value);
        // wrong goes along with can: under a scheme that cannot be read the password was not
        // tested, so it must not be called wrong.
        EXPECT_EQ(wrong, c.decryptable) << c.offset << " " << int(c.value);
    }
}

// ---- BIFF8 records built by hand ----

struct TBiffWriter {
    std::vector<uint8_t> Bytes;
    // Returns where the record's four-byte header begins; the data start 4 bytes later. The length
    // field has 16 bits, so data must stay below 65536 bytes, and splitting content over CONTINUE
    // records is left to the caller.
    size_t Record(uint16_t type, const std::vector<uint8_t>& data)
    {
        const size_t at = Bytes.size();
        Put16(type);
        Put16(static_cast<uint16_t>(data.size()));
        Bytes.insert(Bytes.end(), data.begin(), data.end());
        return at;
    }
    void Put16(uint16_t v)
    {
        Bytes.push_back(static_cast<uint8_t>(v));
        Bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
};

void Add16(std::vector<uint8_t>& d, uint16_t v)
{
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
}
void Add32(std::vector<uint8_t>& d, uint32_t v)
{
    Add16(d, static_cast<uint16_t>(v));
    Add16(d, static_cast<uint16_t>(v >> 16));
}
// Copies the double as it lies in memory, which matches the file's byte order on a little-endian
// machine.
void AddDouble(std::vector<uint8_t>& d, double v)
{
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    d.insert(d.end(), b, b + 8);
}
// The six bytes that open a single-cell record: row, column and XF index. The caller appends the
// value.
std::vector<uint8_t> Cell(uint16_t row, uint16_t col, uint16_t xf)
{
    std::vector<uint8_t> d;
    Add16(d, row);
    Add16(d, col);
    Add16(d, xf);
    return d;
}
// Fills up with zeros to the 16 bytes of a BIFF8 BOF. The version can be passed so that a test can
// build an older stream.
std::vector<uint8_t> Bof(uint16_t kind, uint16_t version = BIFF8_VERSION)
{
    std::vector<uint8_t> d;
    Add16(d, version);
    Add16(d, kind);
    d.resize(16, 0);
    return d;
}
// An 8-bit length, then a flag byte of 0 for one byte per character, so names may have up to 255
// characters. The strings of SST, LABEL and STRING have a 16-bit length instead and are built by
// hand.
std::vector<uint8_t> ShortName(const std::string& s)
{
    std::vector<uint8_t> d = {static_cast<uint8_t>(s.size()), 0};
    d.insert(d.end(), s.begin(), s.end());
    return d;
}

struct TBuiltStream {
    std::vector<uint8_t> Bytes;
    size_t SstCount = 0;     // offset of the SST's unique count
    size_t Sheet2Pos = 0;    // offset of the second BOUNDSHEET's position
};

// Globals with formats, XFs, two sheets (the second active) and shared strings
// split over CONTINUE records; the first sheet has one cell of every kind.
TBuiltStream BuildWorkbookStream()
{
    TBiffWriter w;
    w.Record(BIFF_BOF, Bof(BIFF_BOF_GLOBALS));
    std::vector<uint8_t> window(18, 0);
    // Offset 10 holds the active tab, counted from zero.
    window[10] = 1;
    w.Record(BIFF_WINDOW1, window);
    std::vector<uint8_t> format;
    Add16(format, 164);
    Add16(format, 4);
    format.push_back(0);
    for (char c : std::string("0.0%")) format.push_back(static_cast<uint8_t>(c));
    w.Record(BIFF_FORMAT, format);
    // Cells name an XF by its place in this order: 0 is General, 1 the custom 0.0% defined above,
    // 2 the built-in date 14 and 3 the built-in 4, shown as #,##0.00. The format number sits at
    // offset 2.
    for (uint16_t ifmt : {0, 164, 14, 4}) {
        std::vector<uint8_t> xf(20, 0);
        xf[2] = static_cast<uint8_t>(ifmt);
        xf[3] = static_cast<uint8_t>(ifmt >> 8);
        w.Record(BIFF_XF, xf);
    }
    // Four bytes of stream position, still zero, and two more before the name.
    std::vector<uint8_t> sheet1(6, 0), sheet2(6, 0);
    const std::vector<uint8_t> n1 = ShortName("Cells"), n2 = ShortName("Notes");
    sheet1.insert(sheet1.end(), n1.begin(), n1.end());
    sheet2.insert(sheet2.end(), n2.begin(), n2.end());
    // The + 4 skips the record header, so b1 and b2 lead to the position fields that are filled in
    // at the end.
    const size_t b1 = w.Record(BIFF_BOUNDSHEET, sheet1) + 4;
    const size_t b2 = w.Record(BIFF_BOUNDSHEET, sheet2) + 4;
    // SST: "Disk", then "Caf" + continued wide "\u00E9s \u20AC", then "Rich" with a run and phonetic bytes crossing records.
    std::vector<uint8_t> sst;
    Add32(sst, 3);
    Add32(sst, 3);
    Add16(sst, 4);
    sst.push_back(0);
    for (char c : std::string("Disk")) sst.push_back(static_cast<uint8_t>(c));
    // Announces 7 characters, of which this record holds 3. The other four, é, s, a space and €,
    // follow in the CONTINUE record.
    Add16(sst, 7);
    sst.push_back(0);
    for (char c : std::string("Caf")) sst.push_back(static_cast<uint8_t>(c));
    const size_t sstAt = w.Record(BIFF_SST, sst);
    // A CONTINUE that breaks into a string's characters opens with a new flag byte. A reader that
    // kept the old flag would take the two-byte characters for 8-bit text.
    std::vector<uint8_t> cont = {0x01};  // the rest of the characters is wide
    for (char16_t c : std::u16string(u"\u00E9s \u20AC")) Add16(cont, static_cast<uint16_t>(c));
    Add16(cont, 4);
    cont.push_back(0x0C);  // rich and phonetic
    Add16(cont, 1);        // one run
    Add32(cont, 6);        // six phonetic bytes
    for (char c : std::string("Rich")) cont.push_back(static_cast<uint8_t>(c));
    Add32(cont, 0);  // the run
    w.Record(BIFF_CONTINUE, cont);
    // No flag byte this time: the break falls after the characters, so all six bytes belong to the
    // phonetic data.
    w.Record(BIFF_CONTINUE, std::vector<uint8_t>(6, 0xAA));  // the phonetic bytes
    w.Record(BIFF_EOF, {});

    const uint32_t pos1 = static_cast<uint32_t>(w.Bytes.size());
    w.Record(BIFF_BOF, Bof(BIFF_BOF_WORKSHEET));
    auto labelsst = Cell(0, 0, 0);
    Add32(labelsst, 1);
    w.Record(BIFF_LABELSST, labelsst);
    auto number = Cell(0, 1, 1);
    AddDouble(number, 0.125);
    w.Record(BIFF_NUMBER, number);
    auto rk = Cell(1, 0, 2);
    // An RK keeps its value above two flag bits: bit 1 marks an integer and bit 0 a division by
    // 100. XF 2 turns day 43528 into 3/4/2019.
    Add32(rk, (43528u << 2) | 0x02);  // an integer RK: a date
    w.Record(BIFF_RK, rk);
    std::vector<uint8_t> mulrk;
    // Row 2 and first column 1, then an XF index and an RK for each cell, and last column 2 at the
    // end. 1234 with both flags is 1234 / 100 = 12.34, and 1234567 under XF 3 shows as
    // 1,234,567.00.
    Add16(mulrk, 2);
    Add16(mulrk, 1);
    Add16(mulrk, 0);
    Add32(mulrk, (1234u << 2) | 0x03);  // 12.34
    Add16(mulrk, 3);
    Add32(mulrk, (1234567u << 2) | 0x02);
    Add16(mulrk, 2);
    w.Record(BIFF_MULRK, mulrk);
    auto formula = Cell(3, 0, 0);
    AddDouble(formula, 6.5);
    formula.resize(20 + 3, 0);
    w.Record(BIFF_FORMULA, formula);
    auto textFormula = Cell(3, 1, 0);
    // FF FF in the last two of the eight result bytes says that the result is no number. The first
    // byte gives the kind: 0 is a text, held in the STRING record that follows, and 1, used
    // further down, is a boolean with its value in the third byte.
    textFormula.insert(textFormula.end(), {0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
    textFormula.resize(23, 0);
    w.Record(BIFF_FORMULA, textFormula);
    std::vector<uint8_t> str;
    Add16(str, 5);
    str.push_back(0);
    for (char c : std::string("total")) str.push_back(static_cast<uint8_t>(c));
    w.Record(BIFF_STRING, str);
    auto boolFormula = Cell(3, 2, 0);
    boolFormula.insert(boolFormula.end(), {1, 0, 1, 0, 0, 0, 0xFF, 0xFF});
    boolFormula.resize(23, 0);
    w.Record(BIFF_FORMULA, boolFormula);
    auto boolerr = Cell(4, 0, 0);
    // The value comes first, then a flag for an error code: 07 with 1 is #DIV/0!, while 01 with 0
    // is TRUE.
    boolerr.insert(boolerr.end(), {0x07, 1});
    w.Record(BIFF_BOOLERR, boolerr);
    auto truth = Cell(4, 1, 0);
    truth.insert(truth.end(), {1, 0});
    w.Record(BIFF_BOOLERR, truth);
    auto badSst = Cell(5, 0, 0);
    // The table has three strings, so index 99 gives no cell. This record and the short NUMBER
    // after it lie in row 5, which lets the test see that refused cells do not raise the row
    // count.
    Add32(badSst, 99);  // no such string
    w.Record(BIFF_LABELSST, badSst);
    w.Record(BIFF_NUMBER, Cell(5, 1, 0));  // too short for its value
    w.Record(BIFF_EOF, {});

    const uint32_t pos2 = static_cast<uint32_t>(w.Bytes.size());
    w.Record(BIFF_BOF, Bof(BIFF_BOF_WORKSHEET));
    auto label = Cell(0, 0, 0);
    Add16(label, 2);
    label.push_back(1);
    Add16(label, 0x00C4);
    Add16(label, 0x0042);
    w.Record(BIFF_LABEL, label);
    w.Record(BIFF_EOF, {});

    // Both sheets are placed by now, so their positions can go into the BOUNDSHEET records. Like
    // AddDouble, this relies on a little-endian machine.
    std::memcpy(&w.Bytes[b1], &pos1, 4);
    std::memcpy(&w.Bytes[b2], &pos2, 4);
    // sstAt + 8 passes the 4-byte header and the total count and reaches the unique count.
    return {w.Bytes, sstAt + 8, b2};
}

TEST(Biff8, RecordsOfEveryKindAndStringsAcrossContinue)
{
    const TBuiltStream built = BuildWorkbookStream();
    TWorkbook book;
    ASSERT_EQ(ReadBiff8Stream(built.Bytes, book), TBiffStatus::Ok);
    ASSERT_EQ(book.Sheets.size(), 2u);
    EXPECT_EQ(book.ActiveSheet, 1);
    const TSheet& s = book.Sheets[0];
    EXPECT_EQ(s.Name, "Cells");
    EXPECT_EQ(CellText(s, 0, 0), "Caf\xC3\xA9s \xE2\x82\xAC");
    EXPECT_EQ(CellText(s, 0, 1), "12.5%");
    EXPECT_EQ(CellText(s, 1, 0), "3/4/2019");
    EXPECT_EQ(CellText(s, 2, 1), "12.34");
    EXPECT_EQ(CellText(s, 2, 2), "1,234,567.00");
    EXPECT_EQ(CellText(s, 3, 0), "6.5");
    EXPECT_EQ(CellText(s, 3, 1), "total");
    EXPECT_EQ(CellText(s, 3, 2), "TRUE");
    EXPECT_EQ(CellText(s, 4, 0), "#DIV/0!");
    EXPECT_EQ(CellText(s, 4, 1), "TRUE");
    EXPECT_EQ(CellText(s, 5, 0), "<none>");
    EXPECT_EQ(CellText(s, 5, 1), "<none>");
    EXPECT_EQ(s.RowCount, 5);
    EXPECT_EQ(s.ColCount, 3);
    EXPECT_EQ(book.Sheets[1].Name, "Notes");
    // The literal is split because B would otherwise be read as a further hexadecimal digit of
    // \x84.
    EXPECT_EQ(CellText(book.Sheets[1], 0, 0), "\xC3\x84" "B");
}

TEST(Biff8, CellRecordsOneByteShortOfTheirValueGiveNoCell)
{
    // Each kind at its shortest length gives its value; one byte less gives none.
    const auto cell = [](std::vector<uint8_t> tail) {
        std::vector<uint8_t> d = Cell(0, 0, 0);
        d.insert(d.end(), tail.begin(), tail.end());
        return d;
    };
    std::vector<uint8_t> number(8), formula(8);
    const double two = 2.5, six = 6.5;
    std::memcpy(number.data(), &two, 8);
    std::memcpy(formula.data(), &six, 8);
    // The 14 bytes and the cell's own 6 make 20, the shortest FORMULA that still gives its value.
    formula.resize(14, 0);
    struct Case {
        const char* what;
        uint16_t type;
        std::vector<uint8_t> data;
        const char* text;
    };
    // 0x1E is 30 = (7 << 2) | 2, an integer RK of 7. MULRK is written out whole because it has a
    // first and a last column around its cells.
    const Case cases[] = {
        {"LABELSST", BIFF_LABELSST, cell({0, 0, 0, 0}), "Disk"},
        {"NUMBER", BIFF_NUMBER, cell(number), "2.5"},
        {"RK", BIFF_RK, cell({0x1E, 0, 0, 0}), "7"},
        {"MULRK", BIFF_MULRK, {0, 0, 0, 0, 0, 0, 0x1E, 0, 0, 0, 0, 0}, "7"},
        {"FORMULA", BIFF_FORMULA, cell(formula), "6.5"},
        {"BOOLERR", BIFF_BOOLERR, cell({1, 0}), "TRUE"},
    };
    // The uncut run shows that the stream is built properly, so an absent cell in the other run
    // comes from the lost byte.
    for (const Case& c : cases)
        for (const size_t cut : {size_t(0), size_t(1)}) {
            TBiffWriter w;
            w.Record(BIFF_BOF, Bof(BIFF_BOF_GLOBALS));
            w.Record(BIFF_XF, std::vector<uint8_t>(20, 0));
            std::vector<uint8_t> sheet(6, 0);
            const std::vector<uint8_t> name = ShortName("S");
            sheet.insert(sheet.end(), name.begin(), name.end());
            const size_t pos = w.Record(BIFF_BOUNDSHEET, sheet) + 4;
            std::vector<uint8_t> sst;
            Add32(sst, 1);
            Add32(sst, 1);
            Add16(sst, 4);
            sst.push_back(0);
            for (char ch : std::string("Disk")) sst.push_back(static_cast<uint8_t>(ch));
            w.Record(BIFF_SST, sst);
            w.Record(BIFF_EOF, {});
            const uint32_t at = static_cast<uint32_t>(w.Bytes.size());
            std::memcpy(&w.Bytes[pos], &at, 4);
            w.Record(BIFF_BOF, Bof(BIFF_BOF_WORKSHEET));
            // Record takes the length from the shortened data, so the records after it stay in
            // step. That is why the status is Ok in both runs.
            w.Record(c.type, std::vector<uint8_t>(c.data.begin(), c.data.end() - std::ptrdiff_t(cut)));
            w.Record(BIFF_EOF, {});
            TWorkbook book;
            ASSERT_EQ(ReadBiff8Stream(w.Bytes, book), TBiffStatus::Ok) << c.what;
            ASSERT_EQ(book.Sheets.size(), 1u) << c.what;
            EXPECT_EQ(CellText(book.Sheets[0], 0, 0), cut ? "<none>" : c.text) << c.what << " cut " << cut;
        }
}

TEST(Biff8, DamageIsNamedAndBounded)
{
    const TBuiltStream built = BuildWorkbookStream();
    TWorkbook book;
    // A count of strings far beyond the bytes: read what is there, allocate by the bytes.
    std::vector<uint8_t> d = built.Bytes;
    const uint32_t huge = 0xFFFFFFFF;
    // About four billion strings are announced and three are there. The status stays Ok, since the
    // strings that the cells use can still be read.
    std::memcpy(&d[built.SstCount], &huge, 4);
    EXPECT_EQ(ReadBiff8Stream(d, book), TBiffStatus::Ok);
    EXPECT_EQ(CellText(book.Sheets[0], 0, 0), "Caf\xC3\xA9s \xE2\x82\xAC");
    // A sheet whose position lies outside the stream: damage, the other sheet still read.
    d = built.Bytes;
    const uint32_t outside = 0x7FFFFFF0;
    std::memcpy(&d[built.Sheet2Pos], &outside, 4);
    EXPECT_EQ(ReadBiff8Stream(d, book), TBiffStatus::Damaged);
    // The list of sheets comes from the globals, so the sheet with the bad position keeps its
    // place and has no cells.
    ASSERT_EQ(book.Sheets.size(), 2u);
    EXPECT_EQ(CellText(book.Sheets[0], 3, 1), "total");
    EXPECT_TRUE(book.Sheets[1].Cells.empty());
    // Cut at every length: never a read outside, never a crash.
    for (size_t cut = 0; cut < built.Bytes.size(); cut += 7) {
        const std::vector<uint8_t> part(built.Bytes.begin(), built.Bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        const TBiffStatus status = ReadBiff8Stream(part, book);
        // With fewer bytes than the full stream at least the last EOF record is incomplete, so no
        // cut may give Ok. The step of 7 lets the cuts fall inside headers as well as data.
        EXPECT_NE(status, TBiffStatus::Ok) << cut;
    }
    // A record longer than BIFF8 allows, an older version, an encrypted workbook.
    d = built.Bytes;
    d[2] = 0xFF;
    d[3] = 0xFF;
    EXPECT_EQ(ReadBiff8Stream(d, book), TBiffStatus::NotBiff8);
    TBiffWriter old;
    old.Record(BIFF_BOF, Bof(BIFF_BOF_GLOBALS, 0x0500));
    EXPECT_EQ(ReadBiff8Stream(old.Bytes, book), TBiffStatus::NotBiff8);
    TBiffWriter locked;
    locked.Record(BIFF_BOF, Bof(BIFF_BOF_GLOBALS));
    // The content is all zeros and no password is passed: the record's presence is enough for
    // Encrypted.
    locked.Record(BIFF_FILEPASS, std::vector<uint8_t>(54, 0));
    EXPECT_EQ(ReadBiff8Stream(locked.Bytes, book), TBiffStatus::Encrypted);
    EXPECT_EQ(book.Status, TSheetStatus::Encrypted);
    // Fifty sheets that all point at one sheet: the walk is bounded by the stream's size, not by the sheet count.
    TBiffWriter many;
    many.Record(BIFF_BOF, Bof(BIFF_BOF_GLOBALS));
    std::vector<size_t> positions;
    for (int i = 0; i < 50; ++i) {
        std::vector<uint8_t> sheet(6, 0);
        const std::vector<uint8_t> name = ShortName("S" + std::to_string(i));
        sheet.insert(sheet.end(), name.begin(), name.end());
        positions.push_back(many.Record(BIFF_BOUNDSHEET, sheet) + 4);
    }
    many.Record(BIFF_EOF, {});
    const uint32_t shared = static_cast<uint32_t>(many.Bytes.size());
    // All fifty positions lead to the same 744 bytes: 20 of BOF, 40 * 18 of NUMBER and 4 of EOF.
    // Walking them once per sheet would read 37200 bytes from a stream of 1508.
    for (size_t at : positions) std::memcpy(&many.Bytes[at], &shared, 4);
    many.Record(BIFF_BOF, Bof(BIFF_BOF_WORKSHEET));
    for (uint16_t row = 0; row < 40; ++row) {
        auto cell = Cell(row, 0, 0);
        AddDouble(cell, row);
        many.Record(BIFF_NUMBER, cell);
    }
    many.Record(BIFF_EOF, {});
    // The first sheet is read in full before the bound is reached. The last one stays in the list
    // without cells, and the early stop is reported as Damaged.
    EXPECT_EQ(ReadBiff8Stream(many.Bytes, book), TBiffStatus::Damaged);
    ASSERT_EQ(book.Sheets.size(), 50u);
    EXPECT_EQ(book.Sheets.front().RowCount, 40);
    EXPECT_TRUE(book.Sheets.back().Cells.empty());
    // Through the compound file: a Word file has no workbook stream.
    EXPECT_EQ(ReadBiff8Workbook(Fixture("letter.doc"), book), TBiffStatus::NoWorkbook);
    EXPECT_EQ(ReadBiff8Workbook(Fixture("letter.docx"), book), TBiffStatus::NotCompound);
    EXPECT_EQ(ReadBiff8Workbook(Fixture("sheet.xls"), book), TBiffStatus::Ok);
}

// ---- OpenDocument cells that carry only their typed value ----

std::vector<uint8_t> Zip(const std::string& name, const std::string& content)
{
    // libarchive writes into this buffer and keeps the number of bytes in used, so the finished
    // zip has to fit in 64 KiB.
    std::vector<uint8_t> out(64 * 1024);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size is part of the entry's header and has to be set before that is written.
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
    // Closing writes the zip's central directory, so used has its final value only after this call
    // and the buffer is shortened later.
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

TEST(Workbook, OpenDocumentValueTypesWithoutTextInTheSheetAndTheDocumentText)
{
    // The cells have attributes and no text child, so the shown text is built from type and value:
    // 0.125 as a percentage becomes 12.5%, the currency code is appended, and the quarter second
    // of PT13H05M07.25S is dropped. A float whose value is x gives no cell.
    struct Case {
        const char* attributes;
        const char* shown;
    } cases[] = {
        {R"(office:value-type="float" office:value="2.5")", "2.5"},
        {R"(office:value-type="percentage" office:value="0.125")", "12.5%"},
        {R"(office:value-type="currency" office:currency="EUR" office:value="1234.5")", "1,234.50 EUR"},
        {R"(office:value-type="date" office:date-value="2019-03-04")", "2019-03-04"},
        {R"(office:value-type="date" office:date-value="2019-03-04T12:30:00")", "2019-03-04 12:30:00"},
        {R"(office:value-type="time" office:time-value="PT13H05M07.25S")", "13:05:07"},
        {R"(office:value-type="boolean" office:boolean-value="false")", "FALSE"},
        {R"(office:value-type="float" office:value="x")", "<none>"},
    };
    for (const Case& c : cases) {
        // The namespace names o, t and x are made up, so the readers have to accept the usual
        // prefixes without the standard names behind them.
        const std::string xml =
            std::string(R"(<office:document-content xmlns:office="o" xmlns:table="t" xmlns:text="x"><office:body>)"
                        R"(<office:spreadsheet><table:table table:name="S"><table:table-row><table:table-cell )") +
            c.attributes + R"(/></table:table-row></table:table></office:spreadsheet></office:body></office:document-content>)";
        const std::vector<uint8_t> zip = Zip("content.xml", xml);
        const TWorkbook book = ReadOdsWorkbook(zip);
        ASSERT_EQ(book.Status, TSheetStatus::Ok) << c.attributes;
        ASSERT_EQ(book.Sheets.size(), 1u);
        EXPECT_EQ(CellText(book.Sheets[0], 0, 0), c.shown) << c.attributes;
        // The document viewer's text of the same file has the value as a line.
        const TOfficeDocument text = ReadOfficeDocument(zip, TOfficeKind::OpenDocument);
        ASSERT_EQ(text.Status, TOfficeStatus::Ok) << c.attributes;
        // The marker for an absent cell turns into an empty list, so both readers must agree on
        // which cells have a value.
        const std::vector<std::string> lines = std::string(c.shown) == "<none>" ? std::vector<std::string>{}
                                                                               : std::vector<std::string>{c.shown};
        EXPECT_EQ(text.Paragraphs, lines) << c.attributes;
    }
}

}  // namespace
