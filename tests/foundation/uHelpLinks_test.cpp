#include "foundation/uHelpLinks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/uSettings.h"
#include "tests/support/Fixtures.h"

namespace {

TEST(HelpLinks, AddressesFollowTheLanguage)
{
    const std::string saved = SettingMainLanguage;
    SettingMainLanguage = "English";
    const std::string website = GetWebsiteUrl(), support = GetSupportPageUrl(), email = GetSupportEmail();
    SettingMainLanguage = "Russian";
    const std::string ruWebsite = GetWebsiteUrl(), ruEmail = GetSupportEmail();
    SettingMainLanguage = "UKRAINIAN";
    const std::string uaWebsite = GetWebsiteUrl();
    struct Case {
        const char* language;
        bool russianOrUkrainian;
        std::string website;
    };
    const Case cases[] = {
        {"russian", true, ruWebsite}, {"RuSsIaN", true, ruWebsite}, {"ukrainian", true, uaWebsite},
        {"deutsch", false, website},  {"", false, website},         {"russian ", false, website},
    };
    for (const Case& c : cases) {
        SettingMainLanguage = c.language;
        EXPECT_EQ(IsRussianOrUkrainian(), c.russianOrUkrainian) << c.language;
        EXPECT_EQ(GetWebsiteUrl(), c.website) << c.language;
        EXPECT_EQ(GetWebsiteLink().rfind("http", 0), 0u) << c.language;
        EXPECT_EQ(GetSupportPageUrl().rfind("http", 0), 0u) << c.language;
        EXPECT_EQ(GetWebsiteCaption().find('/'), std::string::npos) << c.language;
        EXPECT_EQ(GetWebsiteCaption().find("http"), std::string::npos) << c.language;
    }
    EXPECT_NE(ruWebsite, website);
    EXPECT_NE(ruEmail, email);
    EXPECT_NE(email.find('@'), std::string::npos);
    EXPECT_NE(support, website);
    for (int network = 0; network <= 4; ++network) EXPECT_EQ(GetCommunityUrl(network), "") << network;
    SettingMainLanguage = saved;
}

TEST(HelpLinks, StripUrlScheme)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://host.example/", "host.example"},
        {"http://host.example/a/", "host.example/a"},
        {"host.example", "host.example"},
        {"http://https://x//", "x/"},  // each scheme once, one "/" only
        {"ftp://x", "ftp://x"},
        {"", ""},
    };
    for (const auto& [address, stripped] : cases) EXPECT_EQ(StripUrlScheme(address), stripped) << address;
}

TEST(HelpLinks, HelpTopicFileFindsThePageOrTheStartPage)
{
    namespace fs = std::filesystem;
    const std::string folder = MakeTempDir("help");
    const auto touch = [&](const std::string& name) { std::ofstream(fs::path(folder) / name) << "<html></html>"; };
    EXPECT_EQ(HelpTopicFile(folder, "using_disk_images"), "");  // nothing installed
    EXPECT_EQ(HelpTopicFile(folder + "/missing", "main_about"), "");
    touch("using_disk_images.html");
    touch("using_find_partitions.htm");
    const std::pair<const char*, const char*> beforeIndex[] = {
        {"using_disk_images", "using_disk_images.html"},
        {"using_disk_images.htm", "using_disk_images.html"},
        {"using_find_partitions.htm", "using_find_partitions.htm"},
        {"main_about", ""},
        {"../using_disk_images", ""},
    };
    for (const auto& [topic, file] : beforeIndex)
        EXPECT_EQ(fs::path(HelpTopicFile(folder, topic)).filename().string(), file) << topic;
    touch("index.html");
    const std::pair<const char*, const char*> withIndex[] = {
        {"main_about", "index.html"},
        {"", "index.html"},
        {"using_disk_images.htm", "using_disk_images.html"},
        {"../../etc/passwd", ""},
        {"a/b", ""},
    };
    for (const auto& [topic, file] : withIndex)
        EXPECT_EQ(fs::path(HelpTopicFile(folder, topic)).filename().string(), file) << topic;
    fs::remove_all(folder);
}

}  // namespace
