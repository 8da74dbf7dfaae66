// The FTP client of the recovery outputs, over libcurl. One control
// connection is kept between commands. Every path given to it is absolute
// ("/" is the server's root; the login folder is LoginFolder()), so no
// command depends on where an earlier one left the connection. Names are
// sent as their UTF-8 bytes, whatever their length; a name holding a line
// break or NUL is refused (it would end the command early).
//
// Commands block while they run; OnIdle is called during them (the message
// loop) and Abort ends the running one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

struct TFtpSettings {
    std::string Host;
    int32_t Port = 21;
    std::string UserName;  // empty: anonymous
    std::string Password;
    bool Passive = true;
    bool UseProxy = false;
    std::string ProxyHost;  // may carry a scheme (http://, socks5://); http when none
    int32_t ProxyPort = 0;  // 0: the proxy protocol's default port
    std::string ProxyUserName;
    std::string ProxyPassword;
};

// "host", "host:port": the port when what follows the first colon is a
// number from 1 to 65535, else the whole trimmed text is the host and the
// port is defaultPort.
void SplitServerName(const std::string& text, int32_t defaultPort, std::string& host, int32_t& port);

struct TFtpEntry {
    bool IsFolder = false;
    std::string Name;
    int64_t Size = 0;
    TDateTime Modified = 0;
};

// One line of a LIST answer (Unix "ls -l" or MS-DOS style); false for lines
// that are no entry ("total 12"). Names are kept as the server sends them.
bool ParseFtpListLine(const std::string& line, TFtpEntry& entry);
// Whether a name from a listing names one entry of that folder: not empty,
// ".", "..", and without "/" or NUL.
bool IsPlainFtpName(const std::string& name);
// folder + "/" + name, with one separator.
std::string JoinFtpPath(const std::string& folder, const std::string& name);
// "/a/b" -> "/a"; "/a" -> "/".
std::string FtpParentFolder(const std::string& path);

class TFtpClient {
public:
    TFtpClient();
    ~TFtpClient();
    TFtpClient(const TFtpClient&) = delete;
    TFtpClient& operator=(const TFtpClient&) = delete;

    TFtpSettings Settings;
    // Called while a command runs; false aborts it.
    std::function<bool()> OnIdle;

    // Connects and logs in; learns the login folder.
    bool Open();
    void Close();
    bool Active() const { return active_; }
    // Ends the running command as soon as it can; later commands run again.
    void Abort() { aborted_ = true; }
    bool Aborted() const { return aborted_; }
    void ClearAbort() { aborted_ = false; }

    // The folder the server put the account in, as it reports it.
    const std::string& LoginFolder() const { return loginFolder_; }
    // Whether the folder can be entered.
    bool ChangeDir(const std::string& folder);
    bool List(const std::string& folder, std::vector<TFtpEntry>& entries);
    // The names in the folder (NLST without a pattern: every name). A folder
    // that is entered but answers the listing with "no files" is empty.
    bool NameList(const std::string& folder, std::vector<std::string>& names);
    bool MakeDir(const std::string& path);
    bool RemoveDir(const std::string& path);
    bool Delete(const std::string& path);
    bool Rename(const std::string& from, const std::string& to);
    // Streams the file to sink; sink's false ends the transfer as a failure.
    bool Get(const std::string& path, const std::function<bool(const uint8_t*, size_t)>& sink);
    // Stores (creates or replaces) the file of `size` bytes; source fills a
    // buffer and returns the bytes given, 0 at the end, -1 for a failure.
    bool Put(const std::string& path, int64_t size, const std::function<int64_t(uint8_t*, size_t)>& source);

    const std::string& Error() const { return error_; }
    // The server's last reply code.
    long LastReply() const { return reply_; }

    struct TState;

private:
    bool Perform(const std::string& what);
    std::string Url(const std::string& path, bool folder) const;
    bool Command(const std::string& what, const std::vector<std::string>& commands);
    bool CheckName(const std::string& path);

    std::unique_ptr<TState> state_;
    bool active_ = false;
    bool aborted_ = false;
    bool busy_ = false;
    std::string loginFolder_ = "/";
    std::string error_;
    long reply_ = 0;
};
