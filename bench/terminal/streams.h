// The byte streams the benchmark feeds: each is a few megabytes of a kind
// of output a terminal sees often.
#pragma once

#include <string>
#include <vector>

struct BenchStream {
    std::string name;
    std::string bytes;
    bool utf8;
};

std::vector<BenchStream> bench_streams(size_t approx_bytes);
