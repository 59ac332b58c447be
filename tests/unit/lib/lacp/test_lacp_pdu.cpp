// The LACPDU codec: the 110-byte body against the fixed layout, the frame
// checks, and tshark's lacp dissector reading what we encode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <hsw/qk_lacp_pdu.h>

#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

using bytes = std::vector<uint8_t>;

// Every field holds a value that can be told apart on the wire. The actor's two priorities are
// both 0x8000, so a swap of the two would only show on the partner side, where they are 0x0064 and
// 0x00ff.
qk_lacp_pdu_info sample()
{
    qk_lacp_pdu_info p{};
    p.actor = {0x8000, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, 1, 0x8000, 2, 0x3d, 0};
    p.partner = {0x0064, {0x52, 0x54, 0x00, 0xab, 0xcd, 0xef}, 0x21, 0x00ff, 7, 0x47, 0};
    return p;
}

// The frame of the table: header, subtype 1, version 1, the two TLVs, the
// collector TLV (max delay 0), the terminator and the zero padding.
bytes expected_frame()
{
    // These are the first 60 bytes: 14 of Ethernet header, subtype and version at 14 and 15, the
    // actor TLV at 16 to 35, the partner TLV at 36 to 55 and the start of the collector TLV at 56.
    // The byte positions patched by the tests below (14, 15, 16, 17, 37) count from here, so a
    // change of layout moves them too.
    const uint8_t head[] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x02, 0x00, 0x1b, 0x21, 0x00, 0x00, 0x01, 0x88, 0x09,
               0x01, 0x01,
               0x01, 0x14, 0x80, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x01, 0x80, 0x00, 0x00, 0x02,
               0x3d, 0x00, 0x00, 0x00,
               0x02, 0x14, 0x00, 0x64, 0x52, 0x54, 0x00, 0xab, 0xcd, 0xef, 0x00, 0x21, 0x00, 0xff, 0x00, 0x07,
               0x47, 0x00, 0x00, 0x00,
               0x03, 0x10, 0x00, 0x00};
    bytes f(QK_LACP_FRAME_LEN, 0);  // the rest of the collector TLV, the terminator at 72, the padding
    std::copy(std::begin(head), std::end(head), f.begin());
    return f;
}

bytes encoded(const qk_lacp_pdu_info &p)
{
    bytes f = expected_frame();
    // The body is overwritten with 0xee before encoding, so a byte the encoder skips, padding
    // included, shows up as 0xee in the comparison. The 14 header bytes stay from the expected
    // frame, as the encoder writes the body alone.
    std::memset(f.data() + 14, 0xee, QK_LACP_PDU_LEN);
    EXPECT_EQ(qk_lacp_encode_pdu(&p, f.data() + 14, (int)QK_LACP_PDU_LEN), 0);
    return f;
}

TEST(LacpCodec, EncodesTheFixedLayoutAndDecodesItBack)
{
    qk_lacp_pdu_info p = sample();
    bytes f = encoded(p);
    EXPECT_EQ(f, expected_frame());
    qk_lacp_pdu_info back{};
    ASSERT_EQ(qk_lacp_decode_pdu(18, 0, f.data(), (int)f.size(), &back), 0);
    // 15 bytes are the wire widths 2+6+2+2+2+1, priority through state; the last member of each
    // side is left out of the comparison.
    EXPECT_EQ(std::memcmp(&back.actor, &p.actor, 15), 0);
    EXPECT_EQ(std::memcmp(&back.partner, &p.partner, 15), 0);
    uint8_t body[QK_LACP_FRAME_LEN];
    // The encoder takes the body length of 110 and nothing else: the frame length 124 and the
    // one-short 109 are both refused. The buffer has frame size, so even an accepted 124 would
    // stay inside it.
    EXPECT_EQ(qk_lacp_encode_pdu(&p, body, (int)QK_LACP_FRAME_LEN), -1);
    EXPECT_EQ(qk_lacp_encode_pdu(&p, body, 109), -1);
}

TEST(LacpCodec, FrameChecksRefuseWhatIsNoLacpduAndPassTheRest)
{
    // Each row patches one byte of a good frame and then changes its length. The two length rows
    // write 0x01 to byte 0, which already holds it, so the length is their only fault. The last
    // two rows expect 0: neither the version nor the actor's TLV type is a reason to refuse, while
    // a wrong TLV length is.
    struct {
        const char *what;
        size_t at;
        uint8_t value;
        int size_change;
        int result;
    } cases[] = {
        {"123 bytes", 0, 0x01, -1, -1},
        {"125 bytes", 0, 0x01, +1, -1},
        {"another destination", 5, 0x03, 0, -1},
        {"another ethertype", 13, 0x0a, 0, -1},
        {"marker response", 14 + 2, 0x02, 0, -1},  // with subtype 2 below
        {"unknown subtype", 14, 0x05, 0, -1},
        {"actor length 19", 17, 19, 0, -1},
        {"partner length 21", 37, 21, 0, -1},
        {"version 2", 15, 0x02, 0, 0},
        {"actor type 7", 16, 0x07, 0, 0},
    };
    for (const auto &c : cases) {
        bytes f = encoded(sample());
        f[c.at] = c.value;
        // A marker response differs in two bytes, the subtype at 14 and the TLV type at 16, but a
        // row can carry only one patch.
        if (std::string(c.what) == "marker response")
            f[14] = 2;
        // With -1 the sum wraps in size_t and comes out one smaller, 123; with +1 a zero byte is
        // appended.
        f.resize(f.size() + c.size_change, 0);
        qk_lacp_pdu_info out{};
        EXPECT_EQ(qk_lacp_decode_pdu(18, 0, f.data(), (int)f.size(), &out), c.result) << c.what;
    }
    // A marker information PDU passes the subtype check and fails at its
    // 16-byte TLV.
    bytes m = encoded(sample());
    m[14] = 2;
    m[16] = 1;
    m[17] = 16;
    qk_lacp_pdu_info out{};
    EXPECT_EQ(qk_lacp_decode_pdu(18, 1, m.data(), (int)m.size(), &out), -1);
}

TEST(LacpCodec, ValueCodingIsBigEndianByItsSize)
{
    // 16 bytes take the 2+4+8 = 14 bytes of the three values and leave 2, too few for the next
    // 4-byte value. A size of 0 is refused as well, whatever the room.
    uint8_t buf[16] = {};
    uint8_t *cur = buf;
    uint32_t rem = sizeof buf;
    uint16_t v16 = 0x1234;
    uint32_t v32 = 0xa1b2c3d4;
    uint64_t v64 = 0x0102030405060708ull;
    ASSERT_EQ(lacp_pkt_enc_val(&cur, &rem, &v16, 2), 0);
    ASSERT_EQ(lacp_pkt_enc_val(&cur, &rem, &v32, 4), 0);
    ASSERT_EQ(lacp_pkt_enc_val(&cur, &rem, &v64, 8), 0);
    EXPECT_EQ(rem, 2u);
    EXPECT_EQ(lacp_pkt_enc_val(&cur, &rem, &v32, 4), -1) << "no room";
    EXPECT_EQ(lacp_pkt_enc_val(&cur, &rem, &v32, 0), -1);
    const uint8_t want[14] = {0x12, 0x34, 0xa1, 0xb2, 0xc3, 0xd4, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(buf, want, 14), 0);
    const uint8_t *rd = buf;
    // The remaining count is set to the 14 bytes written, so the decoder starts from the same
    // bounds the encoder ended with.
    rem = 14;
    uint16_t r16 = 0;
    uint32_t r32 = 0;
    ASSERT_EQ(lacp_pkt_dec_val(&rd, &rem, &r16, 2), 0);
    ASSERT_EQ(lacp_pkt_dec_val(&rd, &rem, &r32, 4), 0);
    EXPECT_EQ(r16, 0x1234);
    EXPECT_EQ(r32, 0xa1b2c3d4u);
    // After the two reads 14-6 = 8 bytes remain, so room is not the reason for this refusal; the
    // null position is.
    uint8_t *null_cur = nullptr;
    EXPECT_EQ(lacp_pkt_enc_val(&null_cur, &rem, &v16, 2), -1);
}

// The codec's warning lines while a capture runs.
std::vector<std::string> &log_lines()
{
    // The forwarding lambda captures nothing, so the lines need static storage that both it and
    // the tests can reach.
    static std::vector<std::string> lines;
    return lines;
}
// While an object of this type lives, the codec's log lines are collected and its debug flags are
// fully on. The list and the flags are global, so captures must not overlap; the tests keep each
// one in its own scope.
struct log_capture {
    // A member initializer runs before the constructor body, so this holds the flags as they were
    // before 0xff replaces them.
    uint32_t flags = qk_debug_print_qk_lacp_pdu_utils;
    log_capture()
    {
        log_lines().clear();
        qk_debug_print_qk_lacp_pdu_utils = 0xff;
        qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
            log_lines().push_back(e->text);
            return 0;
        });
    }
    // Runs on a failed ASSERT as well, so a failing test does not leave the forward or the flags
    // set for the next one.
    ~log_capture()
    {
        qk_log_set_forward(nullptr);
        qk_debug_print_qk_lacp_pdu_utils = flags;
    }
    static bool has(const std::string &text)
    {
        return std::any_of(log_lines().begin(), log_lines().end(),
                           [&](const std::string &l) { return l.find(text) != std::string::npos; });
    }
};

// Each refusal names its reason; a version other than 1 is only reported.
TEST(LacpCodec, EachRefusalLogsItsReason)
{
    // Here a row can patch several bytes. The remaining lengths in the TLV messages follow from
    // the 110-byte body: 110-2-2 = 106 after subtype, version and the first TLV's type and length,
    // and 20 less, 86, at the partner's.
    struct {
        const char *what;
        std::vector<std::pair<size_t, uint8_t>> set;
        int size_change;
        int result;
        const char *text;
        bool frame_check;  // refused by the frame checks, before the TLVs
    } cases[] = {
        {"123 bytes", {}, -1, -1, "qk_lacp_check_sanity: Got pkt_len=123 LACP_PDU len=124 \n", true},
        {"another destination", {{0, 0x03}}, 0, -1, "qk_lacp_check_sanity: LACP dmac not correct \n", true},
        {"another ethertype", {{12, 0x86}}, 0, -1, "qk_lacp_check_sanity: proto type not correct \n", true},
        {"marker response", {{14, 2}, {16, 2}}, 0, -1,
         "qk_lacp_check_sanity: Received marker response packet.We donot run marker generator.", true},
        {"unknown subtype", {{14, 9}}, 0, -1, "qk_lacp_check_sanity: Not a marker packet either. position: 9\n", true},
        {"marker information", {{14, 2}, {16, 1}, {17, 16}}, 0, -1, "Bad PDU: rem_len 106: val 20\n", false},
        {"partner length 19", {{37, 19}}, 0, -1, "Bad PDU: rem_len 86: val 20\n", false},
        {"version 2", {{15, 2}}, 0, 0, "qk_lacp_check_sanity: version 2 not correct \n", false},
    };
    for (const auto &c : cases) {
        bytes f = encoded(sample());
        for (const auto &[at, v] : c.set)
            f[at] = v;
        f.resize(f.size() + c.size_change, 0);
        qk_lacp_pdu_info out{};
        // Created after the frame is encoded, so only lines logged by the decode call are
        // searched.
        log_capture logs;
        EXPECT_EQ(qk_lacp_decode_pdu(18, 0, f.data(), (int)f.size(), &out), c.result) << c.what;
        EXPECT_TRUE(log_capture::has(c.text)) << c.what;
        // The summary line must appear for the frame checks and must be absent for the rest, which
        // tells a refusal by the checks from one by the TLV reader. Version 2 logs its own line
        // yet is decoded.
        EXPECT_EQ(log_capture::has("Sanity checks on LACP PDU failed\n"), c.frame_check) << c.what;
    }
    log_capture logs;
    uint8_t body[QK_LACP_FRAME_LEN];
    qk_lacp_pdu_info p = sample();
    EXPECT_EQ(qk_lacp_encode_pdu(&p, body, (int)QK_LACP_FRAME_LEN), -1);
    EXPECT_TRUE(log_capture::has("qk_lacp_encode_pdu:Invalid length 124\n"));
}

// tshark's lacp dissector reads our encoding field by field.
TEST(LacpCodec, TsharkReadsTheEncodedPdu)
{
    if (access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed";
    bytes f = encoded(sample());
    char path[] = "/tmp/hsw-lacp-pdu-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The stream takes over the descriptor, so the one fclose below closes both.
    FILE *out = fdopen(fd, "wb");
    // A pcap file header in host byte order, which readers detect from the first word. On a
    // little-endian host 0x00040002 is stored as version 2 then 4; 65535 is the snapshot length
    // and 1 the Ethernet link type.
    const uint32_t ghdr[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
    std::fwrite(ghdr, 4, 6, out);
    // The packet's record header: one second, zero microseconds, then captured and original
    // length, both 124.
    const uint32_t rec[4] = {1, 0, (uint32_t)f.size(), (uint32_t)f.size()};
    std::fwrite(rec, 4, 4, out);
    std::fwrite(f.data(), 1, f.size(), out);
    std::fclose(out);
    std::string cmd = std::string("tshark -r ") + path +
                      " -T fields -E separator='|' -e lacp.version -e lacp.actor.sys_priority -e lacp.actor.sysid"
                      " -e lacp.actor.key -e lacp.actor.port_priority -e lacp.actor.port -e lacp.actor.state"
                      " -e lacp.partner.sys_priority -e lacp.partner.sysid -e lacp.partner.key"
                      " -e lacp.partner.port_priority -e lacp.partner.port -e lacp.partner.state"
                      " -e lacp.collector.max_delay 2>/dev/null";
    // Stays empty if the command cannot be started, so the comparison at the end fails rather than
    // passing silently.
    std::string text;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            text += buf;
        pclose(p);
    }
    // Removed before the check, so the file is gone whatever tshark answered.
    unlink(path);
    // Most fields come back in decimal: 0x8000 is 32768, 0x0064 is 100, 0x21 is 33 and 0x00ff is
    // 255.
    EXPECT_EQ(text, "0x01|32768|02:11:22:33:44:55|1|32768|2|0x3d|100|52:54:00:ab:cd:ef|33|255|7|0x47|0\n");
}

}  // namespace
