/*
 * Drives the password prompt both as a real modal dialog and through the hook that replaces it.
 * AskPassword blocks until the dialog closes, so each dialog step is queued beforehand and runs
 * inside that modal loop. OnAskPassword is a global shared by both tests: null brings up the
 * dialog, a set function answers in its place. The string passed in changes only when an answer is
 * accepted.
 */
#include "exe/preview/uPreviewPassword.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs `act` on the password dialog once it is shown modally.
void WhenShown(std::function<void(TfPreviewPasswordDialog&)> act)
{
    // The zero delay timer fires once an event loop runs, which here is the dialog's own, so this
    // must be called before AskPassword.
    QTimer::singleShot(0, [act] {
        auto* dialog = dynamic_cast<TfPreviewPasswordDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        act(*dialog);
    });
}

}  // namespace

TEST(PreviewPassword, OkOnlyWithTextAndCancelKeepsThePassword)
{
    OnAskPassword = nullptr;
    std::string password = "old";
    // Each flag starts at the opposite of its expected value, so the checks fail if the queued
    // step never runs.
    bool okEnabledWhileEmpty = true, okEnabledAfterTyping = false, okEnabledAfterErasing = true;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    WhenShown([&](TfPreviewPasswordDialog& d) {
        echo = d.edPassword->echoMode();
        okEnabledWhileEmpty = d.btnOk->isEnabled();
        QTest::keyClicks(d.edPassword, "x");
        okEnabledAfterTyping = d.btnOk->isEnabled();
        QTest::keyClick(d.edPassword, Qt::Key_Backspace);
        okEnabledAfterErasing = d.btnOk->isEnabled();
        // Enter with nothing typed does not close it; Cancel does.
        QTest::keyClick(d.edPassword, Qt::Key_Return);
        d.btnCancel->click();
    });
    // False also shows that Enter on the empty field was ignored, since accepting it would have
    // ended the call with true.
    EXPECT_FALSE(AskPassword(password));
    EXPECT_EQ(password, "old");
    EXPECT_EQ(echo, QLineEdit::Password);
    EXPECT_FALSE(okEnabledWhileEmpty);
    EXPECT_TRUE(okEnabledAfterTyping);
    EXPECT_FALSE(okEnabledAfterErasing);

    // Typed text, non-ASCII included, comes back as UTF-8 on OK and on Enter.
    for (const bool byEnter : {false, true}) {
        WhenShown([byEnter](TfPreviewPasswordDialog& d) {
            d.edPassword->insert(QString::fromUtf8("pässwört 1"));
            if (byEnter) QTest::keyClick(d.edPassword, Qt::Key_Return);
            else d.btnOk->click();
        });
        EXPECT_TRUE(AskPassword(password)) << byEnter;
        EXPECT_EQ(password, "pässwört 1") << byEnter;
    }

    // A viewer's own caption and prompt replace the general ones.
    QString caption, prompt;
    WhenShown([&](TfPreviewPasswordDialog& d) {
        caption = d.windowTitle();
        prompt = d.lblCaption->text();
        d.reject();
    });
    EXPECT_FALSE(AskPassword(nullptr, QStringLiteral("Archive"), QStringLiteral("Password of a.7z:")).has_value());
    EXPECT_EQ(caption, QStringLiteral("Archive"));
    EXPECT_EQ(prompt, QStringLiteral("Password of a.7z:"));
}

TEST(PreviewPassword, HookAnswersWithoutAWindow)
{
    int asked = 0;
    OnAskPassword = [&](const QString&, const QString&) -> std::optional<std::string> {
        ++asked;
        // The first call gets an answer, the second gets none, which has to leave "secret" in
        // place.
        return asked == 1 ? std::optional<std::string>("secret") : std::nullopt;
    };
    std::string password;
    EXPECT_TRUE(AskPassword(password));
    EXPECT_EQ(password, "secret");
    EXPECT_FALSE(AskPassword(password));
    EXPECT_EQ(password, "secret");
    EXPECT_EQ(asked, 2);
    // The hook refers to the local counter, so it must be gone before this function returns.
    OnAskPassword = nullptr;
}
