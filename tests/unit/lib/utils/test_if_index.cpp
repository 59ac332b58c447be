// Interface indexes: kinds, encoders, per-kind and generic decoders.
#include <gtest/gtest.h>

#include "if_index.h"

namespace {

TEST(IfIndexKind, GetTypeWritesKindAndFlagsInvalid)
{
    // The kind is the top byte without its highest bit, so 0xFE gives 126.
    struct {
        if_index_t index;
        uint8_t kind;
        int rc;
    } cases[] = {
        {0x03000000, 3, IF_INDEX_ERR_INVALID_TYPE},
        {0x4A000001, 74, IF_INDEX_OK},
        {0xFE000005, 126, IF_INDEX_ERR_INVALID_TYPE},  // loopback
        {0x00000000, 0, IF_INDEX_ERR_INVALID_TYPE},
        {0x4B000000, 75, IF_INDEX_ERR_INVALID_TYPE},
        {0x1A302000, 26, IF_INDEX_OK},
    };
    for (auto &c : cases) {
        // No seven-bit kind can equal 0xAA, so the check below proves that the kind is written
        // even when the call returns an error.
        uint8_t k = 0xAA;
        EXPECT_EQ(if_index_get_type(c.index, &k), c.rc) << std::hex << c.index;
        EXPECT_EQ(k, c.kind) << std::hex << c.index;
    }
}

TEST(IfIndexKind, NextTypeEnumeratesReleaseKinds)
{
    // The variable is both the input and the result: each call replaces it with the next valid
    // kind, and 0 starts the walk.
    uint8_t k = 0;
    std::vector<int> seen;
    while (if_index_get_next_type(&k) == IF_INDEX_OK)
        seen.push_back(k);
    std::vector<int> want = {1, 2};
    for (int i = 4; i <= 26; i++)
        want.push_back(i);
    for (int i = 28; i <= 38; i++)
        want.push_back(i);
    EXPECT_EQ(seen, want);
    // The call that ends the walk also writes, leaving 74 behind. The loop never records it
    // because the return code is no longer OK.
    EXPECT_EQ(k, 74);

    // Starting just below a gap steps over it, from 26 to 28.
    k = 26;
    EXPECT_EQ(if_index_get_next_type(&k), IF_INDEX_OK);
    EXPECT_EQ(k, 28);
    k = 38;
    EXPECT_EQ(if_index_get_next_type(&k), IF_INDEX_ERR_NO_MORE_TYPE);
    EXPECT_EQ(k, 74);
    k = 74;
    EXPECT_EQ(if_index_get_next_type(&k), IF_INDEX_ERR_NO_MORE_TYPE);
    EXPECT_EQ(k, 74);
}

TEST(IfIndexKind, ReleaseValidityAllIndexAndCompare)
{
    // Kind 0 counts as valid here, although if_index_get_type rejects index 0 and the enumeration
    // never yields it.
    EXPECT_EQ(if_index_is_type_valid_in_current_release(0), 1);
    EXPECT_EQ(if_index_is_type_valid_in_current_release(3), 0);
    EXPECT_EQ(if_index_is_type_valid_in_current_release(27), 0);
    EXPECT_EQ(if_index_is_type_valid_in_current_release(38), 1);
    EXPECT_EQ(if_index_is_type_valid_in_current_release(39), 0);
    EXPECT_EQ(if_index_is_type_valid_in_current_release(255), 0);

    // The result is the kind with the top bit set and all 24 lower bits filled: 26 is 0x1A, and
    // 0x1A | 0x80 is 0x9A. Invalid kinds give 0, but 254 is accepted.
    EXPECT_EQ(if_index_get_if_index_all_for_type(26), 0x9AFFFFFFu);
    EXPECT_EQ(if_index_get_if_index_all_for_type(3), 0u);
    EXPECT_EQ(if_index_get_if_index_all_for_type(39), 0u);
    EXPECT_EQ(if_index_get_if_index_all_for_type(254), 0xFEFFFFFFu);

    // The result is the 32-bit difference read as signed, so its sign gives the order only for
    // indexes less than 2^31 apart.
    EXPECT_EQ(if_index_compare(5, 7), -2);
    EXPECT_EQ(if_index_compare(0x80000000u, 0), INT32_MIN);
    // The expected value is the byte-swapped one, so this line holds on a little-endian host.
    EXPECT_EQ(hton_if_index(0x1A302000), 0x0020301Au);
    EXPECT_EQ(ntoh_if_index(hton_if_index(0x1C0000B3)), 0x1C0000B3u);
}

// Encoders: bounds and the index written.
TEST(IfIndexEncode, RawEncoders)
{
    if_index_t v;
    struct {
        int rc;
        if_index_t want;
    } ok[] = {
        {if_index_lveth_init(&v, 0x2A5, 7, 4), 0x1BA50076},
    };
    EXPECT_EQ(ok[0].rc, 0);
    // The slot is split: the low eight bits of 0x2A5, 0xA5, go to bits 16 to 23 and the upper two,
    // 2, to the bottom. Port 7 gives 0x70 and sub-interface 4 stays in place: 0x70 | 4 | 2 = 0x76.
    EXPECT_EQ(v, ok[0].want);

    // The largest values accepted: 514 for the slot, 255 for the eight-bit port and 63 for the
    // six-bit sub-interface.
    EXPECT_EQ(if_index_hsw_eth_init(&v, 514, 255, 63), 0);
    EXPECT_EQ(v, 0x25000000u | 514u << 14 | 255u << 6 | 63u);
    v = 0x1234;
    EXPECT_EQ(if_index_hsw_eth_init(&v, 515, 0, 0), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_hsw_eth_init(&v, 1, 0, 64), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(v, 0x1234u) << "a refused encode leaves the output";

    EXPECT_EQ(if_index_port_channel_init(&v, 300), 0);
    // The number is accepted up to 4095, but this field holds its low eight bits: 300 - 256 = 44.
    EXPECT_EQ(v, 0x04000000u | 44);
    EXPECT_EQ(if_index_port_channel_init(&v, 4096), IF_INDEX_ERR_RANGE);

    // VLAN ids 0 and 4095 are reserved, so 1 to 4094 pass. The other number has eight bits, and
    // 256 is the first refused.
    EXPECT_EQ(if_index_vlan_port_init(&v, 1, 0), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_vlan_port_init(&v, 1, 4095), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_vlan_port_init(&v, 256, 10), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_vlan_port_init(&v, 1, 4094), 0);
    EXPECT_EQ(v, 0x09010FFEu);

    // The number picks the kind: 32 gives kind 25 and 31 gives kind 21, each with the number from
    // bit 16 up.
    EXPECT_EQ(if_index_eth_inband_port_init(&v, 32), 0);
    EXPECT_EQ(v, 0x19200000u);
    EXPECT_EQ(if_index_eth_inband_port_init(&v, 31), 0);
    EXPECT_EQ(v, 0x151F0000u);
    EXPECT_EQ(if_index_eth_inband_port_init(&v, 33), IF_INDEX_ERR_RANGE);

    EXPECT_EQ(if_index_phy_ethernet_init(&v, 6, 2, 0), 0);
    // Slot 6 << 19 is 0x300000 and port 2 << 12 is 0x2000. The refusals below are each one past a
    // field of 5, 7 and 12 bits.
    EXPECT_EQ(v, 0x1A302000u);
    EXPECT_EQ(if_index_phy_ethernet_init(&v, 32, 0, 0), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_phy_ethernet_init(&v, 0, 128, 0), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_phy_ethernet_init(&v, 0, 0, 4096), IF_INDEX_ERR_RANGE);

    EXPECT_EQ(if_index_veth_init(&v, 11, 3), 0);
    // The number sits above a four-bit sub-interface: 11 << 4 | 3 = 0xB3.
    EXPECT_EQ(v, 0x1C0000B3u);
    EXPECT_EQ(if_index_veth_init(&v, 0x100000, 0), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_inband_linecard_port_init(&v, 1, 5), 0);
    // A line-card inband port is marked by 4 in the supervisor field, 4 << 19 = 0x200000. The 1
    // goes to bit 12 and slot 5 to bit 4.
    EXPECT_EQ(v, 0x06201050u);
    EXPECT_EQ(if_index_loopback_port_init(&v, 1023), 0);
    EXPECT_EQ(v, 0xFE0003FFu);
    EXPECT_EQ(if_index_loopback_port_init(&v, 1024), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_mpls_sublayer_port_init(&v, 0), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_vfc_port_channel_init(&v, 0), IF_INDEX_ERR_RANGE);
    // This number counts from 1 and is stored less one, which is why 0 is refused above and 5 is
    // written as 4.
    EXPECT_EQ(if_index_vfc_port_channel_init(&v, 5), 0);
    EXPECT_EQ(v, 0x1E100004u);
    EXPECT_EQ(if_index_hsw_eth_init_from_slot(&v, 2, 1, 0), 0);
    // The slot is counted from 0 and the field from 1, so slot 2 is stored as 3.
    EXPECT_EQ(v, 0x25000000u | 3u << 14 | 1u << 6);
    EXPECT_EQ(if_index_hsw_eth_init_from_mod(&v, 2, 1, 0), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_phy_fc_port_init(nullptr, 0, 0, 0), IF_INDEX_ERR_RANGE);
}

TEST(IfIndexEncode, CommandLineEncodersStoreMinusOne)
{
    if_index_t v = 0;
    EXPECT_EQ(if_index_hsw_eth_cli_init(&v, 3, 1, 0), 0);
    // Slot 3 is stored as 2, and 2 << 14 = 0x8000. Port 1 is stored as 0 and adds nothing.
    EXPECT_EQ(v, 0x25008000u);
    EXPECT_EQ(if_index_hsw_eth_cli_init(&v, 0, 1, 0), IF_INDEX_ERR_RANGE);
    // A port of 0 would carry into the kind bits.
    EXPECT_EQ(if_index_hsw_eth_cli_init(&v, 3, 0, 0), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_veth_cli_init(&v, 5, 0), 0);
    EXPECT_EQ(v, 0x1C000040u);
    EXPECT_EQ(if_index_veth_cli_init(&v, 0, 0), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_phy_eth_port_cli_init(&v, 1, 1, 0, 5), 0);
    // A first number of 1 gives kind 2, and above 1 the satellite kind 31, as the next call shows.
    EXPECT_EQ(v, 0x02000005u);
    EXPECT_EQ(if_index_phy_eth_port_cli_init(&v, 2, 3, 4, 5), 0);
    // The first two numbers are stored less one, but the port 4 and the sub-interface 5 go in as
    // given.
    EXPECT_EQ(v, 0x1F000000u | 1u << 16 | 2u << 12 | 4u << 6 | 5u);
    EXPECT_EQ(if_index_phy_ethernet_cli_init(&v, 33, 2, 0, 3), 0);
    // In this encoder the port is the last number and is stored less one, 3 as 2, so a port of 0
    // is refused.
    EXPECT_EQ(v, 0x1F000000u | 32u << 16 | 1u << 12 | 2u << 6);
    EXPECT_EQ(if_index_phy_ethernet_cli_init(&v, 33, 2, 0, 0), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_phy_ethernet_cli_init(&v, 256, 16, 0, 1), 0);
    // The largest satellite and module fill their fields: 255 << 16 and 15 << 12.
    EXPECT_EQ(v, 0x1FFFF000u);
    // Out of their fields: 289 would alias satellite 33, 8193 another kind;
    // module 17 would alias the next satellite.
    v = 0;
    EXPECT_EQ(if_index_phy_ethernet_cli_init(&v, 257, 1, 0, 1), IF_INDEX_ERR_RANGE);
    // Worked out, 289 - 1 is 0x120, whose low eight bits are 32, the stored form of 33. In the
    // same way 8193 - 1 = 0x2000 would reach the kind bits, and module 17 would set bit 16.
    EXPECT_EQ(if_index_phy_ethernet_cli_init(&v, 289, 2, 0, 3), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_phy_ethernet_cli_init(&v, 8193, 1, 0, 1), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_phy_ethernet_cli_init(&v, 33, 17, 0, 1), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(if_index_vsan_port_cli_init(&v, 31, 0, 10), 0);
    EXPECT_EQ(v, 0x08F8000Au) << "slot 31 and its port are taken as they are";
    EXPECT_EQ(if_index_vsan_port_cli_init(&v, 2, 3, 10), 0);
    // An ordinary slot and port are stored less one: 1 << 19 = 0x80000 and 2 << 12 = 0x2000, with
    // the VSAN 10 in the low bits.
    EXPECT_EQ(v, 0x0808200Au);
    EXPECT_EQ(if_index_vsan_port_cli_init(&v, 2, 0, 10), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_sat_phy_eth_port_cli_init(&v, 101, 1, 3, 0), 0);
    // Satellite 101 is stored as 100, or 0x64, and port 3 as 2, which is 0x80 after the shift by
    // 6.
    EXPECT_EQ(v, 0x1F640080u);
    EXPECT_EQ(if_index_sat_phy_eth_port_cli_init(&v, 101, 3, 3, 0), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_sat_phy_eth_port_cli_init(&v, 101, 1, 3, 64), 0) << "the sub-interface bound is 64";
    EXPECT_EQ(if_index_sat_phy_eth_port_cli_init(&v, 101, 1, 3, 65), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_vfc_three_num_cli_init(&v, 1, 1, 1), 0);
    // All three numbers become 0, so what remains is the kind and subtype 4 in bits 20 to 23.
    EXPECT_EQ(v, 0x1E400000u);
}

// Per-kind getters: wrong and invalid kinds first, then fields.
TEST(IfIndexDecode, PerKindGettersCheckKind)
{
    uint16_t u16 = 0xAAAA;
    uint8_t u8 = 0xAA;
    // Validity comes first: a kind outside the release gives INVALID_TYPE, and a valid kind that
    // is not the getter's own gives WRONG_TYPE. Neither writes the output.
    EXPECT_EQ(if_index_phy_fc_get_slot(0x03000000, &u16), IF_INDEX_ERR_INVALID_TYPE);
    EXPECT_EQ(if_index_phy_fc_get_slot(0x1A302000, &u16), IF_INDEX_ERR_WRONG_TYPE);
    EXPECT_EQ(u16, 0xAAAA);
    EXPECT_EQ(if_index_phy_eth_get_slot(0x1A302000, &u16), 0);
    EXPECT_EQ(u16, 6);
    EXPECT_EQ(if_index_phy_eth_get_port(0x1A302000, &u8), 0);
    EXPECT_EQ(u8, 2);
    EXPECT_EQ(if_index_phy_eth_get_mainintf_from_subintf(0x1A302005), 0x1A302000u);
    // This form returns the index itself, so 0 is its only sign of failure.
    EXPECT_EQ(if_index_phy_eth_get_mainintf_from_subintf(0x09010005), 0u);

    // Kind 27 fails the release check, yet these getters accept it. The slot is put together again
    // from its two parts, 2 << 8 | 0xA5.
    EXPECT_EQ(if_index_lveth_get_slot(0x1BA50076, &u16), 0);
    EXPECT_EQ(u16, 0x2A5);
    EXPECT_EQ(if_index_lveth_get_sub_intf(0x1BA50076, &u16), 0);
    EXPECT_EQ(u16, 4);
    EXPECT_EQ(if_index_lveth_get_port(0x1BA50076, &u16), 0);
    EXPECT_EQ(u16, 7);

    uint16_t ch, arg;
    uint8_t st;
    // For kind 22 the channel is in the low 12 bits and the VLAN above them: 0x64004 gives 4 and
    // 100.
    EXPECT_EQ(if_index_port_channel_get_fields(0x16064004, &ch, &st, &arg), 0);
    EXPECT_EQ(ch, 4);
    EXPECT_EQ(arg, 100);
    EXPECT_EQ(if_index_eth_port_channel_get_fields(0x16064004, &ch, &arg), 0);
    EXPECT_EQ(ch, 4);
    EXPECT_EQ(arg, 100);
    EXPECT_EQ(if_index_eth_port_channel_get_channel_num(0x04000005, &ch), IF_INDEX_ERR_WRONG_TYPE);

    // The kind is right but the supervisor field is 1 instead of 4, so WRONG_TYPE can also mean a
    // mismatch within a kind.
    EXPECT_EQ(if_index_inband_linecard_get_slot(0x06081000, &u16), IF_INDEX_ERR_WRONG_TYPE);
    EXPECT_EQ(if_index_inband_linecard_get_slot(0x06201050, &u16), 0);
    EXPECT_EQ(u16, 5);

    uint32_t u32;
    EXPECT_EQ(if_index_veth_get_vport(0x1C0000B3, &u32), 0);
    EXPECT_EQ(u32, 11u);
    // This getter takes kinds 28 and 29, while if_index_server_interface_get_fields takes only 29.
    // For kind 28 the low four bits are dropped; for 29 the number is not shifted.
    EXPECT_EQ(if_index_server_interface_get_sif_num(0x1C0000B3, &u32), 0);
    EXPECT_EQ(u32, 11u);
    EXPECT_EQ(if_index_server_interface_get_fields(0x1C0000B3, &u32), IF_INDEX_ERR_WRONG_TYPE);
    EXPECT_EQ(if_index_server_interface_get_sif_num(0x1D012345, &u32), 0);
    EXPECT_EQ(u32, 0x12345u);

    // The vfc getters test their outputs first.
    EXPECT_EQ(if_index_vfc_get_vfc_subtype(0x03000000, nullptr), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_vfc_get_fields(0x1E100004, &st, &u32), 0);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(u32, 4u);
    // The vfc getters also check the subtype: 3 is refused here, and the slot and port getter
    // below wants 2.
    EXPECT_EQ(if_index_vfc_get_fields(0x1E300004, &st, &u32), IF_INDEX_ERR_WRONG_TYPE);
    EXPECT_EQ(if_index_vfc_slot_port_get_fields(0x1E100004, &u16, &u8), IF_INDEX_ERR_WRONG_TYPE);
    EXPECT_EQ(if_index_vfc_slot_port_get_fields(0x1E200500, &u16, &u8), 0);
    EXPECT_EQ(u16, 0);
    EXPECT_EQ(u8, 5);

    EXPECT_EQ(if_index_sat_get_slot(0x1F640000, &u16), 0);
    // The satellite field is 0x64 = 100, and slots are numbered 67 below it, so the result is 33.
    EXPECT_EQ(u16, 100 - 67);
    // A kind that is not a satellite gives the range error here, unlike the other getters.
    EXPECT_EQ(if_index_sat_get_slot(0x1A302000, &u16), IF_INDEX_ERR_RANGE);
    EXPECT_EQ(if_index_sat_get_sat_from_slot(40, &u16), 0);
    EXPECT_EQ(u16, 107);
    // Slots too low to belong to a satellite still return success, with 0 as the answer.
    EXPECT_EQ(if_index_sat_get_sat_from_slot(5, &u16), 0);
    EXPECT_EQ(u16, 0);

    // Loopback getters never succeed.
    EXPECT_EQ(if_index_loopback_get_port(0xFE000005, &u16), IF_INDEX_ERR_INVALID_TYPE);
    EXPECT_EQ(if_index_loopback_get_fields(0x1A302000, &u16), IF_INDEX_ERR_WRONG_TYPE);
}

TEST(IfIndexDecode, GenericDecoders)
{
    uint16_t slot = 0x5555;
    uint8_t port = 0x55;
    uint16_t sub;

    EXPECT_EQ(if_index_get_slot(0x15010000, &slot), 0);  // kind 21: success, nothing written
    EXPECT_EQ(slot, 0x5555);
    EXPECT_EQ(if_index_get_slot(0x09010005, &slot), IF_INDEX_ERR_WRONG_TYPE);
    EXPECT_EQ(if_index_get_slot(0x06201050, &slot), 0);  // line-card inband
    EXPECT_EQ(slot, 5);
    // A success does not promise a value counted from 1: slot 3 on the command line reads back as
    // the stored 2.
    EXPECT_EQ(if_index_get_slot(0x25008000, &slot), 0);
    EXPECT_EQ(slot, 2);
    EXPECT_EQ(if_index_get_slot(0x04000005, &slot), IF_INDEX_ERR_WRONG_TYPE);  // subtype 0
    EXPECT_EQ(if_index_get_slot(0x04153005, &slot), 0);                        // subtype 1
    EXPECT_EQ(slot, 5);

    EXPECT_EQ(if_index_get_port(0x1E4ABCDE, &port), 0);  // vfc subtype 4
    EXPECT_EQ(port, 44);
    EXPECT_EQ(if_index_get_port(0x07080000, &port), 0);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(if_index_get_port(0x1E100004, &port), IF_INDEX_ERR_WRONG_TYPE);
    // Kind 21 has a port in bits 16 and up, although its slot request above wrote nothing.
    EXPECT_EQ(if_index_get_port(0x15050000, &port), 0);
    EXPECT_EQ(port, 5);

    EXPECT_EQ(if_index_get_sub_intf(0x1BA50076, &sub), 0);
    EXPECT_EQ(sub, 4);
    EXPECT_EQ(if_index_get_sub_intf(0x24001002, &sub), 0);
    // For this kind success always comes with the answer 0 here, not with the low bits, which hold
    // 2.
    EXPECT_EQ(sub, 0);
    EXPECT_EQ(if_index_is_sub_intf(0x1A302005), 1);
    EXPECT_EQ(if_index_is_sub_intf(0x1A302000), 0);
    // A kind without sub-interfaces gives a plain 0, the same answer as a main interface.
    EXPECT_EQ(if_index_is_sub_intf(0x09010005), 0);

    EXPECT_EQ(if_index_get_mainintf_from_subintf(0x16064004), 0x16000004u);
    EXPECT_EQ(if_index_get_mainintf_from_subintf(0x04064004), 0x04000004u);
    EXPECT_EQ(if_index_get_mainintf_from_subintf(0x1C0000B3), 0x1C0000B0u);
    EXPECT_EQ(if_index_get_mainintf_from_subintf(0x09010005), 0u);
    // Adds the VLAN above the channel: 100 << 12 = 0x64000. It does not reverse every mapping
    // above, since the next line refuses kind 28.
    EXPECT_EQ(if_index_get_subintf_from_mainintf(0x16000004, 100), 0x16064004u);
    EXPECT_EQ(if_index_get_subintf_from_mainintf(0x1C0000B0, 3), 0u);
    // For kind 4 this function puts the VLAN at bit 8, 0x64 << 8 = 0x6400, while kind 22 has it at
    // bit 12. The VLAN getter below picks the shift by kind.
    EXPECT_EQ(if_index_port_channel_subintf_from_mainintf(0x04000004, 0x64), 0x04006404u);
    EXPECT_EQ(if_index_port_channel_mainintf_from_subintf(0x16064004), 0x16000004u);
    EXPECT_EQ(if_index_port_channel_get_vlan_id(0x16064004), 100u);
    EXPECT_EQ(if_index_port_channel_get_vlan_id(0x04006404), 100u);

    // The low 12 bits hold sub-interface 5, and a sub-interface does not count as physical.
    EXPECT_EQ(if_index_is_physical_interface(0x1A001005), 0);
    EXPECT_EQ(if_index_is_physical_interface(0x1A001000), 1);
    EXPECT_EQ(if_index_is_physical_interface(0x05080000), 1);
    EXPECT_EQ(if_index_is_physical_interface(0x25008000), 0);
    EXPECT_EQ(if_index_is_physical_interface(0x03000000), 0);
    EXPECT_EQ(if_index_is_physical_interface(0x1F021080), 1);  // satellite port, no sub-interface
    // For satellite ports the sub-interface is the low six bits: 0x85 is port bits 0x80 plus 5.
    EXPECT_EQ(if_index_is_physical_interface(0x1F021085), 0);
}

TEST(IfIndexDecode, Predicates)
{
    EXPECT_EQ(if_index_is_linecard_inband(0x06201050), 1);
    EXPECT_EQ(if_index_is_linecard_inband(0x06081000), 0);
    EXPECT_EQ(if_index_is_linecard_inband(0x02201050), 0);  // supervisor field 4 of another kind
    EXPECT_EQ(if_index_is_port_channel_sub_interface(0x16064004), 1);
    EXPECT_EQ(if_index_is_port_channel_sub_interface(0x16000004), 0);
    EXPECT_EQ(if_index_is_port_channel_sub_interface(0x04006404), 1);
    EXPECT_EQ(if_index_is_port_channel_sub_interface(0x04206404), 0);  // subtype 2
    // A sub-interface needs a valid VLAN id in those bits, and 4096 is beyond the highest, 4094.
    EXPECT_EQ(if_index_is_port_channel_sub_interface(0x04100004), 0);  // bits 8-21 are 4096
    EXPECT_EQ(if_index_is_valid_vlan_id(0), 0);
    EXPECT_EQ(if_index_is_valid_vlan_id(4094), 1);
    uint8_t virt = 7;
    // The return value is 0 for valid and invalid kinds alike, so the answer is in virt, and an
    // invalid kind shows only by leaving it untouched.
    EXPECT_EQ(if_index_is_virtual_interface(0x03000000, &virt), 0);
    EXPECT_EQ(virt, 7);
    EXPECT_EQ(if_index_is_virtual_interface(0x10000102, &virt), 0);
    EXPECT_EQ(virt, 1);
    EXPECT_EQ(if_index_is_virtual_interface(0x1A302000, &virt), 0);
    EXPECT_EQ(virt, 0);
    EXPECT_EQ(if_index_is_eth_port_channel_intf(0x16000004), 1);
    EXPECT_EQ(if_index_is_satellite_interface(0x1F000000), 1);
    EXPECT_EQ(cli_is_platform_vorta(), 1);
    cli_set_platform_rz5(&virt, 0);
    EXPECT_EQ(cli_is_platform_rz5(), 0);
}

TEST(IfIndexDecode, FixedAndValueForms)
{
    // Nothing is refused in this form: the bits above the port field are dropped, so 0x10005
    // becomes port 5.
    EXPECT_EQ(if_index_get_loopback_port(0x10005), 0xFE000005u);
    // Only bits 16 to 23 change, from 1 to 3; the VLAN in the low bits stays.
    EXPECT_EQ(if_index_vlan_port_convert_to_vdc(0x09010005, 3), 0x09030005u);
    if_index_t a, b;
    EXPECT_EQ(if_index_get_tunnel_range(2, &a, &b), 0);
    EXPECT_EQ(a, 0x18020000u);
    // A tunnel range covers all 16 low bits, while the overlay range below stops at 0xFFDF, 32
    // short of that.
    EXPECT_EQ(b, 0x1802FFFFu);
    EXPECT_EQ(if_index_get_overlay_range(1, &a, &b), 0);
    EXPECT_EQ(a, 0x22080000u);
    EXPECT_EQ(b, 0x2208FFDFu);
    // The same index that if_index_inband_linecard_port_init gives for 1 and 5.
    EXPECT_EQ(if_index_inband_linecard_get_priority_hi(5), 0x06201050u);
    EXPECT_EQ(if_index_eth_inband_get_sup_non_trusted(), 0x151F0000u);
}

}  // namespace
