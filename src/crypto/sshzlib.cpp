// The compression descriptors over our deflate and inflate.
#include "crypto/sshzlib.h"

#include "crypto/sshalgs.h"

namespace {

// A zero or negative length becomes an empty span; without the test a negative int would convert
// to a huge size_t.
std::span<const unsigned char> bytes(const unsigned char *in, int len) {
    return {in, len > 0 ? size_t(len) : 0};
}

// The caller owns the context as a void pointer. The casts back are unchecked, so a compressor
// context may go only to the compress functions, and a decompressor context only to the decompress
// functions.
void *zlib_compress_init() { return new Deflater; }
void zlib_compress_cleanup(void *ctx) { delete static_cast<Deflater *>(ctx); }
// Returns 1 because out has received the packet's compressed form; none_compress returns 0 and
// leaves out alone.
int zlib_compress(void *ctx, const unsigned char *in, int len, std::string *out) {
    static_cast<Deflater *>(ctx)->compress(bytes(in, len), *out);
    return 1;
}
int zlib_disable_compression(void *ctx) { return static_cast<Deflater *>(ctx)->disable_next(); }

void *zlib_decompress_init() { return new Inflater; }
void zlib_decompress_cleanup(void *ctx) { delete static_cast<Inflater *>(ctx); }
DecompressStatus zlib_decompress(void *ctx, const unsigned char *in, int len, std::string *out, size_t max_out) {
    return static_cast<Inflater *>(ctx)->decompress(bytes(in, len), *out, max_out);
}

// "none": no contexts, no output; the packet goes as it is.
void *none_init() { return nullptr; }
void none_cleanup(void *) {}
int none_compress(void *, const unsigned char *, int, std::string *) { return 0; }
DecompressStatus none_decompress(void *, const unsigned char *, int, std::string *, size_t) {
    return DecompressStatus::ok;
}
int none_disable(void *) { return 0; }

}  // namespace

const ssh_compress ssh_zlib = {
    .name = "zlib",
    .compress_init = zlib_compress_init,
    .compress_cleanup = zlib_compress_cleanup,
    .compress = zlib_compress,
    .decompress_init = zlib_decompress_init,
    .decompress_cleanup = zlib_decompress_cleanup,
    .decompress = zlib_decompress,
    .disable_compression = zlib_disable_compression,
    .text_name = "zlib (RFC1950)",
    .delayed = false,
};

// Shares every function with ssh_zlib and differs in the name and the delayed flag: this method
// starts compressing only after user authentication has succeeded.
const ssh_compress ssh_zlib_openssh = {
    .name = "zlib@openssh.com",
    .compress_init = zlib_compress_init,
    .compress_cleanup = zlib_compress_cleanup,
    .compress = zlib_compress,
    .decompress_init = zlib_decompress_init,
    .decompress_cleanup = zlib_decompress_cleanup,
    .decompress = zlib_decompress,
    .disable_compression = zlib_disable_compression,
    .text_name = "zlib (RFC1950)",
    .delayed = true,
};

// Both init functions give a null context, so the other functions ignore theirs. text_name is null
// too and must be tested before it is printed.
const ssh_compress ssh_comp_none = {
    .name = "none",
    .compress_init = none_init,
    .compress_cleanup = none_cleanup,
    .compress = none_compress,
    .decompress_init = none_init,
    .decompress_cleanup = none_cleanup,
    .decompress = none_decompress,
    .disable_compression = none_disable,
    .text_name = nullptr,
    .delayed = false,
};
