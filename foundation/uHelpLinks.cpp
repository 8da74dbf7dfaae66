/*
 * Chooses web addresses by the language setting, finds the HTML page of a help topic and remembers
 * dialog positions. The address getters go through CurrentAddresses, which reads the setting on
 * each call, so a changed language takes effect at once. Help lookup depends only on its arguments
 * and the files on disk. Positions live in one unlocked global list, shared by the find and store
 * functions.
 */
#include "foundation/uHelpLinks.h"

#include <filesystem>

#include "foundation/uFunctions.h"
#include "foundation/uSettings.h"

std::vector<TFormPosition> FormPositions;

bool IsRunningFromArchivePath(bool languageFolderExists, const std::string& programFolder)
{
    if (languageFolderExists) return false;
    // The slash after ".zip" demands a folder inside an archive path, so the folder must be passed
    // with its final "/", as GetProgramFolder returns it.
    return LowerCaseAscii(programFolder).find(".zip/") != std::string::npos;
}

// Schemes are matched in lower case only, and just one final "/" goes; slashes inside the address
// stay.
std::string StripUrlScheme(const std::string& address)
{
    std::string text = address;
    if (text.rfind("http://", 0) == 0) text.erase(0, 7);
    if (text.rfind("https://", 0) == 0) text.erase(0, 8);
    if (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

namespace {
// The website is kept with its scheme and the support page without; WithScheme evens this out when
// links are built.
struct TAddresses {
    const char* Website;
    const char* SupportPage;
    const char* SupportEmail;
};
constexpr TAddresses kDefaultAddresses = {"https://www.brellmoor.com/", "www.brellmoor.com/support/",
                                          "support@brellmoor.com"};
constexpr TAddresses kRussianAddresses = {"https://ru.brellmoor.com/", "ru.brellmoor.com/support/",
                                          "support.ru@brellmoor.com"};
constexpr TAddresses kUkrainianAddresses = {"https://ua.brellmoor.com/", "ua.brellmoor.com/support/",
                                            "support.ua@brellmoor.com"};

// The returned reference points to a constant that lives as long as the program, so callers may
// keep it.
const TAddresses& CurrentAddresses()
{
    const std::string language = LowerCaseAscii(SettingMainLanguage);
    if (language == "russian") return kRussianAddresses;
    if (language == "ukrainian") return kUkrainianAddresses;
    return kDefaultAddresses;
}

std::string WithScheme(const std::string& address)
{
    // The prefix "http" covers both schemes, so an "https" address is not given a second one.
    return address.rfind("http", 0) == 0 ? address : "http://" + address;
}
}  // namespace

// Must name the same languages as CurrentAddresses; a language added in one place needs adding in
// the other.
bool IsRussianOrUkrainian()
{
    const std::string language = LowerCaseAscii(SettingMainLanguage);
    return language == "russian" || language == "ukrainian";
}

std::string GetWebsiteUrl() { return CurrentAddresses().Website; }

std::string GetWebsiteCaption()
{
    const std::string caption = StripUrlScheme(GetWebsiteUrl());
    // A slash left after stripping means the address has a path, which does not suit a caption, so
    // the default site is shown instead.
    if (caption.find_first_of("/\\") == std::string::npos) return caption;
    return StripUrlScheme(kDefaultAddresses.Website);
}

std::string GetWebsiteLink() { return WithScheme(GetWebsiteUrl()); }
std::string GetSupportPageUrl() { return WithScheme(CurrentAddresses().SupportPage); }
std::string GetSupportEmail() { return CurrentAddresses().SupportEmail; }
std::string GetCommunityUrl(int /*network*/) { return {}; }

std::string HelpTopicFile(const std::string& helpFolder, const std::string& topic)
{
    // A topic is a bare file name. One with a separator or ".." gets an empty result, not the
    // start page, which keeps the lookup inside the help folder.
    if (topic.find('/') != std::string::npos || topic.find('\\') != std::string::npos ||
        topic.find("..") != std::string::npos)
        return {};
    std::string name = topic;
    for (const char* ext : {".html", ".htm"})
        if (name.size() > std::string(ext).size() && LowerCaseAscii(name).ends_with(ext)) {
            name.resize(name.size() - std::string(ext).size());
            break;
        }
    std::error_code error;
    if (!name.empty())
        for (const char* ext : {".html", ".htm"}) {
            const std::string file = JoinPath(helpFolder, name + ext);
            // With the error code a missing or unreadable path counts as no file instead of
            // throwing.
            if (std::filesystem::is_regular_file(file, error)) return file;
        }
    const std::string start = JoinPath(helpFolder, "index.html");
    return std::filesystem::is_regular_file(start, error) ? start : std::string();
}

const std::vector<std::string>& HelpTopicNames()
{
    static const std::vector<std::string> names = {
        "index",
        "main_about",
        "master_introduction",
        "master_choose_drive",
        "master_analyse_type",
        "master_progress",
        "master_results",
        "rec",
        "rec_hard_disk",
        "rec_zip",
        "rec_ftp_rec_options",
        "rec_ftp_file_selection",
        "rec_ftp_options",
        "rec_ftp_client",
        "rec_results",
        "raid_introduction",
        "raid_method",
        "raid_automatic",
        "raid_manufacturer",
        "raid_manual",
        "raid_results",
        "using_hex_editor",
        "using_properties",
        "using_search",
        "using_content_aware",
        "using_disk_images",
        "using_find_partitions",
        "using_virtual_partition",
    };
    return names;
}

// Names must match exactly, case included. The pointer leads into the vector and is void once a
// new position is stored.
TFormPosition* FindFormPosition(const std::string& name)
{
    for (TFormPosition& p : FormPositions)
        if (p.Name == name) return &p;
    return nullptr;
}

void StoreFormPosition(const std::string& name, int left, int top)
{
    // Dialogs without a name would all share one entry, so they are not remembered.
    if (TrimText(name).empty()) return;
    TFormPosition* p = FindFormPosition(name);
    if (!p) {
        FormPositions.push_back({name, left, top});
        return;
    }
    p->Left = left;
    p->Top = top;
}
