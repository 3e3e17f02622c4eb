// How the program ends when it cannot go on: out of memory, a bad command
// line, a broken invariant. One handler for the whole process, installed by
// the program at start (the window program shows a message box); without one
// the text goes to standard error.
#pragma once

enum class FatalKind {
    OutOfMemory,   // shown system-modal on Windows
    CommandLine,   // "Command Line Error"
    Internal,      // "Fatal Error"
};

// Must not return. It may jump out (tests) but never back into the caller.
using fatal_handler_fn = void (*)(FatalKind kind, const char *message);

// Installs the handler; returns the previous one (null: the default).
fatal_handler_fn fatal_set_handler(fatal_handler_fn handler);

[[noreturn]] void fatal_exit(FatalKind kind, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
