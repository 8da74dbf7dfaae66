/*
 * Talks to an FTP server through libcurl and turns its answers into entries, names and streamed
 * file data. Open builds the curl handles and logs in; the other commands need that and fail with
 * "not connected" before it. Each command sets its options on the one shared curl handle and hands
 * over to Perform, which runs the transfer, records the reply code and error text, and puts the
 * options back for the next command. Data arriving from the server goes through TState::Write,
 * either to the caller's sink or into a buffer that List and NameList split into lines. The free
 * functions at the top parse server names, paths and listing lines and need no connection.
 */
#include "engine/recovery/e_uFtpClient.h"

#include "engine/recovery/e_uCurlLibrary.h"


#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>

#include "foundation/uFunctions.h"

// Fills host and port in every case. "host:2121" gives "host" and 2121, and "[::1]:2121" gives
// "[::1]" and 2121. When the text after the last colon is no valid port, as in "[::1]" or
// "host:70000", the whole trimmed text stays the host and the port is defaultPort.
void SplitServerName(const std::string& text, int32_t defaultPort, std::string& host, int32_t& port)
{
    const std::string trimmed = TrimText(text);
    host = trimmed;
    port = defaultPort;
    // A bracketed IPv6 address keeps its colons.
    size_t colon = trimmed.rfind(':');
    if (trimmed.empty() || colon == std::string::npos) return;
    if (trimmed.front() != '[' && trimmed.find(':') != colon) return;  // a bare IPv6 address
    const std::string number = TrimText(trimmed.substr(colon + 1));
    // At most five digits reach stoi, so it can neither throw nor overflow; the range check below
    // then rejects 65536 to 99999.
    if (number.empty() || number.size() > 5 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return;
    const int value = std::stoi(number);
    if (value < 1 || value > 65535) return;
    host = TrimText(trimmed.substr(0, colon));
    port = value;
}

// A name that passes stays one step below the folder when JoinFtpPath appends it. ParseFtpListLine
// does not make this check itself, so "." and ".." from a listing have to be filtered with it.
bool IsPlainFtpName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// An empty folder counts as the root, so the result is still an absolute path.
std::string JoinFtpPath(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return "/" + name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Trailing slashes are dropped first, so "/a/b/" gives "/a" just as "/a/b" does. The root is its
// own parent, and a name without any slash gives "/" too.
std::string FtpParentFolder(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return p.substr(0, slash);
}

namespace {

// 1 to 12 for an English three-letter month in any case ("May" gives 5), 0 for anything else, so
// the result also serves as a yes or no.
int MonthIndex(const std::string& token)
{
    static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    if (token.size() != 3) return 0;
    const std::string lower = LowerCaseAscii(token);
    for (int i = 0; i < 12; ++i)
        if (lower == months[i]) return i + 1;
    return 0;
}

// The limit of 18 digits keeps every accepted number inside int64_t, so the stoll calls on listing
// sizes cannot throw.
bool IsNumber(const std::string& token)
{
    return !token.empty() && token.size() < 19 &&
           std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The tokens of a line with the offset where each begins.
std::vector<std::pair<std::string, size_t>> Tokens(const std::string& line)
{
    // The offsets let ParseFtpListLine cut the name out of the original line. Joining tokens again
    // would lose runs of several blanks inside a name.
    std::vector<std::pair<std::string, size_t>> result;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        result.emplace_back(line.substr(start, i - start), start);
    }
    return result;
}

int CurrentYear()
{
    const time_t now = ::time(nullptr);
    tm local {};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

}  // namespace

// Tries the MS-DOS form first, recognised by a leading digit and a dash as third character, then
// the Unix form. On false the entry may be reset or half filled and must not be used. A date out
// of range does not reject the line: Modified just stays 0.
bool ParseFtpListLine(const std::string& rawLine, TFtpEntry& entry)
{
    std::string line = rawLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const auto tokens = Tokens(line);
    if (tokens.size() < 4) return false;
    entry = {};
    const std::string& first = tokens[0].first;
    // MS-DOS style: "01-31-20  03:04PM  <DIR>  name" or "... 1234 name".
    if (first.size() >= 8 && std::isdigit(static_cast<unsigned char>(first[0])) && first[2] == '-') {
        int month = 0, day = 0, year = 0, hour = 0, minute = 0;
        char ampm[3] = {};
        if (std::sscanf(first.c_str(), "%d-%d-%d", &month, &day, &year) != 3) return false;
        // Two-digit years turn at 70: 20 becomes 2020 and 99 becomes 1999. A four-digit year is
        // kept.
        if (year < 100) year += year < 70 ? 2000 : 1900;
        std::sscanf(tokens[1].first.c_str(), "%d:%d%2s", &hour, &minute, ampm);
        // From the 12-hour to the 24-hour clock: 03:04PM becomes 15:04, 12:30PM stays 12:30 and
        // 12:30AM becomes 0:30. Without a suffix the hour is taken as it stands.
        if ((ampm[0] == 'P' || ampm[0] == 'p') && hour < 12) hour += 12;
        if ((ampm[0] == 'A' || ampm[0] == 'a') && hour == 12) hour = 0;
        entry.IsFolder = tokens[2].first == "<DIR>";
        if (!entry.IsFolder && !IsNumber(tokens[2].first)) return false;
        if (!entry.IsFolder) entry.Size = std::stoll(tokens[2].first);
        const size_t nameStart = tokens[2].second + tokens[2].first.size() + 1;
        if (nameStart >= line.size()) return false;
        entry.Name = line.substr(nameStart);
        while (!entry.Name.empty() && entry.Name.front() == ' ') entry.Name.erase(0, 1);
        if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1900 && year < 10000)
            entry.Modified = EncodeDateTime(year, month, day, std::clamp(hour, 0, 23), std::clamp(minute, 0, 59));
        return !entry.Name.empty();
    }
    // Unix style: the type and permissions, then (links, owner, group,) size,
    // month, day, year or time, name.
    if (first.size() < 10 || std::string("-dlbcps").find(first[0]) == std::string::npos) return false;
    // The search looks for the month because the number of columns before it varies between
    // servers. For "-rw-r--r-- 1 user group 1234 Jan 31 15:04 my file" it stops at token 5: token
    // 4 is the size, 6 the day, 7 the time, and the name starts behind token 7. It begins at token
    // 2, so m == 0 can mean "not found".
    size_t m = 0;
    // The bound i + 3 leaves room for the day, the time or year, and at least one token of the
    // name, so the accesses after the loop stay inside the vector.
    for (size_t i = 2; i + 3 < tokens.size() + 0 && i < tokens.size(); ++i)
        if (MonthIndex(tokens[i].first) && IsNumber(tokens[i - 1].first) && i + 2 < tokens.size()) {
            m = i;
            break;
        }
    if (m == 0) return false;
    // A symbolic link is reported as no folder, even when it points to one.
    entry.IsFolder = first[0] == 'd';
    entry.Size = std::stoll(tokens[m - 1].first);
    const int month = MonthIndex(tokens[m].first);
    // Numbers of any length from the server: out of range is no date.
    const auto small = [](const std::string& t) { return IsNumber(t) && t.size() <= 4 ? std::stoi(t) : 0; };
    const int day = small(tokens[m + 1].first);
    const std::string& when = tokens[m + 2].first;
    int year = CurrentYear(), hour = 0, minute = 0;
    // A colon tells a time ("15:04") from a year ("2019"); with a time, the year stays the current
    // one set above.
    if (when.find(':') != std::string::npos)
        std::sscanf(when.c_str(), "%d:%d", &hour, &minute);
    else
        year = small(when);
    // The name is the rest of the line after one blank: names may hold blanks.
    const size_t nameStart = tokens[m + 2].second + when.size() + 1;
    if (nameStart >= line.size()) return false;
    entry.Name = line.substr(nameStart);
    // A link is listed as "name -> target" and only the name is kept. Other types are not cut,
    // since " -> " may be a real part of their names.
    if (first[0] == 'l') {
        const size_t arrow = entry.Name.find(" -> ");
        if (arrow != std::string::npos) entry.Name.resize(arrow);
    }
    if (day >= 1 && day <= 31 && year >= 1900 && year < 10000)
        entry.Modified = EncodeDateTime(year, month, day, std::clamp(hour, 0, 23), std::clamp(minute, 0, 59));
    return !entry.Name.empty();
}

// The state the static curl callbacks work on; they receive it as their user pointer. It also
// keeps the curl types out of the class declaration.
struct TFtpClient::TState {
    const TCurlLibrary* lib = nullptr;  // set by the first Open
    CURL* curl = nullptr;
    // Commands run through a multi handle of their own, polled in short
    // steps: the message loop runs between them, and a data connection is
    // noticed at once.
    CURLM* multi = nullptr;
    // curl keeps the pointer to this list and does not copy it, so it has to live until the
    // command has ended; Perform frees it.
    curl_slist* commands = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    TFtpClient* owner = nullptr;
    // Per command.
    std::string listing;
    // Set by Get and Put for one command and dropped by Perform at its end. While sink is empty,
    // received data is appended to listing.
    std::function<bool(const uint8_t*, size_t)> sink;
    std::function<int64_t(uint8_t*, size_t)> source;
    // These tell a failure on the caller's side from one of the server, so that Get and Put can
    // replace curl's general error text.
    bool sinkFailed = false;
    bool sourceFailed = false;

    static size_t Write(char* data, size_t size, size_t count, void* user)
    {
        auto* s = static_cast<TState*>(user);
        const size_t bytes = size * count;
        if (s->sink) {
            if (!s->sink(reinterpret_cast<const uint8_t*>(data), bytes)) {
                s->sinkFailed = true;
                // A count smaller than what was delivered makes curl end the transfer with a write
                // error.
                return 0;
            }
            return bytes;
        }
        s->listing.append(data, bytes);
        return bytes;
    }

    static size_t Read(char* buffer, size_t size, size_t count, void* user)
    {
        auto* s = static_cast<TState*>(user);
        // To curl, 0 means the end of the data; a failure therefore needs the separate abort value
        // below.
        if (!s->source) return 0;
        const int64_t got = s->source(reinterpret_cast<uint8_t*>(buffer), size * count);
        if (got < 0) {
            s->sourceFailed = true;
            return CURL_READFUNC_ABORT;
        }
        return size_t(got);
    }

    // A nonzero result makes curl abort the transfer. This way Abort also takes effect inside a
    // running multi_perform, not just between two steps of Perform.
    static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<TState*>(user)->owner->aborted_ ? 1 : 0;
    }
};

TFtpClient::TFtpClient() : state_(std::make_unique<TState>())
{
    // The callbacks reach the abort flag through this pointer. It stays valid because the client
    // can be neither copied nor assigned.
    state_->owner = this;
}

TFtpClient::~TFtpClient()
{
    // lib is null until an Open succeeded in loading it, but then no handle exists either, so
    // these checks also cover a client that was never opened.
    if (state_->curl) state_->lib->easy_cleanup(state_->curl);
    if (state_->multi) state_->lib->multi_cleanup(state_->multi);
    if (state_->commands) state_->lib->slist_free_all(state_->commands);
}

std::string TFtpClient::Url(const std::string& path, bool folder) const
{
    std::string host = Settings.Host;
    // A bare IPv6 address needs brackets, or its own colons would be mixed up with the one before
    // the port.
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string url = "ftp://" + host + ":" + std::to_string(Settings.Port) + "/%2F";
    // Each name escaped on its own: the server gets its bytes unchanged.
    std::string rest = path;
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    bool firstPart = true;
    size_t start = 0;
    while (start <= rest.size() && !rest.empty()) {
        const size_t slash = rest.find('/', start);
        const std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) {
            char* escaped = state_->lib->easy_escape(state_->curl, part.c_str(), int(part.size()));
            url += (firstPart ? "" : "/") + std::string(escaped ? escaped : "");
            // The escaped text was allocated by curl and has to be released with curl's own free.
            state_->lib->free(escaped);
            firstPart = false;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (folder) url += "/";
    else if (firstPart) url += "/";
    return url;
}

bool TFtpClient::CheckName(const std::string& path)
{
    // The length 3 is given because the string would otherwise end at the NUL and leave it out of
    // the set.
    if (path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        error_ = "a name holds a line break";
        return false;
    }
    return true;
}

// Runs the command the caller has prepared on the curl handle, blocking until it ends. error_ is
// cleared on success and otherwise starts with `what`; reply_ is set in both cases.
bool TFtpClient::Perform(const std::string& what)
{
    TState& s = *state_;
    // OnIdle can run code that issues another command on this client. It is refused here, since
    // the one curl handle cannot carry two transfers at once.
    if (busy_) {
        error_ = "another command is running";
        return false;
    }
    busy_ = true;
    s.errorBuffer[0] = 0;
    s.sinkFailed = s.sourceFailed = false;
    CURLcode code = CURLE_OK;
    if (state_->lib->multi_add_handle(s.multi, s.curl) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
    } else {
        int running = 1;
        while (running) {
            if (state_->lib->multi_perform(s.multi, &running) != CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
            if (!running) break;
            // Waits for at most 20 ms, less when the connection has something to do, so OnIdle
            // gets its turn regularly even when the server is silent.
            state_->lib->multi_poll(s.multi, nullptr, 0, 20, nullptr);
            // The flag stays set after this command; ClearAbort or Open resets it.
            if (OnIdle && !OnIdle()) aborted_ = true;
            if (aborted_) {
                code = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
        }
        int left = 0;
        // The transfer's real result comes only through this message; multi_perform reports just
        // the state of the multi handle. After an abort there is usually no message, and the code
        // set above stands.
        while (CURLMsg* message = state_->lib->multi_info_read(s.multi, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == s.curl) code = message->data.result;
        // Needed before the easy handle can be added again. The control connection of a finished
        // command stays in the multi handle's cache, where the next command finds it.
        state_->lib->multi_remove_handle(s.multi, s.curl);
    }
    busy_ = false;
    long reply = 0;
    state_->lib->easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &reply);
    reply_ = reply;
    // Back to the plain state for the next command.
    state_->lib->easy_setopt(s.curl, CURLOPT_NOBODY, 0L);
    state_->lib->easy_setopt(s.curl, CURLOPT_UPLOAD, 0L);
    state_->lib->easy_setopt(s.curl, CURLOPT_DIRLISTONLY, 0L);
    state_->lib->easy_setopt(s.curl, CURLOPT_QUOTE, nullptr);
    s.sink = nullptr;
    s.source = nullptr;
    // Freed only after QUOTE was unset, so that curl never holds a pointer to a freed list.
    if (s.commands) {
        state_->lib->slist_free_all(s.commands);
        s.commands = nullptr;
    }
    if (code == CURLE_OK) {
        error_.clear();
        return true;
    }
    // An abort is reported as "stopped" whatever curl says, because its own text would describe a
    // broken transfer.
    if (aborted_ || code == CURLE_ABORTED_BY_CALLBACK)
        error_ = what + ": stopped";
    else
        error_ = what + ": " + (s.errorBuffer[0] ? std::string(s.errorBuffer) : state_->lib->easy_strerror(code));
    return false;
}

// Drops any earlier connection and starts with fresh handles, so changed Settings take effect here
// and not before.
bool TFtpClient::Open()
{
    TState& s = *state_;
    Close();
    aborted_ = false;
    if (!s.lib) s.lib = CurlLibrary(error_);
    if (!s.lib) return false;
    s.curl = state_->lib->easy_init();
    if (!s.multi) s.multi = state_->lib->multi_init();
    if (!s.curl || !s.multi) {
        error_ = "the FTP library cannot be used";
        return false;
    }
    CURL* c = s.curl;
    // curl copies string options such as the user name or URL, so temporaries may be passed for
    // them. The error buffer and the callback pointers are not copied; they point into state_,
    // which outlives the handle.
    state_->lib->easy_setopt(c, CURLOPT_ERRORBUFFER, s.errorBuffer);
    state_->lib->easy_setopt(c, CURLOPT_USERNAME, Settings.UserName.empty() ? "anonymous" : Settings.UserName.c_str());
    // The usual anonymous password is sent only when both fields are empty; a password given
    // without a user name is kept.
    state_->lib->easy_setopt(c, CURLOPT_PASSWORD, Settings.UserName.empty() && Settings.Password.empty()
                                              ? "anonymous@"
                                              : Settings.Password.c_str());
    // One CWD with the whole folder path instead of one per level, which saves round trips on deep
    // paths.
    state_->lib->easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    // Null selects passive mode; "-" selects active mode on the machine's default address.
    state_->lib->easy_setopt(c, CURLOPT_FTPPORT, Settings.Passive ? nullptr : "-");
    state_->lib->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    state_->lib->easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, 120L);
    state_->lib->easy_setopt(c, CURLOPT_WRITEFUNCTION, &TState::Write);
    state_->lib->easy_setopt(c, CURLOPT_WRITEDATA, &s);
    state_->lib->easy_setopt(c, CURLOPT_READFUNCTION, &TState::Read);
    state_->lib->easy_setopt(c, CURLOPT_READDATA, &s);
    // Progress reports are off by default in curl; without this the Progress callback would never
    // run.
    state_->lib->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    state_->lib->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TState::Progress);
    state_->lib->easy_setopt(c, CURLOPT_XFERINFODATA, &s);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    state_->lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (Settings.UseProxy && !TrimText(Settings.ProxyHost).empty()) {
        std::string proxy = TrimText(Settings.ProxyHost);
        if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
        state_->lib->easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
        // No port: curl takes the proxy protocol's own default.
        if (Settings.ProxyPort > 0) state_->lib->easy_setopt(c, CURLOPT_PROXYPORT, long(Settings.ProxyPort));
        state_->lib->easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
        if (!Settings.ProxyUserName.empty()) {
            state_->lib->easy_setopt(c, CURLOPT_PROXYUSERNAME, Settings.ProxyUserName.c_str());
            state_->lib->easy_setopt(c, CURLOPT_PROXYPASSWORD, Settings.ProxyPassword.c_str());
        }
    } else {
        // Proxy variables of the environment are not ours to follow.
        state_->lib->easy_setopt(c, CURLOPT_PROXY, "");
    }
    state_->lib->easy_setopt(c, CURLOPT_URL, (Url("", true)).c_str());
    // No listing is fetched: this first command just proves that the login works.
    state_->lib->easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (!Perform("connecting to " + Settings.Host)) {
        // Close leaves error_ alone, so the reason from Perform is still there for the caller.
        Close();
        return false;
    }
    char* entry = nullptr;
    state_->lib->easy_getinfo(c, CURLINFO_FTP_ENTRY_PATH, &entry);
    // The text belongs to the curl handle and is copied here before a later cleanup frees it. An
    // answer that is missing or not absolute counts as "/".
    loginFolder_ = entry && *entry == '/' ? entry : "/";
    active_ = true;
    return true;
}

void TFtpClient::Close()
{
    // A call from OnIdle comes while Perform is still using the handles further up the stack, so
    // it only asks for the abort. The client stays active then, and Close has to be called again
    // once the command has returned.
    if (busy_) {
        aborted_ = true;
        return;
    }
    if (state_->curl) state_->lib->easy_cleanup(state_->curl);
    state_->curl = nullptr;
    // The cached control connection goes with the multi handle.
    if (state_->multi) state_->lib->multi_cleanup(state_->multi);
    state_->multi = nullptr;
    active_ = false;
}

bool TFtpClient::ChangeDir(const std::string& folder)
{
    // CheckName sets its own text. For a client that is not active, an earlier error, such as the
    // one of a failed Open, is kept, and "not connected" fills in only when there is none.
    if (!active_ || !CheckName(folder)) return error_.empty() ? (error_ = "not connected", false) : false;
    state_->lib->easy_setopt(state_->curl, CURLOPT_URL, Url(folder, true).c_str());
    state_->lib->easy_setopt(state_->curl, CURLOPT_NOBODY, 1L);
    return Perform("opening " + folder);
}

// Lines that ParseFtpListLine rejects are left out without an error, so true means that the
// listing arrived, not that every line was understood.
bool TFtpClient::List(const std::string& folder, std::vector<TFtpEntry>& entries)
{
    entries.clear();
    if (!active_) return (error_ = "not connected", false);
    if (!CheckName(folder)) return false;
    state_->listing.clear();
    state_->lib->easy_setopt(state_->curl, CURLOPT_URL, Url(folder, true).c_str());
    if (!Perform("listing " + folder)) return false;
    std::istringstream in(state_->listing);
    for (std::string line; std::getline(in, line);) {
        TFtpEntry entry;
        if (ParseFtpListLine(line, entry)) entries.push_back(std::move(entry));
    }
    return true;
}

bool TFtpClient::NameList(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    if (!active_) return (error_ = "not connected", false);
    if (!CheckName(folder)) return false;
    state_->listing.clear();
    state_->lib->easy_setopt(state_->curl, CURLOPT_URL, Url(folder, true).c_str());
    state_->lib->easy_setopt(state_->curl, CURLOPT_DIRLISTONLY, 1L);
    if (!Perform("listing " + folder)) {
        // Entered, but "no files found": some servers answer an empty folder so.
        if (!aborted_ && (reply_ == 450 || reply_ == 550) && ChangeDir(folder)) return true;
        return false;
    }
    std::istringstream in(state_->listing);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // Some servers answer with paths: the name is the last part.
        const size_t slash = line.rfind('/');
        // "pub/a.txt" becomes "a.txt". A line that ends in a slash is kept whole, as nothing would
        // remain of it.
        if (slash != std::string::npos && slash + 1 < line.size()) line.erase(0, slash + 1);
        if (!line.empty()) names.push_back(line);
    }
    return true;
}

// Sends raw FTP commands in the given order. When the server refuses one, curl sends no more of
// them, so Rename's RNTO does not follow a failed RNFR.
bool TFtpClient::Command(const std::string& what, const std::vector<std::string>& commands)
{
    if (!active_) return (error_ = "not connected", false);
    // All commands are checked before the first one is queued, so a refused name leaves no part of
    // the list behind. Unlike in Url nothing is escaped here, so a line break would start a
    // command of its own.
    for (const std::string& c : commands)
        if (!CheckName(c)) return false;
    for (const std::string& c : commands) state_->commands = state_->lib->slist_append(state_->commands, c.c_str());
    // The login URL: no folder change, the commands name absolute paths.
    state_->lib->easy_setopt(state_->curl, CURLOPT_URL, Url("", true).c_str());
    state_->lib->easy_setopt(state_->curl, CURLOPT_NOBODY, 1L);
    state_->lib->easy_setopt(state_->curl, CURLOPT_QUOTE, state_->commands);
    return Perform(what);
}

bool TFtpClient::MakeDir(const std::string& path) { return Command("creating " + path, {"MKD " + path}); }
bool TFtpClient::RemoveDir(const std::string& path) { return Command("removing " + path, {"RMD " + path}); }
bool TFtpClient::Delete(const std::string& path) { return Command("deleting " + path, {"DELE " + path}); }
bool TFtpClient::Rename(const std::string& from, const std::string& to)
{
    return Command("renaming " + from, {"RNFR " + from, "RNTO " + to});
}

// Data reaches the sink in pieces while the transfer runs. After a failure the sink may already
// hold a part of the file, and discarding it is up to the caller.
bool TFtpClient::Get(const std::string& path, const std::function<bool(const uint8_t*, size_t)>& sink)
{
    if (!active_) return (error_ = "not connected", false);
    if (!CheckName(path)) return false;
    state_->sink = sink;
    state_->lib->easy_setopt(state_->curl, CURLOPT_URL, Url(path, false).c_str());
    const bool ok = Perform("downloading " + path);
    // Perform does not reset the flag at its end, so it can still be read here.
    if (!ok && state_->sinkFailed) error_ = "downloading " + path + ": the local file cannot be written";
    return ok;
}

bool TFtpClient::Put(const std::string& path, int64_t size, const std::function<int64_t(uint8_t*, size_t)>& source)
{
    if (!active_) return (error_ = "not connected", false);
    if (!CheckName(path)) return false;
    state_->source = source;
    state_->lib->easy_setopt(state_->curl, CURLOPT_URL, Url(path, false).c_str());
    state_->lib->easy_setopt(state_->curl, CURLOPT_UPLOAD, 1L);
    // Tells curl the size in advance; the 64-bit form of the option is needed for files of 2 GB
    // and more.
    state_->lib->easy_setopt(state_->curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    const bool ok = Perform("uploading " + path);
    if (!ok && state_->sourceFailed) error_ = "uploading " + path + ": the file cannot be read";
    return ok;
}
