// The supervisor-bus header and its CRC: fixed vectors, python3 crcmod's
// MODBUS CRC, a scapy decoder of the header and tshark's LLC/SNAP decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ctl_pcap.h"
#include "uplink/qk_dbus.h"

namespace {

// The expected tshark line and sup_macs in OuterHeaderChecks repeat these bytes, so a change here
// has to be made there too.
const uint8_t SUP_MAC[6] = {0x00, 0x05, 0x73, 0x01, 0x02, 0x03};
const uint8_t SUP2_MAC[6] = {0x00, 0x05, 0x73, 0x0a, 0x0b, 0x0c};
const uint8_t INB_MAC[6] = {0x02, 0x00, 0x0c, 0x00, 0x00, 0x01};

// Leaves the CRC zero for the caller to fill in. Word 3 on the wire collects version 1, status 1,
// type 1, cos_type 3 and cos_field 5 into 0x00101135; word 4 joins length 0x05aa and VLAN 0x123
// into 0x05aa0123. A changed value also changes SAMPLE_WIRE, the CRC 0x188c and the scapy test's
// expected map.
qk_dbus_hdr_t sample_hdr()
{
    qk_dbus_hdr_t h{};
    h.source_ltl = 0x01020304;
    h.dst_ltl = 0x1b000320;
    h.cos_field = 5;
    h.cos_type = 3;
    h.dbus_type = QK_DBUS_TYPE_INBAND;
    h.frame_status = 1;
    h.version = 1;
    h.source_vlan = 0x123;
    h.frame_len = 0x05aa;
    return h;
}

// The header of sample_hdr() with its CRC (0x188c) on the wire.
const char *SAMPLE_WIRE = "01020304 1b000320 00000000 00101135 05aa0123 00000000 00000000 0000188c";

// The process id keeps parallel test processes apart, but the same word twice in one process gives
// the same path. The caller adds the extension and removes the file.
std::string tmp_path(const char *what)
{
    return (std::filesystem::temp_directory_path() / (std::string("dbus-") + what + "-" + std::to_string(getpid())))
        .string();
}

// Judges by the exit status of a bare import, so a missing interpreter counts as a missing module
// and the calling test is skipped.
bool have_python_module(const char *mod)
{
    int st = 0;
    ctl_run(std::string("/usr/bin/python3 -c 'import ") + mod + "' >/dev/null 2>&1", &st);
    return st == 0;
}

// An encapsulated frame: outer header, DBus header with its CRC, and a
// 60-byte carried frame.
ctl_frame encapsulated(const qk_dbus_hdr_t &in)
{
    ctl_frame f(QK_DBUS_ENCAP_LEN + 60, 0);
    qk_dbus_snap_write(f.data(), SUP_MAC, INB_MAC, (uint32_t)f.size());
    qk_dbus_hdr_t h = in;
    // Replaces the caller's length with all bytes except the DBus header: 114 - 32 = 82. It has to
    // be set before the CRC is computed, because the CRC covers it.
    h.frame_len = (uint16_t)(f.size() - QK_DBUS_HDR_LEN);
    h.dbus_crc = qk_dbus_hdr_crc(&h);
    qk_dbus_hdr_write(&h, f.data() + QK_DBUS_SNAP_LEN);
    uint8_t *inner = f.data() + QK_DBUS_ENCAP_LEN;
    // The carried frame is a broadcast from the supervisor with the ARP ethertype; its body stays
    // zero.
    std::memset(inner, 0xff, 6);
    std::memcpy(inner + 6, SUP_MAC, 6);
    inner[12] = 0x08;
    inner[13] = 0x06;
    return f;
}

}  // namespace

TEST(DbusHeader, FieldsAndCrcGiveTheFixedWireBytes)
{
    qk_dbus_hdr_t h = sample_hdr();
    h.dbus_crc = qk_dbus_hdr_crc(&h);
    EXPECT_EQ(h.dbus_crc, 0x188cu);
    uint8_t wire[32];
    qk_dbus_hdr_write(&h, wire);
    EXPECT_EQ(ctl_to_hex(ctl_frame(wire, wire + 32)), ctl_to_hex(ctl_hex(SAMPLE_WIRE)));

    // back starts zeroed because the comparison covers the whole structure, including anything the
    // read does not set.
    qk_dbus_hdr_t back{};
    qk_dbus_hdr_read(wire, &back);
    EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
    // The receiver recomputes with the CRC word zero: the stored word is not an input.
    back.dbus_crc = 0;
    EXPECT_EQ(qk_dbus_hdr_crc(&back), 0x188cu);
}

// The masks of word 3 together fill all 32 bits, and so do those of word 4, so an overlap or a
// shifted field shows up. For example, an 8-bit frame_status of 0xff must give 0x000ff000 in word
// 3 and leave the other seven words zero.
TEST(DbusHeader, FieldsKeepTheirWidths)
{
    // Each field at its largest value lands in its own bits only.
    struct {
        void (*set)(qk_dbus_hdr_t &);
        int word;
        uint32_t bits;
    } cases[] = {
        {[](qk_dbus_hdr_t &h) { h.cos_field = 0xf; }, 3, 0x0000000f},
        {[](qk_dbus_hdr_t &h) { h.cos_type = 0xf; }, 3, 0x000000f0},
        {[](qk_dbus_hdr_t &h) { h.dbus_type = 0xf; }, 3, 0x00000f00},
        {[](qk_dbus_hdr_t &h) { h.frame_status = 0xff; }, 3, 0x000ff000},
        {[](qk_dbus_hdr_t &h) { h.version = 0xf; }, 3, 0x00f00000},
        {[](qk_dbus_hdr_t &h) { h.bndl_port = 0xf; }, 3, 0x0f000000},
        {[](qk_dbus_hdr_t &h) { h.rbh = 0xf; }, 3, 0xf0000000},
        {[](qk_dbus_hdr_t &h) { h.source_vlan = 0xfff; }, 4, 0x00000fff},
        {[](qk_dbus_hdr_t &h) { h.sequence_num = 0xf; }, 4, 0x0000f000},
        {[](qk_dbus_hdr_t &h) { h.frame_len = 0xffff; }, 4, 0xffff0000},
    };
    for (auto &c : cases) {
        qk_dbus_hdr_t h{};
        c.set(h);
        uint32_t w[8];
        qk_dbus_hdr_to_words(&h, w);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(w[i], i == c.word ? c.bits : 0u) << "word " << i << " bits " << std::hex << c.bits;
        // The way back is checked too: a field that packs correctly but is read with a narrower
        // mask would differ here.
        qk_dbus_hdr_t back{};
        qk_dbus_hdr_from_words(w, &back);
        EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0) << std::hex << c.bits;
    }
}

TEST(DbusHeader, CrcEqualsPythonCrcmodModbus)
{
    if (!have_python_module("crcmod.predefined"))
        GTEST_SKIP() << "/usr/bin/python3 has no crcmod (python3-crcmod)";
    // The nine digits are the customary check input for CRCs, and 0x4b37 is the published MODBUS
    // result, so this pins the algorithm before any header layout is involved.
    EXPECT_EQ(qk_dbus_crc16((const uint8_t *)"123456789", 9), 0x4b37);

    // Headers of varied contents: our 30-byte CRC against crcmod's over the
    // same bytes (words 0-6 least significant byte first, two zero bytes).
    std::ostringstream args;
    std::vector<uint16_t> ours;
    for (uint32_t i = 0; i < 16; i++) {
        qk_dbus_hdr_t h = sample_hdr();
        // The product wraps modulo 2^32 by unsigned arithmetic, which spreads changes over all
        // bytes of the word. The VLAN stays within 12 bits: at most 15 * 257 = 3855.
        h.source_ltl = 0x9e3779b9u * (i + 1);
        h.dst_ltl = 0x7f4a7c15u ^ (i << 20);
        h.frame_status = (uint8_t)i;
        h.source_vlan = (uint16_t)(i * 257 & 0xfff);
        h.tv_usec = i * 1000003u;
        uint32_t w[8];
        qk_dbus_hdr_to_words(&h, w);
        // Word 7 holds the CRC and is not passed. Seven words of 4 bytes plus the script's two
        // zero bytes make the 30 bytes. Commas join the words of a header and a space ends it, so
        // each header is one script argument.
        for (int k = 0; k < 7; k++)
            args << std::hex << w[k] << (k < 6 ? "," : " ");
        ours.push_back(qk_dbus_hdr_crc(&h));
    }
    int st = 0;
    std::string out = ctl_run("/usr/bin/python3 -c \"import sys,struct,crcmod.predefined as p\n"
                              "f=p.mkCrcFun('modbus')\n"
                              "for a in sys.argv[1:]:\n"
                              "  print(f(b''.join(struct.pack('<I',int(x,16)) for x in a.split(','))+bytes(2)))\" " +
                                  args.str(),
                              &st);
    ASSERT_EQ(st, 0) << out;
    std::istringstream in(out);
    // The script prints one decimal CRC per argument in argument order, so position alone pairs
    // the results; too few lines stop the test.
    for (size_t i = 0; i < ours.size(); i++) {
        unsigned v = 0;
        ASSERT_TRUE(in >> v) << out;
        EXPECT_EQ(v, ours[i]) << "header " << i;
    }
}

TEST(DbusFrame, TsharkDecodesTheLlcSnapLayer)
{
    if (!ctl_have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    std::string path = tmp_path("snap") + ".pcap";
    ASSERT_TRUE(ctl_write_pcap(path, {encapsulated(sample_hdr())}));
    auto lines = ctl_tshark_fields(path, {"eth.dst", "eth.src", "eth.len", "llc.dsap", "llc.ssap", "llc.control",
                                          "llc.oui", "llc.pid"});
    // Removed before the assertions, so that a failing one does not leave the file behind.
    std::filesystem::remove(path);
    ASSERT_EQ(lines.size(), 1u);
    // The length 100 is the 114-byte frame without its 14-byte Ethernet header. tshark prints the
    // OUI in decimal: 154172 is 0x025a3c.
    EXPECT_EQ(lines[0], "00:05:73:01:02:03|02:00:0c:00:00:01|100|0xaa|0xaa|0x0003|154172|0x0115");
}

TEST(DbusFrame, ScapyDecoderReadsTheHeader)
{
    if (!have_python_module("scapy.all"))
        GTEST_SKIP() << "/usr/bin/python3 has no scapy (python3-scapy)";
    // A decoder of the 32-byte header written from its bit layout: big-endian
    // words, fields from the most significant bit down.
    std::string script = tmp_path("scapy") + ".py";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python starts. Its slice 22:54 skips the outer header and takes the 32 header bytes;
    // it is fixed text and must follow any change of those lengths.
    std::ofstream(script) << R"(import sys
from scapy.all import Packet, IntField, BitField, XIntField, rdpcap, raw
class DBus(Packet):
    name = "DBus"
    fields_desc = [IntField("source_ltl", 0), XIntField("dst_ltl", 0), IntField("id", 0),
                   BitField("rbh", 0, 4), BitField("bndl_port", 0, 4), BitField("version", 0, 4),
                   BitField("frame_status", 0, 8), BitField("dbus_type", 0, 4),
                   BitField("cos_type", 0, 4), BitField("cos_field", 0, 4),
                   BitField("frame_len", 0, 16), BitField("sequence_num", 0, 4),
                   BitField("source_vlan", 0, 12), IntField("tv_sec", 0), IntField("tv_usec", 0),
                   XIntField("dbus_crc", 0)]
d = DBus(raw(rdpcap(sys.argv[1])[0])[22:54])
for f in d.fields_desc:
    print("%s=%d" % (f.name, d.getfieldval(f.name)))
)";
    std::string pcap = tmp_path("scapy") + ".pcap";
    qk_dbus_hdr_t h = sample_hdr();
    ctl_frame f = encapsulated(h);
    ASSERT_TRUE(ctl_write_pcap(pcap, {f}));
    int st = 0;
    std::string out = ctl_run("/usr/bin/python3 " + script + " " + pcap + " 2>&1", &st);
    std::filesystem::remove(script);
    std::filesystem::remove(pcap);
    ASSERT_EQ(st, 0) << out;
    std::map<std::string, uint64_t> got;
    std::istringstream in(out);
    // Error output is merged into out, so lines without an equals sign, such as warnings, are
    // passed over.
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            got[line.substr(0, eq)] = std::stoull(line.substr(eq + 1));
    // Repeats the length that encapsulated() set in its own copy; h still has 0x05aa, and the
    // expected CRC below is computed from h.
    h.frame_len = (uint16_t)(f.size() - QK_DBUS_HDR_LEN);
    std::map<std::string, uint64_t> want = {
        {"source_ltl", h.source_ltl}, {"dst_ltl", h.dst_ltl},       {"id", 0},
        {"rbh", 0},                   {"bndl_port", 0},             {"version", 1},
        {"frame_status", 1},          {"dbus_type", 1},             {"cos_type", 3},
        {"cos_field", 5},             {"frame_len", h.frame_len},   {"sequence_num", 0},
        {"source_vlan", 0x123},       {"tv_sec", 0},                {"tv_usec", 0},
        {"dbus_crc", qk_dbus_hdr_crc(&h)},
    };
    // Comparing whole maps also fails on a missing or an extra field, not just on a wrong value.
    EXPECT_EQ(got, want) << out;
}

TEST(DbusFrame, OuterHeaderChecks)
{
    const uint8_t sup_macs[2][6] = {{0x00, 0x05, 0x73, 0x01, 0x02, 0x03}, {0x00, 0x05, 0x73, 0x0a, 0x0b, 0x0c}};
    const bool only_primary[2] = {true, false};
    const bool both[2] = {true, true};
    struct {
        const char *what;
        // Edits one part of a valid header, so the result code can be tied to it. Offsets:
        // destination 0, source 6, length 12, DSAP 14, SSAP 15, control 16, OUI 17, protocol 20.
        // The length limit lies between 0x05dc (1500) and 0x05dd; an ethertype such as 0x0800 is
        // 2048 and fails the same check.
        void (*edit)(uint8_t *);
        const bool *set;
        int want;
    } cases[] = {
        {"as sent", [](uint8_t *) {}, only_primary, QK_DBUS_SNAP_OK},
        {"broadcast destination", [](uint8_t *p) { std::memset(p, 0xff, 6); }, only_primary, QK_DBUS_SNAP_OK},
        {"another unicast destination", [](uint8_t *p) { p[5] ^= 1; }, only_primary, QK_DBUS_SNAP_BAD_DA},
        {"second supervisor, not set", [](uint8_t *p) { std::memcpy(p + 6, SUP2_MAC, 6); }, only_primary,
         QK_DBUS_SNAP_BAD_SA},
        {"second supervisor, set", [](uint8_t *p) { std::memcpy(p + 6, SUP2_MAC, 6); }, both, QK_DBUS_SNAP_OK},
        {"length 1500", [](uint8_t *p) { p[12] = 0x05, p[13] = 0xdc; }, only_primary, QK_DBUS_SNAP_OK},
        {"length 1501", [](uint8_t *p) { p[12] = 0x05, p[13] = 0xdd; }, only_primary, QK_DBUS_SNAP_BAD_LEN},
        {"ethertype", [](uint8_t *p) { p[12] = 0x08, p[13] = 0x00; }, only_primary, QK_DBUS_SNAP_BAD_LEN},
        {"SSAP", [](uint8_t *p) { p[15] = 0x42; }, only_primary, QK_DBUS_SNAP_BAD_LLC},
        {"control", [](uint8_t *p) { p[16] = 0x13; }, only_primary, QK_DBUS_SNAP_BAD_LLC},
        {"OUI is not checked", [](uint8_t *p) { p[17] = 0; }, only_primary, QK_DBUS_SNAP_OK},
        {"protocol", [](uint8_t *p) { p[21] = 0x16; }, only_primary, QK_DBUS_SNAP_BAD_PROTO},
    };
    for (auto &c : cases) {
        // A frame from the supervisor to the in-band port.
        uint8_t buf[QK_DBUS_SNAP_LEN];
        // Written afresh for each case so that edits do not add up. Compared with encapsulated(),
        // the addresses are swapped, because the check is made on the receiving in-band side.
        qk_dbus_snap_write(buf, INB_MAC, SUP_MAC, 120);
        c.edit(buf);
        EXPECT_EQ(qk_dbus_snap_check(buf, INB_MAC, sup_macs, c.set), c.want) << c.what;
    }
}
