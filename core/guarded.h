// Runs one step of a toolkit callback, action or event handler so that nothing thrown reaches
// the toolkit.
#pragma once
#include <cstdio>
#include <exception>

// Runs step; an exception it throws is said on standard error as "who: what: reason"
// (or "who: what failed") and goes no further.
template <typename F> void RunGuarded(const char* who, const char* what, F&& step) noexcept {
    try {
        step();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s: %s\n", who, what, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: %s failed\n", who, what);
    }
}
