// The card's slot and domain (the host's card number in the switch and the
// switch's domain id): the tunnel ports' MACs carry both, so a change takes
// the NIC queue filters keyed by them down and up again and moves the MACs
// in the MAC table.
#include <hsw/qk_dpa_indirect.h>

#include "card/card_record.h"
#include "card/qk_card.h"
#include "tunnel/qk_stun_glue.h"

qk_card_port_ops_t qk_card_port_ops;

uint32_t qk_set_card_number(uint32_t, uint32_t *slot)
{
    if (!slot || *slot >= 1024)
        return QK_DPA_STATUS_INVALID;
    uint32_t old = qk_card.slot, v = *slot;
    if (v != old)
        qk_card_port_ops.netqueue_filters(0);
    __atomic_store_n(&qk_card.slot, v, __ATOMIC_RELAXED);
    if (v == old)
        return QK_DPA_STATUS_OK;
    QK_CARD_LOG(0x08, "%s: Slot# changed from %d to %d. Updating STUN LTLs.", "qk_set_card_number", old, v);
    qk_card_port_ops.slot_changed((int32_t)old);
    qk_card_port_ops.netqueue_filters(1);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_card_domain(uint32_t, uint32_t *domain)
{
    if (!domain || *domain >= 4096)
        return QK_DPA_STATUS_INVALID;
    uint32_t old = qk_card.domain, v = *domain;
    // From no domain to one there is nothing learned to move.
    bool moved = v != 0 && old != 0 && v != old;
    if (moved) {
        QK_CARD_LOG(0x10, "%s: Domain id changed from %d to %d. Updating STUN LTLs.", "qk_set_card_domain", old, v);
        qk_card_port_ops.netqueue_filters(0);
        // Unlearned while the card still holds the old domain: the MACs
        // are computed from it.
        qk_card_port_ops.domain_leaving();
    }
    __atomic_store_n(&qk_card.domain, v, __ATOMIC_RELAXED);
    if (moved)
        qk_card_port_ops.netqueue_filters(1);
    // The tunnel's headers and its master key carry the domain, whoever sets it.
    qssnet_stun_set_domain_id(qk_card.domain);
    return QK_DPA_STATUS_OK;
}
