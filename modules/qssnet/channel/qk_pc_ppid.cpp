// Channel identity by port profile: the channel entry a profile owns, its
// allocation, the single-channel look-up of policy-controller mode, the
// profile id of a channel port, and the channel type of an uplink.
#include "qk_log.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_porttable.h"
#include "qkdebug_flags.h"

namespace {

// Returns the lowest matching index, or QK_PC_ENTRIES when there is none. A pp_id of 0 marks a
// free entry, so a search for 0 finds the first free one.
uint32_t qk_pce_of_ppid(uint32_t pp_id)
{
    for (uint32_t i = 0; i < QK_PC_ENTRIES; i++)
        if (qk_portchannel_table[i].pp_id == pp_id)
            return i;
    return QK_PC_ENTRIES;
}

}  // namespace

// A profile without a channel still returns OK, with *ltl at 0, so callers have to test the LTL
// and not just the return code.
uint32_t qk_get_pc_ltl_from_ppid(uint32_t pp_id, uint32_t *ltl)
{
    if (!ltl)
        return QK_PT_INVALID;
    uint32_t i = qk_pce_of_ppid(pp_id);
    *ltl = i < QK_PC_ENTRIES ? QK_PC_LTL_FIRST + i : 0;
    return QK_PT_OK;
}

// Here no match is reported as OK with *index equal to QK_PC_ENTRIES, which must not be used to
// index the table.
uint32_t qk_get_pce_ind_from_ppid(uint32_t pp_id, uint32_t *index)
{
    if (!index)
        return QK_PT_INVALID;
    *index = qk_pce_of_ppid(pp_id);
    return QK_PT_OK;
}

// Takes the first free entry for the profile; a full table gives OK with *ltl at 0. It does not
// search for an entry the profile already owns, which is what qk_get_pc_ltl_from_ppid does.
uint32_t qk_alloc_pc_for_ppid(uint32_t pp_id, uint32_t *ltl)
{
    if (!ltl)
        return QK_PT_INVALID;
    uint32_t i = qk_pce_of_ppid(0);
    if (i == QK_PC_ENTRIES) {
        *ltl = 0;
        return QK_PT_OK;
    }
    qk_portchannel_table[i].pp_id = pp_id;
    qk_port_st(qk_portchannel_table[i].ltl, QK_PC_LTL_FIRST + i);
    *ltl = QK_PC_LTL_FIRST + i;
    // The channel port may not exist yet. That is no error: the table entry alone then holds the
    // allocation.
    if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(QK_PC_LTL_FIRST + i))
        qk_port_st(e->pc_entry_index, (uint8_t)i);
    return QK_PT_OK;
}

// Looks at entry 0 only. If it is free, *ltl is 0 and nothing is claimed. Otherwise *ltl is that
// channel's LTL, and an entry held by another profile is handed over to pp_id.
uint32_t qk_find_pc_and_update(uint32_t pp_id, uint32_t *ltl)
{
    if (!ltl)
        return QK_PT_INVALID;
    *ltl = 0;
    qk_portchannel_entry_t *pce = &qk_portchannel_table[0];
    if (pce->pp_id == 0)
        return QK_PT_OK;
    QK_PTBL_ERR("%s: pc ltl 349 in use\n", __func__);
    *ltl = QK_PC_LTL_FIRST;
    if (pce->pp_id == pp_id)
        return QK_PT_OK;
    QK_PTBL_ERR("%s: PC 349 already has pp_id %d. Replace it with pp_id = %d\n", __func__, (int)pce->pp_id,
                (int)pp_id);
    pce->pp_id = pp_id;
    // The port keeps its own copy of the id, which has to change together with the entry's.
    qk_set_port_ppid(QK_PC_LTL_FIRST, &pp_id);
    return QK_PT_OK;
}

// Changes the table entry only, not the port's copy. Writing 0 makes the entry free for
// qk_alloc_pc_for_ppid.
uint32_t qk_set_channel_pp_id(uint32_t index, uint32_t *pp_id)
{
    if (index >= QK_PC_ENTRIES)
        return QK_PT_NOPORT;
    if (!pp_id)
        return QK_PT_INVALID;
    qk_portchannel_table[index].pp_id = *pp_id;
    return QK_PT_OK;
}

// The key is not a plain LTL: qk_port_key_ltl extracts the LTL from it, here and in the setter.
uint32_t qk_get_ppid_from_ltl(uint32_t key, uint32_t *pp_id)
{
    if (!pp_id)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(qk_port_key_ltl(key));
    if (!e)
        return QK_PT_NOPORT;
    *pp_id = e->pp_id;
    return QK_PT_OK;
}

// Changes the port's copy only. qk_rem_port_from_lacp_channel reads that copy to decide whether an
// emptied channel port is destroyed.
uint32_t qk_set_port_ppid(uint32_t key, uint32_t *pp_id)
{
    if (!pp_id)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(qk_port_key_ltl(key));
    if (!e) {
        QK_PTBL_ERR("%s: No valid ltl entry %d\n", __func__, (int)key);
        return QK_PT_NOPORT;
    }
    e->pp_id = *pp_id;
    return QK_PT_OK;
}

uint32_t qk_get_port_channel_type(uint32_t ltl, uint32_t *type)
{
    if (!type) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: NULL Arg for Channel_type \n", __func__);
        return QK_PT_INVALID;
    }
    // Tested before the look-up, so a port of another kind gets QK_PT_INVALID whether or not it
    // exists, and QK_PT_NOPORT is left for an uplink without an entry.
    if (!qk_ltl_is_uplink(ltl)) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Channel_type not supported on non phy ltl %d\n", __func__, (int)ltl);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    *type = e->channel_type;
    return QK_PT_OK;
}

uint32_t qk_set_port_channel_type(uint32_t ltl, uint32_t *type)
{
    if (!type) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: NULL Arg for Channel_type \n", __func__);
        return QK_PT_INVALID;
    }
    if (!qk_ltl_is_uplink(ltl)) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Channel_type not allowed on non phy ltl %d\n", __func__, (int)ltl);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    // Only the field is stored; a channel the uplink already belongs to is not touched.
    e->channel_type = *type;
    return QK_PT_OK;
}
