// Interface indexes turned into local LTLs: local vEths and Ethernet ports by
// their coordinates, vEths through the daemon's map, port channels through
// the data path's bindings.
#include "dpa_call.h"
#include "if_index.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"

namespace {

// Turns interface indexes into local LTLs, with 0 as the answer when there is none. A lookup first
// asks the data path for the card number, then branches on the type held in the index: local kinds
// must sit on that card and get their LTL from their port number, a vEth is mapped to another
// index and looked up again, and a port channel is asked of the data path. Data-path queries share
// one wrapper that passes a key and a 32-bit out buffer.
uint32_t call_out_u32(uint16_t op, uint32_t key, uint32_t *out)
{
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT, out, sizeof *out, nullptr);
}


// Clears the output first, so a caller sees 0 rather than stack garbage if the call fails before
// writing it.
bool card_number(uint32_t *card)
{
    *card = 0;
    return call_out_u32(QK_PA_OP_GET_CARD_NUMBER, 0, card) == QK_DPA_STATUS_OK;
}

}  // namespace

uint32_t qk_ifindex_to_lltl(uint32_t if_index)
{
    const char *fn = "qk_ifindex_to_lltl";
    uint8_t type = 0;
    if_index_get_type(if_index, &type);
    uint32_t card = 0;
    // The card number is fetched before the switch, so its failure yields 0 for the vEth and
    // port-channel types too, although those never compare it.
    if (!card_number(&card)) {
        PIXM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s(pixm failed to get card number\n", fn);
        return 0;
    }
    switch (type) {
    case IF_INDEX_TYPE_ETH_PORT_CHANNEL: {
        uint32_t lltl = 0;
        if (call_out_u32(QK_PA_OP_GET_GLTL_LLTL, if_index, &lltl) != QK_DPA_STATUS_OK)
            return 0;
        return lltl;
    }
    case IF_INDEX_TYPE_LVETH: {
        uint16_t slot = 0, port = 0;
        if (if_index_lveth_get_slot(if_index, &slot) != IF_INDEX_OK) {
            PIXM_LOG(QKDEBUG_LOG, "DPA_SLOT_ERR %s(pixm failed to get slot for if_index %8.8x\n", fn, if_index);
            return 0;
        }
        // A slot other than this card's has no local LTL: slot 3 on card 4 gives 0.
        if (slot != card) {
            PIXM_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR bad slot in 0x%08x (%u,%u)\n", if_index, card, (unsigned)slot);
            return 0;
        }
        if (if_index_lveth_get_port(if_index, &port) != IF_INDEX_OK) {
            PIXM_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR: %s (pixm failed to get vport from if_index %8.8x\n", fn,
                     if_index);
            return 0;
        }
        return qk_pa_veth_port_ltl(port);
    }
    case IF_INDEX_TYPE_VETH: {
        uint32_t lveth = 0;
        // The map's value is itself an interface index, so it goes through the whole lookup again,
        // card number included. A missing table or entry ends in the warning and 0.
        if (qk_pixm_veth_table && qk_int32hash_tbl_read(qk_pixm_veth_table, if_index, &lveth) == 0)
            return qk_ifindex_to_lltl(lveth);
        PIXM_LOG(QKDEBUG_WARNING, "%s: pixm failed to find if_index %8.8x in veth_table\n", fn, if_index);
        return 0;
    }
    case IF_INDEX_TYPE_HSW_ETH: {
        uint16_t slot = 0;
        uint8_t port = 0;
        if (if_index_hsw_eth_get_slot(if_index, &slot) != IF_INDEX_OK) {
            PIXM_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR %s(pixm failed to get slot for if_index %8.8x\n", fn, if_index);
            return 0;
        }
        if (slot != card) {
            PIXM_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR bad slot in 0x%08x (%u,%u)\n", if_index, card, (unsigned)slot);
            return 0;
        }
        if (if_index_hsw_eth_get_port(if_index, &port) != IF_INDEX_OK) {
            PIXM_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR: %s (pixm failed to get port from if_index %8.8x\n", fn,
                     if_index);
            return 0;
        }
        return qk_pa_phys_port_ltl(port);
    }
    default:
        return 0;
    }
}

// Returns 0 when found, 1 when the table or entry is missing and 2 when there is nowhere to write.
int qk_veth_to_lveth(uint32_t veth_if_index, uint32_t *lveth_if_index)
{
    if (!lveth_if_index)
        return 2;
    if (qk_pixm_veth_table && qk_int32hash_tbl_read(qk_pixm_veth_table, veth_if_index, lveth_if_index) == 0)
        return 0;
    PIXM_LOG(QKDEBUG_DEBUG, "Veth if_index %x not found\n", veth_if_index);
    return 1;
}

uint32_t qk_port_channel_to_lltl(uint32_t channel)
{
    // Channel 4095 still reaches the data path; 4096 is answered with 0 without a call.
    if (channel > 4095)
        return 0;
    uint32_t ltl = 0;
    return call_out_u32(QK_PA_OP_GET_PC_LTL, channel, &ltl) == QK_DPA_STATUS_OK ? ltl : 0;
}
