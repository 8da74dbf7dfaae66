#include "foundation/uHelpLinks.h"

#include <filesystem>

#include "foundation/uFunctions.h"

std::vector<TFormPosition> FormPositions;

bool IsRunningFromArchivePath(bool languageFolderExists, const std::string& programFolder)
{
    if (languageFolderExists) return false;
    return LowerCaseAscii(programFolder).find(".zip/") != std::string::npos;
}

std::string StripUrlScheme(const std::string& address)
{
    std::string text = address;
    if (text.rfind("http://", 0) == 0) text.erase(0, 7);
    if (text.rfind("https://", 0) == 0) text.erase(0, 8);
    if (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::string HelpTopicFile(const std::string& helpFolder, const std::string& topic)
{
    if (topic.empty() || topic.find('/') != std::string::npos || topic.find("..") != std::string::npos) return {};
    const std::string file = JoinPath(helpFolder, topic + ".html");
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) ? file : std::string();
}

TFormPosition* FindFormPosition(const std::string& name)
{
    for (TFormPosition& p : FormPositions)
        if (p.Name == name) return &p;
    return nullptr;
}

void StoreFormPosition(const std::string& name, int left, int top)
{
    if (TrimText(name).empty()) return;
    TFormPosition* p = FindFormPosition(name);
    if (!p) {
        FormPositions.push_back({name, left, top});
        return;
    }
    p->Left = left;
    p->Top = top;
}
