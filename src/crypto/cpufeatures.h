// Which processor extensions the ciphers and hashes may use. Detected once
// with cpuid; tests and benchmarks can force the portable code to compare.
#pragma once

bool cpu_has_aesni();
bool cpu_has_shani();
bool cpu_has_adx();  // with BMI2: mulx, adcx, adox
bool cpu_has_pclmul();  // with SSSE3 and SSE4.1
bool cpu_has_ssse3();
bool cpu_has_avx2();  // and the system saves the 256-bit registers
bool cpu_has_vaes();  // with AVX2 and AES-NI
bool cpu_has_avx512vl();  // AVX-512 F and VL, and the system saves their state
bool cpu_has_vpclmul();  // VPCLMULQDQ with AVX-512 F, BW and VL
bool cpu_has_avx512ifma();  // 52-bit multiply-add, with AVX-512 F and VL

// Switches the hardware paths on (the default) or off for everything that
// starts afterwards (a cipher context keeps the path chosen at its set-key).
void crypto_allow_hardware(bool allow);

bool aes_use_hardware();
bool aes_use_vaes();  // the 256-bit AES instructions (with AVX2)
bool sha1_use_hardware();
bool sha256_use_hardware();
bool bignum_use_hardware();
bool ghash_use_hardware();
bool ghash_use_vpclmul();  // carry-less multiply on AVX-512 registers
// ChaCha20's vector paths: 8 blocks at once on AVX2 (rotating with
// AVX-512 instructions where present), 4 on SSSE3.
bool chacha_use_avx2();
bool chacha_use_avx512();
bool chacha_use_ssse3();
bool poly1305_use_avx2();
bool poly1305_use_avx512();
