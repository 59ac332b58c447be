// The port-address fixture (see the header).
#include "addr_fixture.h"
#include "qk_datapath.h"

#include <cstdio>
#include <cstring>

#include "card/qk_card.h"
#include "ctlframes_double.h"
#include "ltl/qk_pixmtable.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_vmk.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "vmk/vmk_time.h"
#include "qk_binheap.h"

namespace pa {

std::vector<rarp> &sent()
{
    static std::vector<rarp> s;
    return s;
}

void PortAddr::SetUp()
{
    hsw_card() = hsw_card_double{};
    sent().clear();
    hsw_ctl_frames() = {};
    hsw_ctl_frames().on_send = [](const hsw_ctl_sent &s) {
        if (s.sender != hsw_ctl_sender::mac_move)
            return;
        rarp r{s.ltl, {}, s.vlan, s.host_tag};
        memcpy(r.mac, s.mac, 6);
        sent().push_back(r);
    };
    if (!hsw_clock_is_virtual())
        hsw_clock_set_virtual(0);
    qk_platform_vmk_init();
    qk_mempool_init();
    ASSERT_EQ(qk_int32_list_init(), 0);
    qk_datapath_heap = qk_heap_create("port_addr_test", 20480000, 73728000);
    ASSERT_NE(qk_datapath_heap, nullptr);
    ASSERT_EQ(qk_dp_defer_init(), 0u);
    // The real bridge domains, which the port table calls, on their reads of
    // the port table, as the bridge-domain step starts them.
    qk_datapath_join_bridge();
    ASSERT_EQ(qk_bd_init(), 0u);
    ASSERT_EQ(qk_md_lists_init(), 0u);  // the domains' flood lists
    qk_pvlan_table_init(0, nullptr);
    ASSERT_EQ(qk_table_init(), 0u);
    ASSERT_EQ(qk_datapath_porttable_start(), 0u);
    qk_mac_move_interval = 5;
    qk_mac_move_max_count = 5;
    ASSERT_EQ(qk_port_mac_move_init(), 0u);
    qk_inb_phys_table_clear();
    qk_ltl_l3_ctrl = qk_ltl_veth = 0;
}

void PortAddr::TearDown()
{
    qk_port_mac_move_exit();
    qk_porttable_exit();
    qk_table_exit();
    qk_md_lists_exit();
    qk_bd_exit(1);
    qk_dp_defer_exit();
    qk_heap_destroy(qk_datapath_heap, 1);
    qk_datapath_heap = nullptr;
    qk_int32_list_exit();
    qk_mempool_exit(1);
    qk_platform_vmk_exit();
}

qk_port_entry_t *PortAddr::create(uint32_t ltl, uint32_t type, uint8_t last_mac_byte)
{
    EXPECT_EQ(qk_create_port(ltl, &type), 0u);
    qk_port_entry_t *e = entry(ltl);
    if (last_mac_byte)
        mac_of(last_mac_byte, e->mac_addr);
    return e;
}

uint32_t PortAddr::vlan_bd(uint16_t vlan)
{
    qk_bd_info info = {};
    info.vlan = vlan;
    info.vdc = 1;
    info.swbd = vlan;
    info.bd_type = QK_BD_TYPE_VLAN;
    snprintf(info.name, sizeof(info.name), "vlan-%u", vlan);
    EXPECT_EQ(qk_create_bd(0, &info), 0u);
    return info.hwbd;
}

uint32_t PortAddr::segment_bd(uint32_t seg, uint32_t swbd, const char *name)
{
    qk_bd_info info = {};
    info.vdc = 1;
    info.swbd = swbd;
    info.seg_id = seg;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    if (name)
        snprintf(info.name, sizeof(info.name), "%s", name);
    else
        snprintf(info.name, sizeof(info.name), "seg-%u", seg);
    EXPECT_EQ(qk_create_bd(0, &info), 0u);
    return info.hwbd;
}

uint32_t PortAddr::learned(uint32_t hwbd, const uint8_t *mac)
{
    bridge_rtview view{};
    return bridge_rtnode_lookup(&ft, mac, hwbd, &view) ? view.ltl : 0;
}

bool PortAddr::listed(uint32_t ltl)
{
    return qk_int32_list_find(&qk_mac_move_port_list, ltl) != 0;
}

void PortAddr::mac_of(uint8_t last, uint8_t *mac)
{
    const uint8_t m[6] = {0x02, 0x00, 0x00, 0x00, 0x10, last};
    memcpy(mac, m, 6);
}

std::vector<std::pair<uint32_t, uint32_t>> PortAddr::frames(uint32_t ltl)
{
    std::vector<std::pair<uint32_t, uint32_t>> f;
    for (const rarp &r : sent())
        if (r.ltl == ltl)
            f.emplace_back(r.vlan, r.host_tag);
    return f;
}

uint32_t PortAddr::heap_used()
{
    return qk_heap_get_bytes_used_internal(qk_datapath_heap);
}

}  // namespace pa
