// Starts a test server from a tests/peers script for the life of a test fixture.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Runs "<script> start DIR" in a fresh temporary directory and keeps the port the
// script prints; the destructor runs "<script> stop DIR" and removes the directory.
class Peer {
  public:
    explicit Peer(const std::string& script)
        : script_(std::string(TALVIRA_TEST_DIR) + "/peers/" + script) {
        char templ[] = "/tmp/talvira-peer-XXXXXX";
        if (mkdtemp(templ) == nullptr) return;
        dir_ = templ;
        std::string command = "bash '" + script_ + "' start '" + dir_ + "/run'";
        if (FILE* out = popen(command.c_str(), "r")) {
            if (std::fscanf(out, "%d", &port_) != 1) port_ = 0;
            pclose(out);
        }
    }
    ~Peer() {
        if (dir_.empty()) return;
        std::string command = "bash '" + script_ + "' stop '" + dir_ + "/run'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not stop %s\n", script_.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int port() const { return port_; } // 0 when the server did not start
    // The server's working directory (logs, DIR/gen for nginx).
    std::string run_dir() const { return dir_ + "/run"; }
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(run_dir() + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::string script_;
    std::string dir_;
    int port_ = 0;
};
