// Our deflate and inflate next to zlib's, on the same inputs in the same
// run. Deflate runs the SSH way: the input in packets, each ended with a
// flush (ours: our per-packet flush; zlib's: Z_PARTIAL_FLUSH, as OpenSSH
// sends). Ratios: time ours / theirs (below 1 means faster), size ours /
// theirs (below 1 means smaller).
//
//   bench_zlib [seconds per measurement, default 0.3] [packet size, default 32768]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/sshzlib.h"
#include "crypto/zlibstreams.h"
#include "support/testsupport.h"

namespace {

double seconds_per_run = 0.3;
size_t packet = 32768;

// Seconds per call over one timed stretch.
double stretch(const std::function<void()> &fn) {
    auto start = std::chrono::steady_clock::now();
    long calls = 0;
    double elapsed = 0;
    do {
        fn();
        calls++;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds_per_run);
    return elapsed / double(calls);
}

// Several in alternation, best of five stretches each, so that a busy
// machine slows them alike.
std::vector<double> race(const std::vector<std::function<void()>> &fns) {
    std::vector<double> best(fns.size(), 1e30);
    for (int rep = 0; rep < 5; rep++)
        for (size_t i = 0; i < fns.size(); i++)
            best[i] = std::min(best[i], stretch(fns[i]));
    return best;
}

std::span<const unsigned char> span_of(const std::string &s) {
    return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

std::string ours_deflate(const std::string &data) {
    Deflater d;
    std::string out;
    for (size_t at = 0; at < data.size(); at += packet)
        d.compress(span_of(data).subspan(at, std::min(packet, data.size() - at)), out);
    return out;
}

std::string zlib_deflate(const std::string &data, int level) {
    z_stream z{};
    deflateInit(&z, level);
    std::string out(compressBound(uLong(data.size())) + 16 * (data.size() / packet + 1), '\0');
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    for (size_t at = 0; at < data.size(); at += packet) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + at));
        z.avail_in = uInt(std::min(packet, data.size() - at));
        deflate(&z, Z_PARTIAL_FLUSH);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The output goes to a buffer kept from call to call, as an SSH layer keeps
// its packet buffer (and as zlib is given one).
std::string_view ours_inflate(const std::string &stream, InflateFraming framing = InflateFraming::zlib) {
    static std::string out;
    out.clear();
    Inflater inf({.framing = framing});
    if (inf.decompress(span_of(stream), out) != DecompressStatus::ok)
        std::abort();
    return out;
}

// In zlib framing zlib also sums the output (Adler-32); SSH streams never
// end, so we never read the sum and do not compute it. Raw streams time the
// decoding alone.
std::string_view zlib_inflate(const std::string &stream, size_t size, InflateFraming framing = InflateFraming::zlib) {
    static std::string out;
    if (out.size() < size)
        out.resize(size);
    z_stream z{};
    inflateInit2(&z, framing == InflateFraming::raw ? -15 : 15);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
    z.avail_in = uInt(stream.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(size);
    inflate(&z, Z_SYNC_FLUSH);
    inflateEnd(&z);
    return std::string_view(out).substr(0, z.total_out);
}

std::string source_tree() {
    std::vector<std::filesystem::path> files;
    for (auto &e : std::filesystem::recursive_directory_iterator(RAVOK_SOURCE_DIR "/src"))
        if (e.is_regular_file())
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string s;
    for (auto &f : files)
        s += read_file(f.string());
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1)
        seconds_per_run = std::atof(argv[1]);
    if (argc > 2)
        packet = size_t(std::atol(argv[2]));
    std::vector<zlibtest::Corpus> inputs = {{"source tree", source_tree()},
                                            {"terminal log", zlibtest::terminal_log(2 << 20)},
                                            {"text", zlibtest::text_corpus(2 << 20)},
                                            {"random", zlibtest::random_bytes(1 << 20)},
                                            {"long runs", zlibtest::long_runs(4 << 20)}};

    std::printf("Deflate in %zu-byte packets, each flushed. MB/s of input; size as compressed/original.\n", packet);
    std::printf("%-13s %9s %7s | %9s %7s | %9s %7s | %8s %8s %8s\n", "input", "ours", "size", "zlib -6", "size",
                "zlib -1", "size", "t/zlib6", "t/zlib1", "sz/zlib1");
    for (auto &in : inputs) {
        std::string a = ours_deflate(in.data), b = zlib_deflate(in.data, 6), c = zlib_deflate(in.data, 1);
        if (ours_inflate(a) != in.data || zlib_inflate(a, in.data.size()) != in.data)
            std::abort();
        auto t = race({[&] { ours_deflate(in.data); }, [&] { zlib_deflate(in.data, 6); },
                       [&] { zlib_deflate(in.data, 1); }});
        double mb = double(in.data.size()) / 1e6, n = double(in.data.size());
        std::printf("%-13s %9.1f %7.4f | %9.1f %7.4f | %9.1f %7.4f | %8.2f %8.2f %8.3f\n", in.name, mb / t[0],
                    double(a.size()) / n, mb / t[1], double(b.size()) / n, mb / t[2], double(c.size()) / n,
                    t[0] / t[1], t[0] / t[2], double(a.size()) / double(c.size()));
    }

    std::printf("\nInflate of the same stream (zlib -6's, then ours; raw: without the zlib header, so that\n"
                "zlib computes no Adler-32). MB/s of output.\n");
    std::printf("%-13s %-12s %9s %9s %8s\n", "input", "stream", "ours", "zlib", "t/zlib");
    for (auto &in : inputs) {
        std::string theirs = zlib_deflate(in.data, 6), ours = ours_deflate(in.data);
        struct {
            const char *name;
            std::string stream;
            InflateFraming framing;
        } rows[] = {{"zlib -6", theirs, InflateFraming::zlib},
                    {"zlib -6 raw", theirs.substr(2), InflateFraming::raw},
                    {"ours", ours, InflateFraming::zlib},
                    {"ours raw", ours.substr(2), InflateFraming::raw}};
        for (auto &r : rows) {
            if (ours_inflate(r.stream, r.framing) != in.data || zlib_inflate(r.stream, in.data.size(), r.framing) != in.data)
                std::abort();
            auto t = race({[&] { ours_inflate(r.stream, r.framing); },
                           [&] { zlib_inflate(r.stream, in.data.size(), r.framing); }});
            double mb = double(in.data.size()) / 1e6;
            std::printf("%-13s %-12s %9.1f %9.1f %8.2f\n", in.name, r.name, mb / t[0], mb / t[1], t[0] / t[1]);
        }
    }
    return 0;
}
