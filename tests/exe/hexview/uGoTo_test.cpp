/*
 * Drives the go-to dialog through its own widgets and checks how it parses a number, what text it
 * writes back and which answers ShowGoTo carries over to the next call. The first two tests work
 * on a dialog that is never shown. The third needs a modal one, so each step queues its clicks
 * with WhenShown and then calls ShowGoTo, whose event loop runs them. The remembered answers
 * outlive the dialog, so that test resets them at both ends.
 */
#include "exe/hexview/uGoTo.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs `act` on the go-to dialog once it is shown modally.
void WhenShown(std::function<void(TfGoTo&)> act)
{
    // The timer fires only once an event loop runs, so this has to be called before ShowGoTo
    // blocks. `act` is captured by copy because WhenShown has returned by then.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<TfGoTo*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        act(*dialog);
    });
}

TEST(GoTo, TypingParsesAndRewrites)
{
    TfGoTo d;
    struct Case {
        bool hex;
        const char* typed;
        bool invalid;
        int64_t position;
        const char* shown;
    };
    const Case cases[] = {
        {false, "-5", false, 0, "0"},       {false, "1 000", false, 1000, "1000"}, {false, "1,000", false, 1000, "1000"},
        {false, "007", false, 7, "7"},      {true, "ff", false, 255, "FF"},        {true, "0x1f", false, 31, "1F"},
        {true, "12G", true, 0, "12G"},      {false, "12a", true, 0, "12a"},        {false, "", false, 0, ""},
    };
    for (const Case& c : cases) {
        d.SetHexMode(c.hex);
        // Starts each row from 0, so the 0 expected for "12G" and "12a" is not left over from the
        // row before.
        d.SetPosition(0);
        d.edPosition->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(d.IsInvalid(), c.invalid) << c.typed;
        EXPECT_EQ(d.Position(), c.position) << c.typed;
        EXPECT_EQ(d.edPosition->text(), QString::fromUtf8(c.shown)) << c.typed;
    }
    // The base follows the check box.
    d.SetHexMode(true);
    d.edPosition->setText(QStringLiteral("ff"));
    // Toggling the box keeps the value and rewrites the text: ff is 255, then FF again.
    d.cbHex->setChecked(false);
    EXPECT_EQ(d.edPosition->text(), QStringLiteral("255"));
    d.cbHex->setChecked(true);
    EXPECT_EQ(d.edPosition->text(), QStringLiteral("FF"));
}

TEST(GoTo, Stepping)
{
    TfGoTo d;
    d.SetPosition(0);
    // Stepping down from 0 stays at 0.
    QTest::keyClick(d.edPosition, Qt::Key_Down);
    EXPECT_EQ(d.Position(), 0);
    d.SetHexMode(true);
    // Ctrl steps by the base: 0 + 16 = 16, shown as "10" in hex, then 16 + 10 = 26 in decimal. A
    // plain key steps by 1.
    QTest::keyClick(d.edPosition, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(d.Position(), 16);
    EXPECT_EQ(d.edPosition->text(), QStringLiteral("10"));
    d.SetHexMode(false);
    QTest::keyClick(d.edPosition, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(d.Position(), 26);
    QTest::keyClick(d.edPosition, Qt::Key_Down);
    EXPECT_EQ(d.Position(), 25);
}

TEST(GoTo, RemembersTheLastAnswer)
{
    ResetGoToMemory();
    // These differ from the answers the first dialog must show, so its defaults cannot have come
    // from the arguments.
    int64_t position = -1;
    TGotoType type = gtLine;
    TGotoOffsetType offsetType = gotRelative;

    // First call: decimal, 0, Byte, absolute; an invalid number blocks Go and Cancel leaves the answers.
    WhenShown([](TfGoTo& d) {
        EXPECT_FALSE(d.HexMode());
        EXPECT_EQ(d.Position(), 0);
        EXPECT_EQ(d.GotoType(), gtByte);
        EXPECT_EQ(d.OffsetType(), gotAbsolute);
        d.SetHexMode(true);
        d.edPosition->setText(QStringLiteral("12G"));
        d.btnGo->click();
        EXPECT_TRUE(d.isVisible());
        // Go left the dialog open, so something must still close it or ShowGoTo would not return.
        d.btnCancel->click();
    });
    EXPECT_FALSE(ShowGoTo(position, type, offsetType));
    EXPECT_EQ(position, -1);

    WhenShown([](TfGoTo& d) {
        EXPECT_FALSE(d.HexMode());  // the cancelled choice was not kept
        d.SetHexMode(true);
        d.edPosition->setText(QStringLiteral("3"));
        // Index 1 is the sector entry, as the returned type confirms below.
        d.cmbBytes->setCurrentIndex(1);
        d.rbRelative->setChecked(true);
        d.btnGo->click();
    });
    ASSERT_TRUE(ShowGoTo(position, type, offsetType));
    EXPECT_EQ(position, 3);
    EXPECT_EQ(type, gtSector);
    EXPECT_EQ(offsetType, gotRelative);

    WhenShown([](TfGoTo& d) {
        EXPECT_TRUE(d.HexMode());
        EXPECT_EQ(d.Position(), 3);
        EXPECT_EQ(d.GotoType(), gtSector);
        EXPECT_EQ(d.OffsetType(), gotRelative);
        d.reject();
    });
    EXPECT_FALSE(ShowGoTo(position, type, offsetType));
    ResetGoToMemory();
}

}  // namespace
