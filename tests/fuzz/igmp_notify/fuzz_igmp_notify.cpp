// The IGMP snooping engine's notification-36 handler on arbitrary packets:
// the input is the notified packet (the payload's length field says its
// size exactly, so any read past it is a heap overflow the sanitizer sees),
// arriving on one of four ports of a domain that has a querier and a few
// groups; the first input byte chooses the port and whether explicit
// tracking and fast leave are on. The engine starts once; the agent heap
// must hold as many bytes after each input as before it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../hzq_request.h"
#include "agents/bd/qk_bdagent.h"
#include "core/dpa_agents.h"
#include "agents/l2mcast/qk_igmp_snoop.h"
#include "qk_list.h"

namespace {

constexpr uint16_t BD = 10;

bool start()
{
    if (!hzqfuzz::pools() || qk_int32_list_init() != 0)
        return false;
    dpadbl::reset();
    hzqfuzz::aipc_up();
    if (!hzqfuzz::agents_up())
        return false;
    hzqfuzz::hzq_up();
    qk_dpa_set_cp_type(QK_DPA_CP_TYPE_SUPERVISOR);
    if (qk_char_list_init() != 0 || qk_l2mcast_agent_init() != 0 || qk_bd_agent_init() != 0)
        return false;
    qk_vlan_cfg *v = qk_alloc_add_vlan_cfg_entry(BD);
    if (!v || qk_vlan_igmp_snp_cfg_push_dp(BD, &v->igmp_snp_cfg) != 0)
        return false;
    qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg(BD);
    if (qk_igmp_lock("fuzz") != 0)
        return false;
    qk_igmp_snoop_add_update_v4_grp(b, 0, 0x0A00000A, 18, 18, 2, 0);
    qk_igmp_snoop_add_update_v4_grp(b, 0xEF010101, 0x0A000001, 50, 50, 3, 0);
    qk_igmp_unlock("fuzz");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool up = start();
    if (!up)
        abort();
    if (size < 1 || size > 1500)
        return 0;
    dpadbl::dp().calls.clear();
    uint8_t sel = data[0];
    qk_igmp_snoop_set_vlan_expl_tracking(BD, sel & 0x10);
    qk_igmp_snoop_set_vlan_fast_leave(BD, sel & 0x20);
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);
    size_t len = size - 1;
    auto *p = static_cast<uint8_t *>(malloc(QK_IGMP_NOTIFY_HEAD + len));
    uint32_t ltl = 18 + 32 * (sel & 3);
    uint32_t gltl = ltl;
    uint16_t bd = BD, plen = (uint16_t)len;
    memcpy(p, &ltl, 4);
    memcpy(p + 4, &gltl, 4);
    memcpy(p + 8, &bd, 2);
    memcpy(p + 10, &plen, 2);
    memcpy(p + QK_IGMP_NOTIFY_HEAD, data + 1, len);
    qk_igmp_snoop_v4_pkt_notify_handler(p);
    free(p);
    hzqfuzz::check_heaps(before);
    return 0;
}
