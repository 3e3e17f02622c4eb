// Which processor extensions the ciphers and hashes may use. Detected once
// with cpuid; tests and benchmarks can force the portable code to compare.
#pragma once

bool cpu_has_aesni();
bool cpu_has_shani();
bool cpu_has_adx();  // with BMI2: mulx, adcx, adox

// Switches the hardware paths on (the default) or off for everything that
// starts afterwards (a cipher context keeps the path chosen at its set-key).
void crypto_allow_hardware(bool allow);

bool aes_use_hardware();
bool sha1_use_hardware();
bool sha256_use_hardware();
bool bignum_use_hardware();
