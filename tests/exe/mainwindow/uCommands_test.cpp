#include "exe/mainwindow/uCommands.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include "exe/mainwindow/uCommandPump.h"

TEST(Commands, TableOfTexts)
{
    struct Case {
        std::string text;
        bool hooks;
        TCommandKind kind;
        std::string argument;
    } cases[] = {
        {"dsk_file /tmp/a.img", false, ckMountImage, "/tmp/a.img"},
        {"DSK_FILE /Tmp/A.img", false, ckMountImage, "/Tmp/A.img"},        // prefix case ignored, path kept
        {"dsk_file  spaced ", false, ckMountImage, " spaced "},             // rest unchanged
        {"dsk_file ", false, ckNone, ""},                                   // bare prefix
        {"dsk_file", false, ckNone, ""},
        {"path_/home/ü/文書", false, ckGoToPath, "/home/ü/文書"},
        {"Path_x", false, ckGoToPath, "x"},
        {"path_", false, ckNone, ""},
        {"", false, ckNone, ""},
        {"/tmp/a.img", false, ckNone, ""},
        {"test_quit", false, ckNone, ""},                                   // hooks off
        {"test_quit", true, ckTest, "quit"},
    };
    for (const Case& c : cases) {
        const TCommand command = ParseCommand(c.text, c.hooks);
        EXPECT_EQ(command.Kind, c.kind) << c.text;
        EXPECT_EQ(command.Argument, c.argument) << c.text;
    }
}

// A hook that drives a window waits while a dialog is open over the windows
// the hooks drive (17 rename dialogs once stacked up from repeated hooks);
// the dump, the message-box answer, pictures, help, the close box and quit go through.
TEST(Commands, HooksWaitForADialogOverTheDrivenWindows)
{
    for (const char* driven : {"fMain", "fAnalyseMaster", "fRecoveryMaster", "fRaidMaster", "fHexViewer",
                               "fPreviewFullWindow"})
        EXPECT_TRUE(IsHookDrivenWindow(driven)) << driven;
    for (const char* dialog : {"fFileExists", "", "fGoTo", "fPreviewPasswordDialog", "fProperties"})
        EXPECT_FALSE(IsHookDrivenWindow(dialog)) << dialog;
    struct Case {
        const char* hook;
        bool waits;
    } cases[] = {
        {"recover next", true},  {"wizard next", true},      {"select My Computer", true},
        {"action actSelectAll", true}, {"preview key Space", true}, {"hex close", true},
        {"raid next", true},     {"dump /tmp/d.txt", false}, {"DUMP /tmp/d.txt", false},
        {"msgbox cancel", false}, {"shot /tmp/a.png", false}, {"shotwindow fMain /tmp/a.png", false},
        {"help close", false},   {"closebox", false},        {"quit", false},
    };
    for (const Case& c : cases) EXPECT_EQ(TestHookWaitsForDialog(c.hook), c.waits) << c.hook;
}

TEST(Commands, MessageBodyRoundTripsAndDropsAnOddByte)
{
    const std::string text = "dsk_file /media/Ünï 日本 😀.img";
    std::vector<uint8_t> body = EncodeCommandText(text);
    EXPECT_EQ(body.size() % 2, 0u);
    EXPECT_EQ(DecodeCommandText(body), text);
    body.push_back('Z');
    EXPECT_EQ(DecodeCommandText(body), text);
    EXPECT_EQ(DecodeCommandText(std::vector<uint8_t>{'a'}), "");
    EXPECT_EQ(DecodeCommandText({}), "");
}

TEST(Commands, QueueKeepsEveryCommandOldestFirstAndWaitsWhileBusy)
{
    TCommandQueue queue;
    queue.Push("dsk_file a");
    queue.Push("dsk_file b");
    std::string text;
    EXPECT_FALSE(queue.Take(true, text));  // an analysis runs
    queue.Push("path_c");
    EXPECT_EQ(queue.Size(), 3u);
    ASSERT_TRUE(queue.Take(false, text));
    EXPECT_EQ(text, "dsk_file a");
    ASSERT_TRUE(queue.Take(false, text));
    EXPECT_EQ(text, "dsk_file b");
    ASSERT_TRUE(queue.Take(false, text));
    EXPECT_EQ(text, "path_c");
    EXPECT_FALSE(queue.Take(false, text));
}

// A command that comes while the window is busy runs once it is not, with
// nothing telling the pump the busy spell ended; the others follow in order.
TEST(Commands, PumpRunsWhatWaitedOnceTheWindowIsFree)
{
    bool busy = true;
    std::vector<std::string> ran;
    TCommandPump pump([&] { return busy; }, [&](const std::string& text) { ran.push_back(text); });
    pump.Push("test_dump a");
    pump.Push("dsk_file b");
    QTest::qWait(3 * TCommandPump::IntervalMs);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(pump.Waiting(), 2u);
    busy = false;
    QElapsedTimer t;
    t.start();
    while (ran.size() < 2 && t.elapsed() < 5000) QTest::qWait(5);
    EXPECT_EQ(ran, (std::vector<std::string>{"test_dump a", "dsk_file b"}));
    EXPECT_EQ(pump.Waiting(), 0u);
}
