// Private-VLAN data of a port: the host association, the VLAN set of a
// promiscuous port and the mapping table of a promiscuous trunk. The frame
// path reads the bitmap and the table: they are published with release
// stores and retired through the deferred free.
#include <cstring>

#include "platform/qk_defer.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"

static void qk_pvlan_heap_free(void *block)
{
    qk_heap_free(qk_datapath_heap, block);
}

template <typename T> static void qk_pvlan_retire(T *&field)
{
    T *old = __atomic_exchange_n(&field, (T *)nullptr, __ATOMIC_ACQ_REL);
    if (old)
        qk_dp_defer_free(old, qk_pvlan_heap_free);
}

static qk_pvlan_lookup_t qk_pvlan_lookup(uint16_t vlan)
{
    qk_pvlan_lookup_t p{0, vlan, 0};
    if (qk_porttable_ops.lookup_pvlan_table(vlan, &p) != 0)
        p.primary = 0, p.type = 0;
    QK_PTBL_DBG("qk_set_pvlan_config: svlan %d pvlan %d pvlan_type %d\n", (int)vlan, (int)p.primary, (int)p.type);
    return p;
}

static bool qk_pvlan_is_secondary(const qk_pvlan_lookup_t &p)
{
    return p.type == QK_PVLAN_TYPE_ISOLATED || p.type == QK_PVLAN_TYPE_COMMUNITY;
}

static void qk_pvlan_clear_block(qk_port_entry_t *e)
{
    qk_port_st(e->pvlan_secondary_vlan, 0);
    e->pvlan_primary_vlan = 0;
    e->pvlan_type = 0;
    e->pvlan_mode = 0;
}

uint32_t qk_set_pvlan_config(uint32_t key, qk_cbl_req_t *req)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(key);
    if (!e)
        return QK_PT_NOPORT;
    if (!req)
        return QK_PT_INVALID;
    if (req->vlan >= QK_VLAN_COUNT)
        return QK_PT_INVALID;
    uint32_t old_type = e->pvlan_type;
    uint8_t mode = qk_port_ld(e->mode);
    if (mode == QK_PORT_MODE_TRUNK) {
        if (!(req->flags & QK_PIXM_CBL_PVLAN))
            return QK_PT_OK;
        QK_PTBL_DBG("%s: QK_PORT_MODE_TRUNK & QK_PIXM_CBL_PVLAN\n", __func__);
        qk_pvlan_lookup_t p = qk_pvlan_lookup(req->vlan);
        e->pvlan_primary_vlan = p.primary;
        e->pvlan_type = QK_PVLAN_TYPE_PROMISCUOUS;
        uint16_t *table = e->pvlan_promis_trunk_table;
        if (!qk_pvlan_is_secondary(p)) {
            if (table) {
                QK_PTBL_DBG("unset pvlan promiscuous trunk table %d --> %d\n", (int)req->vlan, (int)req->vlan);
                __atomic_store_n(&table[req->vlan], req->vlan, __ATOMIC_RELAXED);
            }
            return QK_PT_OK;
        }
        if (!table) {
            table = static_cast<uint16_t *>(qk_heap_alloc(qk_datapath_heap, QK_VLAN_COUNT * sizeof(uint16_t)));
            if (!table)
                return QK_PT_FAIL;
            for (uint32_t v = 0; v < QK_VLAN_COUNT; v++)
                table[v] = (uint16_t)v;
            __atomic_store_n(&e->pvlan_promis_trunk_table, table, __ATOMIC_RELEASE);
        }
        if (req->state == QK_CBL_FORWARDING) {
            QK_PTBL_DBG("set pvlan promiscuous trunk table %d --> %d\n", (int)req->vlan, (int)e->pvlan_primary_vlan);
            __atomic_store_n(&table[req->vlan], e->pvlan_primary_vlan, __ATOMIC_RELAXED);
        } else {
            QK_PTBL_DBG("unset pvlan promiscuous trunk table %d --> %d\n", (int)req->vlan, (int)req->vlan);
            __atomic_store_n(&table[req->vlan], req->vlan, __ATOMIC_RELAXED);
        }
        return QK_PT_OK;
    }
    if (mode == QK_PORT_MODE_PVLAN_PROMISCUOUS) {
        QK_PTBL_DBG("%s: QK_PORT_MODE_PVLAN_PROMISCUOUS\n", __func__);
        qk_pvlan_lookup_t p = qk_pvlan_lookup(req->vlan);
        qk_bmp4096_t *b = e->pvlan_secondary_bmp;
        if (!b) {
            b = static_cast<qk_bmp4096_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_bmp4096_t)));
            if (!b)
                return QK_PT_FAIL;
            qk_bmp_init(b);
            __atomic_store_n(&e->pvlan_secondary_bmp, b, __ATOMIC_RELEASE);
        }
        e->pvlan_type = QK_PVLAN_TYPE_PROMISCUOUS;
        if (req->state == QK_CBL_FORWARDING) {
            if (qk_pvlan_is_secondary(p)) {
                e->pvlan_primary_vlan = p.primary;
                QK_PTBL_DBG("bmp4096_set_bit(%d) PRIMARY\n", (int)p.primary);
                qk_bmp_set(b, p.primary);
            }
            QK_PTBL_DBG("bmp4096_set_bit(%d)\n", (int)req->vlan);
            qk_bmp_set(b, req->vlan);
        } else {
            QK_PTBL_DBG("bmp4096_clear_bit(%d)\n", (int)req->vlan);
            qk_bmp_clear(b, req->vlan);
        }
    } else if (mode == QK_PORT_MODE_PVLAN_HOST) {
        QK_PTBL_DBG("%s: QK_PORT_MODE_PVLAN_HOST\n", __func__);
        qk_pvlan_lookup_t p = qk_pvlan_lookup(req->vlan);
        if (req->state != QK_CBL_FORWARDING) {
            e->pvlan_primary_vlan = 0;
            qk_port_st(e->pvlan_secondary_vlan, 0);
            e->pvlan_type = 0;
        } else if (qk_pvlan_is_secondary(p)) {
            e->pvlan_primary_vlan = p.primary;
            qk_port_st(e->pvlan_secondary_vlan, req->vlan);
            e->pvlan_type = p.type;
            if (qk_platform_update_native_bd(key, 0, mode, p.primary) < 0)
                QK_PTBL_DBG("%s: Update vlan %d on the port ltl %d failed\n", __func__, (int)p.primary, (int)key);
            if (p.type != old_type)
                qk_platform_fastpath_del_mac_bd(qk_port_ld(e->access_hw_bd), e->mac_addr);
        }
        qk_pvlan_retire(e->pvlan_secondary_bmp);
    } else {
        QK_PTBL_DBG("%s: port_mode %d: set pvlan_type to 0\n", __func__, (int)mode);
        qk_pvlan_clear_block(e);
        qk_pvlan_retire(e->pvlan_secondary_bmp);
    }
    if (old_type != 0 && e->pvlan_type == 0) {
        if (qk_platform_pvlan_feature_reg(key, 0) != 0)
            return QK_PT_FAIL;
    } else if (old_type == 0 && e->pvlan_type != 0) {
        if (qk_platform_pvlan_feature_reg(key, 1) != 0)
            return QK_PT_FAIL;
    }
    return QK_PT_OK;
}

void qk_free_pvlan_state(qk_port_entry_t *e)
{
    qk_pvlan_clear_block(e);
    qk_pvlan_retire(e->pvlan_secondary_bmp);
    if (e->pvlan_promis_trunk_table)
        QK_PTBL_DBG("free(pvlan_promis_trunk_table) ltl %d\n", (int)e->ltl);
    qk_pvlan_retire(e->pvlan_promis_trunk_table);
}

uint32_t qk_pvlan_port_cleanup(uint32_t key, uint32_t *force_buf)
{
    uint32_t force = force_buf ? *force_buf : 0;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(key);
    if (!e)
        return QK_PT_NOPORT;
    if (force != 1 && e->cp_info.admin_state != QK_PORT_STATE_DOWN) {
        __atomic_store_n(&qk_pvlan_syslog_mac_error, 10, __ATOMIC_RELAXED);
        return QK_PT_OK;
    }
    if (e->pvlan_promis_trunk_table)
        QK_PTBL_DBG("free(pvlan_promis_trunk_table) ltl %d\n", (int)key);
    qk_pvlan_retire(e->pvlan_promis_trunk_table);
    if (e->pvlan_secondary_bmp)
        QK_PTBL_DBG("free(pvlan_bmp) ltl %d\n", (int)key);
    qk_pvlan_retire(e->pvlan_secondary_bmp);
    e->pvlan_type = 0;
    e->pvlan_mode = 0;
    __atomic_store_n(&qk_pvlan_syslog_mac_error, 10, __ATOMIC_RELAXED);
    return QK_PT_OK;
}

uint32_t qk_get_pvlan_port_mode(uint32_t key, void *out)
{
    if (!out)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(qk_port_key_ltl(key));
    if (!e)
        return QK_PT_NOPORT;
    uint32_t mode;
    uint8_t pm = 0;
    if (key & QK_PORT_KEY_PRIV) {
        mode = e->priv_info.port_mode;
    } else if (key & QK_PORT_KEY_ACTUAL) {
        mode = qk_port_ld(e->mode);
        pm = e->pvlan_mode;
    } else {
        mode = e->cp_info.port_mode;
    }
    QK_PTBL_DBG("Resolve get port_mode: ltl[%d] flag[%d] mode[%d] pvlan_mode[%d]\n", (int)qk_port_key_ltl(key),
              (int)(key >> 24), (int)mode, (int)pm);
    auto *b = static_cast<uint8_t *>(out);
    memcpy(b, &mode, 4);
    b[4] = pm;
    return QK_PT_OK;
}

uint32_t qk_get_port_pvlan_promiscuous_table(uint32_t key, qk_pvlan_promis_req_t *req)
{
    if (!req)
        return QK_PT_INVALID;
    if (req->vlan >= QK_VLAN_COUNT)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(key);
    if (!e)
        return QK_PT_NOPORT;
    const uint16_t *table = __atomic_load_n(&e->pvlan_promis_trunk_table, __ATOMIC_ACQUIRE);
    if (!table)
        return QK_PT_NOPORT;
    req->mapped_vlan = __atomic_load_n(&table[req->vlan], __ATOMIC_RELAXED);
    return QK_PT_OK;
}

uint32_t qk_get_port_cp_pvlan_list(uint32_t key, void *bitmap, uint32_t *length)
{
    if (!bitmap || !length) {
        QK_PTBL_ERR("PORTTABLE_INV_ARPS %s : NULL Argument for LTL %d !! \n", __func__, (int)key);
        return QK_PT_INVALID;
    }
    if (*length != sizeof(qk_bmp4096_t)) {
        QK_PTBL_ERR("PORTTABLE_INV_ARPS %s: Invalid BMP Size %d for LTL %d\n", __func__, (int)*length, (int)key);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(key);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d\n", __func__, (int)key);
        return QK_PT_NOPORT;
    }
    qk_bmp4096_t out;
    qk_bmp_init(&out);
    uint32_t mode;
    if (qk_get_port_mode(key, &mode) != QK_PT_OK) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port mode for LTL %d\n", __func__, (int)key);
        return QK_PT_INVALID;
    }
    if (mode == QK_PORT_MODE_ACCESS) {
        QK_PTBL_DBG("LTL %d: Mode == Access, PVLAN list = default\n", (int)key);
    } else if (mode == QK_PORT_MODE_PVLAN_HOST) {
        qk_cbl_req_t r{e->pvlan_secondary_vlan, 0, 0, 0};
        if (qk_get_port_cbl_state(key, &r) == QK_PT_OK && r.state == QK_CBL_FORWARDING)
            qk_bmp_set(&out, e->pvlan_secondary_vlan);
    } else if (mode == QK_PORT_MODE_PVLAN_PROMISCUOUS) {
        const qk_bmp4096_t *b = __atomic_load_n(&e->pvlan_secondary_bmp, __ATOMIC_ACQUIRE);
        if (b) {
            QK_PT_ASSERT(b->size == QK_BMP4096_BYTES,
                         "(dst->size == BITBYTES(BITSIZE)) && (src->size == BITBYTES(BITSIZE))");
            for (uint32_t i = 0; i < QK_BMP4096_BYTES; i++)
                out.bits[i] = __atomic_load_n(&b->bits[i], __ATOMIC_RELAXED);
        }
    } else {
        uint32_t v = 0, next = 0;
        while (qk_porttable_ops.get_next_vlan(v, &next) == 0 && next > v &&
               next < QK_VLAN_COUNT) {
            v = next;
            qk_pvlan_promis_req_t r{0, (uint16_t)v};
            if (qk_get_port_pvlan_promiscuous_table(key, &r) == QK_PT_OK && r.mapped_vlan != v) {
                QK_PTBL_DBG("%s: LTL %d, TRUNK(), VLAN-P(%d), VLAN-S(%d) \n", __func__, (int)key, (int)r.mapped_vlan,
                          (int)v);
                qk_bmp_set(&out, v);
            }
        }
    }
    memcpy(bitmap, &out, sizeof out);
    return QK_PT_OK;
}

uint32_t qk_get_port_pvlan_host_info(uint32_t ltl, uint16_t *primary, uint16_t *secondary)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    uint32_t mode;
    if (qk_get_port_mode(ltl, &mode) != QK_PT_OK)
        return QK_PT_FAIL;
    if (mode != QK_PORT_MODE_PVLAN_HOST)
        return QK_PT_NOPORT;
    if (!primary || !secondary ||
        (e->pvlan_type != QK_PVLAN_TYPE_ISOLATED && e->pvlan_type != QK_PVLAN_TYPE_COMMUNITY))
        return QK_PT_FAIL;
    *primary = e->pvlan_primary_vlan;
    *secondary = e->pvlan_secondary_vlan;
    return QK_PT_OK;
}
