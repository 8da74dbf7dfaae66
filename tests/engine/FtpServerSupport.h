// A real FTP server for the tests: pyftpdlib on 127.0.0.1 and a free port,
// serving a scratch folder to the user "tester" ("secret pass"), started by
// the test and stopped with it. Options of tests/support/ftp_server.py
// shape it (a login folder below the root, a hostile listing, a LIST that
// fails).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/recovery/e_uFtpClient.h"
#include "tests/support/Fixtures.h"

extern char** environ;

namespace ftp_test {

class Server {
public:
    explicit Server(std::vector<std::string> options = {})
    {
        root_ = MakeTempDir("ftp-root");
        const std::string portFile = MakeTempDir("ftp-port") + "/port";
        std::vector<std::string> args = {"/usr/bin/python3",
                                         std::string(TARNWICK_FIXTURE_DIR) + "/../support/ftp_server.py", root_,
                                         portFile};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return;
        }
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            std::ifstream in(portFile);
            if (!(in >> port_)) port_ = 0;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~Server()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    bool Ready() const { return port_ > 0; }
    int32_t Port() const { return port_; }
    // The folder on disk that the server shows as "/".
    const std::string& Root() const { return root_; }
    TFtpSettings Settings() const
    {
        TFtpSettings s;
        s.Host = "127.0.0.1";
        s.Port = port_;
        s.UserName = "tester";
        s.Password = "secret pass";
        return s;
    }

private:
    pid_t pid_ = -1;
    int32_t port_ = 0;
    std::string root_;
};

// A proxy that tunnels (HTTP CONNECT) on 127.0.0.1 and a free port; it
// notes every tunnel it opened.
class Proxy {
public:
    Proxy()
    {
        portFile_ = MakeTempDir("ftp-proxy") + "/port";
        std::vector<std::string> args = {"/usr/bin/python3",
                                         std::string(TARNWICK_FIXTURE_DIR) + "/../support/connect_proxy.py", portFile_};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return;
        }
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            std::ifstream in(portFile_);
            if (!(in >> port_)) port_ = 0;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~Proxy()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool Ready() const { return port_ > 0; }
    int32_t Port() const { return port_; }
    // The tunnels opened so far, "host:port" each.
    std::vector<std::string> Tunnels() const
    {
        std::vector<std::string> lines;
        std::ifstream in(portFile_ + ".log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    pid_t pid_ = -1;
    int32_t port_ = 0;
    std::string portFile_;
};

// Skips the test where pyftpdlib is missing.
inline bool HavePyftpdlib()
{
    return std::system("/usr/bin/python3 -c 'import pyftpdlib' >/dev/null 2>&1") == 0;
}

}  // namespace ftp_test
