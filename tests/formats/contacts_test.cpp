/*
 * Checks the vCard and Windows contact XML readers, the choice of file type by extension, and the
 * Base64 and quoted-printable decoders. Input comes either from fixture files under mail/ or from
 * short literals turned into bytes, and goes straight to the reader as one buffer. The readers
 * fill a contact list and return whether they got a contact out of the input; the tests then
 * compare the fields as UTF-8 text. Size checks are fatal assertions because the lines after them
 * index into the list or the picture bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/formats/contacts/contacts.h"
#include "tests/support/Fixtures.h"

namespace {

// Takes the characters only, without a terminating NUL, so a reader sees exactly the length of the
// literal.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> Fixture(const std::string& name)
{
    const std::string path = FixturePath("mail/" + name);
    // Not fatal: the read below still runs, and the message names the fixture that was not found.
    EXPECT_FALSE(path.empty()) << name;
    return ReadWholeFile(path);
}

using TLines = std::vector<std::string>;

TEST(VCard, CardsOfThreeVersionsShowAsWritten)
{
    const std::vector<uint8_t> file = Fixture("contacts.vcf");
    TContactInfos contacts;
    int32_t cards = 0;
    ASSERT_TRUE(ReadVCardFile(file, contacts, cards));
    EXPECT_EQ(cards, 4) << "the card without a name is counted";
    ASSERT_EQ(contacts.size(), 3u) << "and not listed";

    // 2.1: quoted-printable where the parameters say so, a bare WORK address.
    const TContactInfo& j = contacts[0];
    EXPECT_EQ(j.sFormattedName, "Jürgen Müller");
    EXPECT_EQ(j.sCompany, "Brellmoor Ltd");
    EXPECT_EQ(j.sPhones, TLines{"+49 30 1234"});
    EXPECT_EQ(j.sWorkAddress, (TLines{"Main St 1", "Town", "12345", "Land"}));
    EXPECT_TRUE(j.sHomeAddress.empty());
    EXPECT_EQ(j.sEmails, TLines{"juergen@example.org"});

    // 3.0: TYPE= parameters, "=3D" that is no quoted-printable, a folded picture.
    const TContactInfo& s = contacts[1];
    EXPECT_EQ(s.sFormattedName, "Jane Smith");
    EXPECT_EQ(s.sNickName, "Janie");
    EXPECT_EQ(s.sJobTitle, "Engineer");
    EXPECT_EQ(s.sEmails, TLines{"jane=3Dsmith@example.org"});
    EXPECT_EQ(s.sWorkAddress, (TLines{"1 Work Road", "Worktown", "111", "Land"}));
    EXPECT_EQ(s.sHomeAddress, (TLines{"2 Home Lane", "Hometown", "222", "Land"}));
    EXPECT_EQ(s.sUrls, TLines{"https://example.org/jane"});
    EXPECT_EQ(s.sNotes, "first line second line: with a colon");
    // Guards the two index reads below, and shows that the folded lines were joined into more than
    // a stub.
    ASSERT_GT(s.sPictureValue.size(), 100u);
    EXPECT_EQ(s.sPictureValue[0], 0xFF);
    EXPECT_EQ(s.sPictureValue[1], 0xD8) << "the JPEG's own first bytes";

    // 4.0: lower-case type; a picture path is kept as text, never read.
    const TContactInfo& k = contacts[2];
    EXPECT_EQ(k.sFormattedName, "Kim Lee");
    EXPECT_EQ(k.sWorkAddress, (TLines{"9 Office Park", "City", "999", "Land"}));
    EXPECT_EQ(k.sPictureUrl, "file:///etc/passwd");
    EXPECT_TRUE(k.sPictureValue.empty());
}

TEST(VCard, LinesAndParameters)
{
    // Emails and Work are compared even when left as {}, so an empty list there means that nothing
    // may be stored.
    struct TCase {
        const char* What;
        const char* Card;
        const char* Name;
        TLines Emails;
        TLines Work;
    };
    const TCase cases[] = {
        {"N fallback: family name, blank, given name", "BEGIN:VCARD\r\nN:Doe;John;;;\r\nEND:VCARD\r\n", "Doe John", {}, {}},
        {"no BEGIN: the whole file is one card", "FN:Loose\nEMAIL:a@b\n", "Loose", {"a@b"}, {}},
        {"QP only with its parameter", "BEGIN:VCARD\nFN:A\nEMAIL;ENCODING=QUOTED-PRINTABLE:x=40y.org\nEMAIL:p=40q\nEND:VCARD\n",
         "A", {"x@y.org", "p=40q"}, {}},
        {"soft line break", "BEGIN:VCARD\nFN;QUOTED-PRINTABLE:Ab=\nc: d\nEND:VCARD\n", "Abc: d", {}, {}},
        {"folded line with a colon continues", "BEGIN:VCARD\nFN:Long\n  name: here\nEND:VCARD\n", "Long name: here", {}, {}},
        {"TYPE list and quoted", "BEGIN:VCARD\nFN:T\nADR;TYPE=\"home,work\":;;Street 5\nEND:VCARD\n", "T", {}, {"Street 5"}},
        {"escaped semicolon stays", "BEGIN:VCARD\nFN:Semi\\;colon\nEND:VCARD\n", "Semi;colon", {}, {}},
        {"group prefix", "BEGIN:VCARD\nFN:G\nitem1.EMAIL:g@h\nEND:VCARD\n", "G", {"g@h"}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TContactInfos contacts;
        int32_t cards = 0;
        ASSERT_TRUE(ReadVCardFile(Bytes(c.Card), contacts, cards));
        ASSERT_EQ(contacts.size(), 1u);
        EXPECT_EQ(contacts[0].sFormattedName, c.Name);
        EXPECT_EQ(contacts[0].sEmails, c.Emails);
        EXPECT_EQ(contacts[0].sWorkAddress, c.Work);
    }

    TContactInfos contacts;
    int32_t cards = 0;
    // The return value follows the contacts found, not the cards met: this card has no name, so
    // the call fails although cards is 1.
    EXPECT_FALSE(ReadVCardFile(Bytes("BEGIN:VCARD\nEMAIL:a@b\nEND:VCARD\n"), contacts, cards));
    EXPECT_EQ(cards, 1);
    EXPECT_FALSE(ReadVCardFile({}, contacts, cards));
}

TEST(ContactXml, WindowsContactShowsAsWritten)
{
    TContactInfos contacts;
    ASSERT_TRUE(ReadContactXml(Fixture("Erik.contact"), contacts));
    ASSERT_EQ(contacts.size(), 1u);
    const TContactInfo& c = contacts[0];
    EXPECT_EQ(c.sFormattedName, "Erik Sörensen") << "given and family name without a formatted one";
    EXPECT_EQ(c.sNickName, "Ricky");
    EXPECT_EQ(c.sCompany, "Nordlicht AB");
    EXPECT_EQ(c.sJobTitle, "Captain");
    EXPECT_EQ(c.sEmails, (TLines{"erik@example.se", "e.s@example.se"}));
    EXPECT_EQ(c.sPhones, TLines{"+46 8 123"});
    EXPECT_EQ(c.sWorkAddress, (TLines{"Hamngatan 1", "Stockholm"}));
    EXPECT_EQ(c.sHomeAddress, (TLines{"Strandvägen 2", "Stockholm"})) << "a second other address is ignored";
    EXPECT_EQ(c.sUrls, TLines{"https://example.se"});
    EXPECT_EQ(c.sNotes, "Met at the harbour.");
    EXPECT_EQ(c.sPictureUrl, "/etc/passwd");
    ASSERT_GT(c.sPictureValue.size(), 100u);
    EXPECT_EQ(c.sPictureValue[0], 0xFF);
}

TEST(ContactXml, BombsAndBrokenDocuments)
{
    TContactInfos contacts;
    // The entities are not expanded: the name keeps its reference.
    ASSERT_TRUE(ReadContactXml(Fixture("bomb.contact"), contacts));
    ASSERT_EQ(contacts.size(), 1u);
    // A bound instead of an exact text: expanded entities would make the name far longer than 100
    // bytes.
    EXPECT_LT(contacts[0].sFormattedName.size(), 100u);

    // The document above left one contact in the list; without this the final empty check could
    // not show that the three failing calls add nothing.
    contacts.clear();
    EXPECT_FALSE(ReadContactXml(Bytes("<c:contact><c:NameCollection>"), contacts));
    EXPECT_FALSE(ReadContactXml(Bytes("not xml at all"), contacts));
    EXPECT_FALSE(ReadContactXml({}, contacts));
    EXPECT_TRUE(contacts.empty());

    // The upper-case extension must give the same type as a lower-case one.
    EXPECT_EQ(ContactFileTypeOf("a.VCF"), ftVCard);
    EXPECT_EQ(ContactFileTypeOf("a.vcard"), ftVCard);
    EXPECT_EQ(ContactFileTypeOf("a.contact"), ftContact);
}

TEST(ContactCodecs, Base64AndQuotedPrintable)
{
    // AAEC gives 0, 1, 2; the line break and the blank are skipped; Aw== gives the single byte 3.
    EXPECT_EQ(DecodeBase64Text("AAEC\r\n Aw=="), (TByteDynArray{0, 1, 2, 3}));
    EXPECT_EQ(DecodeBase64Text(""), TByteDynArray{});
    // =3D becomes "=", the "=" before CR LF vanishes together with the line break, =ZZ is not
    // hexadecimal and stays, and the lone "=" at the end is dropped.
    const TByteDynArray qp = DecodeQuotedPrintable("a=3Db=\r\nc=ZZ=");
    EXPECT_EQ(std::string(qp.begin(), qp.end()), "a=bc=ZZ");
}

}  // namespace
