/*
 * Runs the readers for compound files, Word, zipped office documents, Palm text, Write,
 * WordPerfect and spreadsheets over sample files and over byte arrays built in memory. A test
 * loads a sample through Fixture or assembles its bytes, may overwrite or cut some of them, and
 * compares the status and the paragraphs, cells or streams that come back. The compound file
 * patches write to fixed header and directory offsets and count in 512-byte sectors, so a
 * replacement sample has to keep that sector size. The tests share no state, since each loads or
 * builds its own data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/formats/office/office.h"
#include "engine/formats/ole/ole.h"
#include "engine/formats/word/word.h"
#include "engine/formats/wordperfect/wordperfect.h"
#include "foundation/uByteReader.h"
#include "foundation/uFunctions.h"
#include "tests/support/Fixtures.h"

namespace {

// A gtest ASSERT cannot leave a function that returns a value, so a sample that is not found is
// recorded with EXPECT and the read still runs on the empty path. Each caller gets its own bytes
// and may change them.
std::vector<uint8_t> Fixture(const std::string& name)
{
    const std::string path = FixturePath("documents/" + name);
    EXPECT_FALSE(path.empty()) << name;
    return ReadWholeFile(path);
}

// Compares whole paragraphs, so a reader that splits or merges them fails here even when the words
// are right.
bool Contains(const std::vector<std::string>& lines, const std::string& wanted)
{
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// Overwrites four bytes in little-endian order and does not grow the array, so at + 4 must not
// exceed d.size(). Put32(d, 0x4C, 0x00FFFFFF) leaves FF FF FF 00 at 0x4C to 0x4F.
void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The offset of an entry's start sector field in the directory, found by its name.
size_t EntryOffset(const std::vector<uint8_t>&, const TOleFile& ole, int entry)
{
    // The result is the start of the 128-byte entry; callers add 0x42 for the object type or 0x78
    // for the stream size. Sector n begins at (n + 1) * 512 because the header fills the first 512
    // bytes: directory sector 1 and entry 2 give 2 * 512 + 2 * 128 = 1280. One sector holds four
    // entries, so from entry 4 on the result is right where the directory's sectors follow each
    // other in the file.
    const uint32_t dir = ole.Header().FirstDirectorySector;
    return (size_t(dir) + 1) * 512 + size_t(entry) * 128;
}

TEST(OleFile, ReadsTheStreamsOfAWordFile)
{
    const std::vector<uint8_t> doc = Fixture("letter.doc");
    TOleFile ole;
    ASSERT_EQ(ole.Open(doc), TOleStatus::Ok);
    for (const char* name : {"WordDocument", "1Table", "\x05SummaryInformation"}) {
        const int i = ole.FindInRoot(name);
        ASSERT_GE(i, 0) << name;
        std::vector<uint8_t> stream;
        // UINT64_MAX asks for the whole stream, so the length must equal the size in the directory
        // entry and not a rounded-up number of sectors.
        EXPECT_EQ(ole.ReadStream(i, stream, UINT64_MAX), TOleStatus::Ok) << name;
        EXPECT_EQ(stream.size(), ole.Entries()[size_t(i)].Size) << name;
    }
    EXPECT_LT(ole.FindInRoot("NoSuchStream"), 0);
    std::vector<uint8_t> capped;
    ole.ReadStream("WordDocument", capped, 100);
    EXPECT_EQ(capped.size(), 100u);
}

TEST(OleFile, DamageIsNamedAndNeverLoopsOrReadsOutside)
{
    const std::vector<uint8_t> good = Fixture("letter.doc");
    TOleFile probe;
    ASSERT_EQ(probe.Open(good), TOleStatus::Ok);
    const int word = probe.FindInRoot("WordDocument");
    ASSERT_GE(word, 0);
    const uint32_t start = probe.Entries()[size_t(word)].StartSector;
    // Compound files keep streams under 4096 bytes in the mini stream, where the start number
    // counts mini sectors. It is then no index into the main allocation table, so the loop test
    // below is skipped for such a stream.
    const bool wordIsMini = probe.Entries()[size_t(word)].Size < 4096;

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        TOleStatus open;
    };
    // Each lambda spoils one thing, so the status tells which check of Open refused the file: 0x1E
    // holds the sector shift, 0x30 the first directory sector and 0x4C the first allocation
    // sector. The cut at 700 bytes leaves the 512-byte header and 188 bytes of the first sector.
    // The type of entry 0 becomes 2, a stream, where a root has 5. EntryOffset takes the
    // directory's place from probe, which was opened on the intact bytes.
    const Case cases[] = {
        {"no signature", [](auto& d) { d[0] = 0; }, TOleStatus::NotCompound},
        {"sector shift 20", [](auto& d) { d[0x1E] = 20; }, TOleStatus::BadHeader},
        {"allocation sector past the end", [](auto& d) { Put32(d, 0x4C, 0x00FFFFFF); }, TOleStatus::BadFat},
        {"directory past the end", [](auto& d) { Put32(d, 0x30, 0x00FFFFFF); }, TOleStatus::BadDirectory},
        {"cut after the header", [](auto& d) { d.resize(700); }, TOleStatus::BadFat},
        {"root entry of another type", [&](auto& d) { d[EntryOffset(d, probe, 0) + 0x42] = 2; }, TOleStatus::BadDirectory},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one damage from adding to the next.
        std::vector<uint8_t> d = good;
        c.damage(d);
        TOleFile ole;
        EXPECT_EQ(ole.Open(d), c.open) << c.what;
    }

    // A stream whose chain loops on itself ends as broken, not in a hang.
    if (!wordIsMini) {
        std::vector<uint8_t> d = good;
        // Sector start becomes its own successor. With the table in sector 0 and start at 5, the
        // write goes to 1 * 512 + 5 * 4 = 532. A 512-byte table sector has 128 entries, so this
        // needs a start below 128.
        const uint32_t fatSector = static_cast<uint32_t>(LoadLe(d, 0x4C, 4));
        Put32(d, (size_t(fatSector) + 1) * 512 + size_t(start) * 4, start);
        TOleFile ole;
        // Open must still succeed, because the loop is in the stream's chain and not in the
        // directory's; the damage shows when the stream is read.
        ASSERT_EQ(ole.Open(d), TOleStatus::Ok);
        std::vector<uint8_t> stream;
        EXPECT_EQ(ole.ReadStream("WordDocument", stream, UINT64_MAX), TOleStatus::BrokenChain);
        EXPECT_LE(stream.size(), d.size());
    }
    // A huge recorded size is cut at the file.
    {
        std::vector<uint8_t> d = good;
        // Raises the low half of the recorded size to almost 4 GiB while the chain keeps its real
        // length. The reader runs out of sectors before it has the promised bytes and reports
        // BrokenChain.
        Put32(d, EntryOffset(d, probe, word) + 0x78, 0xFFFFFFF0);
        TOleFile ole;
        ASSERT_EQ(ole.Open(d), TOleStatus::Ok);
        std::vector<uint8_t> stream;
        EXPECT_EQ(ole.ReadStream("WordDocument", stream, UINT64_MAX), TOleStatus::BrokenChain);
        EXPECT_LE(stream.size(), d.size());
    }
}

TEST(WordDocument, TextSummaryAndEncryption)
{
    const TWordDocument doc = ReadWordDocument(Fixture("letter.doc"));
    ASSERT_EQ(doc.Status, TWordStatus::Ok) << WordStatusName(doc.Status);
    EXPECT_TRUE(Contains(doc.Paragraphs, "Tarnwick reads lost documents back."));
    EXPECT_TRUE(Contains(doc.Paragraphs, "The second paragraph has two sentences. It ends here."));
    EXPECT_TRUE(Contains(doc.Paragraphs, "The second page starts with these words."));
    ASSERT_TRUE(doc.HasSummary);
    EXPECT_EQ(doc.Summary.Title, "Recovery notes");
    EXPECT_EQ(doc.Summary.Author, "Ada Tester");

    const TWordDocument locked = ReadWordDocument(Fixture("letter-encrypted.doc"));
    EXPECT_EQ(locked.Status, TWordStatus::Encrypted);
    EXPECT_TRUE(locked.Paragraphs.empty());

    // A docx is not a compound file.
    EXPECT_EQ(ReadWordDocument(Fixture("letter.docx")).Status, TWordStatus::NotCompound);
}

// LibreOffice's Word 97 file saved with the password "tarnwick" (RC4,
// tools/fixtures/make-legacy-encrypted-fixtures.sh), and the same letter
// encrypted with RC4 through CryptoAPI (make-cryptoapi-document.py, checked
// by msoffcrypto-tool), read to the plain file's text.
TEST(WordDocument, Rc4DocumentOpensWithItsPasswordOnly)
{
    const TWordDocument plain = ReadWordDocument(Fixture("letter.doc"));
    // Starts as Damaged, so the first Ok below has to come from the call.
    TOfficeDecryptStatus crypto = TOfficeDecryptStatus::Damaged;
    for (const char* fixture : {"letter-rc4.doc", "letter-cryptoapi.doc"}) {
        SCOPED_TRACE(fixture);
        const std::vector<uint8_t> locked = Fixture(fixture);
        const TWordDocument doc = ReadWordDocument(locked, "tarnwick", &crypto);
        ASSERT_EQ(doc.Status, TWordStatus::Ok) << WordStatusName(doc.Status);
        EXPECT_EQ(crypto, TOfficeDecryptStatus::Ok);
        EXPECT_EQ(doc.Paragraphs, plain.Paragraphs);
        EXPECT_TRUE(Contains(doc.Paragraphs, "The second page starts with these words."));
        // The empty password counts as wrong here too, and case matters. On the first round crypto
        // still holds Ok from the call above, so WrongPassword has to be written by this one.
        for (const char* wrong : {"", "Tarnwick", "secret"}) {
            const TWordDocument refused = ReadWordDocument(locked, wrong, &crypto);
            EXPECT_EQ(refused.Status, TWordStatus::Encrypted) << wrong;
            EXPECT_EQ(crypto, TOfficeDecryptStatus::WrongPassword) << wrong;
            EXPECT_TRUE(refused.Paragraphs.empty()) << wrong;
        }
        // Cut anywhere: never a crash, never text that was not decrypted.
        for (size_t cut : {size_t(2048), locked.size() / 2, locked.size() - 512}) {
            const std::vector<uint8_t> part(locked.begin(), locked.begin() + std::ptrdiff_t(cut));
            const TWordDocument some = ReadWordDocument(part, "tarnwick", &crypto);
            // A cut may leave the encryption header whole, and then part of the text may come
            // back. With a status other than Ok there must be none.
            if (crypto != TOfficeDecryptStatus::Ok) {
                EXPECT_TRUE(some.Paragraphs.empty()) << cut;
            }
        }
    }
    // The flag alone, without an encryption header, is damage; a plain file is not encrypted.
    EXPECT_EQ(ReadWordDocument(Fixture("letter-encrypted.doc"), "tarnwick", &crypto).Status, TWordStatus::Encrypted);
    EXPECT_EQ(crypto, TOfficeDecryptStatus::Damaged);
    EXPECT_EQ(ReadWordDocument(Fixture("letter.doc"), "tarnwick", &crypto).Status, TWordStatus::Ok);
    EXPECT_EQ(crypto, TOfficeDecryptStatus::NotEncrypted);
}

TEST(WordDocument, PieceTableBoundsAndFields)
{
    // Two pieces: 8-bit "Hi" at byte 0x100 (fc 0x200 | compressed), then UTF-16 at 0x300.
    std::vector<uint8_t> clx = {0x01, 0x02, 0x00, 0xAA, 0xBB,  // a property modifier of 2 bytes
                                0x02, 0, 0, 0, 0};
    // Two pieces need three character positions: 0, 2 and 5 bound one piece of two characters and
    // one of three.
    const uint32_t cps[] = {0, 2, 5};
    for (uint32_t cp : cps)
        for (int i = 0; i < 4; ++i) clx.push_back(static_cast<uint8_t>(cp >> (8 * i)));
    // Appends an eight-byte piece descriptor: two flag bytes, the file position fc and two bytes
    // of property modifier.
    auto pcd = [&](uint32_t fc) {
        clx.insert(clx.end(), {0, 0});
        for (int i = 0; i < 4; ++i) clx.push_back(static_cast<uint8_t>(fc >> (8 * i)));
        clx.insert(clx.end(), {0, 0});
    };
    // Bit 30 marks 8-bit text, and the position is then stored doubled, so 0x200 means byte 0x100.
    // The second piece has the bit clear and its 0x300 is taken as it is.
    pcd(0x40000000u | 0x200);
    pcd(0x300);
    // The length at offset 6 can be filled in only now. Ten leading bytes, 3 * 4 of positions and
    // 2 * 8 of descriptors make 38, so 28 is stored, which is 4 + 2 * 12 for two pieces.
    Put32(clx, 6, static_cast<uint32_t>(clx.size() - 10));
    std::vector<TWordPiece> pieces;
    ASSERT_TRUE(DecodeWordPieces(clx, pieces));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_TRUE(pieces[0].Compressed);
    EXPECT_EQ(pieces[0].Fc, 0x100u);
    EXPECT_EQ(pieces[1].Fc, 0x300u);
    EXPECT_EQ(pieces[1].CpEnd, 5u);

    // A length that overruns the block, or does not make whole descriptors, is refused.
    std::vector<uint8_t> bad = clx;
    Put32(bad, 6, 0x7FFFFFFF);
    EXPECT_FALSE(DecodeWordPieces(bad, pieces));
    bad = clx;
    // One less gives 27, which is not 4 plus a multiple of 12.
    Put32(bad, 6, static_cast<uint32_t>(clx.size() - 11));
    EXPECT_FALSE(DecodeWordPieces(bad, pieces));
    // The four bytes 01 02 00 AA announce a modifier of two bytes and hold one of them.
    bad.assign(clx.begin(), clx.begin() + 4);  // a modifier that runs off the end
    EXPECT_FALSE(DecodeWordPieces(bad, pieces));

    // Fields show their result, never their instructions; marks end paragraphs.
    const std::u16string text = u"See \x13 HYPERLINK \"http://x\" \x14the link\x15 here.\r"
                                u"Cell\x07Row\x07\rLine\vbreak\x0C\x13 PAGE \x15" u"end\x01";
    // 0x13 opens a field, 0x14 parts its instructions from its result and 0x15 closes it; PAGE has
    // no 0x14 and so shows nothing. 0x07 ends a table cell and becomes a tab, the line break \v
    // and the page break 0x0C both start a new line, and 0x01 is dropped. The literal is split
    // before "end" because its e would otherwise be read as another hexadecimal digit of \x15.
    const std::vector<std::string> lines = WordTextToParagraphs(text);
    const std::vector<std::string> expected = {"See the link here.", "Cell\tRow\t", "Line", "break", "end"};
    EXPECT_EQ(lines, expected);
    // Unclosed and too deep fields do not swallow the process.
    EXPECT_TRUE(WordTextToParagraphs(std::u16string(100000, u'\x13')).empty());
}

TEST(OfficeDocument, TextAndPropertiesOfEachFormat)
{
    const TOfficeDocument docx = ReadOfficeDocument(Fixture("letter.docx"), TOfficeKind::WordX);
    ASSERT_EQ(docx.Status, TOfficeStatus::Ok);
    EXPECT_TRUE(Contains(docx.Paragraphs, "Tarnwick reads lost documents back."));
    EXPECT_TRUE(Contains(docx.Paragraphs, "The second page starts with these words."));
    EXPECT_EQ(docx.Summary.Title, "Recovery notes");

    const TOfficeDocument odt = ReadOfficeDocument(Fixture("letter.odt"), TOfficeKind::OpenDocument);
    ASSERT_EQ(odt.Status, TOfficeStatus::Ok);
    EXPECT_TRUE(Contains(odt.Paragraphs, "The second paragraph has two sentences. It ends here."));
    EXPECT_EQ(odt.Summary.Title, "Recovery notes");
    EXPECT_EQ(odt.Summary.Author, "Ada Tester");

    const TOfficeDocument ods = ReadOfficeDocument(Fixture("sheet.ods"), TOfficeKind::OpenDocument);
    ASSERT_EQ(ods.Status, TOfficeStatus::Ok);
    EXPECT_TRUE(Contains(ods.Paragraphs, "Enclosure"));
    const TOfficeDocument odp = ReadOfficeDocument(Fixture("slides.odp"), TOfficeKind::OpenDocument);
    ASSERT_EQ(odp.Status, TOfficeStatus::Ok);
    EXPECT_TRUE(Contains(odp.Paragraphs, "Slide title"));

    // A compound file is no zip at all, while the odt opens as a zip but lacks the Word content:
    // the kind given by the caller decides what is looked for.
    EXPECT_EQ(ReadOfficeDocument(Fixture("letter.doc"), TOfficeKind::WordX).Status, TOfficeStatus::NotZip);
    EXPECT_EQ(ReadOfficeDocument(Fixture("letter.odt"), TOfficeKind::WordX).Status, TOfficeStatus::NoContent);
}

TEST(OfficeDocument, InflatedSizeIsCappedAndXmlIsWalkedWithoutRecursion)
{
    const std::vector<uint8_t> docx = Fixture("letter.docx");
    std::string xml;
    bool tooLarge = false;
    // The member unpacks to more than 100 bytes, so the read fails, sets the flag and hands out no
    // partial text.
    EXPECT_FALSE(ReadZipMember(docx, "word/document.xml", 100, xml, &tooLarge));
    EXPECT_TRUE(tooLarge);
    EXPECT_TRUE(xml.empty());
    EXPECT_TRUE(ReadZipMember(docx, "word/document.xml", OFFICE_MAX_XML, xml));
    EXPECT_FALSE(ReadZipMember(docx, "../../etc/passwd", OFFICE_MAX_XML, xml));

    // Deep nesting: a parser or a walker that recursed per level would run out of stack.
    const int depth = 200000;
    // Both halves have 200000 tags, so the markup is well formed. With 11 bytes for an opening and
    // 12 for a closing tag it comes to about 4.6 MB around one word.
    std::string deep;
    for (int i = 0; i < depth; ++i) deep += "<text:span>";
    std::string tail;
    for (int i = 0; i < depth; ++i) tail += "</text:span>";
    std::vector<std::string> lines;
    ASSERT_TRUE(OfficeXmlToParagraphs("<r><text:p>" + deep + "deep" + tail + "</text:p></r>", TOfficeKind::OpenDocument,
                                      lines));
    EXPECT_EQ(lines, std::vector<std::string>{"deep"});

    // Entities of the document's own are not expanded; spaces and tabs are.
    ASSERT_TRUE(OfficeXmlToParagraphs("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                      "<r><text:p>a<text:s text:c=\"3\"/>b<text:tab/>&x;&amp;</text:p>"
                                      "<text:p>unclosed",
                                      TOfficeKind::OpenDocument, lines) == false);
    // text:c is a repeat count. The line begins with a, three spaces, b, a tab, the ampersand and
    // one space, the 8 characters compared below. The count of 99999999 must be held down, so that
    // the whole line stays within 8 + 1024 bytes.
    ASSERT_TRUE(OfficeXmlToParagraphs("<r><text:p>a<text:s text:c=\"3\"/>b<text:tab/>&amp;<text:s text:c=\"99999999\"/>"
                                      "</text:p></r>",
                                      TOfficeKind::OpenDocument, lines));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 8), "a   b\t& ");
    EXPECT_LE(lines[0].size(), 8u + 1024u);
}

TEST(OfficeDocument, IsoDates)
{
    EXPECT_DOUBLE_EQ(ParseIsoDateTime("2019-03-04T12:00:00Z"), EncodeDateTime(2019, 3, 4, 12, 0, 0));
    // The fraction and the zone offset are accepted but do not shift the time: 12:00:00.25+02:00
    // stays 12:00:00.
    EXPECT_DOUBLE_EQ(ParseIsoDateTime("2019-03-04T12:00:00.25+02:00"), EncodeDateTime(2019, 3, 4, 12, 0, 0));
    EXPECT_DOUBLE_EQ(ParseIsoDateTime("2019-03-04"), EncodeDateTime(2019, 3, 4));
    // Zero is the failure value. 2019-02-29 has the right shape and is still refused, as 2019 is
    // no leap year.
    for (const char* bad : {"", "2019-02-29", "2019-13-01", "2019-03-04T25:00:00", "20190304", "x019-03-04"})
        EXPECT_EQ(ParseIsoDateTime(bad), 0) << bad;
}

}  // namespace

#include "engine/formats/palmdoc/palmdoc.h"
#include "engine/formats/write/write.h"

namespace {

// A Palm database of type TEXt/REAd with the given text records.
std::vector<uint8_t> PalmDb(uint16_t coding, uint32_t textLength, const std::vector<std::vector<uint8_t>>& records)
{
    // This format is big-endian, unlike the fields that Put32 writes. The parts follow each other
    // as header, record list, record 0 and text records.
    std::vector<uint8_t> d(PDB_HEADER_SIZE, 0);
    const char name[] = "Field notes";
    std::copy(name, name + sizeof(name) - 1, d.begin());
    std::copy_n("TEXtREAd", 8, d.begin() + 0x3C);
    // Record 0 describes the document and is counted along with the text records, hence the + 1.
    const uint16_t count = static_cast<uint16_t>(records.size() + 1);
    d[0x4C] = static_cast<uint8_t>(count >> 8);
    d[0x4D] = static_cast<uint8_t>(count);
    // A list entry takes eight bytes, so with one text record count is 2 and record 0 begins 16
    // bytes after the header.
    uint32_t at = static_cast<uint32_t>(PDB_HEADER_SIZE + count * 8);
    // Record 0 has 16 bytes: coding, two unused bytes, text length, number of text records, the
    // record size 0x1000 and four zeros. The number of records gets a single byte here, so callers
    // may pass up to 255.
    std::vector<uint8_t> body = {static_cast<uint8_t>(coding >> 8), static_cast<uint8_t>(coding), 0, 0,
                                 static_cast<uint8_t>(textLength >> 24), static_cast<uint8_t>(textLength >> 16),
                                 static_cast<uint8_t>(textLength >> 8), static_cast<uint8_t>(textLength),
                                 0, static_cast<uint8_t>(records.size()), 0x10, 0x00, 0, 0, 0, 0};
    std::vector<uint32_t> offsets{at};
    at += static_cast<uint32_t>(body.size());
    for (const auto& r : records) {
        offsets.push_back(at);
        body.insert(body.end(), r.begin(), r.end());
        at += static_cast<uint32_t>(r.size());
    }
    // offsets has exactly count entries, so the list fills the space that was set aside when the
    // first offset was worked out.
    for (uint32_t o : offsets) d.insert(d.end(), {uint8_t(o >> 24), uint8_t(o >> 16), uint8_t(o >> 8), uint8_t(o), 0, 0, 0, 0});
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

TEST(PalmDocument, PlainAndLz77RecordsAndTheirDamage)
{
    // "abc" then a reference 3 back for 6 bytes, a space-plus-letter byte, literals behind a count, a line end.
    const std::vector<uint8_t> lz = {'a', 'b', 'c', 0x80, 0x1B, 0xC1, 0x02, 0x80, 0xE9, '\n', 'x'};
    std::vector<uint8_t> out;
    ASSERT_TRUE(PalmDocDecompress(lz, out, 1000));
    // The pair 80 1B carries 0x1B = 27: 27 >> 3 = 3 bytes back and (27 & 7) + 3 = 6 bytes long.
    // The copy reads bytes it has just written, which is how three letters give six more. C1
    // stands for a space and C1 ^ 80 = 41, the letter A. The count 02 passes the next two bytes
    // through as they are.
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcabcabc A\x80\xE9\nx");

    // The first record ends in x and the second begins with y, yet xy is one line: records are
    // joined before lines are split, and CR LF is a single line end. A text length of 100, more
    // than the records hold, is accepted. The bytes 80 and E9 are read as Windows-1252 and come
    // out as € and é in UTF-8.
    const TPalmDocument doc = ReadPalmDocument(PalmDb(PALMDOC_LZ77, 100, {lz, {'y', '\r', '\n', 'z'}}));
    ASSERT_EQ(doc.Status, TPalmDocStatus::Ok);
    EXPECT_EQ(doc.Title, "Field notes");
    const std::vector<std::string> lines = {"abcabcabc A\xE2\x82\xAC\xC3\xA9", "xy", "z"};
    EXPECT_EQ(doc.Paragraphs, lines);

    // The text length cuts the text; a record count beyond the list is cut at the list.
    const TPalmDocument cut = ReadPalmDocument(PalmDb(PALMDOC_PLAIN, 5, {{'h', 'e', 'l', 'l', 'o', '!', '!'}}));
    EXPECT_EQ(cut.Paragraphs, std::vector<std::string>{"hello"});

    // A reference before the record's start, or a pair cut off, is damage; the text so far stays.
    for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{'a', 0x80, 0x18}, std::vector<uint8_t>{'a', 0x80}}) {
        out.clear();
        // 80 18 asks for a copy from 3 bytes back when one byte has been written, and the other
        // array ends inside a pair. The decoder returns false, which the document reader reports
        // as Damaged.
        EXPECT_FALSE(PalmDocDecompress(bad, out, 1000));
        const TPalmDocument damaged = ReadPalmDocument(PalmDb(PALMDOC_LZ77, 100, {bad}));
        EXPECT_EQ(damaged.Status, TPalmDocStatus::Damaged);
    }
    // Output is capped.
    out.clear();
    // Reaching the limit is no failure: the call returns true with abc and the first byte of the
    // copy.
    ASSERT_TRUE(PalmDocDecompress(lz, out, 4));
    EXPECT_EQ(out.size(), 4u);

    // Record offsets out of the file or out of order; other codings; other types.
    std::vector<uint8_t> d = PalmDb(PALMDOC_PLAIN, 5, {{'h', 'i'}});
    // Sets the top byte of record 1's offset, which then points almost 2 GiB into a tiny file.
    d[PDB_HEADER_SIZE + 8] = 0x7F;
    EXPECT_EQ(ReadPalmDocument(d).Status, TPalmDocStatus::BadRecordList);
    EXPECT_EQ(ReadPalmDocument(PalmDb(17480, 5, {{'h'}})).Status, TPalmDocStatus::Unsupported);
    d = PalmDb(PALMDOC_PLAIN, 5, {{'h'}});
    // One changed letter in the type at 0x3C is enough for the file to be refused as another kind
    // of database.
    d[0x3C] = 'B';
    EXPECT_EQ(ReadPalmDocument(d).Status, TPalmDocStatus::NotPalmDoc);
    EXPECT_EQ(ReadPalmDocument(std::vector<uint8_t>(10, 0)).Status, TPalmDocStatus::NotPalmDoc);
}

TEST(WriteDocument, TextUpToTheHeadersEnd)
{
    std::vector<uint8_t> d(WRITE_HEADER_SIZE, 0);
    d[0] = 0x31;
    d[1] = 0xBE;
    d[5] = 0xAB;
    // The control byte 01 must vanish, the tab stays and E9 becomes é in UTF-8. The last paragraph
    // has no line end and still counts.
    const std::string text = "First paragraph\r\n\x01Page\tnumber\r\nCaf\xE9";
    d.insert(d.end(), text.begin(), text.end());
    // 0x0E holds the file position where the text ends. It is set before the three FF bytes are
    // added, so those lie outside the text.
    Put32(d, 0x0E, static_cast<uint32_t>(d.size()));
    d.insert(d.end(), {0xFF, 0xFF, 0xFF});  // paragraph properties after the text
    TWriteDocument doc = ReadWriteDocument(d);
    ASSERT_EQ(doc.Status, TWriteStatus::Ok);
    const std::vector<std::string> lines = {"First paragraph", "Page\tnumber", "Caf\xC3\xA9"};
    EXPECT_EQ(doc.Paragraphs, lines);

    // With the end past the file the text is still given, but as Truncated. The FF bytes now lie
    // inside the claimed range, so the checks go by the number of paragraphs and not by their
    // words.
    Put32(d, 0x0E, 0x7FFFFFFF);
    doc = ReadWriteDocument(d);
    EXPECT_EQ(doc.Status, TWriteStatus::Truncated);
    EXPECT_EQ(doc.Paragraphs.size(), 3u);
    for (auto damage : {std::pair<size_t, uint8_t>{5, 0}, {1, 0xBF}, {0x0E, 0x10}}) {
        std::vector<uint8_t> bad = d;
        Put32(bad, 0x0E, 200);
        if (damage.first == 0x0E) Put32(bad, 0x0E, 100);  // the end before the text's start
        else bad[damage.first] = damage.second;
        EXPECT_EQ(ReadWriteDocument(bad).Status, TWriteStatus::NotWrite) << damage.first;
    }
}

TEST(WordPerfectDocument, ParagraphsEncryptionAndDamage)
{
    const std::vector<uint8_t> wpd = Fixture("letter.wpd");
    const TWordPerfectDocument doc = ReadWordPerfectDocument(wpd);
    ASSERT_EQ(doc.Status, TWordPerfectStatus::Ok);
    const std::vector<std::string> lines = {"Tarnwick reads WordPerfect documents.",
                                            "This paragraph is wrapped by a soft return.", "",
                                            "The last paragraph, after a blank one: caf\xC3\xA9."};
    EXPECT_EQ(doc.Paragraphs, lines);

    EXPECT_EQ(ReadWordPerfectDocument(Fixture("letter-encrypted.wpd")).Status, TWordPerfectStatus::Encrypted);
    EXPECT_EQ(ReadWordPerfectDocument(Fixture("letter.doc")).Status, TWordPerfectStatus::NotWordPerfect);

    // Cut anywhere, or with its document area pointing outside the file: no crash, never more text than there is.
    for (size_t cut : {size_t(4), size_t(15), size_t(16), size_t(40), wpd.size() - 3}) {
        const std::vector<uint8_t> part(wpd.begin(), wpd.begin() + static_cast<std::ptrdiff_t>(cut));
        const TWordPerfectDocument d = ReadWordPerfectDocument(part);
        EXPECT_LE(d.Paragraphs.size(), lines.size()) << cut;
        // The file header takes 16 bytes. Cuts at 4 and 15 fall short of it and are refused; for
        // the longer ones the status is left open and the number of paragraphs is bounded.
        if (cut < 16) {
            EXPECT_EQ(d.Status, TWordPerfectStatus::NotWordPerfect) << cut;
        }
    }
    std::vector<uint8_t> far = wpd;
    // An empty list and empty paragraphs both pass the loop below; any words would have come from
    // outside the document area.
    Put32(far, 4, 0x7FFFFFF0);
    for (const std::string& p : ReadWordPerfectDocument(far).Paragraphs) EXPECT_EQ(p, "");
}

}  // namespace

#include "engine/formats/sheet/sheet.h"

namespace {

TEST(Workbook, EachFormatGivesItsSheetOfCells)
{
    struct Case {
        const char* fixture;
        // One pointer type serves all three readers. The xls reader is wrapped in a lambda because
        // it has further parameters with defaults, and defaults are not part of a function's type.
        TWorkbook (*read)(std::span<const uint8_t>);
    } cases[] = {
        {"sheet.xlsx", ReadXlsxWorkbook},
        {"sheet.ods", ReadOdsWorkbook},
        {"sheet.xls", [](std::span<const uint8_t> d) { return ReadXlsWorkbook(d); }},
    };
    for (const Case& c : cases) {
        const TWorkbook book = c.read(Fixture(c.fixture));
        ASSERT_EQ(book.Status, TSheetStatus::Ok) << c.fixture << " " << SheetStatusName(book.Status);
        ASSERT_EQ(book.Sheets.size(), 1u) << c.fixture;
        const TSheet& s = book.Sheets[0];
        EXPECT_EQ(s.RowCount, 4) << c.fixture;
        EXPECT_EQ(s.ColCount, 3) << c.fixture;
        ASSERT_FALSE(s.Cells.empty()) << c.fixture;
        EXPECT_EQ(s.Cells.front().Text, "Name") << c.fixture;
        EXPECT_EQ(s.Cells.back().Text, "19") << c.fixture;
        const std::string html = SheetToHtml(s);
        EXPECT_NE(html.find("<td>Enclosure</td>"), std::string::npos) << c.fixture;
        EXPECT_NE(html.find("<td>49.5</td>"), std::string::npos) << c.fixture;
    }
    EXPECT_TRUE(HasDocumentSummaryName(Fixture("sheet.xls")));
    EXPECT_FALSE(HasDocumentSummaryName(Fixture("sheet.xlsx")));
    // A docx is a zip without a workbook in it, and for the xls reader it is not even a compound
    // file; both give NotWorkbook.
    EXPECT_EQ(ReadXlsxWorkbook(Fixture("letter.docx")).Status, TSheetStatus::NotWorkbook);
    EXPECT_EQ(ReadXlsWorkbook(Fixture("letter.docx")).Status, TSheetStatus::NotWorkbook);
    // An xls and an encrypted package are both compound files, so the container alone must not
    // decide.
    EXPECT_FALSE(IsEncryptedPackage(Fixture("sheet.xls")));
}

TEST(Workbook, ReferencesRepeatsAndTheHtmlCut)
{
    int32_t row = -1, col = -1;
    EXPECT_TRUE(ParseCellReference("B12", row, col));
    // Rows and columns count from zero, so B12 is row 11 and column 1. AA is 1 * 26 + 1 = 27,
    // which gives index 26, and the dollar signs are passed over.
    EXPECT_EQ(row, 11);
    EXPECT_EQ(col, 1);
    EXPECT_TRUE(ParseCellReference("$AA$3", row, col));
    EXPECT_EQ(col, 26);
    // The list covers a missing half, lower case, row 0, trailing text and too many letters or
    // digits.
    for (const char* bad : {"", "12", "B", "b2", "B0", "B2x", "ABCDE1", "A123456789"})
        EXPECT_FALSE(ParseCellReference(bad, row, col)) << bad;

    // Escaped text; the cut counts characters, not bytes.
    TSheet sheet;
    sheet.RowCount = 2000;
    sheet.ColCount = 3;
    for (int32_t r = 0; r < 2000; ++r) sheet.Cells.push_back({r, 1, "<b>\xC3\xA9&"});
    std::string html = SheetToHtml(sheet, 1000000);
    EXPECT_NE(html.find("<td>&lt;b&gt;\xC3\xA9&amp;</td>"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    html = SheetToHtml(sheet, 500);
    size_t chars = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: é is C3 A9, where C3
    // counts and A9 does not. The mask works whether char is signed or not.
    for (char c : html) chars += (c & 0xC0) != 0x80;
    EXPECT_EQ(chars, 500u);
    // A huge declared range with no cells stops at the cut, it does not fill memory.
    TSheet wide;
    wide.RowCount = SHEET_MAX_ROWS;
    wide.ColCount = SHEET_MAX_COLS;
    EXPECT_LE(SheetToHtml(wide).size(), SHEET_MAX_HTML_CHARS);
}

}  // namespace
