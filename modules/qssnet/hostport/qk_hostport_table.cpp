// Physical and virtual port tables: the entries binding host ports to LTLs,
// their reset at module load, the VM information the host reports and the
// lookups by LTL. (Adding and removing entries, which creates and removes
// the ports in the port table, is portev/'s: qk_port_bind.h.)
#include <cstdio>
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "hostport/qk_hostport.h"
#include "qk_assert.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostport/qk_hostport_log.h"

// Holds the shared tables that tie host ports to LTLs and answers questions from them. The reset
// puts the port entries into their empty state; after that the host's name updates find an entry
// by port id, while the name getters search by LTL for an entry in use. Link state and change
// flags take a different path: they index the slot directly from the LTL's offset in its range, so
// an entry must sit in the slot its LTL implies.
qk_phys_port_entry_t qk_phys_port_table[QK_NUM_PHYS_PORTS];
qk_veth_ctldev_t qk_veth_ctldev_table[QK_NUM_CTLDEVS];
qk_veth_ctldev_t qk_veth_vns_ctldev;
qk_veth_ctldev_t qk_veth_arp_ctldev;
qk_pnic_array_t pnic_array;
qk_pnic_array_t pnic_array_hd;
uint32_t use_pnic_host_opaque_data;

int32_t qk_veth_port_limit = QK_NUM_VETH_PORTS;

int32_t qk_veth_limit(void)
{
    // Relaxed order is enough because the limit is a lone number: no other data is published
    // through it.
    return __atomic_load_n(&qk_veth_port_limit, __ATOMIC_RELAXED);
}

void qk_port_tables_reset(void)
{
    memset(qk_phys_port_table, 0, sizeof(qk_phys_port_table));
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++) {
        qk_phys_port_entry_t *e = &qk_phys_port_table[s];
        // Zero is not the empty value of these three fields, so they are filled in after the
        // memset.
        e->speed = QK_UPLINK_DEFAULT_SPEED;
        e->dv_port = QK_DV_PORT_NONE;
        e->attach_status = QK_ATTACH_STATUS_NONE;
    }
    // Runs over the whole table rather than up to qk_veth_limit(), so slots above a lowered limit
    // are reset too.
    for (uint32_t s = 0; s < QK_NUM_VETH_PORTS; s++) {
        qk_veth_port_entry_t *e = qk_veth_entry(s);
        memset(e, 0, sizeof(*e));
        e->hdr.dv_port = QK_DV_PORT_NONE;
        e->attach_status = QK_ATTACH_STATUS_NONE;
    }
    memset(qvs_pod_seq_flag, 0, sizeof(qvs_pod_seq_flag));
    // The NIC map of the last switch is gone with the module.
    memset(&pnic_array, 0, sizeof(pnic_array));
    memset(&pnic_array_hd, 0, sizeof(pnic_array_hd));
    use_pnic_host_opaque_data = 0;
}

// --- VM information ----------------------------------------------------------------------

int qk_copy_if_changed(char *dst, const char *src, uint32_t size)
{
    // An empty source counts as no news: the name already stored is kept and 0 is returned, as it
    // is for an equal name.
    if (!dst || !src || size < 4 || src[0] == 0 || strncmp(dst, src, size) == 0)
        return 0;
    snprintf(dst, size, "%s", src);
    return 1;
}

void qk_phys_port_update_vm_info(uint32_t port_id, const char *nic_name, const char *pg_name)
{
    // Only the first entry with this port id is updated; an unknown port id changes nothing and is
    // not logged.
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++) {
        qk_phys_port_entry_t *e = &qk_phys_port_table[s];
        if (e->port_id != port_id)
            continue;
        qk_copy_if_changed(e->nic_name, nic_name, sizeof(e->nic_name));
        qk_copy_if_changed(e->pg_name, pg_name, sizeof(e->pg_name));
        QK_PT_DBG("%s: portid %x port %d pgName %s\n", __func__, port_id, (int)s, e->pg_name);
        return;
    }
}

// --- Lookups by LTL --------------------------------------------------------------------------

namespace {

// The record of an LTL for the name lookups; veth_all: search all 990
// virtual entries rather than the first N.
const qk_dev_rec_hdr_t *qk_name_record(uint32_t ltl, bool veth_all)
{
    if (qk_ltl_is_veth(ltl)) {
        int32_t n = veth_all ? (int32_t)QK_NUM_VETH_PORTS : qk_veth_limit();
        // The search compares the LTL stored in each used entry instead of computing the slot. The
        // second bound keeps the loop inside the table whatever the limit holds.
        for (int32_t s = 0; s < n && s < (int32_t)QK_NUM_VETH_PORTS; s++) {
            const qk_dev_rec_hdr_t *h = &qk_veth_entry((uint32_t)s)->hdr;
            if (h->in_use == 1 && h->ltl == ltl)
                return h;
        }
        return nullptr;
    }
    if (ltl >= QK_LTL_FIRST_CTLDEV && ltl <= QK_LTL_LAST_CTLDEV) {
        for (uint32_t i = 0; i < QK_NUM_CTLDEVS; i++) {
            const qk_dev_rec_hdr_t *h = &qk_veth_ctldev_table[i].hdr;
            if (h->in_use == 1 && h->ltl == ltl)
                return h;
        }
        return nullptr;
    }
    // Every LTL outside the two ranges above ends here and matches only if the single VNS device
    // is in use with that LTL.
    const qk_dev_rec_hdr_t *h = &qk_veth_vns_ctldev.hdr;
    return h->in_use == 1 && h->ltl == ltl ? h : nullptr;
}

void qk_copy_out(char *buf, uint32_t size, const char *src)
{
    // Without this check a zero size would make size - 1 wrap round and the terminator land far
    // outside buf.
    if (size == 0)
        return;
    snprintf(buf, size, "%s", src);
    buf[size - 1] = 0;
}

}  // namespace

// When no used entry matches, buf is left untouched, so the caller has to give it a defined value
// first. Virtual ports are searched only up to the current limit, unlike in qk_get_vm_name.
void qk_get_pg_name(uint32_t ltl, char *buf, uint32_t size)
{
    if (!buf)
        return;
    if (qk_ltl_is_physical(ltl)) {
        for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++) {
            const qk_phys_port_entry_t *e = &qk_phys_port_table[s];
            if (e->in_use == 1 && e->ltl == ltl) {
                qk_copy_out(buf, size, e->pg_name);
                return;
            }
        }
        return;
    }
    if (const qk_dev_rec_hdr_t *h = qk_name_record(ltl, false))
        qk_copy_out(buf, size, h->pg_name);
}

void qk_get_vm_name(uint32_t ltl, char *buf, uint32_t size)
{
    // Physical ports have no VM name, so buf stays as the caller passed it.
    if (!buf || qk_ltl_is_physical(ltl))
        return;
    if (const qk_dev_rec_hdr_t *h = qk_name_record(ltl, true))
        qk_copy_out(buf, size, h->vm_name);
}

// Answers 1 for up and 2 for down. An LTL that is not an uplink counts as up, while an unused slot
// or one holding another LTL counts as down.
uint32_t qk_get_uplink_link_state(uint32_t ltl)
{
    if (!qk_ltl_is_physical(ltl)) {
        QK_PT_DBG("%s: ltl %d is not an uplink.\n", __func__, (int)ltl);
        return 1;
    }
    const qk_phys_port_entry_t *e = &qk_phys_port_table[ltl - QK_LTL_FIRST_PHYSICAL];
    if (e->in_use != 1) {
        QK_PT_ERR("Phys LTL %d invalid, Link_State (Down)\n", (int)ltl);
        return 2;
    }
    if (e->ltl != ltl) {
        qk_assert_bad_final("qk_phys_port_table[phys_ltl].ltl_index == ltl", __FILE__, __LINE__, __func__);
        QK_PT_WARN("%s: Phys_port[%d] doesn't have ltl %d\n", __func__, (int)(ltl - QK_LTL_FIRST_PHYSICAL),
                   (int)ltl);
        return 2;
    }
    // A link state still 0, as the reset leaves it, is reported as 2.
    return e->link_state ? e->link_state : 2;
}

int qk_platform_notify_pod_change(uint32_t ltl, uint32_t feature, uint32_t kind)
{
    (void)feature;
    // Checked before either store because kind indexes prop_flags directly.
    if (kind >= QK_NUM_PROP_FLAGS)
        return -1;
    // The host takes the flag from its own thread (qk_take_change_flag).
    if (qk_ltl_is_veth(ltl)) {
        // Several notices of one kind that arrive before the flag is taken merge into one, since
        // the store just writes 1. Release order makes what the caller wrote earlier visible to a
        // thread that reads the flag with acquire order.
        __atomic_store_n(&qk_veth_entry(ltl - QK_LTL_FIRST_VETH)->prop_flags[kind], 1u, __ATOMIC_RELEASE);
        return 0;
    }
    if (qk_ltl_is_physical(ltl)) {
        __atomic_store_n(&qk_phys_port_table[ltl - QK_LTL_FIRST_PHYSICAL].prop_flags[kind], 1u, __ATOMIC_RELEASE);
        return 0;
    }
    return -1;
}
