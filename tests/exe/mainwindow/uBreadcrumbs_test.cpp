#include "exe/mainwindow/uBreadcrumbs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TCrumbElements PathOf(std::initializer_list<const char*> captions)
{
    TCrumbElements elements;
    uint64_t id = 1;
    for (const char* c : captions) elements.push_back({c, -1, id++});
    return elements;
}

struct Bar {
    qint64 now = 10'000;
    TfrBreadcrumbs bar;
    Bar()
    {
        bar.Clock = [this] { return now; };
        bar.resize(600, 30);
        bar.show();
    }
};

}  // namespace

// Three paths within 100 ms after a quiet spell: the first at once, the second
// never, the third one interval after the second was set.
TEST(Breadcrumbs, PathChangesAreCoalesced)
{
    Bar b;
    b.bar.SetPath(PathOf({"A"}), "A", false);
    EXPECT_EQ(b.bar.ShownCrumbs(), QStringList{QStringLiteral("A")});
    b.now += 50;
    b.bar.SetPath(PathOf({"A", "B"}), "A/B", false);
    b.now += 50;
    b.bar.SetPath(PathOf({"A", "B", "C"}), "A/B/C", false);
    EXPECT_EQ(b.bar.AppliedCount(), 1);
    EXPECT_EQ(b.bar.ShownCrumbs(), QStringList{QStringLiteral("A")});
    QTest::qWait(TfrBreadcrumbs::SetPathIntervalMs + 100);
    EXPECT_EQ(b.bar.AppliedCount(), 2);
    EXPECT_EQ(b.bar.ShownCrumbs(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));

    // After a quiet spell the next path shows at once again.
    b.now += 1000;
    b.bar.SetPath(PathOf({"X"}), "X", false);
    EXPECT_EQ(b.bar.AppliedCount(), 3);
}

TEST(Breadcrumbs, LongPathsHideTheirFirstLevelsBehindTheLeadingCrumb)
{
    Bar b;
    b.bar.resize(260, 30);
    const TCrumbElements path = PathOf({"Computer", "A rather long volume caption", "Documents and settings", "Reports 2024", "Q4"});
    b.bar.SetPath(path, "x", false);
    const QStringList shown = b.bar.ShownCrumbs();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.front(), QStringLiteral("<<"));
    EXPECT_EQ(shown.back(), QStringLiteral("Q4"));
    EXPECT_FALSE(shown.contains(QStringLiteral("Computer")));
    // Its menu lists the hidden levels, deepest first, then a separator and the top level.
    b.bar.OnGetChildElements = [](uint64_t data) { return data == 0 ? PathOf({"Top"}) : TCrumbElements{}; };
    QMenu* menu = b.bar.BuildCrumbMenu(0);
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    ASSERT_GE(actions.size(), 3);
    EXPECT_EQ(actions.back()->text(), QStringLiteral("Top"));
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    std::string deepestHidden;
    for (const TCrumbElement& e : path)
        if (!shown.contains(QString::fromStdString(e.Caption))) deepestHidden = e.Caption;
    EXPECT_EQ(actions.front()->text().toStdString(), deepestHidden);
    EXPECT_EQ(actions[actions.size() - 3]->text(), QStringLiteral("Computer"));
}

TEST(Breadcrumbs, TypedPathsAndTheHistoryBox)
{
    Bar b;
    std::vector<std::string> typed;
    b.bar.OnGoToPath = [&](const std::string& p) { typed.push_back(p); };
    b.bar.SetPath(PathOf({"A"}), "A", false);
    b.now += 1000;
    b.bar.SetPath(PathOf({"A", "B"}), "A/B", false);
    b.now += 1000;
    b.bar.SetPath(PathOf({"A"}), "A", false);  // the same place again: one entry, at the top
    QComboBox* box = b.bar.PathBox();
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), QStringLiteral("A"));
    EXPECT_EQ(box->itemText(1), QStringLiteral("A/B"));

    // Keys go where the focus sends them: to the box, which hands them to its line edit.
    b.bar.ShowEditor(true);
    box->lineEdit()->clear();
    QTest::keyClicks(box, QStringLiteral(" Some/<b>path</b>/ "));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_FALSE(b.bar.EditorShown());
    // A beginning of a place shown before is not completed to it.
    b.bar.ShowEditor(true);
    box->lineEdit()->clear();
    QTest::keyClicks(box, QStringLiteral("A/"));
    QTest::keyClick(box, Qt::Key_Enter);
    EXPECT_EQ(typed, (std::vector<std::string>{" Some/<b>path</b>/ ", "A/"}));

    b.bar.ShowEditor(true);
    QTest::keyClicks(box, QStringLiteral("elsewhere"));
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_FALSE(b.bar.EditorShown());
    EXPECT_EQ(box->currentText(), QStringLiteral("A"));
    EXPECT_EQ(typed.size(), 2u);

    // Up or Down drops the list of the places shown before.
    b.bar.ShowEditor(true);
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_TRUE(box->view()->isVisible());
    box->hidePopup();
    b.bar.ShowEditor(false);

    b.bar.DeleteFromHistory(2);  // the node of A/B went away
    EXPECT_EQ(box->count(), 1);
}

// The bar is one stop of the Tab order: Left and Right walk its crumbs (round
// the ends), Enter goes to the chosen crumb's place, Enter on the leading crumb
// opens the path box.
TEST(Breadcrumbs, KeyboardWalksTheCrumbs)
{
    Bar b;
    b.bar.SetPath(PathOf({"Computer", "Volume", "docs"}), "Volume/docs", false);
    uint64_t went = 0;
    b.bar.OnGoToElement = [&](uint64_t data) { went = data; };
    EXPECT_EQ(b.bar.FocusedCrumb(), -1);
    b.bar.setFocus();
    QApplication::processEvents();
    if (!b.bar.hasFocus()) GTEST_SKIP() << "no focus on this platform";
    EXPECT_EQ(b.bar.FocusedCrumb(), 0);
    QTest::keyClick(&b.bar, Qt::Key_Right);
    QTest::keyClick(&b.bar, Qt::Key_Right);
    EXPECT_EQ(b.bar.FocusedCrumb(), 2);
    QTest::keyClick(&b.bar, Qt::Key_Return);
    EXPECT_EQ(went, 2u);  // "Volume"
    QTest::keyClick(&b.bar, Qt::Key_Left);
    QTest::keyClick(&b.bar, Qt::Key_Left);
    QTest::keyClick(&b.bar, Qt::Key_Left);
    EXPECT_EQ(b.bar.FocusedCrumb(), 3);  // round from the leading crumb to the last
    QTest::keyClick(&b.bar, Qt::Key_Right);
    EXPECT_EQ(b.bar.FocusedCrumb(), 0);
    QTest::keyClick(&b.bar, Qt::Key_Return);
    EXPECT_TRUE(b.bar.EditorShown());
    EXPECT_EQ(b.bar.PathBox()->currentText(), "Volume/docs");
}
