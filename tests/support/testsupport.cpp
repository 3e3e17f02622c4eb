/*
 * Gives tests private places on disk and whole-file reads and writes. ScopedConfigDir builds on
 * TempDir: it points an environment variable at a fresh directory and puts the earlier state back
 * when it ends.
 */
#include "support/testsupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        fs::path p = fs::temp_directory_path() / ("ravok-test-" + std::to_string(rd()));
        std::error_code ec;
        // Creation yields false for a name that already exists, so another number is drawn and a
        // directory made by someone else is never adopted.
        if (fs::create_directory(p, ec)) {
            path_ = p.string();
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form reports a failed removal without throwing from the destructor.
    fs::remove_all(path_, ec);
}

#ifdef _WIN32
static void set_env(const char *k, const char *v) { _putenv_s(k, v ? v : ""); }
#else
static void set_env(const char *k, const char *v) {
    if (v)
        setenv(k, v, 1);
    else
        unsetenv(k);
}
#endif

ScopedConfigDir::ScopedConfigDir() {
    const char *old = std::getenv("RAVOK_CONFIG_DIR");
    // Kept apart from old_ because an unset variable and an empty one would both leave that string
    // empty.
    had_old_ = old != nullptr;
    if (old)
        old_ = old;
    set_env("RAVOK_CONFIG_DIR", dir_.path().c_str());
}

// The variable is restored before dir_ is destroyed, so it stops naming the directory before that
// is removed.
ScopedConfigDir::~ScopedConfigDir() { set_env("RAVOK_CONFIG_DIR", had_old_ ? old_.c_str() : nullptr); }

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}
