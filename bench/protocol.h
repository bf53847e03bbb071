// Timing harness of the throughput programs (tokbench, gifbench), printing the TSV lines the peer
// rig reads.
//
//   PROG [-r ROUNDS] [-b BATCH_SECONDS] FILE...
// prints one line per file and a final ALL line:
//   name  unit  units  rounds  median_s  min_s  max_s
// where the times are process CPU seconds for one pass over the file (the mean of
// a batch of passes lasting about BATCH_SECONDS), median/min/max over the rounds.
// Round r runs one batch of every file before round r + 1 starts; the ALL line
// sums the files' times per round.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

inline double CpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The whole file, with a NUL byte behind its end (not counted in the size).
inline std::string Slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::perror(path);
        std::exit(2);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Options {
    int rounds = 7;
    double batch_s = 0.05;
    std::vector<std::string> files;
};

inline Options ParseOptions(int argc, char** argv) {
    Options o;
    int c;
    while ((c = getopt(argc, argv, "r:b:")) != -1) {
        if (c == 'r')
            o.rounds = std::atoi(optarg);
        else if (c == 'b')
            o.batch_s = std::atof(optarg);
        else
            optind = argc + 1;
    }
    if (optind >= argc || o.rounds < 1) {
        std::fprintf(stderr, "usage: %s [-r rounds] [-b batch_seconds] file...\n", argv[0]);
        std::exit(2);
    }
    for (int i = optind; i < argc; ++i)
        o.files.emplace_back(argv[i]);
    return o;
}

// pass(i) makes one pass over input i and returns the units it processed.
inline void RunRounds(const Options& o, const char* unit, const std::function<double(int)>& pass) {
    const int n = static_cast<int>(o.files.size());
    std::vector<double> units(n);
    std::vector<long> batch(n);
    // Warm up and find a batch size that lasts about batch_s.
    for (int i = 0; i < n; ++i) {
        double t0 = CpuNow();
        units[i] = pass(i);
        double one = CpuNow() - t0;
        for (long k = 1; one * static_cast<double>(k) < o.batch_s && k < 1000000; k *= 2) {
            double t1 = CpuNow();
            for (long j = 0; j < k; ++j)
                pass(i);
            one = (CpuNow() - t1) / static_cast<double>(k);
        }
        batch[i] = std::max(1L, static_cast<long>(o.batch_s / std::max(one, 1e-9)));
    }
    std::vector<std::vector<double>> t(n, std::vector<double>(o.rounds));
    std::vector<double> total(o.rounds);
    for (int r = 0; r < o.rounds; ++r) {
        for (int i = 0; i < n; ++i) {
            double t0 = CpuNow();
            for (long j = 0; j < batch[i]; ++j)
                pass(i);
            t[i][r] = (CpuNow() - t0) / static_cast<double>(batch[i]);
            total[r] += t[i][r];
        }
    }
    double all = 0;
    for (int i = 0; i < n; ++i) {
        auto [mn, mx] = std::minmax_element(t[i].begin(), t[i].end());
        std::printf("%s\t%s\t%.0f\t%d\t%.9f\t%.9f\t%.9f\n", o.files[i].c_str(), unit, units[i],
                    o.rounds, Median(t[i]), *mn, *mx);
        all += units[i];
    }
    auto [mn, mx] = std::minmax_element(total.begin(), total.end());
    std::printf("ALL\t%s\t%.0f\t%d\t%.9f\t%.9f\t%.9f\n", unit, all, o.rounds, Median(total), *mn,
                *mx);
    std::fflush(stdout);
}

} // namespace bench
