// Device binding, destination MACs, active nodes, the domain id and the
// device write.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "aipc_qk.h"
#include "dpa_aipc_platform.h"
#include "qk_assert.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Indexed through aipc_dest_mac_index. An entry of six 0xFF bytes, the Ethernet broadcast address,
// means that no MAC is known for the slot.
uint8_t aipc_dest_mac_addrs[AIPC_NUM_DEST_MACS][6];
// The first aipc_num_active_nodes entries are in use, without gaps or duplicates.
uint32_t aipc_active_nodes[AIPC_MAX_ACTIVE_NODES];
uint32_t aipc_num_active_nodes;
uint32_t aipc_remote_mac_learning = 1;
uint32_t aipc_is_eobc_failed;
aipc_send_pak_fn aipc_send_pak;
aipc_dev_t *aipc_physical_dev;
aipc_dev_t *aipc_lb_dev;
// 0 means unknown and makes aipc_verify_domain_id ask the data path again.
uint32_t aipc_domain_id;

namespace {

// Changed only through aipc_qk_set_mtu. The clients' limits come from the mtu in the bound device
// record, not from this value.
uint32_t aipc_mtu = 1514;
uint32_t aipc_header_length;
uint8_t aipc_mac_address[6];

}  // namespace

// Bytes added to each fragment: the LLC/SNAP header, the device's link header and the AIPC header.
// dev must not be null.
uint32_t aipc_clnt_overhead(const aipc_dev_t *dev)
{
    return AIPC_LLC_SNAP_LEN + dev->hard_header_len + AIPC_HDR_LEN;
}

// The MTU must exceed the AIPC and LLC/SNAP headers together; otherwise the subtraction gives 0 or
// wraps, and the division fails or yields nonsense.
uint32_t aipc_clnt_max_msg_len(const aipc_dev_t *dev)
{
    uint32_t per = dev->mtu - AIPC_HDR_LEN - AIPC_LLC_SNAP_LEN;
    // Takes one overhead off the limit for each full fragment. If per were 1000 and the overhead
    // 180, 1048564 / 1000 = 1048 fragments would leave 1048564 - 1048 * 180 = 859924 bytes.
    return 0xFFFF4u - aipc_clnt_overhead(dev) * (0xFFFF4u / per);
}

// Binds the device and brings registered clients up to date with it. The pointer is kept, not
// copied, so the record must outlive the binding. Null unbinds the device and leaves the clients'
// values unchanged.
int aipc_qk_set_device(aipc_dev_t *dev)
{
    QK_LOG(qk_debug_print_aipc_qk, QKDEBUG_DEBUG, "Setting AIPC physical device to %s\n", dev ? dev->name : "NULL");
    aipc_physical_dev = dev;
    aipc_lb_dev = nullptr;
    if (!dev)
        return 0;
    // The datalink record is made by aipc_init, so binding a device before that fails here.
    if (QK_ASSERT(aipc_dll_new != NULL))
        return -1;
    if (QK_ASSERT(aipc_physical_dev->mtu != 0))
        return -1;
    for (aipc_clnt_t *c : aipc_services) {
        if (!c)
            continue;
        c->datalink_hdr_len = aipc_clnt_overhead(dev);
        // An MTU with no room for data gives a limit of 0, which also avoids the zero or wrapped
        // divisor in aipc_clnt_max_msg_len.
        c->max_msg_len = dev->mtu > AIPC_HDR_LEN + AIPC_LLC_SNAP_LEN ? aipc_clnt_max_msg_len(dev) : 0;
    }
    return 0;
}

void aipc_qk_get_mac_address(uint8_t *out)
{
    if (aipc_physical_dev && out)
        memcpy(out, aipc_physical_dev->mac, 6);
}

// Writes one frame to the device. A return of 0 means the packet was consumed, not that it was
// sent: a failed write is handled here and the packet is freed all the same. Only an over-long
// packet gives -1, and it is not freed.
int aipc_qk_send_pak(qk_upacket_t *pak)
{
    if (pak->length > (int32_t)AIPC_MAX_FRAME_LEN) {
        printf("error pak->length %d\n", pak->length);
        return -1;
    }
    QK_LOG(qk_debug_print_aipc_qk, QKDEBUG_DEBUG, "Send AIPC packet %d bytes\n", pak->length);
    QK_LOG(qk_debug_print_aipc_qk, QKDEBUG_DEBUG, "Send AIPC packet aipc_socket: %d\n", aipc_socket);
    int n = qk_dpa_platform_aipc_send(pak, pak->cur, (uint32_t)pak->length);
    if (n < pak->length) {
        QK_LOG(qk_debug_print_aipc_qk, QKDEBUG_DEBUG, "error %d sendto pak->length %d length %d\n", errno,
               pak->length, n);
        if (n < 0) {
            QK_LOG(qk_debug_print_aipc_qk, QKDEBUG_DEBUG, "%s: Attempting socket/FD recovery\n", "aipc_qk_send_pak");
            // A negative result is treated as a broken descriptor. If recovery fails too, the
            // calling thread sleeps for three seconds, which keeps it from retrying in a tight
            // loop.
            if (qk_dpa_aipc_recover_select_error() != 0) {
                printf("%s: Error recovering socket, try again later\n", "aipc_qk_send_pak");
                sleep(3);
            }
        } else if (n == 0) {
            // A write that took nothing drops the cached domain id, so the next
            // aipc_verify_domain_id reads it afresh.
            aipc_domain_id = 0;
        }
    }
    // The packet buffer goes first and its pointer is cleared, so the descriptor no longer refers
    // to freed memory when it is released.
    dpa_platform_free_packet(pak->pkt);
    pak->pkt = nullptr;
    qk_free_upacket(pak);
    return 0;
}

int aipc_qk_set_local_address(void) { return 0; }
int aipc_qk_set_remote_address(void) { return 0; }
int aipc_qk_device_up(void) { return 0; }
int aipc_qk_device_down(void) { return 0; }
void aipc_qk_enable(void) {}
void aipc_qk_disable(void) {}
uint32_t aipc_qk_get_mtu(void) { return aipc_mtu; }
void aipc_qk_set_mtu(uint32_t mtu) { aipc_mtu = mtu; }
uint32_t aipc_qk_get_header_length(void) { return aipc_header_length; }
void aipc_qk_set_header_length(uint32_t len) { aipc_header_length = len; }

void aipc_qk_set_mac_address(const uint8_t *mac)
{
    if (mac)
        memcpy(aipc_mac_address, mac, 6);
}

// A sender already in place is logged as an error but still replaced, so the last registration
// wins.
int aipc_register_send_function(aipc_send_pak_fn fn)
{
    if (aipc_send_pak)
        QK_LOG(qk_debug_print_aipc_qk, QKDEBUG_ERROR, "ERROR: aipc_send_pak already set to %08lx\n",
               (unsigned long)(uintptr_t)aipc_send_pak);
    QK_LOG(qk_debug_print_aipc_qk, QKDEBUG_DEBUG, "Registering %08lx as aipc_send_pak\n",
           (unsigned long)(uintptr_t)fn);
    aipc_send_pak = fn;
    return 0;
}

int aipc_unregister_send_function(aipc_send_pak_fn fn)
{
    if (aipc_send_pak != fn)
        QK_LOG(qk_debug_print_aipc_qk, QKDEBUG_ERROR, "ERROR: aipc_send_pak set to %08lx - expected %08lx\n",
               (unsigned long)(uintptr_t)aipc_send_pak, (unsigned long)(uintptr_t)fn);
    QK_LOG(qk_debug_print_aipc_qk, QKDEBUG_DEBUG, "Unregistering %08lx as aipc_send_pak\n",
           (unsigned long)(uintptr_t)fn);
    aipc_send_pak = nullptr;
    return 0;
}

void aipc_set_eobc_status(uint32_t failed)
{
    aipc_is_eobc_failed = failed;
}

uint32_t aipc_dest_mac_index(uint32_t node)
{
    // Slot s uses entry s - 1; slots above 235 share the last entry. Slot 0
    // has no entry of its own: it is taken as slot 1.
    uint32_t slot = aipc_addr_slot(node);
    if (slot == 0)
        slot = 1;
    if (slot > AIPC_NUM_DEST_MACS)
        slot = AIPC_NUM_DEST_MACS;
    return slot - 1;
}

// out must have room for six bytes. The index is clamped for out-of-range slots, so the copy stays
// inside the table and the result is 0 for every node.
int aipc_get_dest_mac_addrs(uint32_t node, uint8_t *out)
{
    memcpy(out, aipc_dest_mac_addrs[aipc_dest_mac_index(node)], 6);
    return 0;
}

// A null mac, or kind 2, puts the entry back to broadcast. Slots that share an entry are changed
// together.
int aipc_set_dest_mac_addrs(uint32_t node, uint32_t kind, const uint8_t *mac)
{
    uint8_t *e = aipc_dest_mac_addrs[aipc_dest_mac_index(node)];
    if (!mac || kind == 2)
        memset(e, 0xFF, 6);
    else
        memcpy(e, mac, 6);
    return 0;
}

// Appends the node, or returns -22 when the table is full or the node is already listed. The
// duplicate check lets aipc_del_node stop at its first match.
int aipc_add_node(uint32_t node)
{
    if (aipc_num_active_nodes >= AIPC_MAX_ACTIVE_NODES || aipc_is_node_active(node))
        return -22;
    aipc_active_nodes[aipc_num_active_nodes++] = node;
    return 0;
}

int aipc_del_node(uint32_t node)
{
    for (uint32_t i = 0; i < aipc_num_active_nodes; i++) {
        if (aipc_active_nodes[i] != node)
            continue;
        // Later nodes move down one place, which keeps their order and leaves no gap for
        // aipc_is_node_active to trip over.
        memmove(&aipc_active_nodes[i], &aipc_active_nodes[i + 1],
                (aipc_num_active_nodes - i - 1) * sizeof(uint32_t));
        aipc_active_nodes[--aipc_num_active_nodes] = 0;
        return 0;
    }
    return -22;
}

int aipc_is_node_active(uint32_t node)
{
    for (uint32_t i = 0; i < aipc_num_active_nodes; i++)
        if (aipc_active_nodes[i] == node)
            return 1;
    return 0;
}

// Applies its own range test instead of aipc_mcast_group_of: with low 24 bits of 3 it searches
// entry 3, with 300 it returns 0 at once.
int is_in_aipc_mcast(uint32_t group, uint32_t node)
{
    if ((group & 0xFFFFFF) > 256)
        return 0;
    const aipc_mcast_group_t &g = aipc_mcast_groups[group & 0x1F];
    for (uint32_t i = 0; i < g.num_mcast_members; i++)
        if (g.members[i] == node)
            return 1;
    return 0;
}

// Tells whether this node belongs to the group through one of its addresses in use; with no local
// address the result is 0.
int is_lcl_in_aipc_mcast(uint32_t group)
{
    for (uint32_t i = 0; i < AIPC_MAX_LCL_ADDRS; i++)
        if ((aipc_my_addr.bitm & (1u << i)) && is_in_aipc_mcast(group, aipc_my_addr.aipc_addrs[i]))
            return 1;
    return 0;
}

void aipc_update_domain_id(uint32_t id)
{
    QK_LOG(qk_debug_print_aipc_qk, QKDEBUG_DEBUG, "%s: Setting aipc_domain_id to %d\n", "aipc_update_domain_id",
           (int)id);
    aipc_domain_id = id;
}

// Returns 0 once a non-zero domain id is known, and asks the data path only while it is 0. On -1
// nothing is stored, so a later call tries again.
int aipc_verify_domain_id(void)
{
    const char *fn = "aipc_verify_domain_id";
    QK_LOG(qk_debug_print_aipc_qk, QKDEBUG_DEBUG, "%s: aipc_domain_id set to %d\n", fn, (int)aipc_domain_id);
    if (aipc_domain_id)
        return 0;
    uint32_t id = 0, count = 1;
    if (qk_dpa_call_indirect1(QK_OP_GET_CARD_DOMAIN, 0, QK_DPA_FLAG_OUT, &id, sizeof(id), &count) !=
        QK_DPA_STATUS_OK) {
        QK_LOG(qk_debug_print_aipc_qk, QKDEBUG_DEBUG, "%s: Cannot get domain ID, not sending\n", fn);
        return -1;
    }
    // A successful call can still deliver 0; it counts as failure because 0 is the mark for
    // "unknown".
    if (id == 0) {
        QK_LOG(qk_debug_print_aipc_qk, QKDEBUG_DEBUG, "%s: got 0 aipc_domain_id from DP\n", fn);
        return -1;
    }
    aipc_domain_id = id;
    QK_LOG(qk_debug_print_aipc_qk, QKDEBUG_DEBUG, "%s: Got domain_id of %d from DP\n", fn, (int)id);
    return 0;
}

// Sets the destination MACs to broadcast and empties the node list. The multicast groups are not
// touched; aipc_init clears those itself.
void aipc_qk_reset_tables(void)
{
    memset(aipc_dest_mac_addrs, 0xFF, sizeof(aipc_dest_mac_addrs));
    memset(aipc_active_nodes, 0, sizeof(aipc_active_nodes));
    aipc_num_active_nodes = 0;
}
