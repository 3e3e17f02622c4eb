/*
 * Wraps the calls of the zlib descriptor in two owning classes, one per direction, which hold an
 * opaque context from construction to destruction. The context carries the stream's state from one
 * packet to the next, so the packets of a direction must pass through the same object in wire
 * order. Outside code gets these objects through the two factories at the end and sees just the
 * abstract interfaces.
 */
#include "ssh/packetzlib.h"

#include "crypto/sshalgs.h"

namespace {

const unsigned char *bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char *>(s.data()); }

// The context belongs to the descriptor, which wipes the window when it
// frees it (the stream carries what was typed, passwords included).
class ZlibCompressor final : public PacketCompressor {
  public:
    ZlibCompressor() : ctx_(ssh_zlib.compress_init()) {}
    ~ZlibCompressor() override { ssh_zlib.compress_cleanup(ctx_); }
    // A copy would share ctx_, and both destructors would then clean up the same context.
    ZlibCompressor(const ZlibCompressor &) = delete;
    ZlibCompressor &operator=(const ZlibCompressor &) = delete;

    void compress(std::string_view in, std::string &out) override {
        // The length is narrowed to int, so a packet has to fit in one.
        ssh_zlib.compress(ctx_, bytes_of(in), int(in.size()), &out);
    }
    int disable_next() override { return ssh_zlib.disable_compression(ctx_); }

  private:
    void *ctx_;
};

class ZlibDecompressor final : public PacketDecompressor {
  public:
    ZlibDecompressor() : ctx_(ssh_zlib.decompress_init()) {}
    ~ZlibDecompressor() override { ssh_zlib.decompress_cleanup(ctx_); }
    ZlibDecompressor(const ZlibDecompressor &) = delete;
    ZlibDecompressor &operator=(const ZlibDecompressor &) = delete;

    DecompressStatus decompress(std::string_view in, std::string &out, size_t max_out) override {
        return ssh_zlib.decompress(ctx_, bytes_of(in), int(in.size()), &out, max_out);
    }

  private:
    void *ctx_;
};

}  // namespace

std::unique_ptr<PacketCompressor> zlib_packet_compressor() { return std::make_unique<ZlibCompressor>(); }
std::unique_ptr<PacketDecompressor> zlib_packet_decompressor() { return std::make_unique<ZlibDecompressor>(); }
