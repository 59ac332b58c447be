// The operation table's row of the querier (the end of a module insertion)
// and the port table's calls into snooping.
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_log.h"
#include "bridge/qk_l2mcast.h"
#include "igmp/qk_igmp.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Sends a general query into each bridge domain that has snooping on and a non-empty group list,
// which makes hosts report their memberships again; a domain that fails is logged and the walk
// goes on. Registration publishes this handler in the agent's operation table, and two thin
// adapters give the port table its query calls.
uint32_t qk_l2mcast_mod_ins_end(uint32_t)
{
    MC_LOG(QKDEBUG_DEBUG, "l2mcast_mod_ins_end... \n");
    if (qk_multicast_table == nullptr)
        return 0;
    // Index 0 is left out because the query path takes hardware BD 0 to mean no BD.
    for (uint32_t bd = 1; bd < QK_MAX_HWBDS; bd++) {
        qk_bd_mcast *m = &qk_multicast_table[bd];
        if (!__atomic_load_n(&m->snoop_enabled, __ATOMIC_RELAXED))
            continue;
        // The lock covers just the look at the list head and is dropped before the send, which
        // takes the table entry's read lock itself.
        qk_read_lock(&m->lock);
        bool has = m->group_list != nullptr;
        qk_read_unlock(&m->lock);
        if (!has)
            continue;
        qk_bd *bdp = qk_bd_get_valid_ptr(bd);
        if (bdp == nullptr) {
            MC_LOG(QKDEBUG_ERROR, "IGMP_BD_NOT_FOUND %s: Can't get BD for %d\n", __func__, (int)bd);
            continue;
        }
        uint32_t vlan = qk_bd_vlan(bdp);
        if (qk_l2mcast_send_query(vlan, 0) != 0)
            MC_LOG(QKDEBUG_ERROR, "IGMP_SEND_QUERY_FAIL %s: Query failed on VLAN %d.\n", __func__, (int)vlan);
    }
    return 0;
}

namespace {

const qk_dpa_op_impl qk_igmp_ops[] = {
    {467, "qk_l2mcast_mod_ins_end", qk_l2mcast_mod_ins_end, nullptr, nullptr, nullptr, 0, 0},
};

void pt_l2mcast_send_query(uint16_t vlan, uint32_t ltl)
{
    qk_l2mcast_send_query(vlan, ltl);
}

// Without a proxy-ARP record there is no source for the query: none is sent.
void pt_l2mcast_query(uint32_t ltl, const void *parp, uint32_t vlan, uint32_t group)
{
    if (parp)
        qk_l2mcast_query(ltl, static_cast<const uint8_t *>(parp), vlan, group);
}

}  // namespace

uint32_t qk_igmp_ops_init(void)
{
    // Any nonzero registration result becomes 1.
    return qk_dpa_op_register(qk_igmp_ops, std::size(qk_igmp_ops)) == 0 ? 0 : 1;
}

void qk_igmp_ops_exit(void)
{
    qk_dpa_op_unregister(qk_igmp_ops, std::size(qk_igmp_ops));
}

void qk_igmp_join_porttable(qk_porttable_ops_t *o)
{
    o->l2mcast_send_query = pt_l2mcast_send_query;
    o->l2mcast_query = pt_l2mcast_query;
}
