// The CRC-32 of the SSH-1 packet: reflected, polynomial 0xEDB88320, started
// at 0 and not inverted at the end (so not the common check value).
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_extend(uint32_t crc, const void *data, size_t len);
inline uint32_t crc32_of(const void *data, size_t len) { return crc32_extend(0, data, len); }
