// Test support: tests that need a screen of another depth or visual run in a child
// process of the test program, on an Xvfb of their own.
#pragma once

#include <X11/Xlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Starts "Xvfb :n -screen 0 <screen> <extra...>" on a free display number from first on,
// and waits until it takes connections. Returns n, or 0 when no server would start (this
// Xvfb may refuse the screen).
inline int StartChildServer(const std::string& screen, const std::vector<const char*>& extra,
                            pid_t* pid, int first = 171) {
    for (int n = first; n < first + 60; n++) {
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        struct stat st;
        if (stat(lock.c_str(), &st) == 0 || stat(sock.c_str(), &st) == 0) continue;
        std::string disp = ":" + std::to_string(n);
        *pid = fork();
        if (*pid == 0) {
            std::vector<const char*> argv = {"Xvfb", disp.c_str(), "-screen", "0", screen.c_str()};
            argv.insert(argv.end(), extra.begin(), extra.end());
            for (const char* a : {"-nolisten", "tcp", "-noreset"})
                argv.push_back(a);
            argv.push_back(nullptr);
            if (!std::freopen("/dev/null", "w", stderr)) _exit(127);
            execvp("Xvfb", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        for (int i = 0; i < 100; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (Display* d = XOpenDisplay(disp.c_str())) {
                XCloseDisplay(d);
                return n;
            }
            int status;
            if (waitpid(*pid, &status, WNOHANG) == *pid) break; // lost the race for n, or refused
        }
        kill(*pid, SIGTERM);
        waitpid(*pid, nullptr, 0);
    }
    return 0;
}

inline void StopChildServer(pid_t server) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}

// Runs this program's tests matching filter in a child on display :n, with the variable
// marker set to 1 so that they know they are the child; then stops the server. True when
// the child's tests passed.
inline bool RunChildTests(int n, pid_t server, const char* marker, const char* filter) {
    pid_t child = fork();
    if (child == 0) {
        std::string disp = ":" + std::to_string(n);
        setenv("DISPLAY", disp.c_str(), 1);
        setenv(marker, "1", 1);
        std::string f = std::string("--gtest_filter=") + filter;
        execl("/proc/self/exe", "child", f.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    StopChildServer(server);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
