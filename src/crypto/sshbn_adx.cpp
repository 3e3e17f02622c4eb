// Montgomery exponentiation on BMI2 and ADX. In the inner loop (r += a * b
// over n limbs) mulx leaves the flags alone, and adcx and adox carry in two
// independent chains (CF for the sums with r, OF for the high halves), so
// the additions of neighbouring limbs overlap.
#include <cstdint>
#include <cstdlib>

#include "crypto/sshbn_mont.h"

#if defined(__x86_64__) && defined(RAVOK_BIGNUM_LIMB64)

namespace {

__attribute__((target("bmi2,adx"), always_inline)) inline uint64_t addmul_adx(uint64_t *r, const uint64_t *a, int n,
                                                                              uint64_t b) {
    uint64_t carry = 0;
    int blocks = n / 4;
    if (blocks) {
        long count = -long(blocks);
        uint64_t lo, hi;
        __asm__ volatile(
            "xorl %%eax, %%eax\n\t"  // CF = OF = 0, rax = 0
            "1:\n\t"
            "mulx 0(%[a]), %[lo], %[hi]\n\t"
            "adcx 0(%[r]), %[lo]\n\t"
            "adox %[c], %[lo]\n\t"
            "movq %[lo], 0(%[r])\n\t"
            "mulx 8(%[a]), %[lo], %[c]\n\t"
            "adcx 8(%[r]), %[lo]\n\t"
            "adox %[hi], %[lo]\n\t"
            "movq %[lo], 8(%[r])\n\t"
            "mulx 16(%[a]), %[lo], %[hi]\n\t"
            "adcx 16(%[r]), %[lo]\n\t"
            "adox %[c], %[lo]\n\t"
            "movq %[lo], 16(%[r])\n\t"
            "mulx 24(%[a]), %[lo], %[c]\n\t"
            "adcx 24(%[r]), %[lo]\n\t"
            "adox %[hi], %[lo]\n\t"
            "movq %[lo], 24(%[r])\n\t"
            "leaq 32(%[a]), %[a]\n\t"
            "leaq 32(%[r]), %[r]\n\t"
            "leaq 1(%%rcx), %%rcx\n\t"  // lea and jrcxz leave both carry chains intact
            "jrcxz 2f\n\t"
            "jmp 1b\n\t"
            "2:\n\t"
            "adcx %%rax, %[c]\n\t"
            "adox %%rax, %[c]\n\t"
            : [r] "+r"(r), [a] "+r"(a), [c] "+r"(carry), [lo] "=&r"(lo), [hi] "=&r"(hi), "+c"(count)
            : "d"(b)
            : "rax", "cc", "memory");
    }
    // r and a now point past the blocks done above.
    for (int j = 0; j < n % 4; j++) {
        unsigned __int128 t = (unsigned __int128)a[j] * b + r[j] + carry;
        r[j] = uint64_t(t);
        carry = uint64_t(t >> 64);
    }
    return carry;
}

}  // namespace

#define MONT_NS mont_adx_ns
#define MONT_TARGET __attribute__((target("bmi2,adx")))
#define MONT_ADDMUL addmul_adx
#include "crypto/sshbn_mont_engine.h"

void mont_pow_adx(const MontJob &job) { mont_adx_ns::pow(job); }

#else

void mont_pow_adx(const MontJob &) { std::abort(); }

#endif
