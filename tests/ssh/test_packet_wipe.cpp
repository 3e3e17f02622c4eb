// Packets that held a password leave nothing of it in freed memory: every
// block handed back to the heap while a check runs is searched for the
// password before it goes (this program replaces operator delete for that).
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "ssh/packet.h"

namespace {

const char MARK[] = "pw-MARK-7f3a9c";
bool scanning = false;
int leaks = 0;

void check_block(void *p) {
    if (!scanning || !p)
        return;
    size_t n = malloc_usable_size(p), m = sizeof MARK - 1;
    const char *b = static_cast<const char *>(p);
    for (size_t i = 0; i + m <= n; i++)
        if (std::memcmp(b + i, MARK, m) == 0) {
            leaks++;
            return;
        }
}

struct Scan {
    Scan() {
        leaks = 0;
        scanning = true;
    }
    ~Scan() { scanning = false; }
};

}  // namespace

void operator delete(void *p) noexcept {
    check_block(p);
    std::free(p);
}
void operator delete(void *p, size_t) noexcept {
    check_block(p);
    std::free(p);
}
void *operator new(size_t n) {
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

namespace {

PktOut password_packet() {
    PktOut p(50);
    p.string("user").string("ssh-connection").string("password").boolean(false);
    p.mark(PktMark::Password).string(MARK).mark(PktMark::Normal);
    return p;
}

TEST(PacketWipe, GrowingPastItsBufferLeavesNoCopy) {
    Scan s;
    PktOut p = password_packet();
    for (int i = 0; i < 8; i++)
        p.bytes(std::string(1000, 'z'));  // several moves to larger buffers
    EXPECT_EQ(leaks, 0);
}

TEST(PacketWipe, ReuseDestructionAndAssignmentLeaveNoCopy) {
    Scan s;
    {
        PktOut p = password_packet();
        p.reset(2);
        p.bytes(std::string(500, 'y'));
    }
    { PktOut q = password_packet(); }
    {
        PktOut a = password_packet(), b(5);
        a = std::move(b);  // a's buffer, with the password, is given up
        PktOut c = password_packet(), d(5);
        d = c;
    }
    EXPECT_EQ(leaks, 0);
}

TEST(PacketWipe, TheScanSeesAPlainCopy) {
    // The check can fail: a std::string with the password, freed unwiped.
    Scan s;
    { std::string copy = std::string(MARK) + std::string(64, 'x'); }
    EXPECT_EQ(leaks, 1);
}

}  // namespace
