// The two-supervisor multiplexer: agents use the virtual supervisor
// addresses 0xE901 and 0xEA01, the wire carries the real ones. Also the AIPC
// debug listings.
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "aipc_qk.h"
#include "aipc_recv.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"

// Entry 0 belongs to slot 233 (0xE9) and entry 1 to slot 234 (0xEA). mac and sup_node_id_orig have
// meaning only while flags is non-zero.
dqk_sup_t dqk_sup[2];

namespace {

const uint8_t mac_zero[6] = {};

// Takes the slot from bits 8-15: 0xE901 gives 233 - 233 = 0, 0xEA01 gives 1, and another slot
// gives -1, which callers must check before indexing.
int mux_index(uint32_t vnode)
{
    int i = (int)((vnode >> 8) & 0xFF) - 233;
    return (i == 0 || i == 1) ? i : -1;
}

// Frame offsets of the AIPC and HZQ node fields (the frame starts at mac).
constexpr uint32_t F_AIPC_TYPE = AIPC_FRAME_HDR_OFF + 2;
// These offsets follow the wire layout in ntoh_aipc_hdr: source at 8, destination at 12, fragment
// offset at 28.
constexpr uint32_t F_AIPC_SRC = AIPC_FRAME_HDR_OFF + 8;
constexpr uint32_t F_AIPC_DST = AIPC_FRAME_HDR_OFF + 12;
constexpr uint32_t F_AIPC_OFF = AIPC_FRAME_HDR_OFF + 28;
constexpr uint32_t F_HZQ_DST = AIPC_FRAME_DATA_OFF + 4;
constexpr uint32_t F_HZQ_SRC = AIPC_FRAME_DATA_OFF + 8;

// True when the frame holds the HZQ node fields: AIPC type 0, fragment offset 0, and long enough
// to reach the end of the source field. In a later fragment the same positions hold message data,
// and rewriting them would corrupt it.
bool first_hzq(const qk_upacket_t *pak, uint32_t frame_len)
{
    const uint8_t *f = pak->mac;
    return aipc_get16(f + F_AIPC_TYPE) == 0 && aipc_get32(f + F_AIPC_OFF) == 0 && frame_len >= F_HZQ_SRC + 4;
}

// Replaces a virtual supervisor destination with the real node in the AIPC header and, in a first
// fragment, in the HZQ header too. Other destinations, such as multicast groups, stay as they are.
void aipc_mux_modify_dst(qk_upacket_t *pak, uint32_t real)
{
    uint8_t *f = pak->mac;
    uint32_t d = aipc_get32(f + F_AIPC_DST);
    if ((d == AIPC_VSUP_MASTER || d == AIPC_VSUP_SLAVE) && d != real) {
        QK_LOG(qk_debug_print_aipc_mux, QKDEBUG_DEBUG, "-Modify AIPC dst node from 0x%08x to 0x%08x\n", d, real);
        aipc_put32(f + F_AIPC_DST, real);
    }
    if (!first_hzq(pak, (uint32_t)pak->length))
        return;
    d = aipc_get32(f + F_HZQ_DST);
    if ((d == AIPC_VSUP_MASTER || d == AIPC_VSUP_SLAVE) && d != real) {
        QK_LOG(qk_debug_print_aipc_mux, QKDEBUG_DEBUG, "-Modify HZQ dst node from 0x%08x to 0x%08x\n", d, real);
        aipc_put32(f + F_HZQ_DST, real);
    }
}

// The receive counterpart: a source equal to the real node becomes the virtual one. The two
// headers are tested separately, so one may change while the other does not.
void aipc_mux_modify_src(qk_upacket_t *pak, uint32_t virt, uint32_t real)
{
    uint8_t *f = pak->mac;
    uint32_t s = aipc_get32(f + F_AIPC_SRC);
    if (s == real && s != virt) {
        QK_LOG(qk_debug_print_aipc_mux, QKDEBUG_DEBUG, "-Modify AIPC src node from 0x%08x to 0x%08x\n", s, virt);
        aipc_put32(f + F_AIPC_SRC, virt);
    }
    if (!first_hzq(pak, (uint32_t)pak->length))
        return;
    s = aipc_get32(f + F_HZQ_SRC);
    if (s == real && s != virt) {
        QK_LOG(qk_debug_print_aipc_mux, QKDEBUG_DEBUG, "-Modify HZQ src node from 0x%08x to 0x%08x\n", s, virt);
        aipc_put32(f + F_HZQ_SRC, virt);
    }
}

}  // namespace

void aipc_mux_init(void)
{
    for (uint32_t i = 0; i < 2; i++) {
        uint32_t s = 233 + i;
        // Same address layout as in aipc_my_addr_add, with node bits 1. Slot 233 gives 0xE900 | 1
        // = 0xE901 and slot 234 gives 0xEA01; the last term is 0 for both.
        dqk_sup[i].sup_node_id = (s << 8) | 1 | ((s & 0x300) >> 2);
        dqk_sup[i].sup_node_id_orig = 0;
        dqk_sup[i].flags = 0;
        memset(dqk_sup[i].mac, 0, 6);
        QK_LOG(qk_debug_print_aipc_mux, QKDEBUG_INFO, "SUP NODE ID(%d) : %x\n", (int)i, dqk_sup[i].sup_node_id);
    }
}

// Records the MAC and real node behind a virtual supervisor, or clears the entry when mac is null.
// Returns -1 if vnode is not in slot 233 or 234. The first argument is ignored.
int qk_set_aipc_mux_sup_node_id(uint32_t, const uint8_t *mac, uint32_t vnode, uint32_t node)
{
    int i = mux_index(vnode);
    if (i < 0)
        return -1;
    if (mac) {
        memcpy(dqk_sup[i].mac, mac, 6);
        dqk_sup[i].flags = 1;
        dqk_sup[i].sup_node_id_orig = node;
    } else {
        memset(dqk_sup[i].mac, 0, 6);
        dqk_sup[i].flags = 0;
        dqk_sup[i].sup_node_id_orig = 0;
    }
    return 0;
}

// Writes six bytes to out only when the entry is valid. -1 is returned only for a vnode outside
// the two supervisor slots.
int qk_get_aipc_mux_sup_mac(uint32_t vnode, uint8_t *out)
{
    int i = mux_index(vnode);
    if (i < 0)
        return -1;
    if (out && dqk_sup[i].flags) {
        memcpy(out, dqk_sup[i].mac, 6);
        return 0;
    }
    QK_LOG(qk_debug_print_aipc_mux, QKDEBUG_WARNING, "MAC Addr NULL(%p) or dqk_sup(%d) not valid\n", (void *)out,
           i);
    return 0;
}

// Transmit: the frame's datalink header is composed (mac is the frame start).
void aipc_mux_xmt(qk_upacket_t *pak)
{
    if (!pak || !pak->mac)
        return;
    for (const dqk_sup_t &e : dqk_sup) {
        // The frame starts with the destination MAC, which tells which supervisor is meant.
        // Entries without flags are skipped because their zeroed MAC is no real key.
        if (e.flags && memcmp(pak->mac, e.mac, 6) == 0) {
            aipc_mux_modify_dst(pak, e.sup_node_id_orig);
            return;
        }
    }
}

// Receive: mac is the frame start, cur the AIPC header.
void aipc_mux_rcv(qk_upacket_t *pak)
{
    if (!pak || !pak->mac)
        return;
    for (const dqk_sup_t &e : dqk_sup) {
        // The source MAC follows the six-byte destination MAC. A match restores the virtual
        // address, so agents do not see which real node answered.
        if (e.flags && memcmp(pak->mac + 6, e.mac, 6) == 0) {
            aipc_mux_modify_src(pak, e.sup_node_id, e.sup_node_id_orig);
            return;
        }
    }
}

void aipc_mux_dump_debug(void)
{
    qk_print("DQK AIPC-MUX Table\n");
    for (int i = 0; i < 2; i++) {
        const dqk_sup_t &e = dqk_sup[i];
        qk_print("dqk_sup[%d].flags = %s\n", i, e.flags ? "TRUE" : "FALSE");
        qk_print("dqk_sup[%d].sup_node_id = %x\n", i, e.sup_node_id);
        qk_print("dqk_sup[%d].sup_node_id_orig = %x\n", i, e.sup_node_id_orig);
        qk_print("dqk_sup[%d].mac = %s\n", i, qk_mac_str(e.mac).s);
    }
}

void aipc_dump_dest_mac_tbl(void)
{
    // Slots 1 and 2, then the two virtual supervisors. An entry that was never set shows as the
    // broadcast MAC.
    for (uint32_t node : {0x101u, 0x201u, AIPC_VSUP_MASTER, AIPC_VSUP_SLAVE}) {
        uint8_t m[6];
        aipc_get_dest_mac_addrs(node, m);
        qk_print("Node-ID[0x%x] : %s\n", node, qk_mac_str(m).s);
    }
}

void aipc_dump_debug(void)
{
    // Sets the print order, which differs from the enumeration; labels and values are both looked
    // up by enumerator, so lines can be moved freely. A counter left out would leave a zero at the
    // end of the array, and the counter numbered 0 would print twice.
    static const aipc_stat order[AIPC_NUM_STATS] = {
        AIPC_RX_PKTS, AIPC_TX_PKTS, AIPC_RX_MCAST_PKTS, AIPC_TX_MCAST_PKTS, AIPC_TX_RETRANS,
        AIPC_TX_UCAST_RETRANS, AIPC_TX_MCAST_RETRANS, AIPC_RX_DUP_PKTS, AIPC_RX_FRAGS, AIPC_TX_FRAGS,
        AIPC_RX_BYTES, AIPC_TX_BYTES, AIPC_RX_ACKS, AIPC_TX_ACKS, AIPC_RX_NACKS, AIPC_TX_NACKS, AIPC_RX_ERRORS,
        AIPC_TX_ERRORS, AIPC_TX_UCAST_ERRORS, AIPC_TX_MCAST_ERRORS, AIPC_FRAG_CLEANUP_TOS,
        AIPC_FRAG_CLEANUP_ERRORS, AIPC_TX_TIMEOUT_ERRORS, AIPC_TX_ENOTCONN_ERRORS, AIPC_TX_ENOMEM_ERRORS,
        AIPC_RX_WRONG_DOMAIN};
    qk_print("Internal AIPC Inforamation:\n");
    for (aipc_stat s : order) {
        char label[40];
        // The longest label has 24 characters; with the prefix and colon that makes 30, which fits
        // the buffer and the 32-column field that lines up the values.
        snprintf(label, sizeof(label), "AIPC %s:", aipc_stat_labels[s]);
        qk_print("%-32s%u\n", label, aipc_stats[s]);
    }
    qk_print("AIPC interface:                 %s\n", aipc_physical_dev ? aipc_physical_dev->name : "");
    qk_print("AIPC domain ID:                 %d\n", (int)aipc_domain_id);
    // A limit of 0 is shown as 1.
    qk_print("Current timer to packet count   %d:%d\n", 1,
             dpa_max_aipc_message_processed ? (int)dpa_max_aipc_message_processed : 1);
    aipc_mux_dump_debug();
    aipc_dump_dest_mac_tbl();
}
