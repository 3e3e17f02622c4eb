// The zlib stream of SSH compression as the packet layers of both protocol
// versions use it: one compressor or decompressor per direction, over the
// "zlib" descriptor. Each packet is one flushed piece of an endless stream.
#pragma once

#include <memory>

#include "ssh/bpp2.h"

std::unique_ptr<PacketCompressor> zlib_packet_compressor();
std::unique_ptr<PacketDecompressor> zlib_packet_decompressor();
