/*
 * Answers which processor extensions may be used, from one cpuid query whose result is kept for
 * the life of the process. flags() runs detect() on its first call and hands out the same record
 * afterwards. The cpu_has_ functions report that record alone, while the _use_ functions also
 * require hardware_allowed, so clearing it makes them all answer false without changing what was
 * detected. On other architectures every answer is false.
 */
#include "crypto/cpufeatures.h"

#include "crypto/sshbn.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define RAVOK_X86 1
#endif

namespace {

struct CpuFlags {
    bool aesni = false;
    bool shani = false;
    bool adx = false;
    bool pclmul = false;
    bool ssse3 = false;
    bool avx2 = false;
    bool avx512vl = false;
    bool vpclmul = false;
    bool ifma = false;
    bool vaes = false;
};

#ifdef RAVOK_X86
// Whether the system saves and restores the SSE and AVX register state.
__attribute__((target("xsave"))) bool os_saves_ymm() { return (_xgetbv(0) & 6) == 6; }
// ... and the AVX-512 state: mask registers and the upper halves of all 32.
__attribute__((target("xsave"))) bool os_saves_zmm() { return (_xgetbv(0) & 0xe6) == 0xe6; }
#endif

CpuFlags detect() {
    CpuFlags f;
#ifdef RAVOK_X86
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return f;
    // Copied out now because the leaf 7 query below overwrites c.
    bool sse41 = c & (1u << 19), ssse3 = c & (1u << 9);
    bool osxsave = c & (1u << 27), avx = c & (1u << 28);
    f.aesni = (c & (1u << 25)) && sse41;
    f.pclmul = (c & (1u << 1)) && sse41 && ssse3;
    f.ssse3 = ssse3;
    // __cpuid_count does not check the leaf itself, so the processor's highest leaf is tested
    // first; below 7 the remaining flags stay false.
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f.shani = (b & (1u << 29)) && sse41 && ssse3;
        f.adx = (b & (1u << 8)) && (b & (1u << 19));
        // The order matters: xgetbv is an invalid instruction unless osxsave is set, so
        // os_saves_ymm() comes last.
        f.avx2 = (b & (1u << 5)) && avx && osxsave && os_saves_ymm();
        // Starting from f.avx2 means osxsave is already known to be set when os_saves_zmm()
        // executes xgetbv.
        f.avx512vl = f.avx2 && (b & (1u << 16)) && (b & (1u << 31)) && os_saves_zmm();
        f.vpclmul = f.avx512vl && f.pclmul && (b & (1u << 30)) && (c & (1u << 10));
        f.ifma = f.avx512vl && (b & (1u << 21));
        // Bit 9 of c is leaf 7's here; in leaf 1 the same bit meant SSSE3.
        f.vaes = f.avx2 && f.aesni && (c & (1u << 9));
    }
#endif
    return f;
}

// C++ initialises a local static once even when several threads arrive together.
const CpuFlags &flags() {
    static const CpuFlags f = detect();
    return f;
}

bool hardware_allowed = true;

}  // namespace

bool cpu_has_aesni() { return flags().aesni; }
bool cpu_has_shani() { return flags().shani; }
bool cpu_has_adx() { return flags().adx; }
bool cpu_has_pclmul() { return flags().pclmul; }
bool cpu_has_ssse3() { return flags().ssse3; }
bool cpu_has_avx2() { return flags().avx2; }
bool cpu_has_avx512vl() { return flags().avx512vl; }
bool cpu_has_vpclmul() { return flags().vpclmul; }
bool cpu_has_avx512ifma() { return flags().ifma; }
bool cpu_has_vaes() { return flags().vaes; }
void crypto_allow_hardware(bool allow) { hardware_allowed = allow; }
bool aes_use_hardware() { return hardware_allowed && flags().aesni; }
bool aes_use_vaes() { return hardware_allowed && flags().vaes; }
bool sha1_use_hardware() { return hardware_allowed && flags().shani; }
bool sha256_use_hardware() { return hardware_allowed && flags().shani; }
bool ghash_use_hardware() { return hardware_allowed && flags().pclmul; }
bool ghash_use_vpclmul() { return hardware_allowed && flags().vpclmul; }
bool chacha_use_avx2() { return hardware_allowed && flags().avx2; }
bool chacha_use_avx512() { return hardware_allowed && flags().avx512vl; }
bool chacha_use_ssse3() { return hardware_allowed && flags().ssse3; }
bool poly1305_use_avx2() { return hardware_allowed && flags().avx2; }
bool poly1305_use_avx512() { return hardware_allowed && flags().avx512vl; }
// The ADX kernel works on 64-bit limbs only.
bool bignum_use_hardware() {
#if defined(__x86_64__) && defined(RAVOK_BIGNUM_LIMB64)
    return hardware_allowed && flags().adx;
#else
    return false;
#endif
}
