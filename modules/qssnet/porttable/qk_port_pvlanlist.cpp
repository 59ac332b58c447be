// The private-VLAN list of a whole-port configuration, applied by the port's
// resolved mode; the private-VLAN tables the new mode no longer needs are
// released once no frame reads them.
#include "platform/qk_defer.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"

namespace {

const char *const FN = "qk_set_port_pvlan_list";

void heap_free(void *block)
{
    qk_heap_free(qk_datapath_heap, block);
}

template <typename T> void retire(T *&field)
{
    T *old = __atomic_exchange_n(&field, (T *)nullptr, __ATOMIC_ACQ_REL);
    if (old)
        qk_dp_defer_free(old, heap_free);
}

void retire_trunk_table(qk_port_entry_t *e)
{
    if (qk_port_ld(e->pvlan_promis_trunk_table))
        QK_PTBL_DBG("free(pvlan_promis_trunk_table) ltl %d", (int)e->ltl);
    retire(e->pvlan_promis_trunk_table);
}

uint32_t pvlan_cbl(uint32_t ltl, uint32_t vlan, uint8_t state, uint16_t flags = 0)
{
    qk_cbl_req_t r{};
    r.vlan = (uint16_t)vlan;
    r.state = state;
    r.flags = flags;
    uint32_t rc = qk_set_port_cbl_state(ltl, &r);
    if (rc != 0 && flags == 0)
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s(%d): %s returned %d for LTL %d", FN, __LINE__, "qk_set_port_cbl_state",
                    (int)rc, (int)ltl);
    return rc;
}

uint32_t promiscuous(qk_port_entry_t *e, uint32_t key, const qk_port_config_t *rec)
{
    uint32_t ltl = rec->ltl;
    uint32_t native = 0;
    uint32_t rc = qk_get_port_native_vlan(key, &native);
    if (rc != 0) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: Get Native VLAN failed for LTL %d", FN, (int)ltl);
        return rc;
    }
    uint32_t status = QK_PT_OK;
    for (uint32_t v = 1; v <= QK_PT_MAX_BD_VLAN; v++)
        if (rec->pvlan_list[v] != QK_CBL_FORWARDING && qk_port_vlan_valid_hwbd(v))
            status = pvlan_cbl(ltl, v, rec->pvlan_list[v]);
    for (uint32_t v = 1; v <= QK_PT_MAX_BD_VLAN; v++)
        if (rec->pvlan_list[v] == QK_CBL_FORWARDING && qk_port_vlan_valid_hwbd(v))
            status = pvlan_cbl(ltl, v, QK_CBL_FORWARDING);
    pvlan_cbl(ltl, native, QK_CBL_FORWARDING);
    uint32_t own = qk_port_ld(e->access_hw_bd);
    if (own != 0) {
        status = qk_port_bd_add(own, ltl);
    } else {
        QK_PTBL_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: LTL %d has no HWBD for native vlan %d", FN, (int)ltl, (int)native);
    }
    qk_port_st(e->pvlan_mode, 0);
    retire_trunk_table(e);
    return status;
}

uint32_t host(qk_port_entry_t *e, const qk_port_config_t *rec)
{
    uint32_t ltl = rec->ltl;
    uint32_t v = qk_port_ld(e->native_vlan);
    uint32_t status = QK_PT_OK;
    // Without a native VLAN in 1..4095 the port has no state in the list.
    if (v >= 1 && v < QK_VLAN_COUNT) {
        status = pvlan_cbl(ltl, v, rec->pvlan_list[v]);
        qk_pvlan_lookup_t req;
        if (qk_port_pvlan_lookup(v, &req) == 0 &&
            (req.type == QK_PVLAN_TYPE_ISOLATED || req.type == QK_PVLAN_TYPE_COMMUNITY) &&
            req.primary < QK_VLAN_COUNT) {
            uint32_t p = req.primary;
            QK_PTBL_DBG("%s:(%d,%d) = %d", FN, (int)ltl, (int)p, (int)rec->pvlan_list[p]);
            status = pvlan_cbl(ltl, p, rec->pvlan_list[p]);
        }
    } else {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: LTL %d has no native vlan (%d)", FN, (int)ltl, (int)v);
    }
    qk_port_st(e->pvlan_mode, 0);
    retire(e->pvlan_secondary_bmp);
    retire_trunk_table(e);
    return status;
}

uint32_t trunk(qk_port_entry_t *e, const qk_port_config_t *rec)
{
    uint32_t ltl = rec->ltl;
    if (uint16_t *t = qk_port_ld(e->pvlan_promis_trunk_table)) {
        QK_PTBL_DBG("Clean up pvlan_promis_trunk_table ltl %d", (int)e->ltl);
        for (uint32_t i = 0; i < QK_VLAN_COUNT; i++)
            __atomic_store_n(&t[i], (uint16_t)i, __ATOMIC_RELAXED);
    }
    bool any = false;
    for (uint32_t v = 1; v < QK_VLAN_COUNT; v++)
        if (rec->pvlan_list[v] == QK_CBL_FORWARDING) {
            pvlan_cbl(ltl, v, QK_CBL_FORWARDING, QK_PIXM_CBL_PVLAN);
            any = true;
        }
    retire(e->pvlan_secondary_bmp);
    if (!any)
        qk_free_pvlan_state(e);
    return QK_PT_OK;
}

}  // namespace

uint32_t qk_set_port_pvlan_list(uint32_t key, qk_port_config_t *rec)
{
    if (!rec->changed[QK_PCFG_PVLAN_LIST])
        return QK_PT_OK;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(qk_port_key_ltl(key));
    if (!e)
        return QK_PT_NOPORT;
    QK_PTBL_DBG("Port PVLAN List Change");
    QK_PTBL_DBG("%s(%d)", FN, (int)e->ltl);
    switch (qk_port_ld(e->mode)) {
    case QK_PORT_MODE_PVLAN_PROMISCUOUS:
        return promiscuous(e, key, rec);
    case QK_PORT_MODE_PVLAN_HOST:
        return host(e, rec);
    case QK_PORT_MODE_TRUNK:
        return trunk(e, rec);
    default:
        qk_free_pvlan_state(e);
        return QK_PT_OK;
    }
}
