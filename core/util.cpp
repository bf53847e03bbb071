// Small services: "~" expansion, saving data, the child reaper, line splitting, command lines.
#include "core/util.h"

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
    // A link is followed: the file it names is the one replaced.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    bool exists = stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a fifo is written to as it is; it is not a partly written file.
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (!file) return -1;
        bool ok = WriteAll(file, data, length);
        if (std::fclose(file) != 0) ok = false;
        return ok ? 0 : -1;
    }
    // The data goes to a new file beside the target, which is renamed over it only when all of
    // it is written: a failure leaves the old file as it was, and no reader sees half a file.
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? "" : dir) + "." + base + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return -1;
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    std::FILE* file = fdopen(fd, "w");
    if (!file) {
        close(fd);
        unlink(temp.c_str());
        return -1;
    }
    bool ok = WriteAll(file, data, length) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // A failing close can still lose buffered data (a full disk, for one).
    if (std::fclose(file) != 0) ok = false;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return -1;
    }
    return 0;
}

std::string MessageText(std::string_view html) {
    std::string out;
    bool blank = false;
    auto put = [&](char c) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            blank = !out.empty();
            return;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    };
    std::size_t i = 0;
    while (i < html.size() && out.size() < 400) {
        char c = html[i];
        if (c == '<') {
            std::size_t end = html.find('>', i);
            if (end == std::string_view::npos) break;
            std::string_view tag = html.substr(i + 1, end - i - 1);
            i = end + 1;
            bool heading_end = tag.size() >= 3 && tag[0] == '/' &&
                               (tag[1] == 'h' || tag[1] == 'H') && tag[2] >= '1' && tag[2] <= '6';
            if (heading_end && !out.empty()) {
                out += ':';
                blank = true;
            } else {
                // Any other mark keeps the words on both sides apart.
                blank = blank || !out.empty();
            }
            continue;
        }
        if (c == '&') {
            static const struct {
                std::string_view name;
                char value;
            } entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}};
            bool done = false;
            for (const auto& e : entities)
                if (html.substr(i, e.name.size()) == e.name) {
                    put(e.value);
                    i += e.name.size();
                    done = true;
                    break;
                }
            if (done) continue;
        }
        put(c);
        i++;
    }
    if (out.size() > 400) out.resize(400);
    return out;
}

bool MakePrivateDirectory(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakePrivateDirectory(path.substr(0, slash)))
        return false;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

namespace {

// The template with the n-th "%s" (from 0) replaced by arg(n), or kept as written
// where arg gives none, and "%%" by a percent sign; any other "%" stays as written.
template <class Arg> std::string Expand(std::string_view templ, Arg arg) {
    std::string out;
    out.reserve(templ.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < templ.size(); ++i) {
        if (templ[i] == '%' && i + 1 < templ.size()) {
            if (templ[i + 1] == 's') {
                if (std::optional<std::string_view> text = arg(n++))
                    out.append(*text);
                else
                    out.append("%s");
                ++i;
                continue;
            }
            if (templ[i + 1] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
        }
        out.push_back(templ[i]);
    }
    return out;
}

} // namespace

std::string FillTemplate(std::string_view templ, std::initializer_list<std::string_view> args) {
    return Expand(templ, [&](std::size_t n) -> std::optional<std::string_view> {
        if (n < args.size()) return args.begin()[n];
        return std::nullopt;
    });
}

std::string CreateCommandLine(std::string_view templ, const char* path, std::string_view file) {
    std::string command =
        Expand(templ, [&](std::size_t) -> std::optional<std::string_view> { return file; });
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
