// SSH-1 and SSH-2 numbers from arbitrary bytes; what parses must write back
// to the same value, and the arithmetic on it must be self-consistent.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crypto/sshbn.h"

// Reads up to four numbers, in the format picked by the low bit of the first byte, and sends each
// through its writer and back. The first two then go through division, inverse and power, each
// checked by an identity or a slower computation. A failed check aborts.
static void check(bool ok) {
    if (!ok)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    bool ssh1 = data[0] & 1;
    const unsigned char *p = data + 1;
    int left = int(size - 1);
    std::vector<Bignum> nums;
    while (left > 0 && nums.size() < 4) {
        Bignum x;
        int used = ssh1 ? ssh1_bn_read(p, left, &x) : ssh2_bn_read(p, left, &x);
        // A positive count within what is left keeps p in bounds and makes the loop advance; a
        // negative one is a refusal and ends the reading.
        check(used == -1 || used == -2 || (used > 0 && used <= left));
        if (used < 0)
            break;
        // Round trip through the writer.
        Bignum y;
        if (ssh1) {
            std::vector<unsigned char> buf(size_t(ssh1_bn_length(x)));
            check(ssh1_bn_write(buf.data(), x) == int(buf.size()));
            check(ssh1_bn_read(buf.data(), int(buf.size()), &y) == int(buf.size()));
        } else {
            std::string s = ssh2_bn_string(x);
            check(int(s.size()) == ssh2_bn_length(x));
            check(ssh2_bn_read(reinterpret_cast<const unsigned char *>(s.data()), int(s.size()), &y) == int(s.size()));
        }
        check(x == y);
        check(bn_from_bytes(reinterpret_cast<const unsigned char *>(bn_to_bytes(x).data()), int(bn_to_bytes(x).size())) == x);
        nums.push_back(std::move(x));
        p += used;
        left -= used;
    }
    // Division needs a non-zero modulus, and the size caps bound the time one input can take.
    if (nums.size() >= 2 && !nums[1].is_zero() && bn_bit_length(nums[0]) <= 8192 && bn_bit_length(nums[1]) <= 4096) {
        const Bignum &a = nums[0], &m = nums[1];
        Bignum q, r;
        bn_divmod(a, m, &r, &q);
        check(r < m && bn_add(bn_mul(q, m), r) == a);
        Bignum inv = bn_modinv(a, m);
        // A zero result is taken as no inverse. For a = 3 and m = 7 the inverse is 5, and 15 mod 7
        // is 1.
        if (!inv.is_zero())
            check(bn_modmul(inv, a, m) == bn_mod(Bignum(1), m));
        // The exponent runs from 2 to 129, small enough to repeat below by plain multiplication.
        Bignum e(uint32_t(data[0] >> 1) + 2);
        Bignum pw = bn_modpow(a, e, m);
        // Reducing the 1 matters when m is 1, where every power is 0.
        Bignum ref = bn_mod(Bignum(1), m);
        for (uint32_t i = 0; i < (uint32_t(data[0]) >> 1) + 2; i++)
            ref = bn_modmul(ref, a, m);
        check(pw == ref);
    }
    return 0;
}
