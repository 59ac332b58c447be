// Iteration over the port table, counts and one-field accessors.
#include <cstring>

#include "qk_assert.h"
#include "qk_log.h"
#include "porttable/qk_porttable.h"
#include "qkdebug_flags.h"

// The entry of a plain LTL (the whole key compared with 1047), valid.
static qk_port_entry_t *qk_pt_plain(uint32_t ltl)
{
    // Flag bits are not stripped here, unlike in the accessors that go through qk_port_key_ltl, so
    // callers have to pass a bare LTL.
    return qk_get_ltl_port_entry_valid(ltl);
}

// Counts by a full scan and writes the result only at its end. No lock is taken here, so the
// number can be out of date as soon as it is returned.
uint32_t qk_get_number_of_valid_ports(uint32_t type, uint32_t *count)
{
    qk_port_entry_t *table = qk_port_table_p;
    if (!count || !table)
        return QK_PT_INVALID;
    uint32_t n = 0;
    for (uint32_t ltl = 0; ltl < QK_PORT_TABLE_ENTRIES; ltl++) {
        qk_port_entry_t *e = &table[ltl];
        if (qk_port_ld(e->valid) && (type == QK_PORT_TYPE_ANY || e->port_type == type))
            n++;
    }
    *count = n;
    return QK_PT_OK;
}

// First LTL from prev + 1 (0 for -1) whose entry passes `pass`; 3 at the end
// or for a previous value below -1 or above 1046.
template <typename F> static uint32_t qk_pt_next(uint32_t prev, uint32_t *next, F pass)
{
    // The signed view turns the starting value 0xffffffff into -1, so the scan begins at LTL 0; a
    // previous value of 5 begins at 6. Values from 0x80000000 up to 0xfffffffe turn into numbers
    // below -1 and end the iteration.
    int32_t p = (int32_t)prev;
    if (p < -1 || p > (int32_t)QK_PORT_LTL_MAX - 1)
        return QK_PT_END;
    for (uint32_t ltl = (uint32_t)(p + 1); ltl < QK_PORT_TABLE_ENTRIES; ltl++) {
        qk_port_entry_t *e = &qk_port_table_p[ltl];
        // The validity test comes first, so the filter runs on valid entries only. The output is
        // written on a match and otherwise keeps its value.
        if (qk_port_ld(e->valid) && pass(ltl, e)) {
            *next = ltl;
            return QK_PT_OK;
        }
    }
    return QK_PT_END;
}

// A caller starts with -1 and passes each LTL found back in until it gets QK_PT_END. Valid ports
// without a platform device are skipped unless they are channels, so a walk can visit fewer ports
// than qk_get_number_of_valid_ports counts.
uint32_t qk_get_next_valid_port(uint32_t prev, uint32_t *next)
{
    if (!next || !qk_port_table_p)
        return QK_PT_INVALID;
    return qk_pt_next(prev, next, [](uint32_t ltl, qk_port_entry_t *e) {
        return qk_port_ld(e->platform_device) != nullptr || qk_ltl_is_pc(ltl);
    });
}

// A filter field at its no-filter value selects every port; any other value
// selects the ports whose resolved field equals it.
uint32_t qk_match_next_valid_port(uint32_t prev, void *filter, void *next)
{
    if (!filter || !next || !qk_port_table_p)
        return QK_PT_INVALID;
    qk_port_match_t f;
    // The buffers are untyped, so copying avoids relying on their alignment. As the filter is
    // copied before the result is written, both may also share memory.
    memcpy(&f, filter, sizeof f);
    uint32_t found = 0;
    uint32_t r = qk_pt_next(prev, &found, [&f](uint32_t, qk_port_entry_t *e) {
        // All fields have to match. Down is the no-filter value of both states, so a filter set to
        // down accepts ports in any state. With the other fields at their no-filter values and a
        // native VLAN of 100, the next valid port on VLAN 100 is found, with or without a device.
        return (f.port_type == QK_PORT_TYPE_ANY || f.port_type == e->port_type) &&
               (f.port_mode == QK_PORT_MODE_ANY || f.port_mode == e->mode) &&
               (f.port_state == QK_PORT_STATE_DOWN || f.port_state == e->port_state) &&
               (f.admin_state == QK_PORT_STATE_DOWN || f.admin_state == e->admin_state) &&
               (f.native_vlan == 0xffff || f.native_vlan == e->native_vlan);
    });
    if (r == QK_PT_OK)
        memcpy(next, &found, sizeof found);
    return r;
}

uint32_t qk_get_port_if_index(uint32_t ltl, uint32_t *if_index)
{
    if (!if_index)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_pt_plain(ltl);
    if (!e)
        return QK_PT_NOPORT;
    *if_index = e->if_index;
    return QK_PT_OK;
}

// A one-byte field as the key views it: the system copy, the resolved value
// or the supervisor copy.
static uint32_t qk_pt_get_viewed(uint32_t key, uint32_t *out, uint8_t qk_pg_port_info_t::*copy,
                                 uint8_t qk_port_entry_t::*resolved)
{
    if (!out)
        return QK_PT_INVALID;
    // The key carries both the LTL and the view, so the LTL is taken out before the lookup.
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(qk_port_key_ltl(key));
    if (!e)
        return QK_PT_NOPORT;
    // The private flag wins when both flags are set, and a key with neither reads the supervisor
    // copy. One member pointer serves both copies because they have the same type.
    if (key & QK_PORT_KEY_PRIV)
        *out = e->priv_info.*copy;
    else if (key & QK_PORT_KEY_ACTUAL)
        *out = qk_port_ld(e->*resolved);
    else
        *out = e->cp_info.*copy;
    return QK_PT_OK;
}

uint32_t qk_get_port_admin_state(uint32_t key, uint32_t *state)
{
    return qk_pt_get_viewed(key, state, &qk_pg_port_info_t::admin_state, &qk_port_entry_t::admin_state);
}

uint32_t qk_get_port_mode(uint32_t key, uint32_t *mode)
{
    return qk_pt_get_viewed(key, mode, &qk_pg_port_info_t::port_mode, &qk_port_entry_t::mode);
}

uint32_t qk_get_l3_control_if(uint32_t ltl, uint32_t *value)
{
    if (!value)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_pt_plain(ltl);
    if (!e)
        return QK_PT_NOPORT;
    *value = e->l3_control_if;
    return QK_PT_OK;
}

uint32_t qk_get_feature_veth_if(uint32_t ltl, uint32_t *value)
{
    if (!value)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_pt_plain(ltl);
    if (!e)
        return QK_PT_NOPORT;
    *value = e->feature_veth_if;
    return QK_PT_OK;
}

uint32_t qk_set_port_connect_request(uint32_t key, uint32_t *value)
{
    if (!value)
        return QK_PT_INVALID;
    uint32_t ltl = qk_port_key_ltl(key);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_LOG(QKDEBUG_ERROR, "%s: No valid ltl entry %d", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    // Only the low byte is kept: 1 stores 1, but 256 stores 0.
    e->connect_request = (uint8_t)*value;
    return QK_PT_OK;
}

// Looks the entry up without the validity test and makes that test itself, so that an invalid port
// gets its own log message. Null can also mean a valid port with no device yet. No reference is
// taken on the device, so its lifetime is the caller's concern.
void *qk_get_port_platform_device(uint32_t key)
{
    uint32_t ltl = qk_port_key_ltl(key);
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (!e)
        return nullptr;
    if (!qk_port_ld(e->valid)) {
        QK_PTBL_ERR("PORTTABLE_NO_PORT_ENTRY %s: ltl %d is invalid.", __func__, (int)ltl);
        return nullptr;
    }
    return qk_port_ld(e->platform_device);
}

uint32_t qk_set_port_platform_device(uint32_t ltl, void *device)
{
    qk_port_entry_t *e = qk_pt_plain(ltl);
    if (!e)
        return QK_PT_NOPORT;
    // Stored through the counterpart of the qk_port_ld that readers use. Storing null leaves the
    // entry valid, but qk_get_next_valid_port then passes over it unless it is a channel.
    qk_port_st(e->platform_device, device);
    return QK_PT_OK;
}

uint32_t qk_set_port_connect_reuse(uint32_t ltl, uint32_t *flag)
{
    qk_port_entry_t *e = qk_pt_plain(ltl);
    // A null flag gives the same result as a missing port here, whereas
    // qk_set_port_connect_request tells them apart.
    if (!e || !flag)
        return QK_PT_NOPORT;
    e->connect_reuse = (uint8_t)*flag;
    return QK_PT_OK;
}

// Succeeds even when there is no such port, so the result does not show whether the state was
// stored. The state is cut to 16 bits.
uint32_t qk_set_port_pod_link_state(uint32_t ltl, uint32_t state)
{
    qk_port_entry_t *e = qk_pt_plain(ltl);
    if (e)
        e->pod_link_state = (uint16_t)state;
    return QK_PT_OK;
}

// Selector 1 reads the private copy, and any other value the supervisor copy. The caller gets a
// copy of the whole record, which does not follow later changes to the port.
uint32_t qk_get_port_priv_info(uint32_t ltl, uint32_t selector, qk_pg_port_info_t *out)
{
    if (!out)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_pt_plain(ltl);
    if (!e)
        return QK_PT_NOPORT;
    *out = selector == 1 ? e->priv_info : e->cp_info;
    return QK_PT_OK;
}

// The record must exist, as the pointer is not checked. Fields not assigned below keep their
// contents.
void qk_init_pg_port_info(qk_pg_port_info_t *info)
{
    info->native_vlan = QK_VLAN_NONE;
    info->cbl_state = 0;
    // The mode has a real starting value, so a record nobody has configured reads as an access
    // port.
    info->port_mode = QK_PORT_MODE_ACCESS;
    info->port_state = QK_PORT_STATE_DOWN;
    info->admin_state = QK_PORT_STATE_DOWN;
    info->veth_pinning = 0;
    info->vovad_pc_placed = 0;
    // The link attributes start at their not-set markers, so a reader has to test for these before
    // using them as settings.
    info->port_speed = QK_SPEED_NOT_SET;
    info->port_duplex = QK_DUPLEX_NOT_SET;
    info->port_auto_neg = QK_AUTONEG_NOT_SET;
    info->mtu = QK_MTU_NOT_SET;
}
