// What the SSH fuzz targets share: fixed keys, so that packets "after
// keys" can be built from the input and pass the MAC where the input says
// so, and a random pool that needs no noise or seed file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/sshrand.h"

inline const uint8_t FUZZ_KEY[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                     23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
inline const uint8_t FUZZ_IV[32] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
inline const uint8_t FUZZ_MACKEY[64] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4};

inline void fuzz_pool_init() {
    static bool done = false;
    if (done)
        return;
    done = true;
    pool_set_sources_for_tests([](noise_consumer) {}, [](noise_consumer) {});
    pool_init();
}

// Feeds a reader in pieces of a size the input chose; returns when the
// input is used up or the reader refused it.
template <class Reader, class OnPacket>
void fuzz_feed(Reader &r, std::string_view stream, size_t piece, OnPacket on_packet) {
    while (!stream.empty()) {
        std::string_view p = stream.substr(0, piece);
        stream.remove_prefix(p.size());
        while (!p.empty()) {
            auto st = r.feed(p);
            if (st == decltype(st)::Error)
                return;
            if (st == decltype(st)::Packet)
                on_packet(r.packet());
        }
    }
}
