// The SSH packet dump, on packets made up here the way the SSH layer hands
// them over: payload after the type byte, with blanked and omitted regions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/testsupport.h"
#include "terminal/logging.h"

namespace {

// Logs hand-made SSH packets in packet mode to a file in a temporary directory and compares the
// resulting text. SetUp opens the log, log() passes a payload with its hidden regions, and body()
// reads the file back without its preamble. The expected dumps fix the column layout, the masking
// of blanked bytes and the notices for omitted ones.
class PacketLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Zeroed first, so the fields not set below have a known value.
        std::memset(&cfg, 0, sizeof cfg);
        cfg.LogType = LGTYP_PACKETS;
        cfg.LogFileClash = 1;
        cfg.LogFileName = filename_from_text(file());
        ctx = log_create(&cfg);
    }
    void TearDown() override { log_destroy(ctx); }

    std::string file() const { return dir.path() + "/packets.log"; }
    // The file after its header line and the event line saying it was opened.
    std::string body() {
        std::string all = read_file(file());
        std::string rest = all.substr(all.find("\r\n") + 2);
        // Removed only when it comes first, so a packet line in that place is left alone.
        if (rest.rfind("Event Log: Writing new session log", 0) == 0)
            rest = rest.substr(rest.find("\r\n") + 2);
        return rest;
    }
    void log(int dir, int type, const char *name, const std::string &data,
             std::vector<LogBlank> blanks = {}) {
        // Region offsets count from the start of data, which does not include the type byte.
        log_ssh_packet(ctx, dir, type, name, data.data(), int(data.size()), int(blanks.size()),
                       blanks.data());
    }

    TempDir dir;
    Config cfg;
    LogContext *ctx = nullptr;
};

// The explicit length keeps the leading NUL bytes, at which a plain literal would end: 4 + 12 + 2
// + 2 = 20.
const std::string payload("\x00\x00\x00\x0bssh-userauth\x7f\x80hi", 20);
// The gap after a row of four bytes: twelve missing bytes at three columns each, plus the two
// spaces before the text.
const std::string sp38(38, ' ');
// Bytes 7f and 80 are not printable ASCII and show as dots.
const std::string second_row = "  00000010  7f 80 68 69" + sp38 + "..hi\r\n";

TEST_F(PacketLogTest, RowsOfSixteenWithHexAndText) {
    log(1, 5, "SSH2_MSG_SERVICE_REQUEST", payload);
    log(0, 21, "SSH2_MSG_NEWKEYS", "");
    EXPECT_EQ(body(),
              "Outgoing packet type 5 / 0x05 (SSH2_MSG_SERVICE_REQUEST)\r\n"
              "  00000000  00 00 00 0b 73 73 68 2d 75 73 65 72 61 75 74 68  ....ssh-userauth\r\n" +
                  second_row +
                  "Incoming packet type 21 / 0x15 (SSH2_MSG_NEWKEYS)\r\n");
}

TEST_F(PacketLogTest, BlankedBytesShowAsX) {
    log(1, 5, "SSH2_MSG_SERVICE_REQUEST", payload, {{4, 4, PKTLOG_BLANK}});
    EXPECT_EQ(body(),
              "Outgoing packet type 5 / 0x05 (SSH2_MSG_SERVICE_REQUEST)\r\n"
              "  00000000  00 00 00 0b XX XX XX XX 75 73 65 72 61 75 74 68  ....XXXXuserauth\r\n" +
                  second_row);
}

TEST_F(PacketLogTest, OmittedBytesAreCountedAndTheRowResumesInPlace) {
    // The row is broken off at the gap and started again with the same offset. Its first eight
    // columns, 24 characters of hex, stay empty, so byte 8 still stands in its own column.
    log(1, 5, "SSH2_MSG_SERVICE_REQUEST", payload, {{4, 4, PKTLOG_OMIT}});
    // The empty region at 0 must change nothing, and the one at the end still gets its notice.
    log(0, 94, "SSH2_MSG_CHANNEL_DATA", "abcde", {{0, 0, PKTLOG_BLANK}, {4, 1, PKTLOG_OMIT}});
    EXPECT_EQ(body(),
              "Outgoing packet type 5 / 0x05 (SSH2_MSG_SERVICE_REQUEST)\r\n"
              "  00000000  00 00 00 0b" + sp38 + "....\r\n"
              "  (4 bytes omitted)\r\n"
              "  00000000  " + std::string(24, ' ') + "75 73 65 72 61 75 74 68  " +
                  std::string(8, ' ') + "userauth\r\n" +
                  second_row +
                  "Incoming packet type 94 / 0x5e (SSH2_MSG_CHANNEL_DATA)\r\n"
                  "  00000000  61 62 63 64" + sp38 + "abcd\r\n"
                  "  (1 byte omitted)\r\n");
}

std::string ssh_string(const std::string &s) {
    std::string out(4, '\0');
    // Only the lowest length byte is filled in, so s must be shorter than 256 bytes.
    out[3] = char(s.size());
    return out + s;
}

// What the SSH layer sends with its password and data markers in force.
TEST_F(PacketLogTest, PasswordBlankedAndSessionDataOmitted) {
    std::string auth = ssh_string("user") + ssh_string("ssh-connection") + ssh_string("password") +
                       std::string(1, '\0');
    // The password field starts at 8 + 18 + 12 + 1 = 39, or 0x27. Row 0x20 therefore shows seven
    // plain bytes before the first XX, as checked below.
    int pw_at = int(auth.size());
    auth += ssh_string("s3cret-Passw0rd");
    // The region takes in the four length bytes too, so the dump does not give away how long the
    // password is.
    log(1, 50, "SSH2_MSG_USERAUTH_REQUEST", auth, {{pw_at, 4 + 15, PKTLOG_BLANK}});

    std::string data = std::string("\x00\x00\x01\x00", 4) + ssh_string("ls -l /home/secret\n");
    // Four bytes stay visible; the string's length field and its 19 characters make the 23
    // omitted.
    log(0, 94, "SSH2_MSG_CHANNEL_DATA", data, {{4, int(data.size()) - 4, PKTLOG_OMIT}});

    std::string text = body();
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_NE(text.find("....user"), std::string::npos);
    // 19 blanked bytes: "XX" in the hex columns and "X" in the text columns.
    size_t xx = 0, pos = 0;
    // The trailing space in the pattern keeps the X runs in the text columns, which end their rows
    // here, out of the count.
    while ((pos = text.find("XX ", pos)) != std::string::npos)
        xx++, pos += 3;
    EXPECT_EQ(xx, 19u);
    EXPECT_NE(text.find("  00000020  73 73 77 6f 72 64 00 XX XX"), std::string::npos) << text;
    EXPECT_NE(text.find("Incoming packet type 94 / 0x5e (SSH2_MSG_CHANNEL_DATA)\r\n"
                        "  00000000  00 00 01 00" + sp38 + "....\r\n"
                        "  (23 bytes omitted)\r\n"),
              std::string::npos)
        << text;
}

TEST_F(PacketLogTest, OnlyInPacketMode) {
    cfg.LogType = LGTYP_DEBUG;
    // The context was opened in packet mode; this switches it while it is in use.
    log_apply_config(ctx, &cfg);
    log(0, 94, "SSH2_MSG_CHANNEL_DATA", "abc");
    // Without the flush an empty body could merely mean text still waiting in a buffer.
    log_flush_file(ctx);
    EXPECT_EQ(body(), "");
}

}  // namespace
