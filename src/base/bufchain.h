// A byte queue of granules (512 bytes, or as large as one append up to
// 64 KiB): sockets queue output in it without copying when they send, and
// the terminal queues its input in it.
#pragma once

#include <cstddef>

struct bufchain_granule;

struct bufchain {
    bufchain_granule *head = nullptr;
    bufchain_granule *last = nullptr;
    int buffersize = 0;

    bufchain() = default;
    bufchain(const bufchain &) = delete;
    bufchain &operator=(const bufchain &) = delete;
    bufchain(bufchain &&other) noexcept;
    bufchain &operator=(bufchain &&other) noexcept;
    ~bufchain();
};

inline constexpr int BUFFER_GRANULE = 512;
inline constexpr int BUFFER_GRANULE_MAX = 64 * 1024;

void bufchain_start(bufchain *ch);
int bufchain_length(const bufchain *ch);
void bufchain_append(bufchain *ch, const void *data, int len);
// The first granule's live bytes; the chain must not be empty.
void bufchain_head(const bufchain *ch, void **data, int *len);
void bufchain_drop(bufchain *ch, int len);
void bufchain_copy_out(const bufchain *ch, void *data, int len);
void bufchain_discard_all(bufchain *ch);
