// Memory that held secrets is overwritten before it goes back to the heap:
// an allocator for containers of key material, an owner for contexts, and a
// byte string for passwords and passphrases.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "base/misc.h"

template <class T> struct wiping_allocator {
    using value_type = T;
    wiping_allocator() = default;
    template <class U> wiping_allocator(const wiping_allocator<U> &) {}
    T *allocate(size_t n) { return static_cast<T *>(::operator new(n * sizeof(T))); }
    void deallocate(T *p, size_t n) {
        mem_wipe(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U> bool operator==(const wiping_allocator<U> &) const { return true; }
};

// Destroys and wipes an object made with make_wiped.
template <class T> struct wiping_delete {
    void operator()(T *p) const {
        p->~T();
        mem_wipe(p, sizeof(T));
        ::operator delete(p);
    }
};
template <class T> using wiped_ptr = std::unique_ptr<T, wiping_delete<T>>;

template <class T, class... Args> wiped_ptr<T> make_wiped(Args &&...args) {
    void *mem = ::operator new(sizeof(T));
    return wiped_ptr<T>(new (mem) T(std::forward<Args>(args)...));
}

using SecretBytes = std::vector<unsigned char, wiping_allocator<unsigned char>>;

// A password or passphrase. Unlike std::string it has no inline buffer that
// would escape the wipe: every byte lives in wiped storage.
class SecretString {
  public:
    SecretString() = default;
    explicit SecretString(std::string_view s) { assign(s); }
    SecretString(const SecretString &o) : bytes_(o.bytes_) {}
    SecretString &operator=(const SecretString &o) {
        if (this != &o)
            assign(o.view());
        return *this;
    }
    SecretString(SecretString &&) noexcept = default;
    SecretString &operator=(SecretString &&) noexcept = default;

    void assign(std::string_view s) {
        clear();
        bytes_.assign(s.begin(), s.end());
    }
    void append(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
    void push_back(char c) { bytes_.push_back(c); }
    void pop_back() {
        if (!bytes_.empty()) {
            bytes_.back() = 0;
            bytes_.pop_back();
        }
    }
    void clear() {
        mem_wipe(bytes_.data(), bytes_.size());
        bytes_.clear();
    }
    std::string_view view() const { return std::string_view(bytes_.data(), bytes_.size()); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    ~SecretString() { clear(); }

  private:
    std::vector<char, wiping_allocator<char>> bytes_;
};
