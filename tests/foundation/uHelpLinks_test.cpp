/*
 * Checks the addresses that follow the interface language, the choice of a help page for a topic
 * and the content of the installed help itself. The first tests need only the global language
 * setting and a temporary folder with a few empty pages. The last one ties three things together:
 * topic names found in the source text, the list of known topics, and the pages in the help folder
 * with the links between them. It therefore needs the source tree and the help folder at run time.
 */
#include "foundation/uHelpLinks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "foundation/uFunctions.h"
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
    // Letter case is ignored but nothing else is: "russian " with a blank at the end counts as
    // another language and gets the default address.
    const Case cases[] = {
        {"russian", true, ruWebsite}, {"RuSsIaN", true, ruWebsite}, {"ukrainian", true, uaWebsite},
        {"deutsch", false, website},  {"", false, website},         {"russian ", false, website},
    };
    for (const Case& c : cases) {
        SettingMainLanguage = c.language;
        EXPECT_EQ(IsRussianOrUkrainian(), c.russianOrUkrainian) << c.language;
        EXPECT_EQ(GetWebsiteUrl(), c.website) << c.language;
        // rfind with start 0 can match only at the very beginning, so this means "starts with
        // http".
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
    // The temporary stream closes at the end of the statement, so the page is on disk before the
    // next lookup.
    const auto touch = [&](const std::string& name) { std::ofstream(fs::path(folder) / name) << "<html></html>"; };
    EXPECT_EQ(HelpTopicFile(folder, "using_disk_images"), "");  // nothing installed
    EXPECT_EQ(HelpTopicFile(folder + "/missing", "main_about"), "");
    touch("using_disk_images.html");
    touch("using_find_partitions.htm");
    // A topic may come with an extension or without, and .htm also finds a page stored as .html.
    // While there is no index page, a topic without a page gives an empty path, whose file name is
    // empty too.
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
    // Now an unknown or empty topic falls back to the index, but one containing a "/" still gives
    // nothing, so the fallback never applies to a path.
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

// A file that cannot be opened gives an empty text and no error, so the content checks of the
// caller are what fails then.
std::string ReadText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The help installed beside the program: a page per topic the windows open,
// each with a title and a body, and links that lead to pages that exist.
TEST(HelpLinks, EveryTopicTheWindowsOpenHasItsOwnPage)
{
    namespace fs = std::filesystem;
    const std::string folder = GetHelpFolder();
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    // Both iterators have to belong to one container, so HelpTopicNames must not return a fresh
    // copy on each call.
    const std::set<std::string> topics(HelpTopicNames().begin(), HelpTopicNames().end());

    // Every topic a window names in the sources is one of them.
    const std::regex named("\"((?:main|master|rec|raid|using)_[a-z_]+|rec)(?:\\.html?)?\"");
    int namedCount = 0;
    for (const char* part : {"exe", "foundation"})
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(TARNWICK_SOURCE_DIR) / part)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            const std::string text = ReadText(entry.path());
            for (std::sregex_iterator m(text.begin(), text.end(), named), end; m != end; ++m, ++namedCount)
                EXPECT_TRUE(topics.count((*m)[1])) << (*m)[1] << " in " << entry.path();
        }
    // Guards against a search that passes because the pattern or the folders no longer match
    // anything.
    EXPECT_GT(namedCount, 23);

    // The link pattern captures the target up to a "#" and needs at least one character before it,
    // so links within the same page are not matched.
    const std::regex title("<title>([^<]+)</title>"), href("href=\"([^\"#]+)(#[^\"]*)?\"");
    std::set<std::string> linked;
    for (const std::string& topic : topics) {
        const std::string file = HelpTopicFile(folder, topic);
        // A path alone proves nothing, since a topic without a page is answered with index.html;
        // only the file name shows that the page is its own.
        ASSERT_EQ(fs::path(file).filename().string(), topic + ".html") << "the topic has a page of its own";
        const std::string page = ReadText(file);
        std::smatch m;
        EXPECT_TRUE(std::regex_search(page, m, title)) << topic;
        EXPECT_NE(page.find("<h1>"), std::string::npos) << topic;
        // Dropping the tags leaves roughly the visible text, so markup does not help a page reach
        // the minimum length, which is counted in bytes.
        const std::string words = std::regex_replace(page, std::regex("<[^>]*>"), "");
        EXPECT_GT(words.size(), 600u) << topic << ": a page says what the window is for and what to do";
        for (std::sregex_iterator l(page.begin(), page.end(), href), end; l != end; ++l) {
            const std::string target = (*l)[1];
            // Web and mail links are skipped, because only targets inside the help folder can be
            // checked on disk.
            if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
            EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / target)) << topic << " links to " << target;
            // Only links on the index page are collected, and by stem, so that "main_about.html"
            // compares equal to the topic main_about.
            if (topic == "index") linked.insert(fs::path(target).stem().string());
        }
    }
    // The contents page leads to every page.
    for (const std::string& topic : topics)
        if (topic != "index") EXPECT_TRUE(linked.count(topic)) << topic << " is missing from the contents";
}

}  // namespace
