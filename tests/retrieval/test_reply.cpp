// The piecewise reply reader: framings, keep-alive decisions and broken replies, each
// reply fed whole and a byte at a time.
#include "retrieval/reply.h"

#include "retrieval/net.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs a table of raw HTTP replies through ReplyReader and checks whether each is complete, what
// document it gives and whether the connection can be used again. Every row is fed once whole and
// once a byte at a time, and both runs must meet the same expectations. Feed returns how many
// bytes it took and End says that the stream has closed; Check reads the results only after that.
// The last test lowers the process-wide document limit and sets it back.
struct Case {
    const char* name;
    std::string bytes;
    bool end_stream; // the stream ends after the bytes
    bool complete;
    std::string data;
    bool keeps_alive;
    int status;
    std::size_t used; // bytes taken; npos: all
};

// HTTP/1.1 keeps the connection unless told to close, 1.0 only when it says Keep-Alive, and a body
// that runs to the end of the stream never does. The row with the cut trailer is complete, since
// the last chunk has come, but its connection is not kept.
const Case kCases[] = {
    {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, true, "hello", true,
     DS_OK, std::string::npos},
    {"length leaves what follows", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiEXTRA", false,
     true, "hi", true, DS_OK, 40},
    {"chunked with trailer",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n2\r\nde\r\n0\r\n"
     "Expires: 0\r\n\r\n",
     false, true, "abcde", true, DS_OK, std::string::npos},
    {"chunked bare line feeds", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n",
     false, true, "abc", true, DS_OK, std::string::npos},
    {"chunked cut before the trailer's end",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n", true, true, "z", false,
     DS_OK, std::string::npos},
    {"chunk size not hexadecimal",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", false, false,
     "", false, DS_OK, std::string::npos},
    {"chunk without its line end",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n", false, false,
     "", false, DS_OK, std::string::npos},
    {"to the end", "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\nbody bytes", true, true,
     "body bytes", false, DS_OK, std::string::npos},
    {"1.1 asking to close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx",
     false, true, "x", false, DS_OK, std::string::npos},
    {"1.0 keeping alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx",
     false, true, "x", true, DS_OK, std::string::npos},
    {"1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false, true, "x",
     false, DS_OK, std::string::npos},
    {"interim reply first",
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", false,
     true, "no", true, DS_ERROR, std::string::npos},
    {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, true, "", true, DS_NOTHING,
     std::string::npos},
    {"not modified has no body even with a length",
     "HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n", false, true, "", true, DS_NOTHING,
     std::string::npos},
    {"no status line", "GIF89a...", true, true, "GIF89a...", false, DS_OK, std::string::npos},
    {"no status line, beginning like one", "HTTP/,1.0 200 OK\r\n", true, true,
     "HTTP/,1.0 200 OK\r\n", false, DS_OK, std::string::npos},
    {"only the start of a status line", "HTT", true, true, "HTT", false, DS_OK, std::string::npos},
    {"status without code", "HTTP/1.1 OK\r\n\r\n", false, false, "", false, DS_OK,
     std::string::npos},
    {"cut inside the header", "HTTP/1.1 200 OK\r\nContent-Le", true, false, "", false, DS_OK,
     std::string::npos},
    {"fewer bytes than announced", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true,
     false, "", false, DS_OK, std::string::npos},
    {"relocation", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", false, true,
     "", true, DS_RELOCATE, std::string::npos},
};

void Check(const Case& c, ReplyReader& reader, std::size_t used) {
    EXPECT_EQ(reader.Complete(), c.complete) << reader.Why();
    // The count is compared only where a row gives one. For the row with 40 it is 17 bytes of
    // status line, 19 of Content-Length line, 2 of blank line and 2 of body, so EXTRA stays with
    // the caller.
    if (c.used != std::string::npos) {
        EXPECT_EQ(used, c.used);
    }
    // A row that is not complete must have failed with a reason and give no document. Returning
    // here means its data, status and keep-alive columns are not compared.
    if (!c.complete) {
        EXPECT_TRUE(reader.Failed());
        EXPECT_FALSE(reader.Why().empty());
        EXPECT_EQ(reader.TakeDocument(), nullptr);
        return;
    }
    EXPECT_EQ(reader.KeepsAlive(), c.keeps_alive);
    DocPtr doc = reader.TakeDocument();
    // Leaves only this helper, so the caller goes on with the next feeding and the next row.
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, c.status);
    EXPECT_EQ(doc->data.value_or(""), c.data);
    // Counts the decoded body, not the bytes on the wire: 5 for "abcde" sent in chunks of 3 and 2.
    EXPECT_EQ(doc->length, static_cast<int>(c.data.size()));
    // The chunks are already joined, so the field must be gone; otherwise a later user of the
    // fields could try to decode the body again.
    EXPECT_EQ(GetMIMEValue(doc->mime_fields, "transfer-encoding"), nullptr);
}

TEST(ReplyReader, TableFedWholeAndByteByByte) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ReplyReader whole;
        std::size_t used = whole.Feed(c.bytes.data(), c.bytes.size());
        // Without End the reader must reach its verdict from the bytes alone, as on a connection
        // that stays open.
        if (c.end_stream) whole.End();
        Check(c, whole, used);

        ReplyReader pieces;
        std::size_t taken = 0;
        for (std::size_t i = 0; i < c.bytes.size(); ++i) {
            std::size_t n = pieces.Feed(c.bytes.data() + i, 1);
            taken += n;
            // Zero means that the reader wants no more. In the row with bytes left over it comes
            // at the E of EXTRA, after 40 were taken.
            if (n == 0) break;
        }
        if (c.end_stream) pieces.End();
        Check(c, pieces, taken);
    }
}

TEST(ReplyReader, StartedTellsAnAnswerFromNone) {
    ReplyReader none;
    // A stream that ends before any byte is a failure too, but Started stays false, which sets
    // silence apart from a broken answer.
    none.End();
    EXPECT_FALSE(none.Started());
    EXPECT_TRUE(none.Failed());
    ReplyReader some;
    some.Feed("H", 1);
    EXPECT_TRUE(some.Started());
}

TEST(ReplyReader, HeaderAndBodyLimits) {
    ReplyReader big;
    // The header is well formed and properly ended, so only its size, over 307200 bytes, can make
    // it fail.
    std::string header = "HTTP/1.1 200 OK\r\nX: " + std::string(300 * 1024, 'a') + "\r\n\r\n";
    big.Feed(header.data(), header.size());
    EXPECT_TRUE(big.Failed());

    // The limit holds for the whole process. The checks below do not stop the test when they fail,
    // so the line that restores it is still reached.
    SetMaxDocumentBytes(100);
    ReplyReader announced;
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    announced.Feed(reply.data(), reply.size());
    // No body byte has been sent: the announced 1000 against a limit of 100 is enough to fail.
    EXPECT_TRUE(announced.Failed());
    ReplyReader chunks;
    reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The size "a" is hexadecimal for 10, so twenty chunks make 200 bytes. No chunk is over 100 by
    // itself; the running total passes the limit with the eleventh, at 110.
    for (int i = 0; i < 20; ++i)
        reply += "a\r\n0123456789\r\n";
    chunks.Feed(reply.data(), reply.size());
    EXPECT_TRUE(chunks.Failed());
    SetMaxDocumentBytes(kDefaultMaxDocumentBytes);
}

} // namespace
