#include "exe/dialogs/uAbout.h"
#include "foundation/uHelpLinks.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "foundation/uCommonLanguage.h"

// Every text of the two windows comes from the language files; the links
// show the maker's website and support address.
TEST(AboutWindows, TextsFromTheLanguageFilesAndLinks)
{
    const auto savedAbout = Lang_s_About;
    const auto savedCommunity = Lang_s_Community;
    const std::string savedOk = Lang_e_Controls[0];
    Lang_s_About[0] = "About %s!";
    Lang_s_About[2] = "Release %s";
    Lang_s_Community[2] = "The %s people";
    Lang_s_Community[3] = "Come and talk.";
    Lang_e_Controls[0] = "Fine";

    TfAbout about;
    EXPECT_EQ(about.windowTitle(), "About Tarnwick!");
    EXPECT_EQ(about.Version()->text(), "Release 3.8");
    EXPECT_EQ(about.Web()->text().toStdString(), GetWebsiteCaption());
    EXPECT_EQ(about.Support()->text().toStdString(), GetSupportEmail());
    EXPECT_FALSE(GetWebsiteLink().empty());
    EXPECT_FALSE(GetSupportPageUrl().empty());
    EXPECT_FALSE(about.findChildren<QPushButton*>().isEmpty());
    EXPECT_EQ(about.findChildren<QPushButton*>().first()->text(), "Fine");
    // The picture across the top: the window is as wide as it.
    ASSERT_NE(about.Picture(), nullptr);
    EXPECT_FALSE(about.Picture()->pixmap().isNull());
    about.show();
    EXPECT_EQ(about.width(), about.Picture()->pixmap().width());
    EXPECT_EQ(about.Picture()->geometry().top(), 0);
    about.hide();

    TfCommunity community;
    EXPECT_EQ(community.windowTitle(), "The Brellmoor people");
    // A network without an address has no button.
    size_t withPage = 0;
    for (int k = 0; k < CommunityNetworkCount; ++k) withPage += GetCommunityUrl(k).empty() ? 0 : 1;
    EXPECT_EQ(community.VisibleButtons().size(), withPage);

    Lang_s_About = savedAbout;
    Lang_s_Community = savedCommunity;
    Lang_e_Controls[0] = savedOk;
}
