// The card's slot (the host's card number in the switch): a change re-learns
// the tunnel ports' MACs, which carry it.
#include <hsw/qk_dpa_indirect.h>

#include "card/card_record.h"
#include "card/qk_card.h"

qk_card_port_ops_t qk_card_port_ops;

uint32_t qk_set_card_number(uint32_t, uint32_t *slot)
{
    if (!slot || *slot >= 1024)
        return QK_DPA_STATUS_INVALID;
    uint32_t old = qk_card.slot;
    __atomic_store_n(&qk_card.slot, *slot, __ATOMIC_RELAXED);
    if (*slot != old) {
        QK_CARD_LOG(0x08, "%s: Slot# changed from %d to %d. Updating STUN LTLs.", "qk_set_card_number", old, *slot);
        qk_card_port_ops.slot_changed((int32_t)old);
    }
    return QK_DPA_STATUS_OK;
}
