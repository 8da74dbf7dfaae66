/*
 * Exercises the tab strip in a real window beside a second widget that can take the focus. One
 * test passes keys straight to HandleKey and compares its answer and the active tab; the other
 * writes indexes, clicks and renames, and reads the recorded events.
 */
#include "exe/mainwindow/uTabControl.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct Strip {
    QWidget window;
    // Declared after window so that it is destroyed first and leaves its parent; otherwise window
    // would try to delete a member. The strip itself is on the heap and is deleted by window.
    QWidget other{&window};
    TfrTabControl* tabs = new TfrTabControl(&window);
    std::vector<int> events;

    Strip()
    {
        tabs->AddButtons({QStringLiteral("Drives"), QStringLiteral("Disk map"), QStringLiteral("Third")});
        // Set after the buttons are added, so events holds nothing from the building of the strip.
        tabs->OnActiveTabChanged = [this](int t) { events.push_back(t); };
        other.setFocusPolicy(Qt::StrongFocus);
        window.show();
        QApplication::setActiveWindow(&window);
    }
};

}  // namespace

TEST(TabControl, KeysTable)
{
    struct Case {
        const char* what;
        int start;
        bool stripFocused;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool handled;
        int active;
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, none = Qt::NoModifier;
    const Case cases[] = {
        {"Ctrl+Tab from the last wraps to the first", 2, false, Qt::Key_Tab, ctrl, true, 0},
        {"Ctrl+Tab moves on", 0, false, Qt::Key_Tab, ctrl, true, 1},
        {"Ctrl+Shift+Tab from the first wraps to the last", 0, false, Qt::Key_Backtab, ctrl | Qt::ShiftModifier, true, 2},
        {"Right on the last does nothing but is handled", 2, true, Qt::Key_Right, none, true, 2},
        {"Left on the first does nothing but is handled", 0, true, Qt::Key_Left, none, true, 0},
        {"Right with the strip focused", 0, true, Qt::Key_Right, none, true, 1},
        {"Left elsewhere is left alone", 1, false, Qt::Key_Left, none, false, 1},
        {"Tab without Ctrl is left alone", 1, true, Qt::Key_Tab, none, false, 1},
    };
    for (const Case& c : cases) {
        // A new strip for each case, so neither the focus nor the active tab carries over.
        Strip s;
        s.tabs->SetActiveTab(c.start);
        (c.stripFocused ? static_cast<QWidget*>(s.tabs) : &s.other)->setFocus(Qt::TabFocusReason);
        // Lets the focus change be delivered before the key is handled, since the arrow keys
        // depend on it.
        QApplication::processEvents();
        s.events.clear();
        EXPECT_EQ(s.tabs->HandleKey(c.key, c.modifiers), c.handled) << c.what;
        EXPECT_EQ(s.tabs->ActiveTab(), c.active) << c.what;
    }
}

TEST(TabControl, ClicksAndWritesRaiseEventsAsTheyShould)
{
    Strip s;
    s.tabs->SetActiveTab(0);
    s.tabs->SetActiveTab(0);  // writing the current index still tells
    s.tabs->SetActiveTab(7);  // outside: ignored
    EXPECT_EQ(s.events, (std::vector<int>{0, 0}));
    s.events.clear();

    QTest::mouseClick(s.tabs, Qt::LeftButton, {}, s.tabs->TabRect(0).center());
    EXPECT_TRUE(s.events.empty());  // the active tab: no event
    QTest::mouseClick(s.tabs, Qt::LeftButton, {}, s.tabs->TabRect(1).center());
    EXPECT_EQ(s.events, std::vector<int>{1});
    EXPECT_FALSE(s.tabs->ShowsFocus());  // chosen with the mouse: no focus frame
    // The focus goes elsewhere first, because setting it on a widget that already has it raises no
    // focus event, and the reason would not change from mouse to Tab.
    s.other.setFocus(Qt::TabFocusReason);
    s.tabs->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(s.tabs->ShowsFocus());

    // Four captions for three tabs: the extra one adds no tab, and the longer first caption widens
    // its tab.
    s.tabs->RenameButtons({QStringLiteral("A much longer caption"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")});
    EXPECT_EQ(s.tabs->TabCount(), 3);
    EXPECT_GT(s.tabs->TabRect(0).width(), s.tabs->TabRect(1).width());
}
