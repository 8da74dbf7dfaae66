// Commands that reach the main window from the command line or from a second
// start of the program, and the queue they wait in while the window is busy.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

constexpr const char* CommandChannelName = "Tarnwick 3.8 FileCommand";
constexpr const char* CommandMountImage = "dsk_file ";
constexpr const char* CommandGoToPath = "path_";
// Commands for the end-to-end tests; accepted only with TARNWICK_TEST_HOOKS=1.
constexpr const char* CommandTestPrefix = "test_";

enum TCommandKind : uint8_t { ckNone, ckMountImage, ckGoToPath, ckTest };

struct TCommand {
    TCommandKind Kind = ckNone;
    std::string Argument;
};

// The message body of a command: its UTF-16LE text without terminator.
std::vector<uint8_t> EncodeCommandText(const std::string& utf8);
// The text of a message body; an odd trailing byte is dropped.
std::string DecodeCommandText(std::span<const uint8_t> body);

// True when text starts with prefix (ignoring case) and is longer; rest is what follows, unchanged.
bool MatchCommandPrefix(const std::string& text, const std::string& prefix, std::string& rest);
TCommand ParseCommand(const std::string& text, bool testHooks);
bool TestHooksEnabled();
// A test hook that drives a window waits, as a user's click would, while a
// dialog is open over the windows the hooks drive (a message box, a rename
// or file-exists question): all but the hooks that only look (dump, pictures),
// answer that dialog (msgbox), open help, close the window or quit.
bool TestHookWaitsForDialog(const std::string& argument);
// The windows the hooks drive, by object name: the main window, the wizards,
// the hex viewer and the full-screen preview. Any other modal window is a dialog over them.
bool IsHookDrivenWindow(const std::string& objectName);

// Commands wait here in arrival order; none is dropped or replaced.
class TCommandQueue {
public:
    void Push(std::string text) { items_.push_back(std::move(text)); }
    bool Empty() const { return items_.empty(); }
    size_t Size() const { return items_.size(); }
    // The oldest command, or false when none waits or the window is busy.
    bool Take(bool busy, std::string& text);
    // The waiting test hooks, oldest first, taken out of the queue.
    std::vector<std::string> TakeTestHooks();

private:
    std::deque<std::string> items_;
};
