/*
 * Checks window placement, the help window, the start folders of file dialogs, and help opened
 * over a modal dialog. Placement is tested as a pure calculation on rectangles, so no real screen
 * matters. The help tests drive the real window through ShowHelpTopic and HelpWindow, reading the
 * shown file after each step. Where a message box would appear, a recording hook takes its place,
 * and the modal case queues its steps before exec blocks.
 */
#include "foundation/gui/uFormPos.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/gui/uHelpWindow.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageHook.h"
#include "tests/support/Fixtures.h"

TEST(FormPos, StoredWindowPlacesOnTodaysScreens)
{
    const QRect left(0, 0, 1920, 1080), right(1920, 0, 1280, 1024);
    const QSize minimum(800, 600);
    struct Case {
        const char* what;
        QRect saved;
        QList<QRect> screens;
        QRect expected;
    };
    // Centred rows come from half the spare space: a 1000x700 window on a 1920x1080 screen lands
    // at (1920-1000)/2 = 460 and (1080-700)/2 = 190. The 1024x768 window gives 448 and 156 in the
    // same way.
    const Case cases[] = {
        {"on the screen: kept", {100, 100, 1024, 768}, {left}, {100, 100, 1024, 768}},
        {"on the second screen: kept", {2000, 50, 1000, 700}, {left, right}, {2000, 50, 1000, 700}},
        {"the second screen is gone: centred on the first", {2000, 50, 1000, 700}, {left}, {460, 190, 1000, 700}},
        {"title bar above the screen: centred", {100, -500, 1024, 768}, {left}, {448, 156, 1024, 768}},
        {"smaller than allowed: grown", {10, 10, 200, 100}, {left}, {10, 10, 800, 600}},
        {"larger than the screen: bounded", {0, 0, 4000, 3000}, {left}, {0, 0, 1920, 1080}},
        {"no screen known: as stored", {5, 5, 900, 700}, {}, {5, 5, 900, 700}},
    };
    for (const Case& c : cases) EXPECT_EQ(FitWindowToScreens(c.saved, c.screens, minimum), c.expected) << c.what;
}

// A topic opens its page in the help window; its links, Back and Contents move
// between the pages; a missing help says so.
TEST(FormPos, HelpTopicsOpenTheirPagesInTheHelpWindow)
{
    std::vector<std::string> messages;
    const auto savedBox = OnShowMessageBox;
    // Collects the text and answers at once, since a real box would wait for a click.
    OnShowMessageBox = [&](const std::string& text, int, int) {
        messages.push_back(text);
        return IDOK;
    };
    // The topic is named with .htm while the page on disk ends in .html; a later call gives no
    // extension at all. Both forms have to find their page.
    ASSERT_TRUE(ShowHelpTopic("master_choose_drive.htm"));
    THelpWindow* window = HelpWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(std::filesystem::path(window->ShownFile()).filename(), "master_choose_drive.html");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Analysis wizard: choosing a drive"));
    EXPECT_TRUE(window->Browser()->toPlainText().contains(QStringLiteral("Next")));

    // A link of the page, then Back, then Contents.
    emit window->Browser()->anchorClicked(QUrl(QStringLiteral("master_analyse_type.html")));
    // Read with no event-loop turn after the signal, so the link handler must change the page
    // before emit returns.
    EXPECT_EQ(std::filesystem::path(window->ShownFile()).filename(), "master_analyse_type.html");
    auto* back = window->findChild<QToolButton*>(QStringLiteral("btnBack"));
    ASSERT_NE(back, nullptr);
    // click() does nothing on a disabled button, so a Back that was not enabled by the link must
    // stop the test here.
    ASSERT_TRUE(back->isEnabled());
    back->click();
    EXPECT_EQ(std::filesystem::path(window->ShownFile()).filename(), "master_choose_drive.html");
    window->findChild<QToolButton*>(QStringLiteral("btnContents"))->click();
    EXPECT_EQ(std::filesystem::path(window->ShownFile()).filename(), "index.html");

    // The same window shows the next topic.
    ASSERT_TRUE(ShowHelpTopic("using_hex_editor"));
    // Callers may keep the pointer between topics, because a second topic reuses the window
    // instead of creating another.
    EXPECT_EQ(HelpWindow(), window);
    EXPECT_EQ(std::filesystem::path(window->ShownFile()).filename(), "using_hex_editor.html");
    EXPECT_TRUE(messages.empty());
    window->close();

    // Without the help folder the user is told so.
    SetProgramFolder(MakeTempDir("no-help"));
    EXPECT_FALSE(ShowHelpTopic("main_about"));
    SetProgramFolder("");
    // The list was still empty after the successful topics, so this single text comes from the
    // failed call.
    EXPECT_EQ(messages, std::vector<std::string>{"The help is not installed."});
    OnShowMessageBox = savedBox;
}

// File dialogs open in the home folder, then where the user chose last.
TEST(FormPos, FileDialogsStartAtHomeThenInTheLastFolder)
{
    EXPECT_EQ(FileDialogFolder("image-test"), QDir::homePath());
    const std::string dir = MakeTempDir("dialog-folder");
    // A file path is remembered by its folder, although disk.img itself does not exist.
    RememberFileDialogFolder("image-test", QString::fromStdString(dir + "/disk.img"));
    EXPECT_EQ(FileDialogFolder("image-test"), QDir(QString::fromStdString(dir)).absolutePath());
    EXPECT_EQ(FileDialogFolder("other-test"), QDir::homePath()) << "each kind remembers its own";
    // An existing folder is remembered as itself, not as its parent.
    RememberFileDialogFolder("folder-test", QString::fromStdString(dir));
    EXPECT_EQ(FileDialogFolder("folder-test"), QDir(QString::fromStdString(dir)).absolutePath());
    std::filesystem::remove_all(dir);
    EXPECT_EQ(FileDialogFolder("image-test"), QDir::homePath()) << "a folder that is gone is not offered";
}

// Help asked for from a modal dialog opens over it and takes clicks: its
// Contents button works while the dialog runs, and the window is the dialog's.
TEST(FormPos, HelpFromAModalDialogTakesInput)
{
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("modalForHelp"));
    THelpWindow* seen = nullptr;
    QWidget* parent = nullptr;
    std::string shown;
    // A zero timer fires only once an event loop runs, which here is the one inside exec, so the
    // steps see the dialog as the active modal widget.
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
        EXPECT_TRUE(ShowHelpTopic("master_choose_drive.htm"));
        seen = HelpWindow();
        parent = seen->parentWidget();
        // The click needs a window that is already on screen.
        QTest::qWaitForWindowExposed(seen);
        auto* contents = seen->findChild<QToolButton*>(QStringLiteral("btnContents"));
        if (contents) QTest::mouseClick(contents, Qt::LeftButton);
        // File name and parent are copied out while the window is open; after exec the window
        // pointer is only compared with null.
        shown = std::filesystem::path(seen->ShownFile()).filename().string();
        seen->close();
        // Ends exec; without it the test would wait forever.
        dialog.accept();
    });
    dialog.exec();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(parent, &dialog);
    EXPECT_EQ(shown, "index.html") << "the click on Contents reached the help window";
}
