/*
 * Exercises path joining and shortening, the cleaning of file names, the rename dialog of a
 * recovery, scrambled setting texts and the lookup of special folders. Most checks are tables or
 * plain strings, while those that depend on what is on disk work in a temporary folder. Settings,
 * dialog hooks and environment variables are shared by the whole process, so a test that changes
 * them has to put them back or clear them before the next one runs. The names follow one of two
 * rule sets, one for Windows and a looser one for POSIX.
 */
#include "foundation/uFunctions.h"

#include "foundation/uSettings.h"
#include "foundation/uUnicode.h"
#include "tests/support/Fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {
TEST(Paths, JoinAndTrailingSeparator)
{
    // A separator on both sides still gives one; an empty folder adds none, since "/a.txt" would
    // turn a relative name into an absolute path.
    EXPECT_EQ(JoinPath("/out", "/a.txt"), "/out/a.txt");
    EXPECT_EQ(JoinPath("/out/", "a.txt"), "/out/a.txt");
    EXPECT_EQ(JoinPath("", "a.txt"), "a.txt");
    EXPECT_EQ(AddTrailingBackslash(""), "");
    EXPECT_EQ(AddTrailingBackslash("/x"), "/x/");
    // "Language/" is 9 characters long. A shorter folder would make the start wrap around to a
    // huge number, and substr would throw.
    EXPECT_EQ(GetLanguageFolder().substr(GetLanguageFolder().size() - 9), "Language/");
    EXPECT_EQ(GetProgramFolder().back(), '/');
}

TEST(Paths, ShortenLongPath)
{
    const std::string folder = "/" + std::string(199, 'f') + "/";  // 201 characters
    const std::string name = std::string(20, 'h') + std::string(100, 't');
    const std::string shortened = ShortenLongPath(folder + name);
    // The whole path has 201 + 120 = 321 characters. The name keeps its last 100, where the
    // extension would be, and the folder is cut to 158, so 158 + 1 + 100 gives 259, the longest
    // path that is left alone.
    EXPECT_EQ(shortened, folder.substr(0, 158) + "/" + std::string(100, 't'));

    const std::string exact = "/" + std::string(250, 'a') + "/bcdefgh";  // 259 characters
    ASSERT_EQ(exact.size(), 259u);
    EXPECT_EQ(ShortenLongPath(exact), exact);
    EXPECT_TRUE(IsLongPath(folder + name));
    EXPECT_FALSE(IsLongPath(exact));

    // Over 259 bytes but not characters, and a name within 255 bytes: as it is.
    std::string accents = "/";
    for (int i = 0; i < 150; ++i) accents += "é";
    // 1 + 150 + 5 makes 156 characters, although the text takes 306 bytes.
    EXPECT_FALSE(IsLongPath(accents + "/name"));
    EXPECT_EQ(ShortenLongPath(accents + "/name"), accents + "/name");

    // Characters, not bytes, count: the cut never splits a character.
    const std::string wide = "/tmp/" + std::string(60, 'x') + "/";
    std::string longName;
    for (int i = 0; i < 210; ++i) longName += "é";
    const std::string cut = ShortenLongPath(wide + longName);
    EXPECT_TRUE(IsValidUtf8(cut));
    // The folder's 66 characters and the name's 210 make 276, over 259, so the name comes down to
    // 100 characters, which are 200 bytes here.
    EXPECT_EQ(Utf8Length(cut.substr(cut.rfind('/') + 1)), 100u);
}

TEST(Paths, NameOverLinuxLimitIsCutEvenInAShortPath)
{
    std::string name;
    for (int i = 0; i < 90; ++i) name += "文";  // 90 characters, 270 bytes
    const std::string cut = ShortenLongPath("/o/" + name);
    const std::string leaf = cut.substr(3);
    // The path has just 93 characters, so only the byte limit on a single name applies. With 3
    // bytes to a character, at most 85 of the 90 fit into 255 bytes.
    EXPECT_LE(leaf.size(), 255u);
    EXPECT_TRUE(IsValidUtf8(leaf));
}

TEST(Paths, ShortenedNamesNeverMeetAnExistingFile)
{
    const std::string dir = MakeTempDir("shorten");
    // Two names that differ only in their first characters end up alike.
    const std::string tail(100, 'z');
    // Each name has 170 + 100 + 4 = 274 characters, so both paths are too long whatever the
    // temporary folder is, and the letters that differ are among those cut off.
    const std::string first = dir + "/" + std::string(170, 'a') + tail + ".txt";
    const std::string second = dir + "/" + std::string(170, 'b') + tail + ".txt";
    const std::string out1 = ShortenLongPath(first);
    // The first result has to exist on disk before the second path is shortened, because the clash
    // is with an existing file, not with an earlier result.
    ASSERT_TRUE(WriteWholeFile(out1, {1}));
    const std::string out2 = ShortenLongPath(second);
    EXPECT_NE(out1, out2);
    EXPECT_FALSE(fs::exists(out2));
    // The number goes before the extension, so the file keeps its type.
    EXPECT_EQ(out2.substr(out2.size() - 8), " (2).txt");
    EXPECT_LE(Utf8Length(out2.substr(out2.rfind('/') + 1)), 255u);
}

TEST(Paths, ForceFileFolder)
{
    const std::string dir = MakeTempDir("force");
    // The part after the last separator is the file's name and is not needed as a folder; the
    // doubled separator counts as one.
    ForceFileFolder(dir + "/a/b//c.txt");
    EXPECT_TRUE(fs::is_directory(dir + "/a/b"));
    ForceFileFolder("/a.txt");  // the root exists: nothing to do, no failure
    ForceFileFolder("relative-without-folder");
    const std::string blocked = dir + "/file";
    ASSERT_TRUE(WriteWholeFile(blocked, {1}));
    // No folder can be created below a regular file; the call has to return without throwing and
    // leave that file in place.
    ForceFileFolder(blocked + "/x/y.txt");  // a file in the way: swallowed
    EXPECT_FALSE(fs::is_directory(blocked));
}

TEST(Paths, FindFilesByExt)
{
    const std::string dir = MakeTempDir("findext");
    ASSERT_TRUE(WriteWholeFile(dir + "/English.lng", {}));
    ASSERT_TRUE(WriteWholeFile(dir + "/XX.LNG", {}));
    ASSERT_TRUE(WriteWholeFile(dir + "/notes.txt", {}));
    fs::create_directory(dir + "/Folder.lng");
    std::vector<std::string> names = FindFilesByExt(dir + "/", "lng");
    // The order in which a directory is listed is unspecified, so the names are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    // The extension matches in either case, the names come back without their folder, and
    // Folder.lng is left out because it is a directory.
    EXPECT_EQ(names, (std::vector<std::string>{"English.lng", "XX.LNG"}));
    EXPECT_TRUE(FindFilesByExt(dir + "/missing", "lng").empty());
}

struct NameCase {
    const char* name;
    TNameRules rules;
    const char* replaced;  // ReplaceInvalidFileNameChars with '_', then MakeNameNotReserved
    const char* removed;   // RemoveInvalidFileNameChars
};

TEST(OutputNames, HostileNamesTable)
{
    const NameCase cases[] = {
        {"a?b", nrWindows, "a_b", "ab"},
        {"??", nrWindows, "__", "__"},
        {"..", nrWindows, "_..", ".."},
        {".", nrWindows, "_.", "."},
        {"", nrWindows, "_", ""},
        {"../../etc/passwd", nrWindows, ".._.._etc_passwd", "....etcpasswd"},
        {"..\\..\\x", nrWindows, ".._.._x", "....x"},
        {"a:b*c\"d<e>f|g", nrWindows, "a_b_c_d_e_f_g", "abcdefg"},
        {"a:b\\c", nrPosix, "a:b\\c", "a:b\\c"},
        {"/", nrPosix, "_", "_"},
        {"x/../y", nrPosix, "x_.._y", "x..y"},
        {"ünï/cödé", nrPosix, "ünï_cödé", "ünïcödé"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(MakeNameNotReserved(ReplaceInvalidFileNameChars(c.name, U'_', c.rules)), c.replaced) << c.name;
        EXPECT_EQ(RemoveInvalidFileNameChars(c.name, c.rules), c.removed) << c.name;
        // A name must not be both valid and hold a "/"; names without one pass this line in any
        // case.
        EXPECT_FALSE(IsValidOutputName(c.name, c.rules) && std::string(c.name).find('/') != std::string::npos);
    }
    // The length is given because a plain literal would end at the NUL and leave just "a".
    const std::string withNul("a\0b", 3);
    EXPECT_EQ(ReplaceInvalidFileNameChars(withNul, U'_', nrPosix), "a_b");
    EXPECT_FALSE(IsValidOutputName(withNul, nrPosix));
}

TEST(OutputNames, JoinedOutputPathStaysInsideTheFolder)
{
    const std::string out = MakeTempDir("joined");
    const std::vector<std::vector<std::string>> hostile = {
        {"..", "..", "etc", "passwd"}, {".", "", "a"}, {"../x"}, {"a/../../b"}, {"/abs"}, {"..\\..", "c:"},
    };
    for (const auto& names : hostile) {
        for (TNameRules rules : {nrWindows, nrPosix}) {
            const std::string joined = JoinOutputPath(out, names, rules);
            const fs::path normal = fs::path(joined).lexically_normal();
            // Normalizing resolves ".." as text, without touching the disk. A path that climbed
            // out of the folder would then start with "..", and one that fell back onto the folder
            // itself would be ".".
            const fs::path rel = normal.lexically_relative(out);
            ASSERT_FALSE(rel.empty()) << joined;
            EXPECT_NE(*rel.begin(), "..") << joined;
            EXPECT_NE(*rel.begin(), ".") << joined;
            // Each name adds exactly one level: {".", "", "a"} gives three separators and
            // "a/../../b" only one, so a separator inside a name must not survive and an empty
            // name must not vanish.
            EXPECT_EQ(std::count(joined.begin() + out.size(), joined.end(), '/'), std::ptrdiff_t(names.size())) << joined;
        }
    }
}

// Saves the two global settings before each test and restores them afterwards. The hooks are
// cleared too, because the tests install lambdas that hold references to their own locals, which
// are gone once the test body ends.
class RecoveryNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        replace_ = SettingMasterRecoveryCanReplaceSymbols;
        symbols_ = SettingMasterRecoveryUnknownSymbols;
    }
    void TearDown() override
    {
        SettingMasterRecoveryCanReplaceSymbols = replace_;
        SettingMasterRecoveryUnknownSymbols = symbols_;
        OnShowRename = nullptr;
        OnShowMessageBox = nullptr;
    }
    bool replace_ = false;
    std::string symbols_;
};

TEST_F(RecoveryNames, ReplacementSettingAvoidsTheDialog)
{
    int dialogs = 0;
    OnShowRename = [&](bool, std::string&) { return ++dialogs, IDOK; };
    SettingMasterRecoveryCanReplaceSymbols = true;
    SettingMasterRecoveryUnknownSymbols = "_";
    std::string name = "a:b";
    EXPECT_EQ(CheckRecoveryFileName(false, name), IDOK);
    EXPECT_EQ(name, "a_b");
    // A replacement that is itself rejected, or none at all, falls back to "_".
    for (const char* symbols : {"/", ""}) {
        SettingMasterRecoveryUnknownSymbols = symbols;
        name = "..";
        EXPECT_EQ(CheckRecoveryFileName(true, name, nrPosix), IDOK);
        // ".." has no character to replace, so the "_" is put in front of it.
        EXPECT_EQ(name, "_..");
    }
    EXPECT_EQ(dialogs, 0);
    std::string valid = "fine.txt";
    EXPECT_EQ(CheckRecoveryFileName(false, valid), IDOK);
    EXPECT_EQ(valid, "fine.txt");
}

TEST_F(RecoveryNames, RenameDialogIsAskedUntilTheNameIsValid)
{
    SettingMasterRecoveryCanReplaceSymbols = false;
    std::vector<std::string> answers = {"still?bad", "good"};
    size_t asked = 0;
    int warnings = 0;
    OnShowRename = [&](bool isFolder, std::string& name) {
        EXPECT_TRUE(isFolder);
        // The hook writes the answer into the name it is given. "still?bad" is rejected with a
        // warning and asked again, then "good" is accepted: two questions, one warning. A third
        // question would read past the end of the answers.
        name = answers[asked++];
        return IDOK;
    };
    OnShowMessageBox = [&](const std::string&, int icon, int) {
        EXPECT_EQ(icon, MB_ICONWARNING);
        ++warnings;
        return IDOK;
    };
    std::string name = "a|b";
    EXPECT_EQ(CheckRecoveryFileName(true, name), IDOK);
    EXPECT_EQ(name, "good");
    EXPECT_EQ(asked, 2u);
    EXPECT_EQ(warnings, 1);

    // Cancel and a dialog that answers 0 come back as they are (0 as No).
    OnShowRename = [](bool, std::string& n) { n = "edited"; return IDCANCEL; };
    name = "x*y";
    EXPECT_EQ(CheckRecoveryFileName(false, name), IDCANCEL);
    // What was typed stays in the name even on Cancel, so the returned button, not the name, tells
    // whether the name was accepted.
    EXPECT_EQ(name, "edited");
    OnShowRename = [](bool, std::string&) { return 0; };
    EXPECT_EQ(CheckRecoveryFileName(false, name = "x*y"), IDNO);
    OnShowRename = nullptr;
    // With no dialog installed the answer is No, so an invalid name is never taken over unasked.
    EXPECT_EQ(CheckRecoveryFileName(false, name = "x*y"), IDNO);
}

TEST(StoredCredentials, ScrambleRoundTrip)
{
    for (const std::string plain : {"p", "secret password", "пароль", "密码😀", "ftp.example.org"}) {
        const std::string stored = ScrambleSettingText(plain, true);
        // Each UTF-16 unit becomes four hex digits: "p" gives 4, and "密码😀" gives 16, as the emoji
        // takes two units.
        EXPECT_EQ(stored.size(), 4 * Utf8ToUtf16(plain).size());
        EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_NE(stored.find_first_not_of("0"), std::string::npos);
        EXPECT_EQ(ScrambleSettingText(stored, false), plain);
    }
    EXPECT_EQ(ScrambleSettingText("", true), "");
    const std::string two = ScrambleSettingText("ab", true);
    // "ab" is stored as 8 digits. Three of them do not fill a single group, while six hold one
    // whole group and half of the next.
    EXPECT_EQ(ScrambleSettingText(two.substr(0, 3), false), "");
    EXPECT_EQ(ScrambleSettingText(two.substr(0, 6), false), "a");  // the partial group is ignored
    // A group that is not hexadecimal contributes nothing; the key register still
    // walks over the valid groups only.
    EXPECT_EQ(ScrambleSettingText("ZZZZ", false), "");
}
}  // namespace

namespace {
TEST(Folders, CustomFoldersAndUserFolders)
{
    const std::string dir = MakeTempDir("custom");
    EXPECT_TRUE(CanBeCustomFolder(dir));
    EXPECT_FALSE(CanBeCustomFolder(""));
    EXPECT_FALSE(CanBeCustomFolder("/"));
    EXPECT_FALSE(CanBeCustomFolder("/proc"));  // the root of its own file system
    EXPECT_FALSE(CanBeCustomFolder(dir + "/missing"));
    ASSERT_TRUE(WriteWholeFile(dir + "/file", {1}));
    EXPECT_FALSE(CanBeCustomFolder(dir + "/file"));

    OnBrowseForFolder = [] { return std::string("/"); };
    std::string chosen = "old";
    BrowseForCustomFolder(chosen);
    // A refused folder clears the earlier value instead of keeping "old".
    EXPECT_EQ(chosen, "");  // refused
    OnBrowseForFolder = [&] { return dir; };
    BrowseForCustomFolder(chosen);
    EXPECT_EQ(chosen, dir);
    // The hook holds a reference to this test's local folder name, so it must not outlive the
    // test.
    OnBrowseForFolder = nullptr;

    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The values are copied because a later setenv or unsetenv may invalidate the pointers from
    // getenv.
    const std::string savedHome = home ? home : "", savedConfig = config ? config : "";
    fs::create_directories(dir + "/home/Bureau");
    fs::create_directories(dir + "/home/.config");
    // $HOME stands literally in the file and is expanded when the file is read. Only Bureau is
    // created below, so the music entry points to a folder that does not exist.
    const std::string dirs = "# comment\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_MUSIC_DIR=\"$HOME/Missing\"\n";
    ASSERT_TRUE(WriteWholeFile(dir + "/home/.config/user-dirs.dirs", std::vector<uint8_t>(dirs.begin(), dirs.end())));
    setenv("HOME", (dir + "/home").c_str(), 1);
    // A value left here could lead the lookup to another folder than the .config just written.
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(GetSpecialFolderPath("desktop"), dir + "/home/Bureau");
    EXPECT_EQ(GetSpecialFolderPath("MUSIC"), "");  // listed but missing
    EXPECT_EQ(GetSpecialFolderPath("HOME"), dir + "/home");
    if (home) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");
    // If the variable was not set before, the unsetenv above has already restored that state.
    if (config) setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
}
}  // namespace
