// The Flood step of the per-packet scheduler: one replica per accepted member
// of the frame's multi-destination list, chained behind the frame, which is
// then dropped.
#include "flood/qk_flood.h"
#include "ltl/qk_pixmtable.h"
#include "pipeline/packet_replicate.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_packet.h"
#include "qk_assert.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "flood/qk_flood_log.h"

// Debug switches "Print all flood" and "Drop all flood": the card's
// forwarding switches, which the commands set and the data-path dump shows.
uint32_t &qk_print_flood = qk_fwd.print_flood;
uint32_t &qk_drop_flood = qk_fwd.drop_flood;

uint32_t qk_flood_if_needed(qk_packet_context *c)
{
    if (QK_ASSERT(c != NULL))
        return 1;
    if (!qk_ltl_is_md(c->dest_ltl))
        return 0;
    qk_int32_list_t *l = qk_pixm_get_md_list(c->dest_ltl, c->encap_id);
    if (!l) {
        FLOOD_LOG(0x10, "L2INFRA_FLOOD_EMPTY_LIST Multicasting to empty list, ltl %d\n", c->dest_ltl);
        return 1;
    }
    FLOOD_LOG(0x10, "qk_flood_multicast to ltl %d first %d pool start %d last %d\n", c->dest_ltl, QK_MD_FIRST_LTL,
              QK_MD_FIRST_DYN_LTL, QK_MD_LAST_LTL);
    uint32_t first_uplink = 1, is_uplink = 0;
    qk_packet_context **tail = &c->chain_next;
    while (*tail)
        tail = &(*tail)->chain_next;
    for (uint32_t m = qk_int32_list_next(l, 0); m != 0; m = qk_int32_list_next(l, m)) {
        if (!qk_need_flood_to_dest(c, m, &first_uplink, &is_uplink))
            continue;
        if (__atomic_load_n(&qk_print_flood, __ATOMIC_RELAXED))
            FLOOD_LOG(0x10, "qk_flood_packet(pc %p, ltl %d\n", (void *)c, m);
        if (__atomic_load_n(&qk_drop_flood, __ATOMIC_RELAXED))
            continue;
        FLOOD_LOG(0x10, "Flood packet to ltl %5d\n", m);
        qk_packet_context *r = qk_replicate_packet(c, 0);
        if (!r) {
            FLOOD_LOG(0x80, "L2INFRA_FLOOD_REPL_FAIL %s: Can't replicate pkt src_ltl %d ltl %d\n", "qk_flood_packet",
                      c->src_ltl, m);
            continue;
        }
        if (qk_ltl_is_bd_flood(r->dest_ltl))
            r->flags |= 0x2 | 0x8;
        r->dest_ltl = m;
        r->chain_next = nullptr;
        *tail = r;
        tail = &r->chain_next;
    }
    return 1;
}
