/*
 * Looks up the multicast LTL of a group and prints the LTL's members, either on one line or one
 * per line under a group heading. Both printers go through each_member, which asks the data path
 * for one member at a time and passes the last one back to get the next.
 */
#include "qk_cmd_igmp_print.h"

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_log.h"

namespace {

constexpr uint16_t OP_MD_GET_NEXT_LTL = 245;
constexpr uint16_t OP_GROUP_GET_LTL = 355;

// The VLAN goes in and the LTL comes back in the same record; the group travels as the key of the
// call.
struct qk_group_ltl {
    uint32_t vlan;
    uint32_t mcast_ltl;
};
static_assert(sizeof(qk_group_ltl) == 8);

struct qk_md_next_req {
    uint32_t prev;
    uint32_t context;
};
static_assert(sizeof(qk_md_next_req) == 8);

// Calls fn with each member of a multicast LTL.
template <typename Fn>
void each_member(uint32_t mcast_ltl, Fn fn)
{
    // All ones in prev asks for the first member. The request lives outside the loop because it
    // carries the position from call to call.
    qk_md_next_req req = {0xFFFFFFFFu, 0};
    for (;;) {
        uint32_t next = 0, c1 = 1, c2 = 1;
        // Any non-zero status ends the walk, so the end of the list and an error look the same to
        // the callers.
        if (qk_dpa_call_indirect2(OP_MD_GET_NEXT_LTL, mcast_ltl, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2,
                                  &req, sizeof req, &c1, &next, sizeof next, &c2) != 0)
            break;
        fn(next);
        req.prev = next;
    }
}

}  // namespace

uint32_t qk_mcast_group_ltl(uint32_t vlan, uint32_t group, uint32_t *mcast_ltl)
{
    qk_group_ltl g = {vlan, 0};
    uint32_t count = 1;
    uint32_t st = qk_dpa_call_indirect1(OP_GROUP_GET_LTL, group, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, &g, sizeof g, &count);
    *mcast_ltl = g.mcast_ltl;
    // *mcast_ltl is written even when the lookup fails, so callers must test the status before
    // using it.
    return st;
}

void qk_mcast_print_ltl_members(uint32_t mcast_ltl)
{
    hsw_rcli_printf("    Members: ");
    bool first = true;
    each_member(mcast_ltl, [&](uint32_t ltl) {
        hsw_rcli_printf(first ? "%d" : ", %d", (int)ltl);
        first = false;
    });
    hsw_rcli_printf("\n");
}

int qk_bd_vlan_mcast_group_dump(uint32_t vlan, uint32_t group, int *first)
{
    uint32_t mltl = 0;
    if (qk_mcast_group_ltl(vlan, group, &mltl) != 0) {
        QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_DEBUG, "Group %d.%d.%d.%d LTL Unknown\n", (int)(group >> 24),
               (int)((group >> 16) & 0xFF), (int)((group >> 8) & 0xFF), (int)(group & 0xFF));
        return 0;
    }
    // The header waits until a group is found, and the caller passes the same flag for a whole
    // table. Otherwise the header would repeat for each group.
    if (*first == 1) {
        hsw_rcli_printf("Multicast Group Table:\n");
        *first = 0;
    }
    hsw_rcli_printf("Group %d.%d.%d.%d Multicast LTL %d\n", (int)(group >> 24), (int)((group >> 16) & 0xFF),
                    (int)((group >> 8) & 0xFF), (int)(group & 0xFF), (int)mltl);
    each_member(mltl, [](uint32_t ltl) { hsw_rcli_printf("    %d\n", (int)ltl); });
    return 0;
}
