/*
 * Runs the mail readers over single messages, header indexes, message bases and mbox files, all
 * held in memory as byte vectors. PreviewFile fills a list of mails, and the iStart and iSize of
 * an entry can be handed to GetAttach with an attachment number to fetch the bytes. GetThumbnail
 * yields one mail, the last one in the multi-message files tested here. Real messages come from
 * fixtures, while BuildIndex and BuildBase assemble binary files through PutLe so that single
 * fields can be damaged.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/formats/mail/mail.h"
#include "tests/support/Fixtures.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A missing fixture is reported with EXPECT because the ASSERT macros return without a value and
// so cannot be used in a function that returns one.
std::vector<uint8_t> Fixture(const std::string& name)
{
    const std::string path = FixturePath("mail/" + name);
    EXPECT_FALSE(path.empty()) << name;
    return ReadWholeFile(path);
}

std::string Text(const TByteDynArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Writes the low count bytes of value, lowest first, so 513 in four bytes becomes 01 02 00 00. The
// buffer grows with zeros when needed, which the builders rely on to append. Keep count at 8 or
// less, since a shift by 64 bits is undefined.
void PutLe(std::vector<uint8_t>& buf, size_t at, uint64_t value, int count)
{
    if (buf.size() < at + size_t(count)) buf.resize(at + size_t(count));
    for (int i = 0; i < count; ++i) buf[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// ---- Single messages ----

struct TMailCase {
    const char* File;
    const char* From;
    const char* To;
    const char* Subject;
    const char* Body;  // a part of the body
    bool IsHtml;
    // Expected attachment names, in the order that also gives the numbers for GetAttach.
    std::vector<std::string> Names;
};

TEST(MailSingle, MessagesBuiltByPythonShowAsWritten)
{
    const TMailCase cases[] = {
        {"two-to.eml", "Anna Berg <anna@example.org>", "Bob <bob@example.org>, carl@example.org", "Grüße aus Köln",
         "Grüße aus Köln, schöne Tage!", false, {}},
        {"subject-only.eml", "", "", "Only a subject", "Nobody sent this.", false, {}},
        // The HTML part comes after the plain one and wins.
        {"alternative.eml", "news@example.org", "reader@example.org", "Newsletter", "<p>HTML <b>version</b></p>", true,
         {"logo.png"}},
        // A text part with a file name is an attachment; the attached message's
        // text part is the last text part and gives the body.
        {"nested.eml", "outer@example.org", "x@example.org", "Nested", "Inner body", false,
         {"notes.txt", "inner.bin", "latin.txt", "../..\\evil/..name.txt"}},
        // Encoded words in KOI8-R, a Latin-1 quoted-printable body.
        {"charset.eml", "Володя <volodya@example.org>", "x@example.org", "Привет", "Grüße, ça va?", false, {}},
    };
    for (const TMailCase& c : cases) {
        SCOPED_TRACE(c.File);
        const std::vector<uint8_t> file = Fixture(c.File);
        TMails mails;
        PreviewMailSingle.PreviewFile(file, mails);
        ASSERT_EQ(mails.size(), 1u);
        const TMail& mail = mails[0];
        EXPECT_EQ(mail.Header.sFrom, c.From);
        EXPECT_EQ(mail.Header.sTo, c.To);
        EXPECT_EQ(mail.Header.sTheme, c.Subject);
        EXPECT_NE(mail.Text.Body.find(c.Body), std::string::npos) << mail.Text.Body;
        // A string rebuilt from c_str() stops at the first NUL, so the two differ if the body
        // holds one.
        EXPECT_EQ(mail.Text.Body, std::string(mail.Text.Body.c_str())) << "no NUL";
        EXPECT_EQ(mail.Text.IsHtml, c.IsHtml);
        ASSERT_EQ(mail.Attach.Names.size(), c.Names.size());
        for (size_t i = 0; i < c.Names.size(); ++i) EXPECT_EQ(mail.Attach.Names[i].Text, c.Names[i]);
        // A single message covers its whole file, so its range starts at 0 and ends with the file.
        EXPECT_EQ(mail.Attach.iStart, 0);
        EXPECT_EQ(mail.Attach.iSize, int64_t(file.size()));
    }
}

TEST(MailSingle, AttachmentNumbersFollowTheNamesThroughAttachedMessages)
{
    const std::vector<uint8_t> file = Fixture("nested.eml");
    EXPECT_EQ(Text(PreviewMailSingle.GetAttach(file, 0)), "These are notes, not the body.\n");
    // The explicit length of 19 is needed because the data starts with a NUL: two bytes, sixteen
    // letters and spaces, and the final 0xFF.
    EXPECT_EQ(PreviewMailSingle.GetAttach(file, 1), Bytes(std::string("\x00\x01inner attachment\xff", 19)));
    // The literal is split before the "e" because a hex escape takes every hex digit that follows,
    // and \xDFe would be one oversized character.
    EXPECT_EQ(Text(PreviewMailSingle.GetAttach(file, 2)), "Gr\xFC\xDF" "e\r\n") << "attachments keep their own bytes";
    EXPECT_EQ(Text(PreviewMailSingle.GetAttach(file, 3)), "climbing");
    // The message has four names, so 3 is the last valid number. Numbers outside the list give an
    // empty result.
    EXPECT_TRUE(PreviewMailSingle.GetAttach(file, 4).empty());
    EXPECT_TRUE(PreviewMailSingle.GetAttach(file, -1).empty());

    const std::vector<uint8_t> html = Fixture("alternative.eml");
    TMail mail;
    ASSERT_TRUE(PreviewMailSingle.GetThumbnail(html, mail));
    ASSERT_EQ(mail.Attach.Names.size(), 1u);
    EXPECT_EQ(mail.Attach.Names[0].ID, "logo-1");
    const TByteDynArray logo = PreviewMailSingle.GetAttach(html, 0);
    ASSERT_GT(logo.size(), 8u);
    EXPECT_EQ(std::memcmp(logo.data(), "\x89PNG", 4), 0);
}

TEST(MailSingle, NoHeaderNoMessageAndHtmlKinds)
{
    TMail mail;
    EXPECT_FALSE(PreviewMailGeneral.ReadMail(Bytes("just some words\n\nand more words\n"), mail));
    EXPECT_FALSE(PreviewMailGeneral.ReadMail(Bytes(""), mail));
    // Header lines that are present but blank count as no header at all.
    EXPECT_FALSE(PreviewMailGeneral.ReadMail(Bytes("From: \r\nSubject:   \r\n\r\nbody\r\n"), mail));

    ASSERT_TRUE(PreviewMailGeneral.ReadMail(
        Bytes("Subject: rich\r\nContent-Type: text/enriched\r\n\r\n<bold>Hi</bold>\r\n"), mail));
    EXPECT_TRUE(mail.Text.IsHtml) << "any text but plain counts as HTML";
    // A body in a charset the converter does not know still reads as text.
    ASSERT_TRUE(PreviewMailGeneral.ReadMail(
        Bytes("Subject: x\r\nContent-Type: text/plain; charset=no-such-set\r\n\r\ncaf\xE9\r\n"), mail));
    // The byte 0xE9 still comes out as é, and the line break at the end of the body is dropped.
    EXPECT_EQ(mail.Text.Body, "café");
}

TEST(MailSingle, ContentFileLineNeverReadsALocalFile)
{
    const std::string dir = MakeTempDir("mail-content-file");
    const std::string secret = dir + "/secret.txt";
    ASSERT_TRUE(WriteWholeFile(secret, Bytes("private data")));
    // The part's own content is empty, so any byte returned for it could have come only from the
    // file that the header line names.
    const std::string text = "From: a@b\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=BB\r\n\r\n"
                             "--BB\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
                             "--BB\r\nContent-Type: application/octet-stream; name=\"secret.txt\"\r\n"
                             "X-Content-File: " + secret + "\r\n\r\n\r\n--BB--\r\n";
    TMail mail;
    ASSERT_TRUE(PreviewMailGeneral.ReadMail(Bytes(text), mail));
    ASSERT_EQ(mail.Attach.Names.size(), 1u);
    EXPECT_TRUE(PreviewMailGeneral.GetAttachFromMail(Bytes(text), 0).empty());
}

TEST(MailSingle, DeepNestingReadsWithoutCrashing)
{
    // Multiparts and attached messages nested 6,000 levels deep, an attachment at the bottom.
    std::string text = "Subject: deep\r\n";
    // Even levels open a multipart and its first part, odd levels put an attached message inside
    // that part. No boundary is closed, so each level lies within the one before it.
    for (int i = 0; i < 6000; ++i) {
        const std::string b = "b" + std::to_string(i);
        text += i % 2 ? "Content-Type: message/rfc822\r\n\r\nSubject: level\r\n"
                      : "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
    }
    text += "Content-Type: application/octet-stream; name=bottom.bin\r\n\r\nbottom\r\n";
    TMail mail;
    ASSERT_TRUE(PreviewMailGeneral.ReadMail(Bytes(text), mail));
    EXPECT_EQ(mail.Header.sTheme, "deep");
    EXPECT_TRUE(mail.Attach.Names.empty()) << "the walk stops at its depth bound";
    EXPECT_TRUE(PreviewMailGeneral.GetAttachFromMail(Bytes(text), 0).empty());
}

TEST(MailGeneral, IntegersBytesAndJoins)
{
    const std::vector<uint8_t> data = {0x01, 0x02, 0x00, 0x00, 0xFF};
    EXPECT_EQ(PreviewMailGeneral.GetData(data, 0, 4), 513);
    // A width of 12 gives 0, although the same offset holds 513 when four bytes are read.
    EXPECT_EQ(PreviewMailGeneral.GetData(data, 0, 12), 0);
    EXPECT_EQ(PreviewMailGeneral.GetData(data, 4, 2), 0xFF) << "bytes past the end read as zero";
    EXPECT_EQ(PreviewMailGeneral.GetData(data, -3, 4), 0);
    // Two bytes exist from offset 3 and the other two are filled with zeros. The huge request
    // below gets an empty result instead of such padding.
    EXPECT_EQ(PreviewMailGeneral.GetBytes(data, 3, 4), (TByteDynArray{0x00, 0xFF, 0x00, 0x00}));
    EXPECT_TRUE(PreviewMailGeneral.GetBytes(data, 0, int64_t(1) << 40).empty()) << "no allocation beyond the data";

    EXPECT_EQ(JoinMailAddresses({}), "");
    EXPECT_EQ(JoinMailAddresses({"a"}), "a");
    EXPECT_EQ(JoinMailAddresses({"a", "b", "c"}), "a, b, c");

    EXPECT_EQ(MailFileTypeOf("eml"), ftSingleMail);
    EXPECT_EQ(MailFileTypeOf("msg"), ftSingleMail);
    EXPECT_EQ(MailFileTypeOf("mbs"), ftSingleMail);
    EXPECT_EQ(MailFileTypeOf("tbn"), ftTheBatTBN);
    EXPECT_EQ(MailFileTypeOf("tbb"), ftTheBatTBB);
    // A mailbox file without an extension, like the Inbox fixture, is taken for an mbox.
    EXPECT_EQ(MailFileTypeOf(""), ftThunderbird);
    EXPECT_EQ(MailFileTypeOf("mbox"), ftThunderbird);
    EXPECT_EQ(MailFileTypeOf("mbx"), ftThunderbird);
    EXPECT_EQ(MailFileTypeOf("txt"), ftUnknown);
}

// ---- Header indexes ----

struct TField {
    uint32_t Type;
    std::string Data;
    // Lets a test store a length that disagrees with Data. Four bytes are written, so -16 is
    // stored as 0xFFFFFFF0, and INT64_MIN cannot be mistaken for a length that a test wants to
    // store.
    int64_t Length = INT64_MIN;  // as stored; INT64_MIN: the data's length
};

// Header index: the records point to header blocks placed after the table.
// Records listed in `shared` all point to one block (for huge counts).
std::vector<uint8_t> BuildIndex(const std::vector<std::vector<TField>>& records, uint64_t count, size_t shared = 0)
{
    std::vector<uint8_t> file(300, 0);
    const uint8_t magic[6] = {0xFF, 0x01, 0x42, 0x20, 0x34, 0x03};
    std::memcpy(file.data(), magic, 6);
    // The layout is a 300-byte file header, a descriptor at 300 whose table offset sits at 316,
    // then the table at 400 with 64 bytes per entry. The header blocks follow the table.
    const size_t descriptor = 300;
    const size_t table = 400;
    // The count is stored as given, not taken from the records, so a test can claim 5 records
    // where 3 exist.
    PutLe(file, 280, count, 4);
    PutLe(file, 284, descriptor, 4);
    PutLe(file, descriptor + 16, table, 4);
    const size_t n = records.size() + shared;
    // The whole table is reserved before any block is appended, so the blocks land behind it and
    // their offsets stay valid.
    file.resize(table + 64 * n, 0);
    std::vector<size_t> blocks;
    for (const auto& fields : records) {
        const size_t p = file.size();
        blocks.push_back(p);
        // Sums eight bytes of field head plus the real data size for each field, even where the
        // stored field length is a false one.
        size_t length = 0;
        for (const TField& f : fields) length += 8 + f.Data.size();
        PutLe(file, p, length, 4);
        // The length fills the first four bytes of the block head, and zeros bring it to twelve.
        // The fields start right after it.
        file.resize(p + 12, 0);
        for (const TField& f : fields) {
            const size_t at = file.size();
            PutLe(file, at, f.Type, 4);
            PutLe(file, at + 4, f.Length != INT64_MIN ? uint64_t(f.Length) : f.Data.size(), 4);
            file.insert(file.end(), f.Data.begin(), f.Data.end());
        }
    }
    // Entries beyond the last block reuse it: with one record and 69,999 shared, all 70,000
    // entries point to block 0. Shared entries need at least one record, because size() - 1 wraps
    // on an empty list.
    for (size_t i = 0; i < n; ++i) PutLe(file, table + 64 * i, blocks[std::min(i, blocks.size() - 1)], 7);
    return file;
}

std::vector<TField> Header(const std::string& from, const std::string& to, const std::string& subject)
{
    // Type 6 is read back as the sender, 15 as the recipients and 13 as the subject.
    return {{6, from}, {15, to}, {13, subject}};
}

TEST(MailHeaderIndex, ListsRecordsInOrderWithHeadersAndNamesOnly)
{
    std::vector<TField> first = Header("a@example.org", "b@example.org", "=?utf-8?q?Gr=C3=BC=C3=9Fe?=");
    // One field of type 1 carries several attachment names, separated by line breaks.
    first.push_back({1, "one.pdf\r\ntwo.jpg"});
    first.push_back({99, "skipped"});
    const auto file = BuildIndex({first, Header("c@x", "d@x", "second"), Header("e@x", "f@x", "third")}, 3);
    TMails mails;
    PreviewMailTBN.PreviewFile(file, mails);
    ASSERT_EQ(mails.size(), 3u);
    EXPECT_EQ(mails[0].Header.sFrom, "a@example.org");
    EXPECT_EQ(mails[0].Header.sTo, "b@example.org");
    EXPECT_EQ(mails[0].Header.sTheme, "Grüße") << "encoded words straight to Unicode";
    ASSERT_EQ(mails[0].Attach.Names.size(), 2u);
    EXPECT_EQ(mails[0].Attach.Names[0].Text, "one.pdf");
    EXPECT_EQ(mails[0].Attach.Names[1].Text, "two.jpg");
    EXPECT_EQ(mails[0].Attach.Names[1].ID, "");
    EXPECT_EQ(mails[1].Header.sTheme, "second");
    EXPECT_EQ(mails[2].Header.sTheme, "third");
    for (const TMail& m : mails) EXPECT_EQ(m.Text.Body, "");

    TMail last;
    ASSERT_TRUE(PreviewMailTBN.GetThumbnail(file, last));
    EXPECT_EQ(last.Header.sTheme, "third");
}

TEST(MailHeaderIndex, CountsAndDamagedRecords)
{
    const auto one = Header("a@x", "b@x", "s");
    struct TCase {
        const char* What;
        uint64_t Count;
        size_t Listed;
    };
    // With a count of 5, entry 3 would sit at 400 + 3 * 64 = 592, where the first header block
    // begins. Block bytes are then read as table entries and must not add a mail.
    const TCase cases[] = {{"zero", 0, 0}, {"top bit set", 0x80000003u, 0}, {"three", 3, 3}, {"more than there are", 5, 3}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const auto file = BuildIndex({one, one, one}, c.Count);
        TMails mails;
        PreviewMailTBN.PreviewFile(file, mails);
        EXPECT_EQ(mails.size(), c.Listed);
        TMail mail;
        // GetThumbnail goes by the stated count and does not step back to an earlier record. A
        // count of 5 therefore fails here, although PreviewFile still lists three mails.
        EXPECT_EQ(PreviewMailTBN.GetThumbnail(file, mail), c.Count > 0 && c.Count < 0x80000000u && c.Count <= 3);
    }

    // 70,000 records: at most 65,536 are listed.
    const auto huge = BuildIndex({{{6, "a@x"}}}, 70000, 69999);
    TMails mails;
    PreviewMailTBN.PreviewFile(huge, mails);
    EXPECT_EQ(mails.size(), 65536u);

    // A first field type of 0 or 300 drops the record, not the ones after it;
    // a negative field length ends the record's field walk.
    std::vector<TField> zero = {{0, "x"}};
    std::vector<TField> big = {{300, "x"}};
    // The sender stands before the bad length and is kept, while the subject that carries the
    // length stays empty.
    std::vector<TField> negative = {{6, "kept@x"}, {13, "lost", -16}};
    const auto damaged = BuildIndex({zero, big, negative, Header("z@x", "y@x", "after")}, 4);
    mails.clear();
    PreviewMailTBN.PreviewFile(damaged, mails);
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].Header.sFrom, "kept@x");
    EXPECT_EQ(mails[0].Header.sTheme, "");
    EXPECT_EQ(mails[1].Header.sTheme, "after");

    std::vector<uint8_t> wrong = BuildIndex({one}, 1);
    wrong[0] = 0;
    mails.clear();
    PreviewMailTBN.PreviewFile(wrong, mails);
    EXPECT_TRUE(mails.empty());
}

// ---- Message bases ----

std::string MessageOfSize(const std::string& subject, size_t size)
{
    std::string text = "From: a@example.org\r\nTo: b@example.org\r\nSubject: " + subject + "\r\n\r\n";
    // Pads the body with x to the exact size. The headers for "one" take 56 bytes, leaving 44 of
    // 100. A size below the header length would cut the headers off.
    text.resize(size, 'x');
    return text;
}

// Puts a file header of first bytes in front and stores that offset at 4. Each message then gets a
// 48-byte record head, with the text length at offset 36, followed directly by its text.
std::vector<uint8_t> BuildBase(const std::vector<std::string>& texts, size_t first = 64)
{
    std::vector<uint8_t> file(first, 0);
    const uint8_t magic[4] = {0x20, 0x06, 0x79, 0x19};
    std::memcpy(file.data(), magic, 4);
    PutLe(file, 4, first, 4);
    for (const std::string& text : texts) {
        const size_t r = file.size();
        file.resize(r + 48, 0);
        const uint8_t record[8] = {0x21, 0x09, 0x70, 0x19, 0x30, 0x00, 0x00, 0x00};
        std::memcpy(file.data() + r, record, 8);
        PutLe(file, r + 36, text.size(), 4);
        file.insert(file.end(), text.begin(), text.end());
    }
    return file;
}

TEST(MailBase, ListsMessagesWithTheirPlaceInTheFile)
{
    const size_t f = 64;
    const auto file = BuildBase({MessageOfSize("one", 100), MessageOfSize("two", 200), MessageOfSize("three", 300)}, f);
    TMails mails;
    PreviewMailTBB.PreviewFile(file, mails);
    ASSERT_EQ(mails.size(), 3u);
    // Each start skips the record heads and texts before it: 64 + 48 = 112, then 112 + 100 + 48 =
    // 260, which is f + 196, then 260 + 200 + 48 = 508, which is f + 444.
    const int64_t starts[] = {int64_t(f) + 48, int64_t(f) + 196, int64_t(f) + 444};
    const int64_t sizes[] = {100, 200, 300};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mails[i].Attach.iStart, starts[i]);
        EXPECT_EQ(mails[i].Attach.iSize, sizes[i]);
    }
    EXPECT_EQ(mails[2].Header.sTheme, "three");
    TMail last;
    ASSERT_TRUE(PreviewMailTBB.GetThumbnail(file, last));
    EXPECT_EQ(last.Header.sTheme, "three");

    // The attachment of a message in the base.
    const std::string withFile = "From: a@x\r\nSubject: file\r\nContent-Type: multipart/mixed; boundary=BB\r\n\r\n"
                                 "--BB\r\nContent-Type: text/plain\r\n\r\nhello\r\n--BB\r\nContent-Type: "
                                 "application/octet-stream; name=d.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                 "AAECAw==\r\n--BB--\r\n";
    const auto base = BuildBase({MessageOfSize("one", 100), withFile});
    mails.clear();
    PreviewMailTBB.PreviewFile(base, mails);
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(PreviewMailTBB.GetAttach(base, mails[1].Attach.iStart, mails[1].Attach.iSize, 0),
              (TByteDynArray{0, 1, 2, 3}));
    // The start is valid, but the size of the whole base runs past the end from there. The range
    // is refused, not shortened.
    EXPECT_TRUE(PreviewMailTBB.GetAttach(base, mails[1].Attach.iStart, int64_t(base.size()), 0).empty());
}

TEST(MailBase, DamagedRecordsEndTheListing)
{
    const auto good = BuildBase({MessageOfSize("one", 100), MessageOfSize("two", 200), "no headers at all"});
    TMails mails;
    PreviewMailTBB.PreviewFile(good, mails);
    EXPECT_EQ(mails.size(), 2u) << "the third record does not parse";

    auto broken = BuildBase({MessageOfSize("one", 100)});
    // Offset 64 is the first byte of the first record's marker, so the listing stops before any
    // message.
    broken[64] ^= 0xFF;
    mails.clear();
    PreviewMailTBB.PreviewFile(broken, mails);
    EXPECT_TRUE(mails.empty());
    TMail mail;
    EXPECT_FALSE(PreviewMailTBB.GetThumbnail(broken, mail));

    // A text length past the end (up to 0xFFFFFFFF) is refused before anything is read.
    for (const uint64_t size : {uint64_t(0xFFFFFFFF), uint64_t(101), uint64_t(0)}) {
        SCOPED_TRACE(size);
        auto file = BuildBase({MessageOfSize("one", 100), MessageOfSize("two", 100)});
        // The second record starts at 64 + 148 = 212, after the first head and its 100 bytes of
        // text, and its length field is at 248. Exactly 100 bytes remain for the text, so 101 is
        // the smallest length that is too long.
        PutLe(file, 64 + 148 + 36, size, 4);
        mails.clear();
        PreviewMailTBB.PreviewFile(file, mails);
        EXPECT_EQ(mails.size(), 1u);
        ASSERT_TRUE(PreviewMailTBB.GetThumbnail(file, mail));
        EXPECT_EQ(mail.Header.sTheme, "one");
    }
}

// ---- mbox ----

TEST(MailMbox, MailboxWrittenByPythonIsCutAtItsSeparators)
{
    const std::vector<uint8_t> file = Fixture("Inbox");
    const std::string text(file.begin(), file.end());
    // The expected cuts come from a plain text search, independent of the reader under test.
    std::vector<int64_t> separators;
    for (size_t at = text.find("From MAILER-DAEMON"); at != std::string::npos; at = text.find("From MAILER-DAEMON", at + 1))
        separators.push_back(int64_t(at));
    ASSERT_EQ(separators.size(), 5u);

    TMails mails;
    PreviewMailThunderbird.PreviewFile(file, mails);
    ASSERT_EQ(mails.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(mails[i].Header.sTheme, "Message " + std::to_string(i + 1));
        EXPECT_EQ(mails[i].Attach.iStart, separators[i]);
        // A message runs from its own separator line up to the next one, or to the end of the file
        // for the last. The ranges touch without gaps.
        const int64_t end = i + 1 < 5 ? separators[i + 1] : int64_t(file.size());
        EXPECT_EQ(mails[i].Attach.iSize, end - separators[i]);
    }
    // The body of the second keeps its "From" words and its base64 attachment.
    EXPECT_NE(mails[1].Text.Body.find("The word From stays inside."), std::string::npos);
    ASSERT_EQ(mails[1].Attach.Names.size(), 1u);
    const TByteDynArray attachment =
        PreviewMailThunderbird.GetAttach(file, mails[1].Attach.iStart, mails[1].Attach.iSize, 0);
    ASSERT_EQ(attachment.size(), 120u);
    // F is 5 and r is 43 in base64, so the first byte is 5 * 4 + 43 / 16 = 22, or 0x16. An encoded
    // line that begins with "From" must not cut the message.
    EXPECT_EQ(attachment[0], 0x16) << "base64 of \"FromFrom...\" decoded";
    EXPECT_GT(mails[3].Attach.iSize, 131072) << "a message longer than one search window";

    TMail last;
    ASSERT_TRUE(PreviewMailThunderbird.GetThumbnail(file, last));
    EXPECT_EQ(last.Header.sTheme, "Message 5");
}

TEST(MailMbox, OnlyFromAtALineStartCuts)
{
    // The filler keeps both decoys more than 128 bytes from either separator, so they are rejected
    // for their form and not for being too close. One has a colon after "From", the other stands
    // in the middle of a line.
    const std::string one = "From - Mon Jan  1 00:00:00 2024\nFrom: a@x\nSubject: one\n\n" + std::string(200, 'a') +
                            "\nFrom: in the body, not a separator\nbase64From line\n" + std::string(200, 'b') + "\n";
    const std::string two = "From - Tue Jan  2 00:00:00 2024\nFrom: c@x\nSubject: two\n\nbody\n";
    TMails mails;
    PreviewMailThunderbird.PreviewFile(Bytes(one + two), mails);
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].Header.sTheme, "one");
    EXPECT_EQ(mails[0].Attach.iSize, int64_t(one.size()));
    EXPECT_EQ(mails[1].Header.sTheme, "two");

    // Separators closer than 128 bytes: one message.
    const std::string shortOne = "From a\nSubject: short\n\nx\n";
    mails.clear();
    PreviewMailThunderbird.PreviewFile(Bytes(shortOne + two), mails);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Attach.iSize, int64_t(shortOne.size() + two.size()));

    // The first separator must lie within 8192 bytes.
    for (const size_t junk : {size_t(8191), size_t(8192)}) {
        SCOPED_TRACE(junk);
        // The line break after the filler puts the separator at junk + 1. Filler of 8191 bytes
        // gives offset 8192, which is accepted, and one byte more is too far.
        const std::string file = std::string(junk, 'j') + "\n" + two;
        mails.clear();
        PreviewMailThunderbird.PreviewFile(Bytes(file), mails);
        EXPECT_EQ(mails.size(), junk + 1 <= 8192 ? 1u : 0u);
    }
    mails.clear();
    // The file starts with a "From:" header, which is not a separator, so nothing is listed.
    PreviewMailThunderbird.PreviewFile(Bytes("From: a@x\nSubject: no separator\n\nbody\n"), mails);
    EXPECT_TRUE(mails.empty());
}

}  // namespace
