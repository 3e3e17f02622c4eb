// Reading a whole key file into wiped storage, with a bound on its size.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/wipe.h"

enum class KeyFileRead { Ok, CannotOpen, ReadError };

// Reads at most max bytes (a longer file gives its first max bytes and
// Ok: the caller sees that it hit the bound).
KeyFileRead key_file_read(std::string_view path, size_t max, SecretBytes *out);
