// The FTP client (RFC 959): anonymous login, passive mode, files and directory lists.
#pragma once
#include <optional>
#include <string>

#include "retrieval/document.h"

DocPtr ftp(const URLParts& url, const MIMETypeList* mime_types);

// Sends command (when not null) and reads one whole reply, continuation lines
// included, into reply_out (when not null). Returns the reply code, or 999 when
// the command could not be written, no line came, or the reply never ended
// within kMaxFtpReply bytes.
int soak(int fd, const char* command, std::string* reply_out);
constexpr std::size_t kMaxFtpReply = 64 * 1024;

// The HTML page for the name list read from data_fd; none when no line came.
// path is the directory as sent to the server (decoded).
std::optional<std::string> ftp_dir(int data_fd, const std::string& host, int port,
                                   const std::string& path);

// The FTP error page quoting a server reply (HTML-escaped so it shows as sent).
DocPtr fixup_ftp_message(const std::string& reply);

// Byte-wise order of two names (negative, 0, positive).
int ftp_strcmp(const std::string& a, const std::string& b);
