// The beginning-of-file dialog, answered through its own buttons.
#include "exe/wizards/uChangeFirstCluster.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "engine/recovery/e_uFileWriter.h"

namespace {

// Runs `act` on the dialog once it is open.
void WhenOpen(const std::function<void(QWidget*)>& act)
{
    // A zero timer fires only when an event loop next runs, which here is the loop of the modal
    // dialog. WhenOpen must therefore be called before the call that opens the dialog and blocks.
    // `act` is captured by copy because this function has returned by then.
    QTimer::singleShot(0, [act] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        act(dialog);
    });
}

void Click(QWidget* dialog, const QString& caption)
{
    // Buttons are matched by their exact caption, so the test fails with the caption when the
    // dialog names a button differently.
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == caption) return b->click();
    FAIL() << caption.toStdString();
}

TEST(ChangeFirstCluster, OpensOnTheEarlierChoiceAndOnlyOkChangesTheFile)
{
    TFile file;
    file.FileInfo.aDriveNumber = -1;
    file.FileInfo.FirstClusters = {10, 20, 30};
    file.FileInfo.FirstCluster = 20;
    ChangeFirstClusterDontShow = false;

    struct Case {
        int pick;            // row chosen before the button, -1: none
        const char* button;  // caption
        int result;
        int64_t firstCluster;
    } cases[] = {
        {2, "Cancel", SAVE_CANCELLED, 20},
        {0, "Ok", 1, 10},
        {-1, "Save All", SAVE_ALL_CANDIDATES, 10},
    };
    // The cases share one file and build on each other: Cancel leaves 20 although row 2 was
    // picked, Ok on row 0 stores 10, and Save All then opens on row 0 and keeps 10.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        const int64_t before = file.FileInfo.FirstCluster;
        int openedOn = -1;
        WhenOpen([&](QWidget* dialog) {
            auto* list = dialog->findChild<QListWidget*>();
            openedOn = list->currentRow();
            if (c.pick >= 0) list->setCurrentRow(c.pick);
            Click(dialog, QString::fromLatin1(c.button));
        });
        EXPECT_EQ(ShowChangeFirstCluster(file, true, false), c.result);
        // If the dialog opened with no row selected, -1 becomes a huge index and at() throws
        // instead of reading outside the list.
        EXPECT_EQ(file.FileInfo.FirstClusters.at(size_t(openedOn)), before) << "opens on the file's candidate";
        EXPECT_EQ(file.FileInfo.FirstCluster, c.firstCluster);
    }

    // "Don't show in this session": the last answer, without a dialog.
    WhenOpen([](QWidget* dialog) {
        dialog->findChild<QCheckBox*>()->setChecked(true);
        Click(dialog, QStringLiteral("Ok"));
    });
    EXPECT_EQ(ShowChangeFirstCluster(file, true, false), 1);
    // No click is queued for this second call, so the answer 1 has to come from the remembered Ok.
    EXPECT_EQ(ShowChangeFirstCluster(file, true, false), 1);
    ChangeFirstClusterDontShow = false;
}

}  // namespace
