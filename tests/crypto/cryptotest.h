// Shared helpers of the cryptography tests: hex text and the code-path switch.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/storage.h"
#include "support/testsupport.h"

#include "crypto/cpufeatures.h"
#include "crypto/sshbn.h"

// Readable failure messages for numbers.
inline void PrintTo(const Bignum &b, std::ostream *os) { *os << bn_to_hex(b); }

using Bytes = std::vector<unsigned char>;

inline Bytes unhex(const std::string &hex) {
    Bytes out;
    auto val = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            i--;
            continue;
        }
        out.push_back(static_cast<unsigned char>(val(hex[i]) * 16 + val(hex[i + 1])));
    }
    return out;
}

inline std::string tohex(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string tohex(const Bytes &b) { return tohex(b.data(), b.size()); }

inline Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Runs a test once on the portable code and once on the processor's
// extensions; the second run is skipped where the processor lacks them.
enum class CodePath { Portable, Hardware };

inline std::string code_path_name(const ::testing::TestParamInfo<CodePath> &info) {
    return info.param == CodePath::Portable ? "Portable" : "Hardware";
}

class CodePathTest : public ::testing::TestWithParam<CodePath> {
  protected:
    // has_hw: whether this machine can run the hardware path being tested.
    void select(bool has_hw) {
        if (GetParam() == CodePath::Hardware && !has_hw)
            GTEST_SKIP() << "processor lacks the extension";
        crypto_allow_hardware(GetParam() == CodePath::Hardware);
    }
    void TearDown() override { crypto_allow_hardware(true); }
};

// Points the seed file at a private directory for one test (through the
// settings store's own rule: HOMEDRIVE and HOMEPATH).
class ScopedSeedFile {
  public:
    ScopedSeedFile() {
        save("HOMEDRIVE", drive_);
        save("HOMEPATH", home_);
        set("HOMEDRIVE", "");
        set("HOMEPATH", dir_.path().c_str());
        seed_file_path_forget();
    }
    ~ScopedSeedFile() {
        restore("HOMEDRIVE", drive_);
        restore("HOMEPATH", home_);
        seed_file_path_forget();
    }
    std::string path() const { return seed_file_path(); }
    std::string contents() const { return read_file(path()); }
    void write(const std::string &data) const { write_file(path(), data); }

  private:
    struct Saved {
        bool had = false;
        std::string value;
    };
    static void save(const char *k, Saved &s) {
        const char *v = std::getenv(k);
        s.had = v != nullptr;
        s.value = v ? v : "";
    }
    static void set(const char *k, const char *v) {
#ifdef _WIN32
        _putenv_s(k, v ? v : "");
#else
        if (v)
            setenv(k, v, 1);
        else
            unsetenv(k);
#endif
    }
    static void restore(const char *k, const Saved &s) { set(k, s.had ? s.value.c_str() : nullptr); }
    ScopedConfigDir config_;
    TempDir dir_;
    Saved drive_, home_;
};
