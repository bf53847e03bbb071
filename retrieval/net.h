// TCP connections with a small host cache, transfers in half-second steps, child pipes.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

// Progress reports during transfers; each returns 1 when the user cancelled.
// The application installs the real ones; until then they report "not cancelled".
using ConnectStatusHook = int (*)(int stage, const char* text);
using TransferStatusHook = int (*)(int bytes, int expected, int done);
void SetStatusHooks(ConnectStatusHook connect, TransferStatusHook transfer);
int DisplayConnectStatus(int stage, const char* text);
int DisplayTransferStatus(int bytes, int expected, int done);

// Bytes received for the current request.
extern int response_bytecnt;

int net_open(const char* host, int port);
// Looks host up as net_open does and starts a connect without waiting: the socket is
// non-blocking and becomes writable once connected (or failed). -1 when none could start.
int net_connect_start(const char* host, int port);
// The name service used by net_open's lookup child: puts the dotted IPv4
// address of host into dotted. Tests install a slow one; nullptr restores the
// system's resolver.
using NameLookupFunction = bool (*)(const char* host, std::string& dotted);
void SetNameLookup(NameLookupFunction lookup);
// Listens on port (backlog 1). loopback_only keeps other hosts out.
int net_bind(int port, bool loopback_only = true);
int net_accept(int socket);
void net_close(int socket);

// Owns a connection's descriptor (or a failed net_open's -1) and closes it with
// net_close when it goes out of scope, so that no path forgets one.
class Connection {
  public:
    explicit Connection(int fd) : fd_(fd) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (fd_ >= 0) net_close(fd_);
    }
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_;
};
// The local host's official name, or none.
std::optional<std::string> net_gethostname();

// Why the last transfer call (connect, write, read) failed or came up short.
enum class NetFailure {
    kNone,
    kCancelled, // the user cancelled from the status display
    kSilent,    // nothing came (or could be sent) for the silence time
    kTooLarge,  // more than the largest document allowed
    kReset,     // the stream ended with an error (a reset) instead of its end
    kFailed,    // the connection could not be made or a wait failed
};
NetFailure LastNetFailure();
void SetNetFailure(NetFailure failure);
// The message page text for a failure, naming the host or document; empty for none.
std::string NetFailureText(NetFailure failure, const std::string& what);

// Seconds a connection or transfer may stay silent before it ends; 0: for ever.
// The name lookup is not counted: it asks the user every few seconds instead.
void SetSilenceTimeout(int seconds);
int SilenceTimeout();
// The most bytes a transfer, a decoding or a converter may produce (0: no limit).
void SetMaxDocumentBytes(std::size_t bytes);
std::size_t MaxDocumentBytes();
constexpr int kDefaultSilenceTimeout = 30;
constexpr std::size_t kDefaultMaxDocumentBytes = std::size_t{256} << 20;

// Forgets bytes read ahead on fd by ReadLine; net_close does this itself.
void DropReadAhead(int fd);

int WriteBuffer(int fd, const char* data, std::size_t length);
// A line with its line feed in buffer (0-terminated), cut at size - 1 bytes; 0 or -1.
// Reads the stream in large pieces and keeps what follows the line for the next
// ReadLine or ReadBuffer on the same descriptor.
int ReadLine(int fd, char* buffer, std::size_t size);
// Reads up to wanted bytes (0: to the end of the stream). None when nothing was
// read, on a wait error, a cancel, the silence time or beyond MaxDocumentBytes
// (LastNetFailure tells which). A reset after some data keeps the data and sets
// kReset.
std::optional<std::string> ReadBuffer(int fd, int wanted, int expected);

// Starts command with fds[0] writing to its standard input and fds[1] reading its output.
int PipeCommand(const char* command, int fds[2], bool via_shell);
// Runs the converter template on a temporary file holding data. None on
// success with the output in out; otherwise the message page text.
std::optional<std::string> ReadPipe(const char* templ, const char* path, const char* data,
                                    std::size_t length, std::string& out);
