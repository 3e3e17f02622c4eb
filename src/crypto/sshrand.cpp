// The random pool: noise is hashed into a 1200-byte pool with the SHA-1
// compression function, and the pool is stirred (hashed over itself) when
// it runs out. Single-threaded; stirring re-enters add_noise only through
// the light noise, and that nesting ends because a stir leaves the position
// at 20.
#include "crypto/sshrand.h"

#include <cassert>
#include <cstring>

#include "config/storage.h"
#include "base/misc.h"
#include "crypto/sha1.h"

namespace {

RandomPool pool;

void (*heavy_source)(noise_consumer) = nullptr;
void (*light_source)(noise_consumer) = nullptr;

// The pool's bytes taken as words in the machine's order.
void compress_bytes(uint32_t *digest, const unsigned char *block) {
    uint32_t w[16];
    std::memcpy(w, block, sizeof(w));
    sha1_compress(digest, w);
    mem_wipe(w, sizeof(w));
}

void consume_noise(void *data, int len) { pool_add_noise(data, len); }
void consume_bulk(void *data, int len) { pool_add_bulk_noise_at_position(data, len); }

}  // namespace

void pool_set_sources_for_tests(void (*heavy)(noise_consumer), void (*light)(noise_consumer)) {
    heavy_source = heavy;
    light_source = light;
}

void gather_heavy_noise(noise_consumer consume) {
    if (heavy_source)
        return heavy_source(consume);
    platform_heavy_noise(consume);
    seed_file_read(consume);
}

void gather_light_noise(noise_consumer consume) {
    if (light_source)
        return light_source(consume);
    platform_light_noise(consume);
}

void gather_periodic_noise() {
    if (pool.active)
        platform_periodic_noise(consume_noise);
}

void noise_event(uint32_t value) {
    if (pool.active)
        platform_event_noise(value, consume_noise);
}

void pool_init() {
    std::memset(&pool, 0, sizeof(pool));
    pool.active = true;
    gather_heavy_noise(consume_bulk);
    pool_save_seed();  // the file read just now is never handed out twice
    pool_stir();
}

void pool_add_noise(const void *data, int len) {
    if (!pool.active)
        return;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    while (len >= 64 - pool.incomingpos) {
        int take = 64 - pool.incomingpos;
        std::memcpy(pool.incomingb + pool.incomingpos, p, size_t(take));
        p += take;
        len -= take;
        compress_bytes(pool.incoming, pool.incomingb);
        // The raw noise, not the digest, goes into the pool.
        for (int i = 0; i < 20; i++) {
            pool.pool[pool.position++] ^= pool.incomingb[i];
            if (pool.position >= POOL_SIZE)
                pool.position = 0;
        }
        if (pool.position < 20)
            pool_stir();
        pool.incomingpos = 0;
    }
    std::memcpy(pool.incomingb + pool.incomingpos, p, size_t(len));
    pool.incomingpos += len;
}

void pool_add_bulk_noise_at_position(const void *data, int len) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (int i = 0; i < len; i++) {
        pool.pool[pool.position++] ^= p[i];
        if (pool.position == POOL_SIZE) {
            pool_stir();
            pool.position = 0;
        }
    }
}

void pool_stir() {
    gather_light_noise(consume_noise);
    compress_bytes(pool.incoming, pool.incomingb);
    pool.incomingpos = 0;

    uint32_t digest[5], key[16];
    std::memcpy(digest, pool.incoming, sizeof(digest));
    for (int pass = 0; pass < 2; pass++) {
        std::memcpy(key, pool.pool, sizeof(key));
        for (int i = POOL_SIZE - 20; i >= 0; i -= 20) {
            uint32_t slice[5];
            std::memcpy(slice, pool.pool + i, 20);
            for (int k = 0; k < 5; k++)
                digest[k] ^= slice[k];
            sha1_compress(digest, key);
            std::memcpy(pool.pool + i, digest, 20);
        }
    }
    sha1_compress(digest, key);
    std::memcpy(pool.incoming, digest, sizeof(digest));
    mem_wipe(digest, sizeof(digest));
    mem_wipe(key, sizeof(key));
    pool.position = 20;  // the first slice is never handed out straight after a stir
}

int pool_byte() {
    assert(pool.active && "random pool read before pool_init");
    if (pool.position >= POOL_SIZE)
        pool_stir();
    return pool.pool[pool.position++];
}

void pool_bytes(void *out, int len) {
    unsigned char *p = static_cast<unsigned char *>(out);
    for (int i = 0; i < len; i++)
        p[i] = uint8_t(pool_byte());
}

std::string pool_save_data() {
    pool_stir();
    std::string out(reinterpret_cast<const char *>(pool.pool + pool.position), POOL_SEED_LEN);
    pool_stir();
    return out;
}

void pool_save_seed() {
    if (!pool.active)
        return;
    std::string data = pool_save_data();
    seed_file_write(data.data(), int(data.size()));
    mem_wipe(data.data(), data.size());
}

const RandomPool &pool_state() { return pool; }

void pool_reset_for_tests() { mem_wipe(&pool, sizeof(pool)); }
