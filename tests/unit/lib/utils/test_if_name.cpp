// Interface names, the typed-name parser, ranges and FSPF numbers.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "if_name.h"

namespace {

std::string long_name(if_index_t i)
{
    char b[64];
    snprintf_if_index(b, sizeof b, i);
    return b;
}

std::string short_name(if_index_t i)
{
    char b[64];
    snprintf_if_index_short(b, sizeof b, i);
    return b;
}

// One index of every kind with its long and short name and what the long
// name parses back to (0 when the parser does not take it). Several kinds
// share a name word with another kind and parse to that one.
struct NameCase {
    if_index_t index;
    const char *long_form;
    const char *short_form;
    if_index_t parsed;
};

const NameCase kNames[] = {
    {0x01302000, "fc7/3", "fc7/3", 0x01302000},
    {0x01302005, "fc7/3.5", "fc7/3.5", 0},
    {0x02302000, "GigabitEthernet7/3", "GigE7/3", 0x02302000},
    {0x02302005, "GigabitEthernet7/3.5", "GigE7/3.5", 0x1F062145},  // c2 is also the satellite port
    {0x04000005, "san-port-channel 6", "San-po6", 0x04000005},
    {0x04006405, "san-port-channel 6.100", "San-po6.100", 0x04006405},
    {0x04153005, "fc6/4", "fc6/4", 0x01283000},
    {0x04200005, "internal san-port-channel 6", "int San-po6", 0},
    {0x05000000, "mgmt0", "mgmt0", 0x05000000},
    {0x05080000, "mgmt0 on slot 2", "mgmt0/2", 0x05002000},
    {0x06081000, "sup-fc0", "sup-fc0", 0},  // sup-fc takes no number
    {0x06201050, "lc-eth0/6", "lc-eth0/6", 0},
    {0x07100000, "control2", "control2", 0x07100000},
    {0x08F8000A, "vsan10", "vsan10", 0x08F8000A},
    {0x0808200A, "cpp2/3/10", "cpp2/3/10", 0x0808200A},
    {0x09010064, "Vlan100", "Vlan100", 0x09010064},
    {0x0A000004, "fcip5", "fcip5", 0},  // "fc" comes first in the table
    {0x0B302000, "iscsi7/3", "iscsi7/3", 0x0B302000},
    {0x0C302000, "svc7/3", "svc7/3", 0x0C302000},
    {0x0D302000, "faport 7/3", "faport 7/3", 0x0D302000},
    {0x0E30C004, "fv7/4/5", "fv7/4/5", 0x0E30C004},
    {0x0F000004, "fc-tunnel 5", "fc-tunnel 5", 0},
    {0x10000102, "ivr 1:2", "ivr 1:2", 0},
    {0x11001021, "ifc 3:3:2", "ifc 3:3:2", 0},
    {0x12302000, "encrypt7/3", "encrypt7/3", 0x12302000},
    {0x13000102, "sdv 1:2", "sdm 1:2", 0},
    {0x14304005, "appif7/3/6", "appif7/3/6", 0},
    {0x15050000, "sup-eth5", "sup-eth5", 0},
    {0x16000004, "port-channel5", "Po5", 0x04000004},
    {0x16064004, "port-channel5.100", "Po5.100", 0x04006404},
    {0x17000000, "Null0", "Null0", 0x17000000},
    {0x18010007, "Tunnel7", "Tunnel7", 0x18010007},
    {0x19200000, "sup-diag0", "sup-diag0", 0},
    {0x1A302000, "Ethernet7/3", "Eth7/3", 0x25000000 | 6u << 14 | 2u << 6},
    {0x1A302005, "Ethernet7/3.5", "Eth7/3.5", 0x25000000 | 6u << 14 | 2u << 6 | 5u},
    {0x1B050074, "lveth6/8.4", "lveth6/8.4", 0x1B050074},
    {0x1C0000B0, "Vethernet12", "Veth12", 0x1C0000B0},
    {0x1C0000B3, "Vethernet12.3", "Veth12.3", 0x1C0000B3},
    {0x1D000007, "vif7", "vif7", 0},
    {0x1E000004, "vfc5", "vfc5", 0x1E000004},
    {0x1E100004, "vfc-po5", "vfc-po5", 0x1E000004},
    {0x1E200500, "vfc1/6", "vfc1/6", 0x1E200500},
    {0x1E300004, "vfc-veth5", "vfc-veth5", 0x1E000004},
    {0x1E4ABCDE, "vfc223/13/44", "vfc223/13/44", 0x1E437CAC},
    {0x1F6410C0, "Ethernet101/2/4", "Eth101/2/4", 0x25190044},
    {0x20001080, "fif2/3", "fif2/3", 0},
    {0x20201080, "fif_int2/3", "fif_int2/3", 0},
    {0x21302000, "accel7/3", "accel7/3", 0x21302000},
    {0x22080007, "Overlay7", "Overlay7", 0x22080007},
    {0x22100007, "tunnel-te7", "tunnel-te7", 0x18010007},
    {0x22180007, "mti7", "mti7", 0x22180007},
    {0x22200007, "peer-id7", "peer-id7", 0},
    {0x23000000, "Virtual Layer-3", "vl3", 0},
    {0x2344A005, "Replicator3/5/41", "repl3/5/41", 0},
    {0x24005006, "Gateway Port-Channel5:6", "gpc5:6", 0},
    {0x25008000, "Ethernet3/1", "Eth3/1", 0x25008000},
    {0x25008045, "Ethernet3/2.5", "Eth3/2.5", 0x25008045},
    {0x26000001, "0x26000001", "0x26000001", 0},
    {0x4A000001, "0x4a000001", "0x4a000001", 0},
};

TEST(IfName, EveryKindPrintsAndParsesBack)
{
    if_index_t sentinel = 0xDEADBEEF;
    for (const auto &c : kNames) {
        EXPECT_EQ(long_name(c.index), c.long_form) << std::hex << c.index;
        EXPECT_EQ(short_name(c.index), c.short_form) << std::hex << c.index;
        if_index_t out = sentinel;
        int rc = vsh_interface_name_to_ifindex(c.long_form, &out);
        if (c.parsed)
            EXPECT_TRUE(rc == 1 && out == c.parsed)
                << c.long_form << " -> rc " << rc << " 0x" << std::hex << out << " want 0x" << c.parsed;
        else
            EXPECT_TRUE(rc == 0 || out == sentinel) << c.long_form << " -> 0x" << std::hex << out;
    }
}

TEST(IfName, InvalidKindsAndSmallBuffers)
{
    char b[32] = "junk";
    EXPECT_EQ(snprintf_if_index(b, sizeof b, 0x03000000), 0);
    EXPECT_STREQ(b, "");
    strcpy(b, "junk");
    EXPECT_EQ(snprintf_if_index_short(b, sizeof b, 0xFE000005), 0);
    EXPECT_STREQ(b, "");
    strcpy(b, "junk");
    EXPECT_EQ(snprintf_if_index(b, sizeof b, 0x1E500000), 0);  // vfc subtype without a name
    EXPECT_STREQ(b, "");
    // A cut name is terminated and reports its full length.
    char small[5];
    EXPECT_EQ(snprintf_if_index(small, sizeof small, 0x1A302000), 11);
    EXPECT_STREQ(small, "Ethe");
    char sb[IF_INDEX_NAME_SIZE];
    EXPECT_EQ(sprintf_if_index_short(sb, 0x1C0000B3), 8);
    EXPECT_STREQ(sb, "Veth12.3");
}

TEST(IfName, InternalForms)
{
    char b[64];
    snprintf_if_index_internal(b, sizeof b, 0x04153005);
    EXPECT_STREQ(b, "xgfc 6/6/4");
    snprintf_if_index_internal(b, sizeof b, 0x04306405);
    EXPECT_STREQ(b, "ipc 6/3/100");
    snprintf_if_index_internal(b, sizeof b, 0x06101000);
    EXPECT_STREQ(b, "sup-fc(L) (high)");
    snprintf_if_index_internal(b, sizeof b, 0x06203050);
    EXPECT_STREQ(b, "lc-eth(6) (drop)");
    snprintf_if_index_internal(b, sizeof b, 0x06000000);
    EXPECT_STREQ(b, "sup-fc ");
    snprintf_if_index_internal(b, sizeof b, 0x1A302000);
    EXPECT_STREQ(b, "Ethernet7/3");
}

TEST(IfName, RangeNames)
{
    char b[64];
    if_index_range_t r{0x1A302000, 0x1A306000};
    EXPECT_EQ(snprintf_if_index_range_short(b, sizeof b, &r), 8);
    EXPECT_STREQ(b, "Eth7/3-7");
    EXPECT_EQ(snprintf_if_index_range(b, sizeof b, &r), 13);
    EXPECT_STREQ(b, "Ethernet7/3-7");

    r = {0x1C000000, 0x1C000040};  // no short range form for Vethernet
    EXPECT_EQ(snprintf_if_index_range_short(b, sizeof b, &r), 5);
    EXPECT_STREQ(b, "Veth1");
    EXPECT_EQ(snprintf_if_index_range(b, sizeof b, &r), 12);
    EXPECT_STREQ(b, "Vethernet1-5");

    r = {0x1A302000, 0x1A302000};
    EXPECT_EQ(snprintf_if_index_range_short(b, sizeof b, &r), 6);
    EXPECT_STREQ(b, "Eth7/3");

    r = {0x1A302000, 0x1C000040};  // different kinds
    EXPECT_EQ(snprintf_if_index_range(b, sizeof b, &r), 0);
    EXPECT_STREQ(b, "");

    // The first name does not fit: empty; the suffix does not fit: cut back.
    r = {0x1A302000, 0x1A306000};
    char s6[6];
    EXPECT_EQ(snprintf_if_index_range_short(s6, sizeof s6, &r), 0);
    EXPECT_STREQ(s6, "");
    char s8[8];
    EXPECT_EQ(snprintf_if_index_range_short(s8, sizeof s8, &r), 0);
    EXPECT_STREQ(s8, "Eth7/3");

    r = {0x16000004, 0x16000009};
    snprintf_if_index_range_short(b, sizeof b, &r);
    EXPECT_STREQ(b, "Po5-10");
    r = {0x07000000, 0x07100000};  // control: short form only
    snprintf_if_index_range_short(b, sizeof b, &r);
    EXPECT_STREQ(b, "control0-3");
    snprintf_if_index_range(b, sizeof b, &r);
    EXPECT_STREQ(b, "control0");
}

TEST(IfName, ParserRules)
{
    if_index_t v = 0;
    EXPECT_EQ(vsh_interface_name_to_ifindex("Ethernet3/1", &v), 1);
    EXPECT_EQ(v, 0x25008000u);
    v = 0;
    EXPECT_EQ(vsh_interface_name_to_ifindex("  \tEthernet3/1", &v), 1);
    EXPECT_EQ(v, 0x25008000u);
    EXPECT_EQ(vsh_interface_name_to_ifindex("Vethernet5", &v), 1);
    EXPECT_EQ(v, 0x1C000040u);
    EXPECT_EQ(vsh_interface_name_to_ifindex("NULL0", &v), 1);
    EXPECT_EQ(v, 0x17000000u);

    // A range or a list stops the numbers.
    EXPECT_EQ(vsh_interface_name_to_ifindex("ethernet3/1-4", &v), 1);
    EXPECT_EQ(v, 0x25008000u);
    EXPECT_EQ(vsh_interface_name_to_ifindex("ethernet3/2,4", &v), 1);
    EXPECT_EQ(v, 0x25008040u);

    v = 0x5555;
    EXPECT_EQ(vsh_interface_name_to_ifindex("loopback1024", &v), 1);
    EXPECT_EQ(v, 0x5555u) << "out of bounds: understood, nothing written";
    EXPECT_EQ(vsh_interface_name_to_ifindex("loopback1023", &v), 1);
    EXPECT_EQ(v, 0xFE0003FFu);
    v = 0x5555;
    EXPECT_EQ(vsh_interface_name_to_ifindex("Eth3/1", &v), 0) << "short words are not in the type table";
    EXPECT_EQ(vsh_interface_name_to_ifindex("bogus1", &v), 0);
    EXPECT_EQ(vsh_interface_name_to_ifindex("ethernet1/2/3/4/5/6/7/8/9/10", &v), 0) << "more than nine numbers";
    EXPECT_EQ(vsh_interface_name_to_ifindex("veth0", &v), 0) << "veth out of bounds gives 0";
    EXPECT_EQ(vsh_interface_name_to_ifindex("veth5.16", &v), 0) << "a sub-interface above 15 too";
    EXPECT_EQ(vsh_interface_name_to_ifindex("ethernet", &v), 0) << "no numbers";
    EXPECT_EQ(vsh_interface_name_to_ifindex("sup-fc", &v), 1);
    EXPECT_EQ(v, 0x06081000u);
    EXPECT_EQ(v, 0x06081000u);
    // Huge numbers saturate instead of wrapping to a small port.
    v = 0x5555;
    EXPECT_EQ(vsh_interface_name_to_ifindex("ethernet65539/1", &v), 0);
    EXPECT_EQ(vsh_interface_name_to_ifindex("ethernet99999999999999999999/1", &v), 0);
    EXPECT_EQ(v, 0x5555u);
    EXPECT_EQ(vsh_interface_name_to_ifindex(nullptr, &v), 0);
}

TEST(IfName, VlanAndTunnelTakeTheDeviceContext)
{
    if_index_t v = 0;
    unsetenv("SYSMGR_VDC_ID");
    EXPECT_EQ(vsh_interface_name_to_ifindex("vlan100", &v), 1);
    EXPECT_EQ(v, 0x09010064u);
    setenv("SYSMGR_VDC_ID", "3", 1);
    EXPECT_EQ(vsh_interface_name_to_ifindex("vlan100", &v), 1);
    EXPECT_EQ(v, 0x09030064u);
    EXPECT_EQ(vsh_interface_name_to_ifindex("tunnel7", &v), 1);
    EXPECT_EQ(v, 0x18030007u);
    setenv("SYSMGR_VDC_ID", "300", 1);
    v = 0x5555;
    EXPECT_EQ(vsh_interface_name_to_ifindex("vlan100", &v), 1);
    EXPECT_EQ(v, 0x5555u);
    unsetenv("SYSMGR_VDC_ID");
}

TEST(IfName, CoordinatesSetCallerDefaults)
{
    int32_t c[4] = {3, 5, 9, 9};
    if_index_t v = 0;
    EXPECT_EQ(vsh_interface_coordinates_to_ifindex(IF_TYPE_GIGABITETHERNET, c, 2, &v), 1);
    EXPECT_EQ(c[2], 0) << "c2 cleared for counts other than 3";
    EXPECT_EQ(v, 0x02104000u);
    int32_t d[4] = {6, 9, 9, 9};
    EXPECT_EQ(vsh_interface_coordinates_to_ifindex(IF_TYPE_PORT_CHANNEL, d, 1, &v), 1);
    EXPECT_EQ(d[1], 0);
    EXPECT_EQ(v, 0x04000005u);
    int32_t e[4] = {1, 2, 3, 0};
    EXPECT_EQ(vsh_interface_coordinates_to_ifindex(IF_TYPE_REMOTE_ETHERNET, e, 3, &v), 1);
    EXPECT_EQ(v, 0x1F001080u);
    EXPECT_EQ(vsh_interface_coordinates_to_ifindex(IF_TYPE_VETHERNET, e, 1, &v), 1);
    EXPECT_EQ(v, 0x1D000000u) << "vethernet coordinates name a vif";
    EXPECT_EQ(vsh_interface_coordinates_to_ifindex(IF_TYPE_FC, e, 3, &v), 0) << "count not accepted";
    EXPECT_EQ(vsh_interface_coordinates_to_ifindex(IF_TYPE_DATA, e, 1, &v), 0);
    EXPECT_EQ(vsh_interface_coordinates_to_ifindex(IF_TYPE_BAY, e, 1, &v), 1);
    int32_t f[4] = {7, 0, 0, 0};
    EXPECT_EQ(vsh_interface_coordinates_to_ifindex(IF_TYPE_VFC_PORT_CHANNEL, f, 1, &v), 1);
    EXPECT_EQ(v, 0x1E100006u);
}

TEST(IfRange, CountPorts)
{
    uint32_t n = 99;
    EXPECT_EQ(if_index_get_num_ports_in_if_index_range(0x1A302000, 0x1A306000, &n), 0);
    EXPECT_EQ(n, 5u);
    n = 99;
    EXPECT_EQ(if_index_get_num_ports_in_if_index_range(0x1A302000, 0x1A382000, &n), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(if_index_get_num_ports_in_if_index_range(0x1A306000, 0x1A302000, &n), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_get_num_ports_in_if_index_range(0x03000000, 0x1A302000, &n), IF_INDEX_ERR_INVALID_TYPE);
    EXPECT_EQ(if_index_get_num_ports_in_if_index_range(0x1A302000, 0x1C000000, &n), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_get_num_ports_in_if_index_range(0x1C000040, 0x1C000040, &n), 0);
    EXPECT_EQ(n, 1u);

    struct {
        if_index_t first, last;
        int rc;
        uint32_t count;
    } cases[] = {
        {0x16000004, 0x16000009, 0, 6},                     // channels
        {0x16001004, 0x16064004, 0, 100},                   // sub-interfaces of one channel
        {0x16001004, 0x16064005, IF_INDEX_ERR_RANGE, 0},    // ... of two channels
        {0x16000004, 0x16064009, IF_INDEX_ERR_RANGE, 0},    // the last has one, the first not
        {0x09010001, 0x09010064, 0, 100},
        {0x1C000000, 0x1C000040, 0, 5},
        {0x1D000000, 0x1D000009, 0, 10},
        {0x1F640040, 0x1F640100, 0, 4},
        {0x1F641040, 0x1F641100, IF_INDEX_ERR_RANGE, 0},    // module not 0
        {0x25008000, 0x250081C0, 0, 8},
        {0x22080001, 0x22080010, 0, 16},
        {0x24000001, 0x24000005, IF_INDEX_ERR_RANGE, 0},    // no range for this kind
    };
    for (auto &c : cases) {
        EXPECT_EQ(if_index_get_num_ports_in_if_index_range(c.first, c.last, &n), c.rc) << std::hex << c.first;
        EXPECT_EQ(n, c.count) << std::hex << c.first;
    }
}

// Walking a range with the next-index operation visits exactly the indexes
// the n-th-index operation gives, and as many as the count says.
TEST(IfRange, WalkAgreesWithCountAndNth)
{
    struct {
        if_index_t first, last;
    } ranges[] = {
        {0x1A302000, 0x1A306000}, {0x01302000, 0x0130A000}, {0x16000004, 0x16000009},
        {0x16001004, 0x16008004}, {0x04000001, 0x04000007}, {0x09010001, 0x09010010},
        {0x1D000000, 0x1D000009}, {0x25008000, 0x250081C0}, {0x22080001, 0x22080010},
        {0x1F640040, 0x1F640100}, {0x0A000001, 0x0A000005}, {0x1E100001, 0x1E100004},
    };
    for (auto &r : ranges) {
        uint32_t count = 0;
        ASSERT_EQ(if_index_get_num_ports_in_if_index_range(r.first, r.last, &count), 0) << std::hex << r.first;
        if_index_t cur = r.first;
        uint32_t k = 0;
        for (;;) {
            if_index_t nth = 0;
            ASSERT_EQ(if_index_get_if_index_in_range(r.first, r.last, &nth, k), 0) << std::hex << r.first << " " << k;
            EXPECT_EQ(nth, cur) << std::hex << r.first << " step " << k;
            k++;
            if_index_t next;
            if (if_index_get_next_if_index_in_range(r.first, r.last, cur, &next) != 0)
                break;
            cur = next;
        }
        EXPECT_EQ(k, count) << std::hex << r.first;
        EXPECT_EQ(cur, r.last) << std::hex << r.first;
        if_index_t past;
        EXPECT_EQ(if_index_get_if_index_in_range(r.first, r.last, &past, count), IF_INDEX_ERR_RANGE);
    }
}

TEST(IfRange, NextStepsSubInterfacesFirst)
{
    if_index_t next;
    // Ethernet: sub-interfaces first, then the next port with sub-interface 0.
    EXPECT_EQ(if_index_get_next_if_index_in_range(0x1A302001, 0x1A306003, 0x1A302002, &next), 0);
    EXPECT_EQ(next, 0x1A302003u);
    EXPECT_EQ(if_index_get_next_if_index_in_range(0x1A302001, 0x1A306003, 0x1A302003, &next), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_get_next_if_index_in_range(0x1A302000, 0x1A306000, 0x1A302000, &next), 0);
    EXPECT_EQ(next, 0x1A303000u);
    // Vethernet: sub-interfaces 1-14 step, else the next number.
    EXPECT_EQ(if_index_get_next_if_index_in_range(0x1C000001, 0x1C000023, 0x1C000001, &next), 0);
    EXPECT_EQ(next, 0x1C000002u);
    EXPECT_EQ(if_index_get_next_if_index_in_range(0x1C000000, 0x1C000020, 0x1C000000, &next), 0);
    EXPECT_EQ(next, 0x1C000010u);
    // Sub-interface 15 is the last one: the next number follows.
    EXPECT_EQ(if_index_get_next_if_index_in_range(0x1C00000F, 0x1C00002F, 0x1C00000F, &next), 0);
    EXPECT_EQ(next, 0x1C000010u);
    // Kind 20 succeeds without output; a current of another kind is refused.
    next = 0x77;
    EXPECT_EQ(if_index_get_next_if_index_in_range(0x14000000, 0x14000005, 0x14000001, &next), 0);
    EXPECT_EQ(next, 0x77u);
    EXPECT_EQ(if_index_get_next_if_index_in_range(0x1A302000, 0x1A306000, 0x1C000000, &next), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_get_next_if_index_in_range(0x1A302000, 0x1A306000, 0x03000000, &next),
              IF_INDEX_ERR_INVALID_TYPE);
}

TEST(IfFspf, ToAndFrom)
{
    if_index_t fc;
    ASSERT_EQ(if_index_phy_fc_port_init(&fc, 2, 5, 0), 0);
    uint32_t w = 0;
    ASSERT_EQ(convert_if_index_to_fspf_if_index(fc, &w), 0);
    const uint8_t want[4] = {0x00, 0x01, 0x02, 0x05};
    EXPECT_EQ(memcmp(&w, want, 4), 0);
    if_index_t back = 0;
    EXPECT_EQ(convert_fspf_if_index_to_if_index(w, &back), 0);
    EXPECT_EQ(back, fc);

    struct {
        if_index_t index;
        uint32_t fspf;
    } cases[] = {
        {0x04000005, 0x40005}, {0x0A000007, 0xA0007}, {0x10000102, 0x100102},
        {0x13000102, 0x130102}, {0x1E000004, 0x1E0004}, {0x1E100004, 0xFB0004},
        {0x1E200500, 0xFA0005},
    };
    for (auto &c : cases) {
        EXPECT_EQ(convert_if_index_to_fspf_if_index(c.index, &w), 0) << std::hex << c.index;
        EXPECT_EQ(ntohl(w), c.fspf) << std::hex << c.index;
        EXPECT_EQ(convert_fspf_if_index_to_if_index(w, &back), 0) << std::hex << c.index;
        EXPECT_EQ(back, c.index) << std::hex << c.index;
    }

    // Another valid index: success, the output word's bytes reversed.
    w = 0x11223344;
    EXPECT_EQ(convert_if_index_to_fspf_if_index(0x1A302000, &w), 0);
    EXPECT_EQ(w, 0x44332211u);
    EXPECT_EQ(convert_if_index_to_fspf_if_index(0x03000000, &w), IF_INDEX_ERR_INVALID_TYPE);
    EXPECT_EQ(convert_if_index_to_fspf_if_index(0x1E300004, &w), IF_INDEX_ERR_WRONG_TYPE);
    EXPECT_EQ(convert_fspf_if_index_to_if_index(htonl(0x012005), &back), IF_INDEX_ERR_RANGE);  // slot 32
    EXPECT_EQ(convert_fspf_if_index_to_if_index(htonl(0xFBFFFF), &back), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(convert_fspf_if_index_to_if_index(htonl(0x770000), &back), IF_INDEX_ERR_INVALID_TYPE);

    uint16_t h = 0;
    EXPECT_EQ(convert_if_index_to_fspf16_if_index(fc, &h), 0);
    EXPECT_EQ(ntohs(h), 0x1000 + 5 + (2 << 7));
    EXPECT_EQ(convert_fspf16_if_index_to_if_index(h, &back), 0);
    EXPECT_EQ(back, fc);
    back = 0x99;
    EXPECT_EQ(convert_fspf16_if_index_to_if_index(htons(0x7000), &back), 0);
    EXPECT_EQ(back, 0x99u);
}

}  // namespace
