// A port's status as the configuration apply decides it (state, reason and
// error-disable event in the port entry, operations 794 and 795), the dirty
// mark of every stored interface configuration (operation 808) and the
// global no-err-disable value of access-list failures (operation 960).
#include <cstring>

#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_port.h"
#include "porttable/qk_port_entry.h"
#include "qk_list.h"

namespace {

uint32_t qk_no_err_disable_acl_value;

}  // namespace

uint32_t qk_get_no_err_disable_acl(void)
{
    return __atomic_load_n(&qk_no_err_disable_acl_value, __ATOMIC_RELAXED);
}

uint32_t qk_update_no_err_disable_acl(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint32_t v;
    memcpy(&v, buf, sizeof v);
    QK_CFG_DBG("%s:%d global no_err_disable: %d\n", __func__, __LINE__, v);
    __atomic_store_n(&qk_no_err_disable_acl_value, v, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_port_status(uint32_t ltl, void *buf)
{
    if (!buf) {
        QK_CFG_ERR("%s: invalid arg \n", __func__);
        return QK_DPA_STATUS_INVALID;
    }
    qk_port_status_rec_t rec;
    memcpy(&rec, buf, sizeof rec);
    QK_CFG_DBG("%s: ltl %d state %d reason %d\n", __func__, ltl, rec.state, rec.reason);
    qk_port_entry_t *port = ltl <= QK_PORT_LTL_MAX ? qk_cfg_port_entry(ltl) : nullptr;
    if (!port) {
        QK_CFG_ERR("%s: port_entry NULL ltl %d\n", __func__, ltl);
        return QK_DPA_STATUS_NOPORT;
    }
    port->port_status = rec.state;
    port->port_status_reason = rec.reason;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_port_status(uint32_t ltl, void *buf)
{
    QK_CFG_DBG("%s: ltl %d\n", __func__, ltl);
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    qk_port_entry_t *port = ltl <= QK_PORT_LTL_MAX ? qk_cfg_port_entry(ltl) : nullptr;
    if (!port) {
        QK_CFG_ERR("%s: port_entry NULL ltl %d\n", __func__, ltl);
        return QK_DPA_STATUS_NOPORT;
    }
    qk_port_status_rec_t rec;
    memset(&rec, 0, sizeof rec);
    rec.state = (uint16_t)(port->port_status | (qk_port_ld(port->pc_ltl) ? 0x80 : 0));
    rec.reason = port->port_status_reason;
    rec.errdis_event = port->err_disable_event;
    QK_CFG_DBG("%s: ltl %d state %d reason %d errdis event %u\n", __func__, ltl, rec.state, rec.reason,
               rec.errdis_event);
    memcpy(buf, &rec, sizeof rec);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_mark_all_intfs_as_dirty(uint32_t, void *)
{
    QK_CFG_DBG("%s:\n", __func__);
    qk_int32hash_tbl_t *table = qk_intf_config_table;
    if (!table)
        return QK_DPA_STATUS_OK;
    for (uint32_t b = 0; b < table->count; b++) {
        qk_int32_list_t *list = &table->buckets[b];
        qk_intf_cfg_t *entry = nullptr;
        // Key 0 first: the walk from 0 does not visit it.
        if (qk_int32_list_get_data(list, 0, &entry) && entry)
            entry->flags |= qk_cfg_dirty;
        for (uint32_t key = qk_int32_list_find_next(list, 0); key != 0; key = qk_int32_list_find_next(list, key)) {
            entry = nullptr;
            if (qk_int32_list_get_data(list, key, &entry) && entry)
                entry->flags |= qk_cfg_dirty;
        }
    }
    return QK_DPA_STATUS_OK;
}
