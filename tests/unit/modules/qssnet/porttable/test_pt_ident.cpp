// Port identity: the information record against bytes laid out from its
// field table, names, UUIDs, MAC address and multi-MAC capability.
#include <cstring>
#include <string>
#include <vector>

#include "hostport/qk_hostport.h"

#include "pt_fixture.h"

using namespace pt;

namespace {

// Expected image of the record. The array starts zeroed, so every byte that no call writes, gaps
// between fields included, is expected to be 0. Offsets are not range-checked and must stay within
// QK_PORT_INFO_SIZE.
struct golden {
    uint8_t b[QK_PORT_INFO_SIZE]{};
    void u8(uint32_t off, uint32_t v) { b[off] = (uint8_t)v; }
    void u16(uint32_t off, uint32_t v)
    {
        u8(off, v);
        u8(off + 1, v >> 8);
    }
    // Values are split with shifts, low byte first, so the layout does not depend on host byte
    // order: 0x11223344 at offset 4 becomes 44 33 22 11.
    void u32(uint32_t off, uint32_t v)
    {
        u16(off, v);
        u16(off + 2, v >> 16);
    }
    // Copies no terminating NUL; the zeroed array supplies it.
    void text(uint32_t off, const char *s) { memcpy(b + off, s, strlen(s)); }
};

// The host binding allocates the virtual-port table at load; the data path's
// identity lookups walk it.
class PortIdent : public PortTable {
  protected:
    void SetUp() override
    {
        PortTable::SetUp();
        // Taken after the base set-up, so whatever pointer that left in place is the one restored.
        saved_ = qk_veth_port_table;
        qk_veth_port_table = veth_.data();
    }
    void TearDown() override
    {
        // The global must stop pointing into veth_ before the fixture object, which owns the
        // vector, is destroyed.
        qk_veth_port_table = saved_;
        PortTable::TearDown();
    }

  private:
    std::vector<qk_veth_port_entry_t> veth_ = std::vector<qk_veth_port_entry_t>(QK_NUM_VETH_PORTS);
    void *saved_ = nullptr;
};

// ASSERT_EQ needs a void function and returns from this helper only: it reports the first
// differing offset, and the calling test then carries on.
void expect_same(const uint8_t *got, const uint8_t *want)
{
    for (uint32_t i = 0; i < QK_PORT_INFO_SIZE; i++)
        ASSERT_EQ(got[i], want[i]) << "offset " << i;
}

}  // namespace

// Every field of a virtual port set to its own value, read with the
// supervisor key.
TEST_F(PortIdent, InfoRecordMatchesItsLayout)
{
    create(80, QK_PORT_TYPE_VIRT);
    qk_port_entry_t *e = entry(80);
    e->veth_if_index = 0x11223344;
    // Differs from veth_if_index so that a record carrying the wrong index fails: a virtual port
    // must show 0x11223344 at offset 4.
    e->if_index = 0x99;
    e->mtu = 9000;
    e->pc_ltl = 1041;
    e->profile_id = 0x0a0b0c0d;
    e->cp_info.port_mode = QK_PORT_MODE_ACCESS;
    e->cp_info.admin_state = 1;
    e->cp_info.native_vlan = 300;
    e->cp_info.port_state = 1;
    e->cbl_state = 1;
    e->pvlan_secondary_vlan = 101;
    e->pvlan_primary_vlan = 100;
    e->pvlan_type = 4;
    e->lacp_state = 7;
    e->port_status = 0x1234;
    e->port_status_reason = 0x5678;
    e->sub_grp_id = 3;
    e->pinned_sub_grp_id = 4;
    // Distinct values expose a shifted or repeated element. The last one lands at 608 + 4 * 31 =
    // 732, directly before the field at 736.
    for (uint32_t i = 0; i < 32; i++)
        e->pinned_sgid_table[i] = 0x100 + i;
    e->sub_grp_id3 = 5;
    e->pc_ltl_used = 1042;
    e->access_seg_id = 5001;
    e->access_hw_bd = 77;
    e->seg_id = 6001;
    e->l2lisp_if = 1, e->vmotion_if = 2, e->l3vnservice_if = 3;
    e->vzone_id = 0x4321;
    e->hw_iscsi = 1;
    e->vzone_port_type = 2;
    e->dhcps_flags = 0x5a;
    e->vns_word = 0xdeadbeef;
    e->vns_pp_word = 0xbeef;
    e->org_enabled = 1;
    e->arp_filter = 1;
    e->bd_trunk = 1;
    e->err_disable_event = 255;
    e->uuid_incarnation = 3;
    e->automac_learning_disable = 1;
    e->uufb_override = 1;
    // All bits are set here, yet the record is expected to hold 3 at offset 1068, so only the two
    // low bits come through.
    e->apply_flags = 0xff;
    for (uint32_t i = 0; i < 24; i++)
        e->dis_loop_cfg[i] = (uint8_t)(0xc0 + i);
    e->sgt = 0x0f0e;
    e->ip_addr_cfg[0] = 0x01020304;
    // Elements 1 and 2 stay unset, so the record must show zeros between offsets 1104 and 1111,
    // and element 3 at 1100 + 4 * 3 = 1112.
    e->ip_addr_cfg[3] = 0x0a0b0c0d;
    e->multi_mac_capable = 1;
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    memcpy(e->mac_addr, mac, 6);

    golden g;
    g.u32(0, 80);
    g.u32(4, 0x11223344);
    g.u32(8, qk_get_dv_port_id(80));
    g.u32(12, 9000);
    g.u32(16, 1041);
    g.u32(20, 0x0a0b0c0d);
    g.u8(24, 0);
    g.u8(25, QK_PORT_TYPE_VIRT);
    g.u8(26, 1);
    g.u8(27, 1);
    // Byte 28 is the reason code. It is 0 here because the port has an address and is not
    // error-disabled; the end of this test provokes other values.
    g.u8(28, 0);
    g.u16(32, 300);
    g.u16(34, 101);
    g.u16(36, 100);
    g.u32(40, 4);
    g.u8(592, 1);
    g.u8(595, 7);
    g.u16(596, 0x1234);
    g.u16(598, 0x5678);
    g.u32(600, 3);
    g.u32(604, 4);
    for (uint32_t i = 0; i < 32; i++)
        g.u32(608 + 4 * i, 0x100 + i);
    g.u32(736, 5);
    g.u32(740, 1042);
    g.u32(744, 5001);
    g.u32(748, 77);
    g.u32(752, 6001);
    g.u32(756, 1), g.u32(760, 2), g.u32(764, 3);
    g.u16(768, 0x4321);
    g.u8(770, 1);
    g.u8(772, 2);
    g.u8(773, 0x5a);
    g.u32(776, 0xdeadbeef);
    g.u16(780, 0xbeef);
    g.u8(782, 1);
    g.u8(783, 1);
    g.u8(784, 1);
    g.u8(785, 255);
    g.u8(786, 3);
    char pg[81] = {};
    // The expected name is fetched through the name lookup instead of being spelled out, so the
    // check is that the record agrees with that lookup.
    qk_get_pg_name(80, pg, sizeof pg);
    g.text(915, pg);
    g.u32(1060, 1);
    g.u32(1064, 1);
    g.u32(1068, 3);
    for (uint32_t i = 0; i < 24; i++)
        g.u8(1072 + i, 0xc0 + i);
    g.u16(1096, 0x0f0e);
    g.u32(1100, 0x01020304);
    g.u32(1112, 0x0a0b0c0d);
    g.u8(1116, 1);

    uint8_t got[QK_PORT_INFO_SIZE];
    // The filler reveals any byte the call leaves unwritten, since it would read 0xee where the
    // image has 0 or a field value.
    memset(got, 0xee, sizeof got);
    ASSERT_EQ(qk_get_port_info(80, got), 0u);
    expect_same(got, g.b);

    // No address and not error-disabled: reason 2.
    memset(e->mac_addr, 0, 6);
    ASSERT_EQ(qk_get_port_info(80, got), 0u);
    EXPECT_EQ(got[28], 2);
    e->err_disabled = 1;
    // The address is still zero, so the error-disable reason must win over reason 2. Of 0x1207,
    // byte 28 holds the low byte, 7.
    e->err_disable_reason = 0x1207;
    ASSERT_EQ(qk_get_port_info(80, got), 0u);
    EXPECT_EQ(got[28], 7);
}

// The two copies get different values in each field compared, so reading the wrong one fails.
TEST_F(PortIdent, InfoRecordSelectsTheCopyByKey)
{
    create(64, QK_PORT_TYPE_VIRT);
    qk_port_entry_t *e = entry(64);
    e->priv_info.port_mode = QK_PORT_MODE_PVLAN_HOST;
    e->priv_info.admin_state = 2;
    e->priv_info.native_vlan = 44;
    e->priv_info.port_state = 1;
    // Must not appear in either record: both are expected to report the entry's own 1500.
    e->priv_info.mtu = 1000;
    e->cp_info.port_mode = QK_PORT_MODE_ACCESS;
    e->cp_info.admin_state = 1;
    e->cp_info.native_vlan = 55;
    e->cp_info.port_state = 2;
    e->mtu = 1500;
    uint8_t sys[QK_PORT_INFO_SIZE], sup[QK_PORT_INFO_SIZE];
    // 0x01000040 is LTL 64 (0x40) with a key bit on top that selects priv_info; the bare LTL on
    // the next line selects cp_info.
    ASSERT_EQ(qk_get_port_info(0x01000040, sys), 0u);
    ASSERT_EQ(qk_get_port_info(0x40, sup), 0u);
    EXPECT_EQ(sys[24], QK_PORT_MODE_PVLAN_HOST);
    EXPECT_EQ(sys[27], 2);
    EXPECT_EQ(sys[32] | sys[33] << 8, 44);
    EXPECT_EQ(sys[26], 1);
    EXPECT_EQ(sup[24], QK_PORT_MODE_ACCESS);
    EXPECT_EQ(sup[27], 1);
    EXPECT_EQ(sup[32] | sup[33] << 8, 55);
    EXPECT_EQ(sup[26], 2);
    // Type and MTU are the resolved ones whichever copy is selected.
    for (const uint8_t *r : {sys, sup}) {
        EXPECT_EQ(r[25], QK_PORT_TYPE_VIRT);
        EXPECT_EQ(r[12] | r[13] << 8, 1500);
    }
    // Resolved key without a host device: link state unknown, so down.
    uint8_t res[QK_PORT_INFO_SIZE];
    ASSERT_EQ(qk_get_port_info(0x40 | QK_PORT_KEY_ACTUAL, res), 0u);
    EXPECT_EQ(res[26], 2);
}

TEST_F(PortIdent, InfoRecordOfUplinksTrunksAndInternalPorts)
{
    create(20, QK_PORT_TYPE_PHYS);
    // The reverse of the virtual port: a physical port reports if_index, so offset 4 must read
    // 0x55 and not 0x66.
    entry(20)->if_index = 0x55;
    entry(20)->veth_if_index = 0x66;
    uint8_t r[QK_PORT_INFO_SIZE];
    ASSERT_EQ(qk_get_port_info(20, r), 0u);
    EXPECT_EQ(r[4], 0x55);

    // A trunk reports the native VLAN's bit of its resolved trunk bitmap.
    create(90, QK_PORT_TYPE_VIRT);
    trunk(90);
    // With the entry's own state at 0, the 1 expected at offset 592 can only come from the VLAN
    // bitmap. VLAN 1's bit is then switched on and off, and the byte must follow.
    entry(90)->cbl_state = 0;
    EXPECT_EQ(cbl(90 | QK_PORT_KEY_PRIV, 1, 1), 0u);
    ASSERT_EQ(qk_get_port_info(90, r), 0u);
    EXPECT_EQ(r[592], 1);
    EXPECT_EQ(cbl(90 | QK_PORT_KEY_PRIV, 1, 0), 0u);
    ASSERT_EQ(qk_get_port_info(90, r), 0u);
    EXPECT_EQ(r[592], 0);

    create(2, QK_PORT_TYPE_VIRT);
    entry(2)->port_state = 1;
    memset(r, 0xee, sizeof r);
    ASSERT_EQ(qk_get_port_info(2, r), 0u);
    EXPECT_STREQ(reinterpret_cast<const char *>(r + QK_PORT_INFO_DEV_NAME), "aipc");
    for (uint32_t i = 851; i < 915; i++)
        ASSERT_EQ(r[i], 0) << i;
    EXPECT_EQ(r[26], 1);  // internal ports report their resolved state

    // A missing port or buffer: 4 with the record zeroed, 2.
    memset(r, 0xee, sizeof r);
    EXPECT_EQ(qk_get_port_info(300, r), QK_PT_NOPORT);
    for (uint8_t c : r)
        ASSERT_EQ(c, 0);
    EXPECT_EQ(qk_get_port_info(20, nullptr), QK_PT_INVALID);
    // No port carries the name.
    strcpy(reinterpret_cast<char *>(r + QK_PORT_INFO_DEV_NAME), "vmnic9");
    EXPECT_EQ(qk_get_port_info_from_ifname(0, r), QK_PT_END);
}

TEST_F(PortIdent, IdentitySetters)
{
    create(70, QK_PORT_TYPE_VIRT);
    qk_port_entry_t *e = entry(70);

    // Interface name: exactly 16 bytes, all kept.
    char name[16];
    memset(name, 'x', sizeof name);
    uint32_t len = 15;
    // The length is checked before anything is stored: a refused call leaves the name empty.
    EXPECT_EQ(qk_set_port_ifname(70, name, &len), QK_PT_INVALID);
    EXPECT_EQ(e->ifname[0], 0);
    len = 16;
    EXPECT_EQ(qk_set_port_ifname(70, name, &len), QK_PT_OK);
    // Sixteen characters fill the field with no room for a NUL, so the comparison needs an
    // explicit length.
    EXPECT_EQ(std::string(e->ifname, sizeof e->ifname), std::string(16, 'x'));
    EXPECT_EQ(qk_set_port_ifname(71, name, &len), QK_PT_NOPORT);

    // UUID: the incarnation advances on a new UUID only, modulo 4.
    auto set_uuid = [](uint32_t ltl, const char *text) {
        // The setter is given the full 48 bytes, zero-padded after the text. The copy is
        // unchecked, so text must not exceed 48 characters.
        char buf[48] = {};
        memcpy(buf, text, strlen(text));
        uint32_t n = 48;
        return qk_set_port_vm_uuid(ltl, buf, &n);
    };
    uint8_t start = e->uuid_incarnation;
    EXPECT_EQ(set_uuid(70, "uuid-a"), 0u);
    EXPECT_EQ(e->uuid_incarnation, (start + 1) % 4);
    EXPECT_EQ(set_uuid(70, "uuid-a"), 0u);
    EXPECT_EQ(e->uuid_incarnation, (start + 1) % 4);
    for (const char *u : {"uuid-b", "uuid-c", "uuid-d"})
        EXPECT_EQ(set_uuid(70, u), 0u);
    // Four distinct UUIDs in a row advance the count by 4, which wraps to the starting value; the
    // repeated "uuid-a" added nothing.
    EXPECT_EQ(e->uuid_incarnation, start);
    char out[48];
    // Filled with non-zero characters so that the string comparison passes only if the getter
    // terminates its output.
    memset(out, 'z', sizeof out);
    uint32_t n = 48;
    EXPECT_EQ(qk_get_port_vm_uuid(70, out, &n), 0u);
    EXPECT_STREQ(out, "uuid-d");
    // The length goes in as the buffer size, 48, and comes back as the text length without the
    // NUL. It must therefore be reset before each further call.
    EXPECT_EQ(n, 6u);
    n = 47;
    EXPECT_EQ(qk_get_port_vm_uuid(70, out, &n), QK_PT_INVALID);
    n = 48;
    EXPECT_EQ(qk_get_port_vm_uuid(71, out, &n), QK_PT_NOPORT);
    // A full 48-byte text without NUL is stored terminated.
    char full[48];
    memset(full, 'u', sizeof full);
    EXPECT_EQ(qk_set_port_vm_uuid(70, full, &n), 0u);
    // The last of the 48 characters gives way to the NUL.
    EXPECT_EQ(strlen(e->vm_uuid), 47u);

    // MAC address.
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc};
    uint8_t got[6] = {};
    EXPECT_EQ(qk_set_port_mac_addr(70, mac, nullptr), 0u);
    EXPECT_EQ(qk_get_port_mac_addr(70, got, nullptr), 0u);
    EXPECT_EQ(memcmp(got, mac, 6), 0);
    EXPECT_EQ(qk_get_port_mac_addr(71, got, nullptr), QK_PT_NOPORT);

    // Multi-MAC: low byte stored; a free entry answers 2.
    uint32_t v = 0x101;
    EXPECT_EQ(qk_multi_mac_set_interface(70, &v), 0u);
    // Cleared so that the 1 read back must come from the getter; it is the low byte of the 0x101
    // stored.
    v = 0;
    EXPECT_EQ(qk_multi_mac_get_interface(70, &v), 0u);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(qk_multi_mac_get_interface(71, &v), QK_PT_INVALID);
    EXPECT_EQ(qk_multi_mac_set_interface(71, &v), QK_PT_INVALID);

    // Virtual ports counted only with a host device.
    uint32_t count = 99;
    EXPECT_EQ(qk_get_num_virt_ports(0, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(qk_get_num_virt_ports(0, nullptr), QK_PT_INVALID);
}
