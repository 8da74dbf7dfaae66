// Disk images dropped on the file list are mounted only after the question
// the user answers; names without an extension never.
#include "exe/filelist/uFileList.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTreeView>
#include <QUrl>

#include "foundation/uCommonLanguage.h"

namespace {

TEST(FileDrop, DroppedImagesAreMountedOnlyAfterTheQuestionAndOnlyWithAnExtension)
{
    // The expected question texts are English, so that language has to be loaded first.
    ASSERT_TRUE(LoadCommonLanguage("English"));
    struct Case {
        const char* what;
        std::vector<std::string> dropped;
        bool answer;
        int asked;
        std::string question;  // part of the one question asked
        std::vector<std::string> mounted;
    } cases[] = {
        {"one image, OK", {"/img/disk one.img"}, true, 1, "\"disk one.img\"", {"/img/disk one.img"}},
        {"one image, Cancel", {"/img/disk.img"}, false, 1, "disk.img", {}},
        {"one name without an extension", {"/img/disk"}, true, 0, "", {}},
        {"a name ending in a dot", {"/img/disk."}, true, 0, "", {}},
        {"several, OK", {"/img/a.img", "/img/b", "/img/c.vmdk"}, true, 1, "selected disk images",
         {"/img/a.img", "/img/c.vmdk"}},
        {"several, Cancel", {"/img/a.img", "/img/c.vmdk"}, false, 1, "selected disk images", {}},
    };
    // The cases without an extension would answer OK, so an empty result there comes from the name
    // and not from the user. In the mixed case b is left out, but a and c are still covered by a
    // single question.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> questions;
        // Keeps each question, so that both their number and their text can be checked.
        const auto ask = [&](const std::string& q) {
            questions.push_back(q);
            return c.answer;
        };
        EXPECT_EQ(DroppedImagesToMount(c.dropped, ask), c.mounted);
        // Must stop on a mismatch, as the next line reads the first question.
        ASSERT_EQ(int(questions.size()), c.asked);
        if (c.asked) EXPECT_NE(questions[0].find(c.question), std::string::npos) << questions[0];
    }

    // Through a drop on the list: asked, then only the image goes to the mount.
    struct DropList : TfrFileList {
        using TfrFileList::dropEvent;
    } list;
    int asked = 0;
    std::vector<std::string> mounted;
    // Counts the call and agrees in one step, since the incremented value is above zero.
    list.OnAskMount = [&](const std::string&) { return ++asked > 0; };
    list.OnImagesDropped = [&](const std::vector<std::string>& paths) { mounted = paths; };
    // The event keeps only a pointer to this object, so it has to outlive the drop.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/img/x.img")), QUrl::fromLocalFile(QStringLiteral("/img/notes"))});
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    list.dropEvent(&drop);
    EXPECT_EQ(asked, 1);
    // The second dropped name has no extension and is left out, although the answer was yes.
    EXPECT_EQ(mounted, std::vector<std::string>{"/img/x.img"});
}

}  // namespace
