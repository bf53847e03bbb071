// Small services: "~" expansion, saving data, the child reaper, line splitting, command lines.
#include "app/util.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Longest token mystrtok returns and longest user name FixFilename looks up.
constexpr std::size_t kMaxToken = 5119;

// Ignores SIGPIPE while it lives, so a command that stops reading makes the
// write fail instead of killing the program.
class IgnoreSigpipe {
  public:
    IgnoreSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &saved_);
    }
    ~IgnoreSigpipe() { sigaction(SIGPIPE, &saved_, nullptr); }
    IgnoreSigpipe(const IgnoreSigpipe&) = delete;
    IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

  private:
    struct sigaction saved_ {};
};

// Writes all bytes and flushes them; false when any of them did not get out.
bool WriteAll(std::FILE* out, const char* data, std::size_t length) {
    if (length > 0 && std::fwrite(data, 1, length, out) != length) return false;
    return std::fflush(out) == 0;
}

} // namespace

std::optional<std::string> FixFilename(std::string_view name) {
    std::string_view tilde = name;
    if (tilde.size() >= 2 && tilde[0] == '/' && tilde[1] == '~') tilde.remove_prefix(1);
    if (tilde.empty() || tilde[0] != '~') {
        if (name.size() > kMaxFilename) return std::nullopt;
        return std::string(name);
    }

    std::size_t slash = tilde.find('/');
    std::string_view user = tilde.substr(1, slash == std::string_view::npos ? slash : slash - 1);
    std::string_view rest =
        slash == std::string_view::npos ? std::string_view() : tilde.substr(slash);
    std::string home;
    if (user.empty()) {
        // "~/..." and a lone "~" name the user's own home directory.
        const char* env = std::getenv("HOME");
        if (!env) return std::nullopt;
        home = env;
    } else {
        if (user.size() > kMaxToken) return std::nullopt;
        std::string login(user);
        const struct passwd* pw = getpwnam(login.c_str());
        if (!pw || !pw->pw_dir) return std::nullopt;
        home = pw->pw_dir;
    }
    if (home.size() + rest.size() > kMaxFilename) return std::nullopt;
    home.append(rest);
    return home;
}

int SaveData(const char* data, std::size_t length, std::string_view target) {
    if (!target.empty() && target[0] == '|') {
        std::string command(target.substr(1));
        IgnoreSigpipe guard;
        std::FILE* pipe = popen(command.c_str(), "w");
        if (!pipe) return -1;
        bool ok = WriteAll(pipe, data, length);
        // The child reaper may collect the command before pclose does, so
        // pclose's own result says nothing about the data and is not used.
        pclose(pipe);
        return ok ? 0 : -1;
    }

    std::string path(target);
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return -1;
    bool ok = WriteAll(file, data, length);
    // Only a regular file is removed after a failure: a device or fifo named
    // as the target is not a partly written file.
    struct stat st {};
    bool regular = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
    // A failing close can still lose buffered data (a full disk, for one).
    if (std::fclose(file) != 0) ok = false;
    if (!ok) {
        if (regular) unlink(path.c_str());
        return -1;
    }
    return 0;
}

void ReapChild(int) {
    int saved = errno;
    int status;
    // One signal can stand for several finished children.
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
    errno = saved;
}

void StartReaper() {
    struct sigaction action {};
    action.sa_handler = ReapChild;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
}

std::optional<std::string> mystrtok(const char* text, char delim, const char** rest) {
    if (!text) return std::nullopt;
    const char* p = text;
    while (*p && *p != delim)
        ++p;
    std::size_t length = static_cast<std::size_t>(p - text);
    // An overlong token is cut; its excess is skipped with it.
    std::string token(text, length > kMaxToken ? kMaxToken : length);
    while (*p && *p == delim)
        ++p;
    if (rest) *rest = *p ? p : nullptr;
    return token;
}

std::string CreateCommandLine(std::string_view templ, const char* path, std::string_view file) {
    std::string command;
    command.reserve(templ.size() + file.size());
    for (std::size_t i = 0; i < templ.size(); ++i) {
        if (templ[i] == '%' && i + 1 < templ.size()) {
            if (templ[i + 1] == 's') {
                command.append(file);
                ++i;
                continue;
            }
            if (templ[i + 1] == '%') {
                command.push_back('%');
                ++i;
                continue;
            }
        }
        command.push_back(templ[i]);
    }
    if (path && *path) return "PATH=$PATH:" + std::string(path) + "; export PATH; " + command;
    return command;
}

std::string EscapeHTML(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '&':
            escaped += "&amp;";
            break;
        default:
            escaped.push_back(c);
        }
    }
    return escaped;
}

std::string ShellQuote(std::string_view word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}
