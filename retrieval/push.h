// Messages pushed to the input port: the reader that takes them in pieces as they arrive, and
// the session token that proves a push comes from the browser's own user.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "retrieval/document.h"

// The header line that carries the token: "Talvira-Token: <token>".
inline constexpr const char* kPushTokenField = "Talvira-Token";
// A whole push (request line, header and body) larger than this is refused.
inline constexpr std::size_t kMaxPushBytes = 8u << 20;
// A header that has not ended after this many bytes is refused.
inline constexpr std::size_t kMaxPushHeaderBytes = 64u << 10;

// Reads one pushed message. Feed it the bytes in any pieces with Add, then End
// when the sender has closed its side. The header must name the token; without
// it the push is refused as soon as the header is complete, before any body is
// kept. A pushed body never names its own URL: an "X-URL" line is dropped.
class PushReader {
  public:
    enum class State { kReading, kDone, kRefused };

    PushReader(std::string token, std::size_t limit = kMaxPushBytes);
    State Add(std::string_view bytes);
    State End();
    State state() const { return state_; }
    // Why the push was refused; empty otherwise.
    const std::string& reason() const { return reason_; }
    // The document, once the state is kDone: DS_RELOCATE when it names a URL in
    // a Location or URI line, DS_OK when it carries a body (text/html unless it
    // says otherwise), DS_ERROR otherwise. Never cacheable.
    DocPtr TakeDocument();

  private:
    State Refuse(std::string why);
    bool HeaderComplete();

    std::string token_;
    std::size_t limit_;
    std::string bytes_;
    std::size_t body_start_ = std::string::npos;
    State state_ = State::kReading;
    std::string reason_;
};

// Compares in a time that does not depend on where the two first differ.
bool PushTokenMatches(std::string_view given, std::string_view expected);
// 64 hexadecimal digits from the system's random source; none when it fails.
std::optional<std::string> MakePushToken();
// Where the token of the browser listening on port lives:
// $XDG_RUNTIME_DIR/talvira-remote-PORT when that directory is the user's own and
// closed to others, else $HOME/.talvira_remote-PORT. None without either.
std::optional<std::string> PushTokenPath(int port);
// Writes token to path, readable by its owner only (written aside and renamed
// into place). False with why set when it could not be written.
bool WritePushToken(const std::string& path, const std::string& token, std::string& why);
// The token in path, which must be a regular file of this user that no one
// else may read or write. None with why set otherwise.
std::optional<std::string> ReadPushToken(const std::string& path, std::string& why);
// Removes path when it still holds token (another browser may have taken the port since).
void RemovePushToken(const std::string& path, const std::string& token);
