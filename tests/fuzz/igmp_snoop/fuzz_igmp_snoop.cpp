// IGMP snooping fed arbitrary frames. The first input byte chooses the
// mapped length, the second the domain's state (snooping, router port, the
// source port); the rest is the frame. Notifications are checked for their
// size and every byte of them is read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_l2mcast.h"
#include "card/qk_card.h"
#include "igmp/qk_igmp.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_addr.h"
#include "pipeline/qk_sched.h"
#include "qk_binheap.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "uplink/qk_uplink.h"

qk_platform_pkt_t fuzz_packet(const uint8_t *frame, uint32_t len, uint32_t mapped);

namespace {

qk_bd g_bd;
qk_bd_mcast g_mcast[2];
uint8_t g_state;
volatile uint32_t g_sink;

}  // namespace

// ---- What igmp_snoop.cpp and igmp_query.cpp call of the bridge around them.

uint32_t qk_debug_print_qkigmp_snoop = 0xFF;  // every message formatted
uint8_t igmp_snoop_global_state = 1;
qk_bd_mcast *qk_multicast_table = g_mcast;
qk_bd *qk_bd_table;

qk_bd *qk_bd_get_valid_ptr(uint32_t hwbd)
{
    return hwbd == 1 ? &g_bd : nullptr;
}
uint32_t qk_l2mcast_get_global_config(uint32_t, void *buf)
{
    *static_cast<uint32_t *>(buf) = 1;
    return 0;
}
uint32_t qk_l2mcast_group_ltl(uint32_t, uint32_t, uint32_t *ltl)
{
    *ltl = g_state & 2 ? 10400 : 0;
    return g_state & 2 ? 0 : 1;
}
uint32_t qk_l2mcast_vlan_to_hwbd(uint32_t vlan)
{
    return vlan == 10 ? 1 : 0;
}
uint32_t qk_is_igmp_control_rx_allowed_on_bd(uint32_t, uint32_t)
{
    return (g_state & 4) ? 0 : 1;
}
uint32_t qk_get_port_pc_entry_index(uint32_t, uint32_t *index)
{
    *index = 0;
    return 0;
}
uint32_t qk_get_num_ports_in_pc(uint32_t, uint32_t *count)
{
    *count = 2;
    return 0;
}
uint32_t qk_get_port_sub_grp_id(uint32_t, uint32_t *sgid)
{
    *sgid = 1;
    return g_state & 8 ? 1 : 0;
}
uint32_t qk_is_bcast_flood_allowed_on_sub_group(uint32_t, uint32_t)
{
    return g_state & 16 ? 0 : 1;
}
// The port table's global LTL of a local one: none here.
uint32_t qk_lltl_to_gltl(uint32_t)
{
    return 0;
}

uint32_t qk_pixm_next_list_entry(uint32_t, uint32_t, uint32_t)
{
    return 0;
}
int qk_dp_send_notify(uint32_t type, const void *data, uint32_t length)
{
    if (type > 50 || length > 1024 || length < QK_IGMP_NOTIF_HDR)
        __builtin_trap();
    const auto *p = static_cast<const uint8_t *>(data);
    uint16_t pkt_len = (uint16_t)(p[10] | p[11] << 8);
    if (type == 36 && pkt_len + QK_IGMP_NOTIF_HDR != length)
        __builtin_trap();
    uint32_t s = 0;
    for (uint32_t i = 0; i < length; i++)
        s += p[i];
    g_sink = s;
    return 0;
}
int qk_dbus_injected_encap(uint8_t *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return 1;
}
int qk_platform_init_queue_packet(uint32_t, const void *, uint32_t, uint32_t)
{
    return 1;
}
void qssnet_send_packet(const uint8_t *, uint32_t, uint32_t, uint32_t, uint32_t) {}
// Bit 7 of the state: the gateway card type, which snoops nothing.
bool qk_card_is_qzu(void)
{
    return (g_state & 128) != 0;
}
void qk_read_lock_at(qk_rwlock_t *, const char *, int) {}
void qk_read_unlock_at(qk_rwlock_t *, const char *, int) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qk_packet_init();
    // No VXLAN segment's group: every report is snooped.
    qk_fwd_features.l2lisp_igmp_rep_for_group = [](qk_packet_context *) -> uint32_t { return 0; };
    g_bd.valid = 1;
    g_bd.vlan = 10;
    g_bd.swbd = 100;
    g_mcast[1].group_list = reinterpret_cast<qk_int32hash_tbl_t *>(&g_mcast[0]);  // present, never read here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 9000)
        return 0;
    uint8_t map_sel = data[0];
    g_state = data[1];
    data += 2;
    size -= 2;
    g_mcast[1].snoop_enabled = g_state & 1;
    uint32_t mapped = map_sel & 0x80 ? (uint32_t)(size * (map_sel & 0x7f) / 127) : (uint32_t)size;
    qk_platform_pkt_t pkt = fuzz_packet(data, (uint32_t)size, mapped);
    qk_packet_context *ctx = qk_alloc_packet_context();
    qk_packet_setup_context(ctx, pkt, g_state & 32 ? 1040 : 20);
    if (size >= 6)
        memcpy(ctx->da, data, 6);
    ctx->bd = 1;
    ctx->orig_src_ltl = g_state & 64 ? 18 : 0;
    qk_snoop_igmp_v4_pkt(ctx);
    if (ctx->platform_pkt)
        qk_platform_free_packet(ctx->platform_pkt);
    qk_free_packet(ctx);
    uint8_t q[QK_IGMP_QUERY_LEN];
    qk_igmp_build_query(q, g_state & 128 ? 3 : 2, size >= 4 ? (uint32_t)data[0] << 24 | data[3] : 0, 0);
    return 0;
}
