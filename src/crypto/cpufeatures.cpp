#include "crypto/cpufeatures.h"

#include "crypto/sshbn.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define RAVOK_X86 1
#endif

namespace {

struct CpuFlags {
    bool aesni = false;
    bool shani = false;
    bool adx = false;
};

CpuFlags detect() {
    CpuFlags f;
#ifdef RAVOK_X86
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return f;
    bool sse41 = c & (1u << 19), ssse3 = c & (1u << 9);
    f.aesni = (c & (1u << 25)) && sse41;
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f.shani = (b & (1u << 29)) && sse41 && ssse3;
        f.adx = (b & (1u << 8)) && (b & (1u << 19));
    }
#endif
    return f;
}

const CpuFlags &flags() {
    static const CpuFlags f = detect();
    return f;
}

bool hardware_allowed = true;

}  // namespace

bool cpu_has_aesni() { return flags().aesni; }
bool cpu_has_shani() { return flags().shani; }
bool cpu_has_adx() { return flags().adx; }
void crypto_allow_hardware(bool allow) { hardware_allowed = allow; }
bool aes_use_hardware() { return hardware_allowed && flags().aesni; }
bool sha1_use_hardware() { return hardware_allowed && flags().shani; }
bool sha256_use_hardware() { return hardware_allowed && flags().shani; }
// The ADX kernel works on 64-bit limbs only.
bool bignum_use_hardware() {
#if defined(__x86_64__) && defined(RAVOK_BIGNUM_LIMB64)
    return hardware_allowed && flags().adx;
#else
    return false;
#endif
}
