// The FTP output against a real server on loopback (pyftpdlib, started by the
// tests): an NTFS fixture uploaded byte-exact; collisions with the server's
// names whatever their case; a 0-byte file, a file whose read ends early and
// a stop; long names; the login folder; the browser's commands, with a
// hostile listing and a LIST that fails inside a folder; the server field
// and listing parsers.
#include "engine/recovery/e_uFtpUpload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "engine/recovery/e_uRecoveryMasterLink.h"
#include "foundation/uFunctions.h"
#include "tests/engine/FtpServerSupport.h"
#include "tests/engine/SyntheticLink.h"
#include "tests/engine/ntfs/ntfs_data_support.h"
#include "tests/support/Sha256.h"

using namespace ntfs_data_test;
namespace fs = std::filesystem;

namespace {

// A missing file gives an empty string, just as an empty one does, so a check for empty content
// has to be paired with a check that the file exists, as is done for empty.bin.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parent folders are made first because an ofstream makes none and would fail without a sign.
// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the server is asked for it.
void WriteText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class FtpOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and googletest then leaves out the test body but still
        // calls TearDown, which does no more than lower a flag that was not raised.
        if (!ftp_test::HavePyftpdlib()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
        IsRecovering = true;
    }
    void TearDown() override { IsRecovering = false; }
};

TEST_F(FtpOutput, AnNtfsFixtureIsUploadedByteExact)
{
    ftp_test::Server server;
    ASSERT_TRUE(server.Ready());
    ntfs_test::EngineState state;
    Files.ClearAll();
    Drives.Clear();
    const int32_t drive = AnalyseImage(FixturePath("ntfs-basic.img"));
    ASSERT_GE(drive, 0);
    TSelectedFiles selection;
    // The system-data folder at the root is left out, and each entry picked carries its deleted
    // state along with its number.
    for (int64_t n : GetParentClusters(drive, CLUSTER_ROOT_DIR))
        if (Files.FirstCluster(n) != CLUSTER_NTFS_SYSTEM_DATA) selection.push_back({int32_t(n), Files.IsDeleted(n)});
    TRecoveryTree tree;
    ASSERT_TRUE(tree.Build(RecoveryMasterLink, selection, {}, true));
    fs::create_directories(server.Root() + "/dest");
    std::vector<std::string> log;
    TFtpUploadLinks links;
    links.Log = [&](const std::string& text, TFtpLogKind) { log.push_back(text); };
    TFtpUpload upload(RecoveryMasterLink, tree, server.Settings(), "/dest", links);
    const TFtpUploadResult r = upload.Run();
    EXPECT_TRUE(r.Succeeded()) << r.Error;
    int64_t files = 0;
    for (const ManifestRow& row : ReadManifest("ntfs-basic.manifest.tsv")) {
        if (row.kind != "file" || row.deleted) continue;
        SCOPED_TRACE(row.path);
        EXPECT_EQ(Sha256OfFile(server.Root() + "/dest/" + row.path), row.sha256);
        ++files;
    }
    // The loop passed over the deleted rows of the manifest, so its count is a lower bound: the
    // upload may hold recovered deleted files as well, and demanding equality would be wrong.
    EXPECT_GE(r.Files, files);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "All files were uploaded.");
    NTFS.ClearMemory();
}

TEST_F(FtpOutput, CollisionsZeroBytesShortReadsLongNamesAndTheLoginFolder)
{
    // The account starts in /inbox: an empty destination means that folder, not "/".
    ftp_test::Server server({"--start", "/inbox"});
    ASSERT_TRUE(server.Ready());
    fs::create_directories(server.Root() + "/inbox");
    WriteText(server.Root() + "/inbox/REPORT.TXT", "old");
    synthetic::Catalog c;
    c.File("report.txt", "new report");
    c.File("empty.bin", "");
    // The entry claims 300000 bytes while its data ends after 1000, which makes the read end
    // early. The reason checked below, "1000 of 300000", comes from these two numbers.
    c.File("cut.bin", std::string(1000, 'c'), -1, 300000);
    // 255 bytes, the most a Linux server stores in one name.
    const std::string longName = std::string(240, 'n') + "ä" + std::string(9, 'x') + ".txt";
    // The "ä" takes two bytes in UTF-8: 240 + 2 + 9 + 4 = 255 bytes, though the name has 254
    // characters. A limit counted in characters would give another result.
    c.File(longName, "long");
    const int64_t docs = c.Folder("Docs");
    c.File("inner.txt", "inner", docs);
    // A catalog name that would climb out of Docs if it were used in a path as it stands; it has
    // to arrive as the plain file "_..".
    c.File("..", "dots", docs);
    const TRecoveryMasterLink link = c.Link();
    TRecoveryTree tree;
    ASSERT_TRUE(tree.Build(link, c.Top(), synthetic::AllFiles(), true));

    int asked = 0;
    TFtpUploadLinks links;
    // The proposal keeps the case of the file being uploaded, not that of REPORT.TXT on the
    // server. The expectations inside the callback hold for each call, so a question about another
    // file would fail here too.
    links.FileExists = [&](const std::string& name, const std::string&, const std::string& proposal,
                           std::string&) {
        ++asked;
        EXPECT_EQ(name, "report.txt");
        EXPECT_EQ(proposal, "report (2).txt");
        return rrRenameAll;
    };
    TFtpUpload upload(link, tree, server.Settings(), "", links);
    const TFtpUploadResult r = upload.Run();
    // Error stays empty although the run did not succeed: it is for what ends a whole run, while a
    // single file that goes wrong is listed in Failed and the others go on.
    EXPECT_TRUE(r.Error.empty()) << r.Error;
    EXPECT_FALSE(r.Succeeded()) << "a file whose read ends early is a failure";
    ASSERT_EQ(r.Failed.size(), 1u);
    EXPECT_NE(r.Failed[0].Reason.find("1000 of 300000"), std::string::npos) << r.Failed[0].Reason;
    EXPECT_EQ(asked, 1) << "a name on the server in another case collides";
    const std::string inbox = server.Root() + "/inbox/";
    EXPECT_EQ(ReadText(inbox + "REPORT.TXT"), "old");
    EXPECT_EQ(ReadText(inbox + "report (2).txt"), "new report");
    // Existence comes first because fs::file_size throws on a missing file, and ASSERT leaves the
    // test before that can happen.
    ASSERT_TRUE(fs::exists(inbox + "empty.bin"));
    EXPECT_EQ(fs::file_size(inbox + "empty.bin"), 0u);
    EXPECT_EQ(ReadText(inbox + longName), "long") << "a name of " << longName.size() << " bytes reaches the server whole";
    EXPECT_EQ(ReadText(inbox + "Docs/inner.txt"), "inner");
    EXPECT_EQ(ReadText(inbox + "Docs/_.."), "dots");
    EXPECT_FALSE(fs::exists(server.Root() + "/Docs")) << "nothing outside the destination";
    // The five are report (2).txt, empty.bin, the long name, Docs/inner.txt and Docs/_..; cut.bin
    // is counted as failed instead.
    EXPECT_EQ(r.Files, 5);
}

TEST_F(FtpOutput, AStopEndsTheUploadAtOnceAndIsNoSuccess)
{
    ftp_test::Server server;
    ASSERT_TRUE(server.Ready());
    synthetic::Catalog c;
    // Six files of 3 << 20 bytes, 3 MiB each and 18 MiB together, make the transfer long enough
    // for a stop past a fifth of it to come while files are still waiting.
    for (int i = 0; i < 6; ++i) c.File("f" + std::to_string(i), std::string(3 << 20, char('a' + i)));
    const TRecoveryMasterLink link = c.Link();
    TRecoveryTree tree;
    ASSERT_TRUE(tree.Build(link, c.Top(), synthetic::AllFiles(), true));
    // The links go into the constructor, so the progress callback exists before the upload it has
    // to stop. It holds this pointer by reference and sees the address set just before Run; until
    // then the null test keeps it quiet.
    TFtpUpload* running = nullptr;
    std::vector<std::pair<std::string, TFtpLogKind>> log;
    TFtpUploadLinks links;
    links.Log = [&](const std::string& text, TFtpLogKind kind) { log.emplace_back(text, kind); };
    links.OnProgress = [&](double fraction) {
        // Abort is called from inside Run, by way of the progress callback, and may be called
        // again by a later report above 0.2, so it has to bear both.
        if (fraction > 0.2 && running) running->Abort();
    };
    TFtpUpload upload(link, tree, server.Settings(), "/", links);
    running = &upload;
    const TFtpUploadResult r = upload.Run();
    EXPECT_TRUE(r.Stopped);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_LT(r.Files, 6);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().first, "Stopped by the user.");
    EXPECT_FALSE(upload.IsWorking());
}

TEST_F(FtpOutput, TheUploadGoesThroughTheProxyWhenOneIsSet)
{
    ftp_test::Server server;
    ftp_test::Proxy proxy;
    ASSERT_TRUE(server.Ready() && proxy.Ready());
    synthetic::Catalog c;
    c.File("through.txt", "by the proxy");
    const TRecoveryMasterLink link = c.Link();
    TRecoveryTree tree;
    tree.Build(link, c.Top(), synthetic::AllFiles(), true);
    TFtpSettings settings = server.Settings();
    settings.UseProxy = true;
    // The proxy goes through the same parser as a typed server field, with 0 as the port to use
    // when the text names none; here the text names one, so the port is the proxy's own.
    SplitServerName("127.0.0.1:" + std::to_string(proxy.Port()), 0, settings.ProxyHost, settings.ProxyPort);
    const TFtpUploadResult r = TFtpUpload(link, tree, settings, "/").Run();
    EXPECT_TRUE(r.Succeeded()) << r.Error;
    EXPECT_EQ(ReadText(server.Root() + "/through.txt"), "by the proxy");
    const auto tunnels = proxy.Tunnels();
    // FTP opens a separate connection for each transfer beside the one for commands, so an upload
    // wholly behind the proxy needs at least two tunnels. A single one would mean that the data
    // went around it.
    ASSERT_GE(tunnels.size(), 2u) << "the control connection and a data connection";
    EXPECT_EQ(tunnels[0], "127.0.0.1:" + std::to_string(server.Port()));
}

TEST_F(FtpOutput, AnEmptyFolderWhoseNameListIsRefusedTakesTheFilesAllTheSame)
{
    // Some FTP servers answer NLST on an empty folder with an error instead of an empty list. The
    // upload must take that as "no names here" and go on, since a new folder is the most ordinary
    // destination.
    ftp_test::Server server({"--empty-nlst-fails"});
    ASSERT_TRUE(server.Ready());
    fs::create_directories(server.Root() + "/empty");
    synthetic::Catalog c;
    c.File("first.txt", "1");
    c.File("second.txt", "2");
    const TRecoveryMasterLink link = c.Link();
    TRecoveryTree tree;
    tree.Build(link, c.Top(), synthetic::AllFiles(), true);
    const TFtpUploadResult r = TFtpUpload(link, tree, server.Settings(), "/empty").Run();
    EXPECT_TRUE(r.Succeeded()) << r.Error;
    EXPECT_EQ(ReadText(server.Root() + "/empty/first.txt"), "1");
    EXPECT_EQ(ReadText(server.Root() + "/empty/second.txt"), "2");
}

// A destination that does not exist is made; one that cannot be made, and
// a login that fails, count every file as failed.
TEST_F(FtpOutput, AMissingDestinationIsCreatedAndOneThatCannotBeIsAFailureForEveryFile)
{
    ftp_test::Server server;
    ASSERT_TRUE(server.Ready());
    // A regular file stands where a folder would be needed, so no folder can be made below it,
    // whatever rights the login has.
    WriteText(server.Root() + "/blocker", "a file, not a folder");
    synthetic::Catalog c;
    c.File("a", "a");
    const int64_t sub = c.Folder("sub");
    c.File("b", "b", sub);
    const TRecoveryMasterLink link = c.Link();
    TRecoveryTree tree;
    tree.Build(link, c.Top(), synthetic::AllFiles(), true);

    TFtpUploadResult r = TFtpUpload(link, tree, server.Settings(), "/nowhere/deeper").Run();
    EXPECT_TRUE(r.Succeeded()) << r.Error;
    EXPECT_EQ(r.Files, 2);
    EXPECT_EQ(ReadText(server.Root() + "/nowhere/deeper/a"), "a");
    EXPECT_EQ(ReadText(server.Root() + "/nowhere/deeper/sub/b"), "b");

    r = TFtpUpload(link, tree, server.Settings(), "/blocker/inside").Run();
    EXPECT_FALSE(r.Succeeded());
    EXPECT_NE(r.Error.find("/blocker/inside"), std::string::npos) << r.Error;
    EXPECT_EQ(r.Files, 0);
    // Both files of the tree, "a" and "sub/b", are listed although neither was tried, so written
    // and failed files still add up to what was asked for.
    EXPECT_EQ(r.Failed.size(), 2u) << "every file not uploaded is a failure";

    // A copy of the settings with a wrong password. The login fails before any folder is touched,
    // yet the result has the same form as above: an Error and both files in Failed.
    TFtpSettings wrong = server.Settings();
    wrong.Password = "wrong";
    r = TFtpUpload(link, tree, wrong, "/").Run();
    EXPECT_FALSE(r.Succeeded());
    EXPECT_FALSE(r.Error.empty());
    EXPECT_EQ(r.Failed.size(), 2u);
}

// Files of the names already on the server: Replace, Replace All, Skip and
// Rename answered; Replace All and Skip All are asked once; skips counted.
TEST_F(FtpOutput, CollisionsOnTheServerAnsweredReplaceReplaceAllSkipAndRename)
{
    ftp_test::Server server;
    ASSERT_TRUE(server.Ready());
    synthetic::Catalog c;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) c.File(name, std::string("new ") + name);
    const TRecoveryMasterLink link = c.Link();
    TRecoveryTree tree;
    ASSERT_TRUE(tree.Build(link, c.Top(), synthetic::AllFiles(), true));
    // In the first case a.txt is replaced, b.txt skipped and c.txt renamed to the typed name:
    // three questions, 2 uploads, 1 skip. The old c.txt stays beside typed.txt.
    struct Case {
        std::vector<TRenameResult> answers;
        size_t questions;
        std::map<std::string, std::string> files;  // on the server afterwards
        int64_t uploaded, skipped;
    } cases[] = {
        {{rrReplace, rrSkip, rrRename},
         3,
         {{"a.txt", "new a.txt"}, {"b.txt", "old"}, {"c.txt", "old"}, {"typed.txt", "new c.txt"}},
         2,
         1},
        {{rrReplaceAll}, 1, {{"a.txt", "new a.txt"}, {"b.txt", "new b.txt"}, {"c.txt", "new c.txt"}}, 3, 0},
        {{rrSkipAll}, 1, {{"a.txt", "old"}, {"b.txt", "old"}, {"c.txt", "old"}}, 0, 3},
        {{rrRenameAll},
         1,
         {{"a.txt", "old"},
          {"b.txt", "old"},
          {"c.txt", "old"},
          {"a (2).txt", "new a.txt"},
          {"b (2).txt", "new b.txt"},
          {"c (2).txt", "new c.txt"}},
         3,
         0},
    };
    int k = 0;
    for (const Case& cs : cases) {
        SCOPED_TRACE(k);
        // Each case gets its own folder, /dest0, /dest1 and so on, so files left by one case
        // cannot collide in the next.
        const std::string dest = "/dest" + std::to_string(k++);
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteText(server.Root() + dest + "/" + name, "old");
        size_t asked = 0;
        TFtpUploadLinks links;
        links.FileExists = [&](const std::string&, const std::string&, const std::string&, std::string& typed) {
            typed = "typed.txt";
            // The last answer is given again when the questions outnumber the answers, while asked
            // keeps counting. A second question after an "All" answer thus shows as a wrong count
            // instead of an exception from at().
            return cs.answers.at(std::min(asked++, cs.answers.size() - 1));
        };
        const TFtpUploadResult r = TFtpUpload(link, tree, server.Settings(), dest, links).Run();
        EXPECT_TRUE(r.Error.empty()) << r.Error;
        EXPECT_EQ(asked, cs.questions);
        EXPECT_EQ(r.Files, cs.uploaded);
        EXPECT_EQ(r.Skipped, cs.skipped);
        EXPECT_TRUE(r.Failed.empty());
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(server.Root() + dest))
            files[e.path().filename().string()] = ReadText(e.path().string());
        // Comparing the whole folder, not just the expected names, also catches a stray or partly
        // sent file left behind.
        EXPECT_EQ(files, cs.files);
    }
}

TEST_F(FtpOutput, BrowserCommandsNewFolderRenameDeleteAndDownload)
{
    ftp_test::Server server;
    ASSERT_TRUE(server.Ready());
    WriteText(server.Root() + "/tree/a.txt", "a");
    WriteText(server.Root() + "/tree/sub/b.txt", "b");
    WriteText(server.Root() + "/tree/sub/deeper/c.txt", "c");
    TFtpClient client;
    client.Settings = server.Settings();
    ASSERT_TRUE(client.Open()) << client.Error();
    EXPECT_EQ(client.LoginFolder(), "/");
    ASSERT_TRUE(client.MakeDir("/made dir"));
    EXPECT_TRUE(fs::is_directory(server.Root() + "/made dir"));
    ASSERT_TRUE(client.Rename("/made dir", "/renamed"));
    EXPECT_TRUE(fs::is_directory(server.Root() + "/renamed"));
    // FTP commands end at a line break. Sent as it stands, this name would make a folder "/bad"
    // and then run a second command that deletes tree/a.txt, so the client has to refuse it before
    // sending.
    EXPECT_FALSE(client.MakeDir("/bad\nDELE tree/a.txt")) << "a line break never reaches the server";
    EXPECT_TRUE(fs::exists(server.Root() + "/tree/a.txt"));

    std::vector<TFtpEntry> entries;
    ASSERT_TRUE(client.List("/tree", entries));
    std::set<std::string> names;
    for (const TFtpEntry& e : entries) names.insert(e.Name + (e.IsFolder ? "/" : ""));
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "sub/"}));

    const std::string local = MakeTempDir("ftp-download");
    // This variable carries the standing answer to collisions from call to call. rrSkip means that
    // nothing is settled yet: the second download starts with it and still asks.
    TRenameResult answer = rrSkip;
    ASSERT_TRUE(DownloadFtpFolder(client, "/tree", local, answer, {}));
    EXPECT_EQ(ReadText(local + "/tree/sub/deeper/c.txt"), "c");
    // Again: every file exists; Skip All keeps them all.
    WriteText(local + "/tree/a.txt", "mine");
    int asked = 0;
    TFtpCommandLinks links;
    links.FileExists = [&](const std::string&, const std::string&, const std::string&, std::string&) {
        ++asked;
        return rrSkipAll;
    };
    answer = rrSkip;
    ASSERT_TRUE(DownloadFtpFolder(client, "/tree", local, answer, links));
    // Three files exist locally, a.txt, sub/b.txt and sub/deeper/c.txt, and one question covers
    // them all, so the Skip All answer also holds in the subfolders.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ReadText(local + "/tree/a.txt"), "mine");

    // A server removes only empty folders with RMD, so the tree has to be emptied from the deepest
    // folder upwards.
    ASSERT_TRUE(DeleteFtpFolderTree(client, "/tree", {}));
    EXPECT_FALSE(fs::exists(server.Root() + "/tree"));
    client.Close();
    EXPECT_FALSE(client.Active());
}

TEST_F(FtpOutput, AHostileListingWritesNothingOutsideTheDownloadFolder)
{
    ftp_test::Server server({"--hostile"});
    ASSERT_TRUE(server.Ready());
    WriteText(server.Root() + "/share/good.txt", "good");
    WriteText(server.Root() + "/evil", "evil");
    TFtpClient client;
    client.Settings = server.Settings();
    ASSERT_TRUE(client.Open());
    // The download goes one level below the temporary folder, so a name that climbs out by one
    // step lands in base, where the recursive listing further down finds it.
    const std::string base = MakeTempDir("ftp-hostile");
    const std::string local = base + "/inside";
    fs::create_directories(local);
    TRenameResult answer = rrSkip;
    DownloadFtpFolder(client, "/share", local, answer, {});
    EXPECT_EQ(ReadText(local + "/share/good.txt"), "good");
    std::set<std::string> below;
    for (const auto& e : fs::recursive_directory_iterator(base)) below.insert(fs::relative(e.path(), base).string());
    EXPECT_EQ(below, (std::set<std::string>{"inside", "inside/share", "inside/share/good.txt"}));
    // Deleting passes over the names too: nothing outside the folder goes.
    DeleteFtpFolderTree(client, "/share", {});
    EXPECT_TRUE(fs::exists(server.Root() + "/evil"));
}

TEST_F(FtpOutput, AListingThatFailsInsideAFolderLeavesTheNextEntryInTheFolderShown)
{
    ftp_test::Server server({"--list-fails", "broken"});
    ASSERT_TRUE(server.Ready());
    WriteText(server.Root() + "/shown/broken/x.txt", "wrong x");
    WriteText(server.Root() + "/shown/broken/next.txt", "wrong next");
    // The same file name lies in both folders with different text. If the failed listing left the
    // client standing inside "broken", a fetch by bare name would bring "wrong next".
    WriteText(server.Root() + "/shown/next.txt", "right next");
    TFtpClient client;
    client.Settings = server.Settings();
    ASSERT_TRUE(client.Open());
    const std::string local = MakeTempDir("ftp-listfails");
    TRenameResult answer = rrSkip;
    std::vector<std::string> history;
    TFtpCommandLinks links;
    links.History = [&](const std::string& text) { history.push_back(text); };
    EXPECT_FALSE(DownloadFtpFolder(client, "/shown/broken", local, answer, links));
    EXPECT_FALSE(history.empty()) << "the failure is reported";
    EXPECT_TRUE(DownloadFtpFile(client, "/shown/next.txt", local, "next.txt", answer, links));
    EXPECT_EQ(ReadText(local + "/next.txt"), "right next");
    EXPECT_FALSE(DeleteFtpFolderTree(client, "/shown/broken", links));
    EXPECT_TRUE(fs::exists(server.Root() + "/shown/broken/x.txt")) << "nothing deleted blindly";
    // The same trap for a delete: it must hit the file in /shown and leave its namesake in
    // /shown/broken alone.
    EXPECT_TRUE(client.Delete("/shown/next.txt"));
    EXPECT_TRUE(fs::exists(server.Root() + "/shown/broken/next.txt"));
}

TEST(FtpParsing, ServerFieldsAndListingLines)
{
    // A port is split off only when it is a number a port can have: "abc" and 70000, above 65535,
    // stay part of the host. The colons of a bare "::1" are no port separator either, so an IPv6
    // address needs brackets to carry one.
    struct Case {
        const char* text;
        const char* host;
        int32_t port;
    } cases[] = {
        {"ftp.example.org", "ftp.example.org", 21},  {" ftp.example.org:2121 ", "ftp.example.org", 2121},
        {"host:abc", "host:abc", 21},                 {"host:70000", "host:70000", 21},
        {"[::1]:2121", "[::1]", 2121},                {"::1", "::1", 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host;
        int32_t port = 0;
        SplitServerName(c.text, 21, host, port);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    std::string host;
    int32_t port = -1;
    SplitServerName("proxy.local", 0, host, port);
    EXPECT_EQ(port, 0) << "a proxy without a port leaves it to the protocol's default";

    TFtpEntry e;
    ASSERT_TRUE(ParseFtpListLine("drwxr-xr-x   2 owner    group        4096 Mar 07 12:34 my folder", e));
    EXPECT_TRUE(e.IsFolder);
    EXPECT_EQ(e.Name, "my folder");
    // One blank ends the year column, and a second belongs to the name, so the name begins with a
    // blank. The carriage return from the line end is dropped.
    ASSERT_TRUE(ParseFtpListLine("-rw-r--r--   1 owner group  1536 Jan 02  2020  two blanks.txt\r", e));
    EXPECT_FALSE(e.IsFolder);
    EXPECT_EQ(e.Size, 1536);
    EXPECT_EQ(e.Name, " two blanks.txt");
    EXPECT_DOUBLE_EQ(e.Modified, EncodeDateTime(2020, 1, 2));
    // This line lacks the group column, so the parser cannot count on a fixed number of fields
    // before the date. Of a link, the part before " -> " is the name.
    ASSERT_TRUE(ParseFtpListLine("lrwxrwxrwx 1 o 7 Feb 28 2019 link -> target", e));
    EXPECT_EQ(e.Name, "link");
    ASSERT_TRUE(ParseFtpListLine("01-31-20  03:04PM       <DIR>          Dos Folder", e));
    EXPECT_TRUE(e.IsFolder);
    EXPECT_EQ(e.Name, "Dos Folder");
    // The month comes first in this format: 12-01-2021 is the first of December. The year may have
    // two digits, as in the line above, or four.
    ASSERT_TRUE(ParseFtpListLine("12-01-2021  09:00AM                 1234 dos.txt", e));
    EXPECT_EQ(e.Size, 1234);
    EXPECT_DOUBLE_EQ(e.Modified, EncodeDateTime(2021, 12, 1, 9, 0));
    EXPECT_FALSE(ParseFtpListLine("total 12", e));
    // Numbers no date holds: the entry stays, without a time.
    ASSERT_TRUE(ParseFtpListLine("-rw-r--r-- 1 o g 5 Jan 99999999999 999999999999 big", e));
    EXPECT_EQ(e.Name, "big");
    // The entry is reused from line to line and still held a time of 2021, so the parser has to
    // reset the field to 0 and not just leave it alone.
    EXPECT_EQ(e.Modified, 0);
    for (const char* name : {"", ".", "..", "../evil", "a/b"}) EXPECT_FALSE(IsPlainFtpName(name)) << name;
    // Dots and blanks inside a longer name do no harm; what is refused is an empty name, "." or
    // ".." as a whole, and a name with a slash.
    EXPECT_TRUE(IsPlainFtpName(" .. x"));
    EXPECT_EQ(FtpParentFolder("/a/b/"), "/a");
    EXPECT_EQ(FtpParentFolder("/a"), "/");
}

}  // namespace
