// The configuration-apply environment (see the header).
#include "cfg_apply_env.h"

#include <cstdio>
#include <cstdlib>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "qk_datapath.h"
#include "porttable/qk_porttable_ops.h"
#include "porttable/qk_port_config.h"
#include "feature_calls.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "hostport/qk_hostport.h"
#include "dvs/dvs.h"
#include "dvs/vmk_portset.h"
#include "vmk/vmk_module.h"
#include "trq_double.h"

namespace ca {

namespace {

// Filled by on_vlan_change, which is handed nothing but the payload and so has no fixture to write
// to. SetUp empties it, and notes() returns it by reference so that a test can clear it between
// steps.
std::vector<qk_vlan_change_notify_t> g_notes;

void on_vlan_change(const void *payload)
{
    qk_vlan_change_notify_t n;
    // The payload is untyped, so it is copied into a record of its own that does not depend on the
    // pointer once the callback has returned.
    memcpy(&n, payload, sizeof n);
    g_notes.push_back(n);
}

constexpr const char *PS_CLASS = "cfg_apply_class";
constexpr const char *PS_NAME = "cfg-apply-ps";

VMK_ReturnStatus ps_class_init(vmk_Portset *ps)
{
    // Static, so the address given to the portset stays valid after this function returns.
    static const vmk_PortsetOps ops{};
    return vmk_PortsetSetOps(ps, &ops);
}

void bmp_set(bmp4096 *b, std::initializer_list<uint16_t> vlans)
{
    // Clearing first makes a second call replace the earlier set instead of adding to it.
    bmp4096_init(b);
    for (uint16_t v : vlans)
        bmp4096_set_bit(b, v);
}

}  // namespace

// The vals pointers to the two bitmaps and the map are set by the setters, not here. They point
// into this object, so it must outlive each use of c; copying is deleted because a copy would
// still point at the source's buffers.
cfg::cfg(bool profile, uint32_t key)
{
    if (profile)
        qk_dp_profile_init(&c);
    else
        qk_dp_intf_init(&c);
    c.key = key;
    bmp4096_init(&allowed);
    bmp4096_init(&pvlan);
    memset(map, 0, sizeof map);
}
cfg &cfg::mode(uint8_t m, uint8_t pvlan_mode)
{
    // One presence byte covers both the port mode and the private-VLAN mode.
    c.present[1] = 1;
    c.vals.port_mode = m;
    c.vals.pvlan_port_mode = pvlan_mode;
    return *this;
}
cfg &cfg::access(uint16_t v)
{
    c.present[2] = 1;
    c.vals.access_vlan = v;
    return *this;
}
cfg &cfg::native(uint16_t v)
{
    c.present[4] = 1;
    c.vals.native_vlan = v;
    return *this;
}
cfg &cfg::pvlan_native(uint16_t v)
{
    c.present[9] = 1;
    c.vals.pvlan_native_vlan = v;
    return *this;
}
cfg &cfg::allow(std::initializer_list<uint16_t> vlans)
{
    c.present[5] = 1;
    bmp_set(&allowed, vlans);
    c.vals.allowed_vlans = &allowed;
    return *this;
}
cfg &cfg::pvlan_allow(std::initializer_list<uint16_t> vlans)
{
    c.present[8] = 1;
    // The pvlan buffer is shared with promiscuous(): if both setters are called on one object, the
    // later call changes the set that both pointers see.
    bmp_set(&pvlan, vlans);
    c.vals.pvlan_trunk_allowed_vlans = &pvlan;
    return *this;
}
cfg &cfg::host(uint16_t primary, uint16_t secondary)
{
    c.present[10] = 1;
    c.vals.primary_vlan = primary;
    c.vals.secondary_vlan = secondary;
    return *this;
}
cfg &cfg::promiscuous(uint16_t primary, std::initializer_list<uint16_t> secondaries)
{
    c.present[11] = 1;
    c.vals.primary_vlan = primary;
    bmp_set(&pvlan, secondaries);
    c.vals.pvlan_bitmap = &pvlan;
    return *this;
}
cfg &cfg::trunk_map(std::initializer_list<std::pair<uint16_t, uint16_t>> secondary_to_primary)
{
    c.present[7] = 1;
    // Indexed by secondary VLAN, so a secondary may be at most 4094. Entries not listed stay 0.
    memset(map, 0, sizeof map);
    for (auto [s, p] : secondary_to_primary)
        map[s] = p;
    c.vals.pvlan_promis_trunk_table = map;
    return *this;
}
cfg &cfg::vxlan(uint32_t swbd)
{
    c.present[3] = 1;
    c.vals.vxlan_swbd = swbd;
    return *this;
}
cfg &cfg::vsn()
{
    c.present[41] = 1;
    c.vals.vsn_enabled = 1;
    return *this;
}

// The order matters: the bridge tables, heap and character lists come up before the port table,
// and the bridge calls are joined before the first domain is created. TearDown undoes the steps
// largely in reverse.
void Apply::SetUp()
{
    bt::up();
    ASSERT_EQ(qk_heap_init(), 0);
    ASSERT_EQ(qk_char_list_init(), 0);
    pt::PortTable::SetUp();
    // The port table's bridge-domain calls go to the bridge tables, as in
    // the data path (the port-table fixture installed recorders).
    qk_porttable_ops_t real{};
    // The join fills a local table, and just the eight bridge-domain calls are taken from it. The
    // other entries of qk_porttable_ops keep what the port-table fixture installed.
    qk_datapath_join_bridge_porttable(&real);
    qk_porttable_ops.encap_get_hwbd = real.encap_get_hwbd;
    qk_porttable_ops.bd_info = real.bd_info;
    qk_porttable_ops.add_bd_port = real.add_bd_port;
    qk_porttable_ops.remove_bd_port = real.remove_bd_port;
    qk_porttable_ops.lookup_pvlan_table = real.lookup_pvlan_table;
    qk_porttable_ops.get_next_vlan = real.get_next_vlan;
    qk_porttable_ops.get_next_hwbd = real.get_next_hwbd;
    qk_porttable_ops.bd_vlan = real.bd_vlan;
    qk_datapath_join_bridge_pipeline();
    // The VXLAN capability of a port is recorded (the VTEP interfaces are
    // not started here).
    qk_port_cfg_ops.l2lisp_set_interface = l2lisp_set_interface_record;
    ASSERT_EQ(qk_port_orch_init(), 0u);
    // The virtual ports' table of the port map (port-group names), empty.
    qk_veth_port_table = calloc(QK_NUM_VETH_PORTS, sizeof(qk_veth_port_entry_t));
    ASSERT_NE(qk_veth_port_table, nullptr);
    // VLAN 1's domain, where ports start.
    ASSERT_NE(vlan(1), 0u);
    // A switch for the switch-wide port lock.
    ASSERT_EQ(vmk_PortsetClassRegister(hsw_module_current_id(), PS_CLASS, ps_class_init), VMK_OK);
    // The switch is created from the class by name, so the class has to be registered first;
    // TearDown destroys the switch before it unregisters the class.
    ASSERT_EQ(dvs_switch_create(PS_CLASS, PS_NAME, 64, "cfg-apply-uuid"), VMK_OK);
    trq_double_reset();
    trq_double().portset_name = PS_NAME;
    // Emptied before the callback is registered, so a test starts without notes from an earlier
    // one.
    g_notes.clear();
    qk_dp_register_notification(QK_DP_NOTIFY_VLAN_CHANGE, on_vlan_change, 0);
}

void Apply::TearDown()
{
    // Unregistered first, so the rest of the teardown adds no notes.
    qk_dp_unregister_notification(QK_DP_NOTIFY_VLAN_CHANGE, on_vlan_change);
    for (uint32_t ltl = 0; ltl < QK_PORT_TABLE_ENTRIES; ltl++)
        if (qk_port_entry_t *e = entry(ltl); e && e->network_guid) {
            // The GUIDs set through guid() live on the data path's heap. They are freed while the
            // port table can still be read and before qk_heap_exit; clearing the pointer keeps a
            // later step from freeing it again.
            qk_heap_free(qk_datapath_heap, e->network_guid);
            e->network_guid = nullptr;
        }
    qk_port_orch_exit();
    free(qk_veth_port_table);
    qk_veth_port_table = nullptr;
    trq_double_reset();
    EXPECT_EQ(dvs_switch_destroy(PS_NAME), VMK_OK);
    EXPECT_EQ(vmk_PortsetClassUnregister(PS_CLASS), VMK_OK);
    pt::PortTable::TearDown();
    qk_char_list_exit();
    qk_heap_exit(1);
    bt::down();
}

// Returns null when create() left no entry for the LTL. The entry and the bridge's own port record
// get the same MAC address, so both sides describe one port.
qk_port_entry_t *Apply::port(uint32_t ltl, uint32_t type)
{
    create(ltl, type);
    qk_port_entry_t *e = entry(ltl);
    if (!e)
        return nullptr;
    bt::mac_of(ltl, e->mac_addr);
    bt::port &b = bt::ports(ltl);
    b.valid = true;
    memcpy(b.mac, e->mac_addr, 6);
    return e;
}

// Returns 0 when the domain cannot be created; otherwise qk_create_bd has put the hardware BD into
// info. With swbd 0 the VLAN number is used, so vlan(20) gets software BD 20.
uint32_t Apply::vlan(uint16_t v, uint8_t pvlan_type, uint32_t swbd)
{
    qk_bd_info info = {};
    info.vlan = v;
    info.vdc = 1;
    info.swbd = swbd ? swbd : v;
    info.bd_type = QK_BD_TYPE_VLAN;
    info.vlan_type = pvlan_type;
    snprintf(info.name, sizeof(info.name), "vlan-%u", v);
    if (qk_create_bd(0, &info) != 0)
        return 0;
    return info.hwbd;
}

void Apply::pvlan(uint16_t secondary, uint16_t primary, uint32_t type)
{
    qk_pvlan_req req = {primary, secondary, type};
    // The table entry is inserted before the type is set from the same request. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(qk_insert_pvlan_table(0, &req), 0u);
    ASSERT_EQ(qk_set_pvlan_type(0, &req), 0u);
}

bool Apply::member(uint32_t hwbd, uint32_t ltl)
{
    // HWBD 0 means the VLAN has no domain, so it holds no port. The check call answers 0 for a
    // member.
    return hwbd != 0 && qk_bd_check_port(hwbd, &ltl) == 0;
}

std::vector<uint16_t> Apply::domains_of(uint32_t ltl)
{
    std::vector<uint16_t> out;
    for (uint16_t v = 1; v <= 4094; v++)
        if (hw(v) && member(hw(v), ltl))
            out.push_back(v);
    return out;
}

// A negative number leaves an attribute out of the record, while 0 counts as a given value. An
// empty allowed list likewise means not set, so this helper cannot store an empty list.
void Apply::network(const char *guid, int mode, int access, int vxlan, bool pp_override,
                    std::initializer_list<uint16_t> allowed)
{
    qk_nw_cfg_for_dp_t rec;
    memset(&rec, 0, sizeof rec);
    snprintf(rec.nw_guid, sizeof rec.nw_guid, "%s", guid);
    rec.pp_override = pp_override;
    if (mode >= 0) {
        rec.port_mode = (uint8_t)mode;
        rec.config_change[1] = QK_CFG_OPER_ADD;
    }
    if (access >= 0) {
        rec.access_vlan = (uint16_t)access;
        rec.config_change[2] = QK_CFG_OPER_ADD;
    }
    if (vxlan >= 0) {
        rec.vxlan_swbd = (uint32_t)vxlan;
        rec.config_change[3] = QK_CFG_OPER_ADD;
    }
    if (allowed.size()) {
        // The list starts with its size in bytes: 512 bytes hold 4096 bits, one for each VLAN
        // number.
        uint32_t size = 512;
        memcpy(rec.allowed_vlans, &size, 4);
        for (uint16_t v : allowed)
            rec.allowed_vlans[4 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
        rec.config_change[5] = QK_CFG_OPER_ADD;
    }
    ASSERT_EQ(qk_download_nw_config(sizeof rec, &rec), 0u);
}

void Apply::guid(uint32_t ltl, const char *g)
{
    // The length includes the terminating zero: "net-30" gives 7.
    uint32_t len = (uint32_t)strlen(g) + 1;
    ASSERT_EQ(qk_set_port_nw_guid(ltl, (void *)g, &len), 0u);
}

uint32_t Apply::native_of(uint32_t ltl)
{
    uint32_t v = 0;
    // EXPECT does not stop the test, so a failed read is recorded and the 0 set above is returned.
    EXPECT_EQ(qk_get_port_native_vlan(ltl | QK_PORT_KEY_ACTUAL, &v), 0u);
    return v;
}

uint32_t Apply::mode_of(uint32_t ltl)
{
    // A failed read returns 0xff instead of looking like mode 0.
    uint32_t m = 0xff;
    EXPECT_EQ(qk_get_port_mode(ltl | QK_PORT_KEY_ACTUAL, &m), 0u);
    return m;
}

std::vector<qk_vlan_change_notify_t> &Apply::notes()
{
    return g_notes;
}

}  // namespace ca
