/*
 * Encodes, decodes and sorts out the command texts that reach the main window, and keeps them in a
 * queue. A body is decoded to UTF-8, then ParseCommand finds the kind by its prefix and puts the
 * rest into Argument. Test commands are recognised only when the caller passes testHooks as true.
 */
#include "exe/mainwindow/uCommands.h"

#include <cstdlib>
#include <cstring>

#include "foundation/uFunctions.h"
#include "foundation/uUnicode.h"

std::vector<uint8_t> EncodeCommandText(const std::string& utf8)
{
    const std::u16string text = Utf8ToUtf16(utf8);
    std::vector<uint8_t> body;
    body.reserve(text.size() * 2);
    for (char16_t c : text) {
        // Low byte first: U+20AC becomes AC 20.
        body.push_back(static_cast<uint8_t>(c & 0xFF));
        body.push_back(static_cast<uint8_t>(c >> 8));
    }
    return body;
}

std::string DecodeCommandText(std::span<const uint8_t> body)
{
    // Clearing the lowest bit rounds the size down to whole UTF-16 units: 5 bytes give 4.
    return Utf16LEBytesToUtf8(body.first(body.size() & ~size_t(1)));
}

bool MatchCommandPrefix(const std::string& text, const std::string& prefix, std::string& rest)
{
    // A bare prefix is no match: "path_" fails, "PATH_/home" gives "/home". On failure rest keeps
    // its old value.
    if (text.size() <= prefix.size()) return false;
    if (LowerCaseAscii(text.substr(0, prefix.size())) != LowerCaseAscii(prefix)) return false;
    rest = text.substr(prefix.size());
    return true;
}

TCommand ParseCommand(const std::string& text, bool testHooks)
{
    TCommand command;
    if (MatchCommandPrefix(text, CommandMountImage, command.Argument)) command.Kind = ckMountImage;
    else if (MatchCommandPrefix(text, CommandGoToPath, command.Argument)) command.Kind = ckGoToPath;
    else if (testHooks && MatchCommandPrefix(text, CommandTestPrefix, command.Argument)) command.Kind = ckTest;
    else command.Argument.clear();
    return command;
}

bool TestHooksEnabled()
{
    const char* value = std::getenv("TARNWICK_TEST_HOOKS");
    return value && std::strcmp(value, "1") == 0;
}

bool TestHookWaitsForDialog(const std::string& argument)
{
    // The blank belongs to the prefix, so "dump" without an argument is not in this group and
    // waits.
    static const char* const Free[] = {"dump ", "msgbox ", "shot ", "shotwindow ", "help "};
    std::string rest;
    for (const char* prefix : Free)
        if (MatchCommandPrefix(argument, prefix, rest)) return false;
    const std::string word = LowerCaseAscii(argument);
    return word != "closebox" && word != "quit";
}

bool IsHookDrivenWindow(const std::string& objectName)
{
    static const char* const Driven[] = {"fMain", "fAnalyseMaster", "fRecoveryMaster", "fRaidMaster", "fHexViewer",
                                         "fPreviewFullWindow"};
    for (const char* name : Driven)
        if (objectName == name) return true;
    return false;
}

std::vector<std::string> TCommandQueue::TakeTestHooks()
{
    std::vector<std::string> hooks;
    // Hooks are collected in queue order, and the other commands stay in theirs. With the hooks
    // disabled ParseCommand finds no ckTest, so the queue stays as it is.
    std::erase_if(items_, [&](std::string& text) {
        if (ParseCommand(text, TestHooksEnabled()).Kind != ckTest) return false;
        hooks.push_back(std::move(text));
        return true;
    });
    return hooks;
}

bool TCommandQueue::Take(bool busy, std::string& text)
{
    if (busy || items_.empty()) return false;
    text = std::move(items_.front());
    items_.pop_front();
    return true;
}
