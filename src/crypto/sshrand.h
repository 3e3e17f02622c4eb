// The process-wide random pool. It is off until pool_init (the start of an
// SSH session): before that, offered noise is dropped and reading is a
// programming error. Its state carries over between runs in the seed file.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int POOL_SIZE = 1200;
inline constexpr int POOL_SEED_LEN = 600;

struct RandomPool {
    unsigned char pool[POOL_SIZE];
    int position;                 // next byte handed out
    uint32_t incoming[5];         // running SHA-1 chaining value over the noise
    unsigned char incomingb[64];  // noise waiting to be hashed
    int incomingpos;
    bool active;
};

// Clears the pool, switches it on, gathers the heavy noise (including the
// seed file, which is then rewritten at once) and stirs. Every call starts
// again from zero.
void pool_init();
void pool_add_noise(const void *data, int len);
void pool_add_bulk_noise_at_position(const void *data, int len);
void pool_stir();
int pool_byte();
// Fills a buffer with pool bytes.
void pool_bytes(void *out, int len);
// 600 fresh bytes for the seed file; the pool is left stirred.
std::string pool_save_data();
// When the pool is on, writes a fresh seed file.
void pool_save_seed();

// The pool's state, for tests.
const RandomPool &pool_state();

// Noise sources. A consumer takes each piece of noise as it is found.
using noise_consumer = void (*)(void *data, int len);
// Heavy noise for pool_init: platform sources, then the seed file.
void gather_heavy_noise(noise_consumer consume);
// Cheap noise for every stir.
void gather_light_noise(noise_consumer consume);
// On every tick of the front end's timer.
void gather_periodic_noise();
// A key, mouse or network event with its value; adds the value and timers.
void noise_event(uint32_t value);

// The platform's parts (winnoise.cpp, posixnoise.cpp).
void platform_heavy_noise(noise_consumer consume);
void platform_light_noise(noise_consumer consume);
void platform_periodic_noise(noise_consumer consume);
void platform_event_noise(uint32_t value, noise_consumer consume);

// Tests replace the heavy and light sources to make the pool reproducible;
// null puts the normal one back.
void pool_set_sources_for_tests(void (*heavy)(noise_consumer), void (*light)(noise_consumer));
// Back to the state at start-up: cleared and off.
void pool_reset_for_tests();
