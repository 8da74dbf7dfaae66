// The signature table: its rows and flags, pattern texts, the type lists and
// the check by extension.
#include <gtest/gtest.h>

#include <set>

#include "engine/carver/e_uSignatures.h"

namespace {

const TFileSignatures& Table() { return FileSignatures(); }

// Rows sharing an extension collapse into one entry, so an extension is present if at least one of
// its rows has the flag, and absent only if none has. The flag is a plain function pointer, so the
// lambdas passed in cannot capture.
std::set<std::string> ExtsWhere(bool (*flag)(const TSignature&))
{
    std::set<std::string> exts;
    for (const TSignature& row : Table().Signatures)
        if (flag(row)) exts.insert(row.Ext);
    return exts;
}

TEST(Signatures, TableHoldsEveryRowInOrder)
{
    const TSignatures& rows = Table().Signatures;
    // This stops the test on a wrong count, because the fixed indexes below would otherwise point
    // at other rows or past the end.
    ASSERT_EQ(rows.size(), 82u);
    struct Row {
        size_t index;
        const char* ext;
        size_t length;  // header bytes
        size_t endLength;
    };
    // Rows whose place the carver relies on, and a sample of the rest.
    for (const Row& r : {Row{0, ".386", 16, 0}, Row{13, ".db", 8, 0}, Row{15, ".doc", 8, 0}, Row{16, ".docx", 8, 26},
                         Row{24, ".ico", 4, 0}, Row{29, ".jpg", 3, 2}, Row{34, ".mov", 8, 0}, Row{35, ".mp3", 2, 0},
                         Row{37, ".mp3", 3, 0}, Row{38, ".mpeg", 24, 0}, Row{43, ".odp", 4, 0},
                         Row{53, ".pptx", 8, 26}, Row{62, ".sys", 16, 0}, Row{72, ".wri", 14, 0},
                         Row{75, ".xlsx", 8, 26}, Row{78, ".zip", 4, 0},
                         Row{79, ".apk", 0, 0}, Row{81, ".jar", 0, 0}}) {
        ASSERT_LT(r.index, rows.size());
        EXPECT_EQ(rows[r.index].Ext, r.ext) << r.index;
        EXPECT_EQ(rows[r.index].Data.size(), r.length) << r.ext;
        EXPECT_EQ(rows[r.index].EndData.size(), r.endLength) << r.ext;
    }
    // In a pattern -1 stands for any byte, so this header leaves its first four bytes open and
    // fixes the next four.
    EXPECT_EQ(rows[34].Data, (TSignaturePattern{-1, -1, -1, -1, 0x6D, 0x6F, 0x6F, 0x76}));
    EXPECT_EQ(rows[29].EndData, (TSignaturePattern{0xFF, 0xD9}));
    // The OOXML end: ".xml", the end record's signature, four zero bytes, 14 any.
    const TSignaturePattern& end = rows[16].EndData;
    EXPECT_EQ(TSignaturePattern(end.begin(), end.begin() + 12), ParseSignaturePattern("2E786D6C504B050600000000"));
    // The 12 fixed bytes and these 14 make up the length of 26 checked above; as the first 12 hold
    // no -1, the open ones are all at the tail.
    EXPECT_EQ(std::count(end.begin(), end.end(), -1), 14);
}

TEST(Signatures, FlagsAndListsGoWhereTheyBelong)
{
    const std::set<std::string> deep = ExtsWhere([](const TSignature& r) { return r.CanDeepSearch; });
    // This counts distinct extensions, not rows.
    EXPECT_EQ(deep.size(), 40u);
    for (const char* ext : {".jpg", ".mp3", ".odt", ".zip", ".tiff", ".wri"}) EXPECT_TRUE(deep.count(ext)) << ext;
    for (const char* ext : {".jpeg", ".exe", ".db", ".xls", ".xlsx", ".pptx", ".mpeg"})
        EXPECT_FALSE(deep.count(ext)) << ext;
    EXPECT_EQ(ExtsWhere([](const TSignature& r) { return r.CanTruncate; }),
              (std::set<std::string>{".gif", ".pdf", ".png", ".rar", ".rtf", ".wmf"}));
    EXPECT_EQ(ExtsWhere([](const TSignature& r) { return r.CanSplitIfLastByteNotNil; }), std::set<std::string>{".mp3"});

    const TSignatures& rows = Table().Signatures;
    // The minimum is 1 MiB, and it has to be set on each of the three rows, not just the first.
    for (size_t i : {35u, 36u, 37u}) EXPECT_EQ(rows[i].MinSize, 1048576) << i;
    // Lists sit on the first row of their extension only.
    EXPECT_EQ(rows[29].DuplicateBeginData.size(), 5u);
    EXPECT_EQ(rows[29].DuplicateBeginData[4], (TSignaturePattern{0x2C, 0x01}));
    struct Sub {
        size_t row;
        std::vector<std::string> exts;
    };
    // The comparison includes order and repeats: .apk is listed twice in row 43, and .zip must
    // stay last.
    for (const Sub& s : {Sub{15, {".doc", ".xls", ".ppt"}}, Sub{16, {".docx", ".xlsx", ".pptx"}},
                         Sub{43, {".odp", ".ods", ".odt", ".docx", ".xlsx", ".pptx", ".epub", ".apk", ".apk", ".jar", ".zip"}}}) {
        std::vector<std::string> exts;
        for (const TSameSignature& same : rows[s.row].SameSignatures) exts.push_back(same.Ext);
        EXPECT_EQ(exts, s.exts) << s.row;
    }
    EXPECT_TRUE(rows[43].SameSignatures.back().Data.empty()) << "zip is the fall-back";
    EXPECT_TRUE(rows[44].SameSignatures.empty());
    const std::string text = "mimetypeapplication/vnd.oasis.opendocument.textPK";
    // Entry 2 is .odt. A pattern holds integers, so the text is compared character by character as
    // numbers.
    EXPECT_EQ(rows[43].SameSignatures[2].Data, TSignaturePattern(text.begin(), text.end()));

    EXPECT_EQ(Table().MasterFileTypes.size(), 44u);
    EXPECT_EQ(Table().AllFileTypes.size(), 154u);
    EXPECT_EQ(Table().MasterFileTypes[34].Ext, ".JPG");
    EXPECT_EQ(Table().MasterFileTypes[34].Group, 4);
    // Groups run from 0 to 6; at() throws on any other value, which fails the test instead of
    // writing outside the vector. The expected counts add up to the 154 types above.
    std::vector<int> perGroup(7);
    for (const TMasterFileType& t : Table().AllFileTypes) ++perGroup.at(size_t(t.Group));
    EXPECT_EQ(perGroup, (std::vector<int>{17, 14, 4, 32, 59, 20, 8}));
    // The extra parentheses keep the macro from splitting its arguments at the commas in the
    // template and the braces.
    EXPECT_EQ((Table().AllFileTypeGroupsLanguageID), (std::array<int32_t, 7>{5, 6, 7, 8, 9, 10, 11}));
}

TEST(Signatures, PatternTexts)
{
    struct Case {
        const char* text;
        TSignaturePattern pattern;
    };
    // Text is taken two characters at a time, in either case, and a pair with an x gives -1. A
    // lone last character is dropped: "aX1" gives -1 from "aX" and nothing from "1", and "4" gives
    // an empty pattern.
    for (const Case& c : {Case{"47494638xx61", {0x47, 0x49, 0x46, 0x38, -1, 0x61}},
                          Case{"425Axx39", {0x42, 0x5A, -1, 0x39}}, Case{"ffd8FF", {0xFF, 0xD8, 0xFF}},
                          Case{"aX1", {-1}}, Case{"4", {}}, Case{"", {}}})
        EXPECT_EQ(ParseSignaturePattern(c.text), c.pattern) << c.text;
}

TEST(Signatures, CheckByExtension)
{
    struct Case {
        const char* ext;
        TByteDynArray buf;
        int64_t start;
        bool found, same;
    };
    const TByteDynArray rmi = {0x52, 0x49, 0x46, 0x46, 1, 2, 3, 4, 0x52, 0x4D, 0x49, 0x44, 0x64, 0x61, 0x74, 0x61};
    TByteDynArray exe(16, 0);
    // The other bytes stay zero from the line above, so the header has its full 16 bytes.
    for (auto [at, v] : {std::pair{0, 0x4D}, {1, 0x5A}, {8, 4}, {12, 0xFF}, {13, 0xFF}}) exe[size_t(at)] = uint8_t(v);
    // found says whether a comparison was possible, same whether it matched. A lone 0xFF is
    // shorter than any .mp3 header, so both are false, while three wrong bytes give found without
    // same. Extensions compare by exact case, and .apk has an empty header in the table, so it is
    // not found even with ZIP bytes.
    for (const Case& c : {Case{".mp3", {0x49, 0x44, 0x33, 0}, 0, true, true}, Case{".mp3", {0xFF, 0xFB}, 0, true, true},
                          Case{".mp3", {0x00, 0xFF, 0xFA}, 1, true, true}, Case{".mp3", {0xFF}, 0, false, false},
                          Case{".mp3", {0x12, 0x34, 0x56}, 0, true, false}, Case{".rmi", rmi, 0, true, true},
                          Case{".exe", exe, 0, true, true}, Case{".EXE", exe, 0, false, false},
                          Case{"", exe, 0, false, false}, Case{".apk", {0x50, 0x4B, 3, 4}, 0, false, false}}) {
        // Both start as true, so the false results below show that the call writes them.
        bool found = true, same = true;
        Table().CheckSignatureByFileExt(c.ext, c.buf, c.start, found, same);
        EXPECT_EQ(found, c.found) << c.ext << " " << c.buf.size();
        EXPECT_EQ(same, c.same) << c.ext << " " << c.buf.size();
    }
}

}  // namespace
