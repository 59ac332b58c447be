// The port-feature fixture and its recording host.
#include "ft_fixture.h"

#include <cstring>

#include <hsw/qk_dp_notify.h>

#include "agent/qk_dpa_ops.h"
#include "card/card_record.h"
#include "card/qk_card.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_list.h"
#include "qk_mempool.h"

namespace ft {

host &h()
{
    static host the;
    return the;
}

namespace {

// Platform devices: the first word is the host port id (here the LTL).
uint32_t devices[QK_PORT_TABLE_ENTRIES];

uint32_t ltl_of(void *device)
{
    return *static_cast<uint32_t *>(device);
}

int dev_name(void *device, char *buf, int32_t len)
{
    auto it = h().names.find(ltl_of(device));
    if (it == h().names.end())
        return -1;
    strncpy(buf, it->second.c_str(), (size_t)len);
    return 0;
}
uint32_t veth_enabled(uint32_t ltl)
{
    auto it = h().enabled.find(ltl);
    return it == h().enabled.end() ? 0 : it->second;
}
int pod_change(uint32_t ltl, uint32_t, uint32_t)
{
    h().pod_changes.push_back(ltl);
    return 0;
}
uint32_t link_state(uint32_t ltl)
{
    auto it = h().link.find(ltl);
    return it == h().link.end() ? 2 : it->second;
}
int32_t notify_all(void)
{
    h().notify_all++;
    return 0;
}
int32_t headroom(void *device, uint32_t bytes)
{
    h().headroom.emplace_back(ltl_of(device), bytes);
    return 0;
}

const qk_port_feature_platform_t fake_host = {dev_name, veth_enabled, pod_change, link_state, notify_all, headroom};

uint32_t next_bd_port(uint32_t hwbd, uint32_t cur, uint32_t *next)
{
    auto it = h().bd.find(hwbd);
    if (it == h().bd.end())
        return 4;
    const auto &m = it->second;
    size_t i = 0;
    if (cur != 0xFFFFFFFF) {
        while (i < m.size() && m[i] != cur)
            i++;
        i++;
    }
    if (i >= m.size())
        return 3;
    *next = m[i];
    return 0;
}

void on_syslog(const void *payload)
{
    const char *p = static_cast<const char *>(payload);
    h().syslogs.push_back(std::string(p + 4) + "|" + std::string(p + 54));
}
void on_igmp(const void *payload)
{
    std::array<uint32_t, 3> a;
    memcpy(a.data(), payload, 12);
    h().igmp.push_back(a);
}
void on_errdis(const void *payload)
{
    std::array<uint8_t, 12> a;
    memcpy(a.data(), payload, 12);
    h().errdis.push_back(a);
}

}  // namespace

void Features::SetUp()
{
    h() = host{};
    // The pools and lists the features' start makes its tables from.
    qk_platform_vmk_init();
    qk_mempool_init();
    ASSERT_EQ(qk_int32_list_init(), 0);
    pc::Channels::SetUp();
    qk_porttable_ops.feature_platform = &fake_host;
    // The card record's flood blocking and VRRP count, as the card starts.
    qk_card.uufb = 0;
    qk_card.vrrp_port_count = 0;
    qk_porttable_ops.vxlan_set_vtep_mask_gw = [](uint32_t, void *rec) -> uint32_t {
        std::array<uint32_t, 4> a;
        memcpy(a.data(), static_cast<uint8_t *>(rec) + 8, 16);
        h().vtep.push_back(a);
        return (uint32_t)h().vtep_rc;
    };
    qk_porttable_ops.encap_get_hwbd = [](uint32_t, uint32_t vlan, uint32_t) { return 100 + vlan; };
    qk_pc_ops.next_bd_port = next_bd_port;
    ASSERT_EQ(qk_dp_register_notification(QK_DP_NOTIFY_SYSLOG, on_syslog, 0), 0);
    ASSERT_EQ(qk_dp_register_notification(QK_PT_NOTIFY_IGMP, on_igmp, 0), 0);
    ASSERT_EQ(qk_dp_register_notification(QK_PT_NOTIFY_ERR_DISABLE, on_errdis, 0), 0);
}

void Features::TearDown()
{
    qk_dp_unregister_notification(QK_PT_NOTIFY_ERR_DISABLE, on_errdis);
    qk_dp_unregister_notification(QK_PT_NOTIFY_IGMP, on_igmp);
    qk_dp_unregister_notification(QK_DP_NOTIFY_SYSLOG, on_syslog);
    pc::Channels::TearDown();
    qk_int32_list_exit();
    qk_mempool_exit(1);
    qk_platform_vmk_exit();
}

qk_port_entry_t *Features::port(uint32_t ltl, uint32_t type, const char *name)
{
    create(ltl, type);
    devices[ltl] = ltl;
    EXPECT_EQ(qk_set_port_platform_device(ltl, &devices[ltl]), 0u);
    if (name)
        h().names[ltl] = name;
    return entry(ltl);
}

void Features::bd(uint32_t vlan, std::vector<uint32_t> members)
{
    h().bd[100 + vlan] = std::move(members);
}

}  // namespace ft
