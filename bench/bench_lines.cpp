// Speed of line reading over loopback TCP: header and listing lines, a status line
// without end (capped like a header), and a Gopher menu of a million items with the
// memory it takes.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "core/stringdb.h"
#include "retrieval/gopher.h"
#include "retrieval/http.h"
#include "retrieval/net.h"

namespace {

// A loopback connection whose far end is fed by send in a thread; the near end is
// returned and the thread joined by the destructor.
class Loopback {
  public:
    explicit Loopback(std::function<void(int)> send) {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof sin;
        bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &length);
        near_ = net_open("127.0.0.1", ntohs(sin.sin_port));
        int far = accept(listener, nullptr, nullptr);
        close(listener);
        thread_ = std::thread([far, send = std::move(send)] {
            send(far);
            close(far);
        });
    }
    ~Loopback() {
        net_close(near_);
        thread_.join();
    }
    int fd() const { return near_; }

  private:
    int near_ = -1;
    std::thread thread_;
};

void SendAll(int fd, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// 100 MB of 80-byte lines read with ReadLine.
void BM_ReadLineLoopback(benchmark::State& state) {
    std::string block;
    while (block.size() < (1 << 20))
        block += std::string(79, 'l') + "\n";
    const int blocks = 100;
    for (auto _ : state) {
        Loopback link([&](int fd) {
            for (int i = 0; i < blocks; ++i)
                SendAll(fd, block);
        });
        char line[5120];
        long lines = 0;
        while (ReadLine(link.fd(), line, sizeof line) == 0)
            ++lines;
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block.size()) * blocks);
}
BENCHMARK(BM_ReadLineLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// A reply whose status line sends 100 MB and never ends: read until the header limit.
void BM_EndlessStatusLine(benchmark::State& state) {
    const std::string piece(1 << 16, 'x');
    for (auto _ : state) {
        Loopback link([&](int fd) {
            SendAll(fd, "HTTP/1.0 200 ");
            for (int i = 0; i < 1600; ++i) {
                ssize_t n = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
                if (n <= 0) return;
            }
        });
        DocPtr doc = ParseHTTPResponse(link.fd(), nullptr);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_EndlessStatusLine)->Unit(benchmark::kMillisecond)->UseRealTime();

// A Gopher menu of a million items turned into its page; the counter gives the peak
// memory of the process (KB) after the first run.
void BM_GopherMillionItems(benchmark::State& state) {
    std::string menu;
    for (int i = 0; i < 1000000; ++i)
        menu += "0Item " + std::to_string(i) + "\t/i/" + std::to_string(i) + "\tg.example\t70\r\n";
    menu += ".\r\n";
    std::size_t page_bytes = 0;
    for (auto _ : state) {
        Loopback link([&](int fd) { SendAll(fd, menu); });
        auto page = gopher_to_html(link.fd(), "g.example", "70", "1/big", "");
        page_bytes = page ? page->size() : 0;
        benchmark::DoNotOptimize(page);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["menu_MB"] = static_cast<double>(menu.size()) / (1 << 20);
    state.counters["page_MB"] = static_cast<double>(page_bytes) / (1 << 20);
    state.counters["peak_RSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}
BENCHMARK(BM_GopherMillionItems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    ResetStringDB();
    AddLanguage(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
