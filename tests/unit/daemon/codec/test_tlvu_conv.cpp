// Field converters: strings, MAC addresses, IP addresses and port-command
// parameters, through the rows that use them.
#include <gtest/gtest.h>

#include <cstring>

#include "codec_fixture.h"
#include "hsw_agents_conv_msgs.h"
#include "hsw_agents_mac_msgs.h"
#include "hsw_agents_switch_msgs.h"
#include "tlv_array.h"
#include "tlvu_conv.h"

// A bridge-domain name member (copied) and a switch name member (pointed to).
struct t_names_t {
    uint32_t id;
    // Holds 128 characters and a terminator. The switch name follows directly, which lets a test
    // see a write past the end of this member.
    char bd_name[129];
    char sw_name[128];
    uint8_t mac[6];
};
// Each string macro generates the encoder, decoder and size function that the rows below name by
// prefix. The MAC macro supplies the two converters, and its row uses the shared size function.
TLVU_STRING_CONV(t_bd_name_, t_names_t, bd_name, 1)
TLVU_STRING_CONV(t_sw_name_, t_names_t, sw_name, 0)
TLVU_MAC_CONV(t_names_mac_, t_names_t, mac)

namespace {

// Every row leaves its member to user converters, and the end entry closes the list.
tlvu_table_entry_t names_rows[] = {
    {149, 0, 0, TLVU_USER_CONV, t_bd_name_struct_to_tlv, t_bd_name_tlv_to_struct, t_bd_name_get_tlv_data_sz,
     nullptr, 0, -1, nullptr, nullptr},
    {320, 0, 0, TLVU_USER_CONV, t_sw_name_struct_to_tlv, t_sw_name_tlv_to_struct, t_sw_name_get_tlv_data_sz,
     nullptr, 0, -1, nullptr, nullptr},
    {229, 0, 0, TLVU_USER_CONV, t_names_mac_to_data_buf, t_names_mac_from_data_buf, hsw_agents_get_mac_tlv_sz,
     nullptr, 0, -1, nullptr, nullptr},
    TLVU_END_ENTRY};
tlvu_table_t names_tbl = {sizeof(t_names_t), "t_names_t", nullptr, 0, names_rows};

// The fixture checks the heap, so whatever the engine allocates has to go back through tlvu_free
// before a test ends.
class Conv : public CodecTest {};

// Encodes a record through its table into a buffer the engine allocates, checks that the separate
// size calculation agrees with the bytes written, and returns a copy. It uses EXPECT because
// ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> enc(tlvu_table_t *t, const void *s)
{
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    EXPECT_EQ(tlvu_table_convert_struct_to_tlv(&buf, &len, t, s, 0, &n, 0), 0);
    EXPECT_EQ(n, tlvu_table_size(t, s));
    std::vector<uint8_t> out((uint8_t *)buf, (uint8_t *)buf + n);
    tlvu_free(buf);
    return out;
}

TEST_F(Conv, StringMembers)
{
    t_names_t s{};
    strcpy(s.bd_name, "bd-10");
    memset(s.sw_name, 'x', 127);
    auto a = enc(&names_tbl, &s);
    // The terminator is sent too, so five characters make six bytes.
    EXPECT_EQ(value_hex(a, 149), "62 64 2d 31 30 00");
    EXPECT_EQ(value_hex(a, 320).size(), 128u * 3 - 1);
    void *v;
    uint32_t len;
    // Neither 0 nor 1, so the check below proves that the converter sets the flag.
    int must_free = 7;
    ASSERT_EQ(t_sw_name_struct_to_tlv(&s, 0, &v, &len, &must_free), 0);
    // The value is the member itself, so the record must outlive its use.
    EXPECT_EQ(v, s.sw_name);
    EXPECT_EQ(must_free, 0);
    EXPECT_EQ(len, 128u);

    t_names_t *back = nullptr;
    ASSERT_EQ(tlvu_table_convert_tlv_to_struct((void **)&back, a.data(), (int)a.size(), &names_tbl, 0), 0);
    EXPECT_STREQ(back->bd_name, "bd-10");
    EXPECT_EQ(strlen(back->sw_name), 127u);
    tlvu_free(back);

    t_names_t empty{};
    a = enc(&names_tbl, &empty);
    EXPECT_EQ(value_hex(a, 149), "");
    // An empty string is sent as no bytes at all, not as a lone terminator.
    EXPECT_EQ(t_bd_name_get_tlv_data_sz(&empty), 0u);
    EXPECT_EQ(t_bd_name_get_tlv_data_sz(nullptr), (uint32_t)TLVU_ERR_BAD_ARG);

    // The message converters: the switch strings are handed over in place,
    // the bridge-domain names as a copy the engine releases.
    hsw_agents_switch_info_update_t si{};
    strcpy(si.name, "dvs-1");
    must_free = 7;
    ASSERT_EQ(msp_get_switch_name_struct_to_tlv(&si, 0, &v, &len, &must_free), 0);
    EXPECT_EQ(v, si.name);
    EXPECT_EQ(must_free, 0);
    EXPECT_EQ(len, 6u);
    hsw_agents_flush_mac_req_msg_t fl{};
    strcpy(fl.bd_name, "bd-7");
    ASSERT_EQ(fwm_flush_mac_bd_name_struct_to_tlv(&fl, 0, &v, &len, &must_free), 0);
    EXPECT_NE(v, fl.bd_name);
    EXPECT_EQ(must_free, 1);
    // The explicit length of 5 keeps the terminator in the comparison.
    EXPECT_EQ(std::string((char *)v, len), std::string("bd-7", 5));
    tlvu_free(v);
}

TEST_F(Conv, ReceivedStringsAreBoundedAndTerminated)
{
    t_names_t s;
    // Leaves no terminator anywhere in the record, so a terminator found later was written by the
    // decoder.
    memset(&s, 'q', sizeof s);
    std::vector<uint8_t> big(300, 'z');
    ASSERT_EQ(t_bd_name_tlv_to_struct(&s, big.data(), (uint32_t)big.size(), 0), 0);
    // Of the 300 bytes, 128 are kept and the last byte of the member holds the terminator.
    EXPECT_EQ(strlen(s.bd_name), 128u);
    EXPECT_EQ((uint8_t)s.sw_name[0], 'q');  // the next member untouched
    ASSERT_EQ(t_bd_name_tlv_to_struct(&s, "abc", 3, 0), 0);  // no terminator sent
    EXPECT_STREQ(s.bd_name, "abc");
    ASSERT_EQ(t_bd_name_tlv_to_struct(&s, "", 0, 0), 0);  // length 0: unchanged
    EXPECT_STREQ(s.bd_name, "abc");
    EXPECT_EQ(t_bd_name_tlv_to_struct(&s, nullptr, 3, 0), TLVU_ERR_BAD_ARG);
    // A member filled to its last byte still goes out terminated.
    memset(s.sw_name, 'y', sizeof s.sw_name);
    void *v;
    uint32_t len;
    int must_free;
    ASSERT_EQ(t_sw_name_struct_to_tlv(&s, 0, &v, &len, &must_free), 0);
    // The last character gives way to the terminator: 127 characters and a zero. This needs a
    // copy, so even the converter that normally points into the record can set must_free, and a
    // caller has to look at the flag after each call.
    EXPECT_EQ(len, 128u);
    EXPECT_EQ(static_cast<char *>(v)[127], '\0');
    EXPECT_EQ(must_free, 1);
    tlvu_free(v);
}

TEST_F(Conv, MacAddresses)
{
    t_names_t s{};
    memcpy(s.mac, "\x00\x1b\x2c\x3d\x4e\x5f", 6);
    auto a = enc(&names_tbl, &s);
    EXPECT_EQ(value_hex(a, 229), "00 1b 2c 3d 4e 5f");
    // Only exactly six bytes are accepted; shorter and longer values fail and leave the member as
    // it was.
    for (uint32_t len : {5u, 8u}) {
        t_names_t d{};
        EXPECT_EQ(t_names_mac_from_data_buf(&d, a.data(), len, 0), -1);
        EXPECT_EQ(memcmp(d.mac, "\0\0\0\0\0\0", 6), 0);
    }
    t_names_t d{};
    ASSERT_EQ(t_names_mac_from_data_buf(&d, s.mac, 6, 0), 0);
    EXPECT_EQ(memcmp(d.mac, s.mac, 6), 0);
    void *v;
    uint32_t len;
    int mf;
    EXPECT_EQ(hsw_agents_mac_addr_to_data_buf(nullptr, 0, &v, &len, &mf), -1);
}

// Family 1 is held as a 32-bit number in host order and swapped for the wire: 0x0A010203 is stored
// as 03 02 01 0a on this little-endian host and sent as 0a 01 02 03. Family 2 is 16 bytes copied
// without a swap. Other families encode as an empty value, and decoding one succeeds without
// storing an address.
TEST_F(Conv, InetAddresses)
{
    struct Case {
        uint32_t family;
        uint32_t host_v4;
        const char *memory;  // the u32 as this host stores it
        const char *wire;
    } v4[] = {{1, 0x0A010203, "03 02 01 0a", "0a 01 02 03"}, {1, 0xEF010101, "01 01 01 ef", "ef 01 01 01"}};
    for (auto &c : v4) {
        inet_addr_t a{};
        a.family = c.family;
        memcpy(a.addr, &c.host_v4, 4);
        EXPECT_EQ(to_hex(a.addr, 4), c.memory);
        auto e = enc(&hsw_agents_inet_addr_tbl, &a);
        EXPECT_EQ(value_hex(e, 230), c.wire);
        inet_addr_t *back = nullptr;
        ASSERT_EQ(hsw_agents_inet_addr_to_struct(&back, e.data(), (int)e.size(), 0), 0);
        uint32_t got;
        memcpy(&got, back->addr, 4);
        EXPECT_EQ(got, c.host_v4);
        tlvu_free(back);
    }
    inet_addr_t a6{};
    a6.family = 2;
    for (int i = 0; i < 16; i++)
        a6.addr[i] = (uint8_t)(0x20 + i);
    auto e = enc(&hsw_agents_inet_addr_tbl, &a6);
    EXPECT_EQ(value_hex(e, 230), to_hex(a6.addr, 16));
    for (uint32_t fam : {0u, 3u}) {
        inet_addr_t o{};
        o.family = fam;
        memset(o.addr, 0x11, 16);
        auto eo = enc(&hsw_agents_inet_addr_tbl, &o);
        EXPECT_EQ(value_hex(eo, 230), "");
        // Decoding leaves the address bytes of an unknown family untouched.
        inet_addr_t d{};
        d.family = fam;
        memset(d.addr, 0x77, 16);
        EXPECT_EQ(hsw_agents_inet_addr_a_from_data_buf(&d, a6.addr, 16, 1), 0);
        EXPECT_EQ(d.addr[0], 0x77);
    }
    // A value longer than the 16 address bytes is cut there.
    struct {
        inet_addr_t a;
        // Lies behind the address, so copying more than 16 of the 40 bytes would make it non-zero.
        uint32_t guard;
    } g{};
    g.a.family = 2;
    std::vector<uint8_t> longer(40, 0x99);
    EXPECT_EQ(hsw_agents_inet_addr_a_from_data_buf(&g.a, longer.data(), 40, 1), 0);
    EXPECT_EQ(g.guard, 0u);
}

// The parameter travels as items inside TLV 62, each with a two-byte type, a two-byte length and a
// value. Encoding picks the item type from the command kind, while decoding goes by the item type
// alone.
TEST_F(Conv, PortCommandParameters)
{
    hsw_agents_port_cmd_t c{};
    c.cmd = 7;
    uint32_t v = 0x12345678;
    memcpy(c.param, &v, 4);
    auto a = enc(&hsw_agents_port_cmd_tbl, &c);
    EXPECT_EQ(value_hex(a, 62), "00 40 00 04 12 34 56 78");
    hsw_agents_port_cmd_t d{};
    d.cmd = 19;  // the item type decides, not the kind
    ASSERT_EQ(hsw_agents_port_cmd_param_to_struct(&d, hex("00 40 00 04 12 34 56 78").data(), 8, 0), 0);
    uint32_t got;
    memcpy(&got, d.param, 4);
    EXPECT_EQ(got, 0x12345678u);

    // Kind 19: the aging configuration with VLAN 1 in its bitmap.
    hsw_agents_port_cmd_t p{};
    p.cmd = 19;
    auto *cfg = reinterpret_cast<hsw_agents_psec_aging_time_cfg_t *>(p.param);
    hsw_agents_psec_aging_time_cfg_default_init(cfg, sizeof *cfg);
    cfg->f91 = 300;
    // The bitmap starts behind a four-byte size word and counts from the highest bit of each byte.
    // VLAN 1 is therefore the second bit of byte 4, 0x40.
    cfg->vlans[4] = 0x80 >> 1;
    a = enc(&hsw_agents_port_cmd_tbl, &p);
    std::string item = value_hex(a, 62);
    EXPECT_EQ(item.substr(0, 11), "00 5a 02 14");  // type 90, 4 + 8 + 520 bytes
    EXPECT_NE(item.find("00 05 02 04 00 02 00 00 40 00"), std::string::npos);  // VLAN-1 filter
    hsw_agents_port_cmd_t *back = nullptr;
    ASSERT_EQ(hsw_agents_port_cmd_to_struct(&back, a.data(), (int)a.size(), 0), 0);
    // Comparing the whole record also covers the parameter bytes that this kind does not use.
    EXPECT_EQ(memcmp(back, &p, sizeof p), 0);
    tlvu_free(back);

    // The other structured kinds choose their item types.
    for (auto [kind, type] : {std::pair{24, "00 92"}, {30, "00 9f"}, {32, "00 e0"}}) {
        hsw_agents_port_cmd_t k{};
        k.cmd = (uint32_t)kind;
        // The first five characters are the two type bytes, for example 00 92, which is 146, for
        // kind 24.
        EXPECT_EQ(value_hex(enc(&hsw_agents_port_cmd_tbl, &k), 62).substr(0, 5), type) << kind;
    }

    // Backup pinning: a short text keeps the default spaces behind it.
    auto pin = tlv16({{146, {'a', 'b'}}});
    std::vector<uint8_t> val(4 + pin.size());
    // Builds the item header by hand. Type and length are below 256, so their high bytes stay
    // zero, and the length is 10: a count, one header and two characters.
    val[1] = 146;
    val[3] = (uint8_t)pin.size();
    memcpy(val.data() + 4, pin.data(), pin.size());
    hsw_agents_port_cmd_t b{};
    ASSERT_EQ(hsw_agents_port_cmd_param_to_struct(&b, val.data(), (uint32_t)val.size(), 0), 0);
    // The blanks run straight on after the text, with no terminator between them.
    EXPECT_EQ(std::string((char *)b.param, 31), "ab" + std::string(29, ' '));

    // Malformed values. An empty structured item is not decoded (a nested
    // length of 0 would read without a bound).
    hsw_agents_port_cmd_t m{};
    auto empty_item = hex("00 5a 00 00 00 40 00 04 12 34 56 78");
    std::vector<uint8_t> exact(empty_item);  // no bytes beyond the value
    EXPECT_EQ(hsw_agents_port_cmd_param_to_struct(&m, exact.data(), (uint32_t)exact.size(), 0), 0);
    memcpy(&got, m.param, 4);
    EXPECT_EQ(got, 0x12345678u);
    // The item claims 9 bytes where only 4 remain, which fails the whole value.
    EXPECT_EQ(hsw_agents_port_cmd_param_to_struct(&m, hex("00 40 00 09 12 34 56 78").data(), 8, 0),
              TLVU_ERR_BAD_ARG);
    // An item with a header and no value is accepted.
    EXPECT_EQ(hsw_agents_port_cmd_param_to_struct(&m, hex("00 40 00 00").data(), 4, 0), 0);
    // An item of another type is passed over.
    memset(m.param, 0, 4);
    // Items follow one another without padding: the skipped one takes 5 bytes, so the next starts
    // at byte 5 and the value ends at 13.
    EXPECT_EQ(hsw_agents_port_cmd_param_to_struct(&m, hex("00 63 00 01 ff 00 40 00 04 00 00 00 2a").data(), 13, 0),
              0);
    memcpy(&got, m.param, 4);
    EXPECT_EQ(got, 42u);
    // An empty value is an error here, unlike in the string converters, where length 0 succeeds
    // and changes nothing.
    EXPECT_EQ(hsw_agents_port_cmd_param_to_struct(&m, hex("00").data(), 0, 0), TLVU_ERR_BAD_ARG);
    int len = 0;
    EXPECT_EQ(hsw_agents_port_cmd_param_build(nullptr, &len, nullptr), TLVU_ERR_BAD_ARG);
    // A failed build also sets the length to -1, so that it cannot be taken for an empty result.
    EXPECT_EQ(len, -1);
}

}  // namespace
