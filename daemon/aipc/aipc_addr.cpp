// Local AIPC addresses and the multicast group table.
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <string>

#include "aipc.h"
#include "aipc_qk.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Bit i of bitm says whether aipc_addrs[i] is in use. A removed address keeps its value in the
// array, so readers must test the bit before they use an entry.
aipc_my_addr_t aipc_my_addr;
// Indexed by the low five bits of the group address. Members fill the front of an entry without
// gaps, and loops rely on that by stopping at num_mcast_members.
aipc_mcast_group_t aipc_mcast_groups[AIPC_NUM_MCAST_GROUPS];

// Stores the address in entry 0, so a second call replaces the first address instead of adding to
// it. It also makes the address and its partner slot's address active nodes.
void aipc_my_addr_add(uint32_t addr)
{
    QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_DEBUG, "aipc_my_addr_add(0x%08x)", addr);
    aipc_my_addr.bitm |= 1;
    aipc_my_addr.aipc_addrs[0] = addr;
    uint32_t slot = aipc_addr_slot(addr);
    // Slots pair up as odd and following even: slot 5 has partner 6, and slot 6 has partner 5.
    uint32_t partner_slot = (slot & 1) ? slot + 1 : slot - 1;
    // The low eight bits of the slot go to address bits 8-15, slot bits 8-9 go to bits 6-7, and
    // the low six bits come from addr. Partner slot 6 with low bits 0x01 gives 0x0601; slot 0x106
    // would give 0x0641.
    uint32_t partner = (((partner_slot & 0xFF) << 8) | ((partner_slot & 0x300) >> 2) | (addr & 0x3F)) & 0xFFFF;
    // A node that is already active, or a full table, is passed over silently; the local address
    // set above stays in force.
    for (uint32_t a : {addr, partner})
        if (!aipc_is_node_active(a) && aipc_num_active_nodes <= AIPC_MAX_ACTIVE_NODES - 1)
            aipc_add_node(a);
}

// Clears the valid bit and leaves both the stored value and the active-node list alone. The result
// is 0 whether or not the address was found.
int aipc_my_addr_rem(uint32_t addr)
{
    for (uint32_t i = 0; i < AIPC_MAX_LCL_ADDRS; i++)
        if (aipc_my_addr.aipc_addrs[i] == addr)
            aipc_my_addr.bitm &= ~(1u << i);
    return 0;
}

// Returns 1 when addr is a local address in use, else 0. The bit test keeps a removed address,
// whose value is still stored, from matching.
int aipc_my_addr_srch(uint32_t addr)
{
    for (uint32_t i = 0; i < AIPC_MAX_LCL_ADDRS; i++) {
        if ((aipc_my_addr.bitm & (1u << i)) && aipc_my_addr.aipc_addrs[i] == addr) {
            QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG,
                   "aipc_my_addr_srch returns true i = %d, aipc_my_addr.bitm = %08x aipc_my_addr.aipc_addrs[%d] = %08x",
                   (int)i, aipc_my_addr.bitm, (int)i, aipc_my_addr.aipc_addrs[i]);
            return 1;
        }
    }
    QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "aipc_my_addr.aipc_addrs returns false");
    return 0;
}

// Returns the valid address with the lowest index. 0 means that no address is set, so callers must
// not take it for a node.
uint32_t aipc_my_addr_first(void)
{
    for (uint32_t i = 0; i < AIPC_MAX_LCL_ADDRS; i++)
        if (aipc_my_addr.bitm & (1u << i))
            return aipc_my_addr.aipc_addrs[i];
    QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "%s Cannot find even one addr!", "aipc_my_addr_first");
    return 0;
}

// Returns null for a group that aipc_names_group rejects, so callers must check. The result points
// into the shared table; nothing is allocated.
aipc_mcast_group_t *aipc_mcast_group_of(uint32_t group)
{
    if (!aipc_names_group(group))
        return nullptr;
    return &aipc_mcast_groups[group & 0x1F];
}

// Returns 0, -22 (EINVAL) for a null argument, a rejected group or a full entry, or -98
// (EADDRINUSE) for a member already present.
int aipc_add_mcast_member(const aipc_mcast_arg_t *arg)
{
    if (!arg)
        return -22;
    aipc_mcast_group_t *g = aipc_mcast_group_of(arg->group);
    // 256 stands for "no entry" in the log; a real index is at most 31.
    QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_DEBUG, "<1> inside aipc_add_mcast_member mcast_idx = %d",
           g ? (int)(arg->group & 0x1F) : 256);
    int rc = 0;
    if (!g) {
        rc = -22;
    } else {
        QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_DEBUG, "<1> inside aipc_add_mcast_member num_mcast_members = %d",
               g->num_mcast_members);
        // The duplicate test comes before the capacity test, so adding an existing member to a
        // full group gives -98, not -22.
        for (uint32_t i = 0; i < g->num_mcast_members && rc == 0; i++)
            if (g->members[i] == arg->member)
                rc = -98;
        if (rc == 0 && g->num_mcast_members >= AIPC_MAX_MCAST_MEMBERS)
            rc = -22;
        if (rc == 0)
            g->members[g->num_mcast_members++] = arg->member;
    }
    if (rc == 0)
        QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_DEBUG,
               "<1> add aipc mcast member successful for mem = %08x group = %08x", arg->member, arg->group);
    else
        QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_DEBUG,
               "<1> add aipc mcast member failed for mem = %08x group = %08x with %d", arg->member, arg->group, rc);
    return rc;
}

// Returns 0 when the member was found and removed, else -22. Stopping at the first match is enough
// because aipc_add_mcast_member refuses duplicates.
int aipc_remove_mcast_member(const aipc_mcast_arg_t *arg)
{
    if (!arg)
        return -22;
    aipc_mcast_group_t *g = aipc_mcast_group_of(arg->group);
    int rc = -22;
    if (g) {
        for (uint32_t i = 0; i < g->num_mcast_members; i++) {
            if (g->members[i] != arg->member)
                continue;
            // Closes the gap so the members stay contiguous and in order. With 4 members and i =
            // 1, 4 - 1 - 1 = 2 entries move down, and the old last entry is then zeroed.
            memmove(&g->members[i], &g->members[i + 1], (g->num_mcast_members - i - 1) * sizeof(uint32_t));
            g->members[--g->num_mcast_members] = 0;
            rc = 0;
            break;
        }
    }
    if (rc == 0)
        QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_DEBUG,
               "<1> remove aipc mcast member successful for mem = %08x group = %08x", arg->member, arg->group);
    else
        QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_DEBUG,
               "<1> remove aipc mcast member failed for mem = %08x group = %08x with %d", arg->member, arg->group,
               rc);
    return rc;
}

int aipc_dump_mcast_info(void)
{
    QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_WARNING, "%s", "");
    QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_WARNING, "AIPC Multicast Group");
    for (uint32_t i = 0; i < AIPC_NUM_MCAST_GROUPS; i++) {
        const aipc_mcast_group_t &g = aipc_mcast_groups[i];
        if (!g.num_mcast_members)
            continue;
        QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_WARNING, "mc-group %2d 0x%08x", (int)i, g.group);
        std::string line;
        for (uint32_t m = 0; m < g.num_mcast_members; m++) {
            char b[16];
            snprintf(b, sizeof(b), " 0x%04x", g.members[m]);
            line += b;
            // A member up to 0xFFFF takes 7 characters, so a line is printed after 8 of them (56 >
            // 52, while 7 give 49). The second test prints a shorter remainder at the last member.
            if (line.size() > 52 || m + 1 == g.num_mcast_members) {
                QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_WARNING, "%s", line.c_str());
                line.clear();
            }
        }
    }
    QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_WARNING, "%s", "");
    return 0;
}

// Prints the local addresses in use, then the members of one group. A rejected group shows index
// 256 and no members.
void dump_aipc_mcast(uint32_t group)
{
    QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_WARNING, "My addr");
    for (uint32_t i = 0; i < AIPC_MAX_LCL_ADDRS; i++)
        if (aipc_my_addr.bitm & (1u << i))
            QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_WARNING, "aipc_my_addr.aipc_addrs[%d] 0x%08x", (int)i,
                   aipc_my_addr.aipc_addrs[i]);
    aipc_mcast_group_t *g = aipc_mcast_group_of(group);
    QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_WARNING, "mcast group 0x%08x mcast_idx 0x%x", group,
           g ? group & 0x1F : 256);
    if (g)
        for (uint32_t m = 0; m < g->num_mcast_members; m++)
            QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_WARNING, "mcast member 0x%08x", g->members[m]);
}
