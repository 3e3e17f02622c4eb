#include "base/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
fatal_handler_fn handler = nullptr;

// Formatted into a static buffer: out of memory must not allocate, and a test
// handler that jumps out must leave nothing on the heap.
char fatal_text[4096];
}  // namespace

fatal_handler_fn fatal_set_handler(fatal_handler_fn h) {
    fatal_handler_fn old = handler;
    handler = h;
    return old;
}

void fatal_exit(FatalKind kind, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(fatal_text, sizeof fatal_text, fmt, ap);
    va_end(ap);
    if (handler)
        handler(kind, fatal_text);
    std::fprintf(stderr, "%s\n", fatal_text);
    std::exit(1);
}
