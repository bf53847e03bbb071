// An HTTP/1.x reply read piece by piece as bytes arrive: status line, header, and a
// body framed by Content-Length, chunks or the end of the stream. The concurrent
// loader feeds it from non-blocking reads and reuses the connection after it.
#pragma once
#include <cstddef>
#include <string>

#include "retrieval/document.h"

class ReplyReader {
  public:
    ReplyReader();
    // Takes bytes of the stream; returns how many belong to this reply (fewer than
    // size only once the reply is complete or has failed).
    std::size_t Feed(const char* data, std::size_t size);
    // The stream ended: a body that runs to the end is then complete; any other
    // unfinished reply has failed.
    void End();

    bool Complete() const { return state_ == State::kDone; }
    bool Failed() const { return state_ == State::kFailed; }
    // Why the reply failed.
    const std::string& Why() const { return why_; }
    // Whether any byte of the reply came.
    bool Started() const { return started_; }
    // The server may take another request on the same connection: the reply is
    // complete, its end was known without the stream ending, and the server did not
    // say it closes (HTTP/1.1), or said it keeps the connection (HTTP/1.0).
    bool KeepsAlive() const;
    // The status line's version: 0 for HTTP/1.0, 1 for HTTP/1.1; -1 with no status line.
    int MinorVersion() const { return minor_; }
    int Code() const { return code_; }
    std::size_t BodyBytes() const { return body_.size(); }
    // The complete reply as a document (status from the code, header fields, data;
    // the transfer framing removed). Only once Complete().
    DocPtr TakeDocument();

  private:
    enum class State {
        kStatus,
        kHeader,
        kBody,
        kChunkSize,
        kChunkData,
        kChunkEnd,
        kTrailer,
        kDone,
        kFailed
    };
    enum class Framing { kNone, kLength, kChunked, kToEnd };

    bool TakeLine(const char*& p, const char* end, std::string& line);
    void Fail(const char* why);
    void HeaderComplete();
    void LineComplete(const std::string& line);
    bool BodyTooLarge(std::size_t more);

    State state_ = State::kStatus;
    Framing framing_ = Framing::kNone;
    std::string line_;
    std::size_t header_bytes_ = 0;
    std::size_t left_ = 0; // of the announced length or of the current chunk
    std::string body_;
    DocPtr doc_;
    int code_ = 0;
    int minor_ = -1;
    bool started_ = false;
    bool decided_ = false; // the first bytes told a status line from a bare document
    bool ended_by_close_ = false;
    std::string why_;
};
