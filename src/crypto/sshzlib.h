// The zlib stream of SSH compression: our own deflate and inflate.
//
// Each direction of an SSH connection is one endless zlib stream (RFC 1950
// around RFC 1951 deflate data). Every packet is compressed as a piece of
// that stream ending in a flush, so the peer can decode the packet as soon
// as it arrives; the 32 KB window, the open block and the pending bits carry
// over from packet to packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// What one call of the decompressor came to. too_large is not a fault in
// the data but the caller's limit: the SSH layer refuses such a packet.
enum class DecompressStatus { ok, invalid, too_large };

// The compressor: LZ77 over a 32 KB window with hash chains and lazy
// matching, fixed Huffman codes only (short packets gain nothing from
// dynamic tables, and every packet would have to carry them).
class Deflater {
  public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // Appends the compressed form of one packet to out. The first packet
    // begins with the zlib header; every packet ends with a flush (an empty
    // fixed block), so the bytes written so far decode the packet completely.
    void compress(std::span<const unsigned char> in, std::string &out);

    // Sends the next packet in stored blocks, byte for byte, and returns how
    // many bytes that packet's output will exceed its length by (exact for
    // packets of up to 65535 bytes). The packet after it is compressed again.
    int disable_next();

  private:
    struct State;
    std::unique_ptr<State> s;
};

// How a stream is framed, for the decompressor.
enum class InflateFraming {
    zlib,  // RFC 1950 header first; what SSH sends
    raw,   // bare deflate data
};

struct InflateOptions {
    InflateFraming framing = InflateFraming::zlib;
    // SSH streams never end, so a block's final bit means nothing there.
    // With this set the stream ends after the final block instead: in zlib
    // framing the Adler-32 trailer is read and checked, and anything after
    // the end is ignored.
    bool end_at_final = false;
};

// The decompressor: every block type (stored, fixed, dynamic) and every code
// RFC 1951 allows, with input in pieces of any size.
class Inflater {
  public:
    explicit Inflater(InflateOptions opts = {});
    ~Inflater();
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Decodes in and appends its output to out. More than max_out bytes of
    // output from this one call give too_large; data that is not a valid
    // stream gives invalid. In both cases out is left as it was and the
    // stream cannot go on (the connection ends).
    DecompressStatus decompress(std::span<const unsigned char> in, std::string &out, size_t max_out = SIZE_MAX);

    // True once the stream has ended (only with end_at_final).
    bool finished() const;

  private:
    struct State;
    std::unique_ptr<State> s;
};
