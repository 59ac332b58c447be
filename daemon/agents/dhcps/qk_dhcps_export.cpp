// The binding table's export and ageing: binding changes batched to the
// supervisor, the bulk export after a request, the ageing tick, the
// supervisor's binding requests, the static bindings of an interface and
// configuration item 48.
#include <cstring>

#include "agents/cdm/qk_cdm_dispatch.h"
#include "agents/dhcps/dhcps_cfg.h"
#include "agents/dhcps/qk_dhcps.h"
#include "agents/dhcps/qk_dhcps_agent.h"
#include "agents/port/qk_port_agent.h"
#include "dpa_call.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"

namespace {

constexpr uint32_t BE = sizeof(qk_dhcps_be_t);
constexpr uint32_t BULK_REQ_BYTES = QK_DHCPS_BULK_HDR + QK_DHCPS_EXPORT_MAX * BE;
static_assert(BULK_REQ_BYTES == 593);

// Encodes a binding list and sends it to the supervisor's DHCP snooping
// service: 0, the codec's error, or the send's negative result.
int send_list(const qk_dhcps_be_list_t *list, const char *fn, const char *enc_fail, const char *send_fail)
{
    void *buf = nullptr;
    uint32_t blen = 0, used = 0;
    int rc = qk_dhcps_be_list_to_tlv(list, &buf, &blen, 0, &used, 0);
    if (rc != 0) {
        DHCPS_LOG(DHCPS_FAIL, enc_fail, fn, rc);
        return rc;
    }
    int sent = qk_agent_send_notification(HZQ_OPC_DHCPS_BINDING, QK_DHCPS_SAP, buf, used, 0);
    qk_heap_free(qk_agent_heap, buf);
    if (sent < 0) {
        DHCPS_LOG(DHCPS_FAIL, send_fail, fn, sent);
        return sent;
    }
    return 0;
}

// The whole set of dynamic bindings to the supervisor, 20 a message, each
// with the action given.
void bulk_export(uint32_t action, bool clear_run)
{
    const char *fn = clear_run ? "qk_dhcp_clear_bt_bulk_export_handler" : "qk_dhcp_bt_bulk_export_handler_internal";
    // The call moves the request's byte size plus the 13 bytes of the
    // length each way: the request has that room.
    auto *req = static_cast<qk_dhcps_bt_export_req *>(qk_heap_alloc(qk_agent_heap, BULK_REQ_BYTES + QK_DHCPS_BULK_HDR));
    auto *list = static_cast<qk_dhcps_be_list_t *>(qk_heap_alloc(qk_agent_heap, QK_DHCPS_EXPORT_BYTES));
    if (!req || !list) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_MEMORY_FAIL %s: Memory alloc failed.. exiting\n", fn);
        if (req)
            qk_heap_free(qk_agent_heap, req);
        if (list)
            qk_heap_free(qk_agent_heap, list);
        return;
    }
    memset(list, 0, QK_DHCPS_EXPORT_BYTES);
    uint32_t wanted = QK_DHCPS_EXPORT_MAX, start = 0;
    for (;;) {
        uint32_t size = QK_DHCPS_BULK_HDR + wanted * BE;
        memset(req, 0, size + QK_DHCPS_BULK_HDR);
        req->count = wanted;
        req->start = start;
        req->mode = 0;
        if (qk_dhcps_dp_call(QK_DHCPS_OP_BULK_EXPORT, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, req,
                             sizeof *req, &size) != 0) {
            DHCPS_LOG(DHCPS_FAIL, "DHCPS_BT_EXPORT_FAIL %s: Bulk Binding Table Update Failed\n", fn);
            break;
        }
        uint32_t got = req->count, next = req->start, remaining = req->remaining;
        DHCPS_LOG(DHCPS_DBG, "%s: entries returned %d\n", fn, (int)got);
        if (got > wanted)
            got = wanted;
        list->count = got;
        DHCPS_LOG(DHCPS_DBG, "be_list num entries = %d\n", (int)got);
        if (got == 0) {
            DHCPS_LOG(DHCPS_DBG, "%s:Number of entries is zero.. nothing to send\n", fn);
            break;
        }
        for (uint32_t i = 0; i < got; i++) {
            qk_dhcps_be_t &e = list->entries[i];
            memcpy(&e, &req->entries[i], BE);
            e.action = action;
            if (clear_run && action == QK_DHCPS_DELETE)
                DHCPS_LOG(DHCPS_DBG, "%s: action=DELETE\n", fn);
            DHCPS_LOG(DHCPS_DBG, "VLAN: %u\n", (unsigned)e.vlan);
            DHCPS_LOG(DHCPS_DBG, "LLTL: %u\n", e.if_index);
        }
        DHCPS_LOG(DHCPS_DBG, "Trying to TLVify\n");
        if (send_list(list, fn,
                      clear_run ? "DHCPS_STRUCT_TO_TLV_FAIL %s:failed to convert response to TLV %d\n"
                                : "DHCPS_STRUCT_TO_TLV %s:failed to convert response to TLV %d\n",
                      "DHCPS_HZQ_SEND_FAIL %s: failed to send response %d\n") != 0)
            break;
        if (remaining == 0)
            break;
        // The data path's position after the last binding it examined: the
        // statics it skipped are not counted twice.
        if (next <= start)
            break;
        start = next;
        wanted = remaining < QK_DHCPS_EXPORT_MAX ? remaining : QK_DHCPS_EXPORT_MAX;
    }
    qk_heap_free(qk_agent_heap, req);
    qk_heap_free(qk_agent_heap, list);
}

// Operation 328 on a request of size bytes. The call copies the request's
// byte size plus the 4 bytes of the length in: the copy has that room.
uint32_t update_bindings(const void *req, uint32_t size)
{
    auto *copy = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, size + 4));
    if (!copy)
        return QK_DPA_STATUS_FAIL;
    memcpy(copy, req, size);
    memset(copy + size, 0, 4);
    uint32_t st = qk_dhcps_update_bind_entry_wrapper(reinterpret_cast<qk_dhcps_bind_update *>(copy), size);
    qk_heap_free(qk_agent_heap, copy);
    return st;
}

void drop_static_bindings(uint32_t ltl)
{
    qk_dhcps_dp_call(QK_DHCPS_OP_MARK_STATIC_INVALID, ltl, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    qk_dhcps_delete_static_invalid_wrapper(ltl);
}

const char *action_name(uint32_t a)
{
    switch (a) {
    case QK_DHCPS_ADD:
        return "ADD";
    case QK_DHCPS_DELETE:
        return "DELETE";
    case QK_DHCPS_UPDATE:
        return "UPDATE";
    default:
        return "INVALID";
    }
}

}  // namespace

int qk_dhcp_bt_dynamic_export_handler(void *binding)
{
    const char *fn = "qk_dhcp_bt_dynamic_export_handler";
    if (!binding || !qk_dhcps_export_data) {
        DHCPS_LOG(DHCPS_DBG, "%s: export_data not valid\n", fn);
        return 0;
    }
    qk_dhcps_be_t be;
    memcpy(&be, binding, BE);
    DHCPS_LOG(DHCPS_DBG, "%s: current num_entries %d\n", fn, (int)qk_dhcps_export_data->count);
    DHCPS_LOG(DHCPS_DBG, "%s: action %d for VLAN %u, ifindex %x, ltl %d, lease time %u\n", fn, (int)be.action,
              (unsigned)be.vlan, be.if_index, (int)qk_ifindex_to_lltl(be.if_index), be.lease);
    if (be.if_index != 0) {
        memcpy(&qk_dhcps_export_data->entries[qk_dhcps_export_data->count++], &be, BE);
        if (qk_dhcps_export_data->count >= QK_DHCPS_EXPORT_MAX) {
            DHCPS_LOG(DHCPS_DBG, "%s: sending BT to CPM\n", fn);
            qk_dhcps_export_timer_handler(nullptr);
        }
        return 0;
    }
    DHCPS_LOG(DHCPS_DBG, "%s: null ifindex, request bulk export\n", fn);
    if (bulk_send_wait == 0)
        qk_dhcp_bt_bulk_export_handler();
    return 0;
}

int qk_dhcps_export_timer_handler(void *)
{
    const char *fn = "qk_dhcps_export_timer_handler";
    qk_dhcps_be_list_t *d = qk_dhcps_export_data;
    if (!d || d->count == 0)
        return 0;
    DHCPS_LOG(DHCPS_DBG, "%s: sending %d dynamic binding entries to CPM\n", fn, (int)d->count);
    send_list(d, fn, "%s: failed to convert BT export data to TLV %d\n", "%s: failed to send BT data (%d)\n");
    memset(d->entries, 0, d->count * BE);
    d->count = 0;
    return 0;
}

int qk_dhcp_bt_bulk_export_handler(void)
{
    clock_gettime(CLOCK_REALTIME, &bulk_req_time);
    bulk_send_wait = QK_DHCPS_BULK_WAIT;
    return 0;
}

int qk_dhcps_aging_timer_handler(void *)
{
    const char *fn = "qk_dhcps_aging_timer_handler";
    uint32_t st = qk_dhcps_dp_call(QK_DHCPS_OP_AGE, QK_DHCPS_AGE_MAX, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    if (st != 0)
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_BT_AGE_FAIL %s failed : error[%d]\n", fn, (int)st);
    if (bulk_send_wait == 0)
        return 0;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    time_t waited = now.tv_sec > bulk_req_time.tv_sec ? now.tv_sec - bulk_req_time.tv_sec : 0;
    if (waited >= bulk_send_wait) {
        DHCPS_LOG(DHCPS_DBG, "%s\n", "qk_dhcp_bt_bulk_export_handler_internal");
        bulk_export(QK_DHCPS_ADD, false);
        bulk_send_wait = 0;
    }
    return 0;
}

int qk_dhcp_clear_bt_bulk_export_handler(void *word)
{
    uint32_t w = 0;
    if (word)
        memcpy(&w, word, 4);
    bulk_export(w == 1 ? QK_DHCPS_ADD : QK_DHCPS_DELETE, true);
    if (w == 0)
        return (int)qk_dhcps_clear_dynamic_be_wrapper();
    return 0;
}

int qk_dhcps_handler(qk_hzq_req_t *, uint32_t, void *payload, uint32_t length)
{
    const char *fn = "qk_dhcps_handler";
    if (length == 0) {
        DHCPS_LOG(DHCPS_FAIL, "%s: Ignoring opcode as reqlen =0\n", fn);
        return 0;
    }
    if (!payload) {
        DHCPS_LOG(DHCPS_FAIL, "%s: no HZQ data\n", fn);
        return 0;
    }
    qk_dhcps_be_list_t *list = nullptr;
    int rc = qk_dhcps_be_list_to_struct(&list, payload, (int)length, 0);
    if (rc != 0) {
        DHCPS_LOG(DHCPS_FAIL, "%s: Failed to convert TLV to struct (%d)\n", fn, rc);
        if (list)
            qk_heap_free(qk_agent_heap, list);
        return rc;
    }
    if (!list || list->count == 0) {
        DHCPS_LOG(DHCPS_DBG, "%s: empty bt list\n", fn);
        if (list)
            qk_heap_free(qk_agent_heap, list);
        return -1;
    }
    qk_dhcps_be_t &e = list->entries[0];
    DHCPS_LOG(DHCPS_DBG, "%s: VLAN %d\n", fn, (int)e.vlan);
    DHCPS_LOG(DHCPS_DBG, "%s: IF Index %d\n", fn, (int)e.if_index);
    DHCPS_LOG(DHCPS_DBG, "%s: Type %d\n", fn, (int)e.type);
    DHCPS_LOG(DHCPS_DBG, "%s: Action %d\n", fn, (int)e.action);
    uint32_t if_index = e.if_index;
    e.if_index = qk_ifindex_to_lltl(if_index);
    // A binding of a port that is not local would go down on LTL 0.
    if (e.if_index == 0 && e.action != QK_DHCPS_DELETE) {
        DHCPS_LOG(DHCPS_FAIL, "%s: ifindex 0x%x is not a local port, binding refused\n", fn, if_index);
        qk_heap_free(qk_agent_heap, list);
        return -1;
    }
    uint32_t st = update_bindings(list, 4 + BE);
    qk_heap_free(qk_agent_heap, list);
    if (st != 0)
        DHCPS_LOG(DHCPS_FAIL, "%s: Binding Table Update Failed\n", fn);
    return (int)st;
}

int qk_dhcps_clear_bt_handler(qk_hzq_req_t *, uint32_t, void *payload, uint32_t length)
{
    const char *fn = "qk_dhcps_clear_bt_handler";
    qk_dhcp_snoop_clear_dyn_entry_t rec{};
    qk_dhcp_snoop_clear_dyn_entry_t *p = &rec;
    int rc = payload && length ? qk_dhcp_snoop_clear_dyn_entry_to_struct(&p, payload, (int)length, 1) : 73;
    if (rc != 0) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n", fn, rc);
        return rc;
    }
    if (rec.all) {
        DHCPS_LOG(DHCPS_DBG, "%s: going to clear all dynamic binding entries\n", fn);
        return (int)qk_dhcps_clear_dynamic_be_wrapper();
    }
    DHCPS_LOG(DHCPS_DBG, "%s: going to clear one dynamic entry\n", fn);
    // The call copies the request's byte size plus the 4 bytes of the
    // length in: the request has that room.
    auto *req = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, 4 + BE + 4));
    if (!req) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_MEMORY_FAIL %s: error in alloc from agent heap\n", fn);
        return -1;
    }
    memset(req, 0, 4 + BE + 4);
    uint32_t one = 1;
    qk_dhcps_be_t e = rec.entry;
    e.type = QK_DHCPS_TYPE_DYNAMIC;
    e.action = QK_DHCPS_DELETE;
    uint32_t if_index = e.if_index;
    e.if_index = qk_ifindex_to_lltl(if_index);
    if (e.if_index == 0)
        DHCPS_LOG(DHCPS_DBG, "%s: failed to get ltl from ifindex 0x%x\n", fn, if_index);
    memcpy(req, &one, 4);
    memcpy(req + 4, &e, BE);
    uint32_t st = qk_dhcps_update_bind_entry_wrapper(reinterpret_cast<qk_dhcps_bind_update *>(req), 4 + BE);
    if (st != 0)
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_BT_UPDATE_FAIL %s: Clearing the binding table entry Failed\n", fn);
    qk_heap_free(qk_agent_heap, req);
    return (int)st;
}

int qk_dhcps_export_bt_handler(const void *data, uint32_t len)
{
    const char *fn = "qk_dhcps_export_bt_handler";
    if (len == 0) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_OPCODE_ZERO qkdhcpsagent: Ignoring opcode as reqlen =0\n");
        return 0;
    }
    if (!data) {
        DHCPS_LOG(DHCPS_FAIL, "%s: null TLV array\n", fn);
        return -1;
    }
    dhcps_bind_list_t *list = nullptr;
    int rc = dhcps_bind_list_to_struct(&list, data, (int)len, 0);
    if (rc != 0) {
        DHCPS_LOG(DHCPS_FAIL, "%s: DHCPS_STRUCT_TO_TLV_FAIL (%d)\n", fn, rc);
        if (list)
            qk_heap_free(qk_agent_heap, list);
        return rc;
    }
    if (!list)
        return -1;
    uint32_t ltl = qk_ifindex_to_lltl(list->if_index);
    uint32_t size = list->count * BE + 4;
    DHCPS_LOG(DHCPS_DBG, "%s: bt list size %d, num entries %d\n", fn, (int)size, (int)list->count);
    DHCPS_LOG(DHCPS_DBG, "%s: ifindex %d, ltl %d\n", fn, (int)list->if_index, (int)ltl);
    // Static bindings of a port that is not local would go down on LTL 0,
    // where a local lease could turn into a duplicate that shuts its port.
    if (ltl == 0) {
        DHCPS_LOG(DHCPS_FAIL, "%s: ifindex 0x%x is not a local port, static bindings refused\n", fn,
                  list->if_index);
        qk_heap_free(qk_agent_heap, list);
        return -1;
    }
    auto *req = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, size));
    if (!req) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_MEMORY_FAIL %s: error in alloc from agent heap\n", fn);
        qk_heap_free(qk_agent_heap, list);
        return -1;
    }
    memcpy(req, &list->count, 4);
    for (uint32_t i = 0; i < list->count; i++) {
        const dhcps_be_t &s = list->entries[i];
        qk_dhcps_be_t r{};
        r.ip = s.ip;
        r.vlan = s.vlan;
        memcpy(r.mac, s.mac, 6);
        r.if_index = ltl;
        r.type = QK_DHCPS_TYPE_STATIC;
        r.action = s.action;
        const uint8_t *ip = reinterpret_cast<const uint8_t *>(&s.ip);
        DHCPS_LOG(DHCPS_DBG, "%s: IPADDR %u.%u.%u.%u\n", fn, ip[0], ip[1], ip[2], ip[3]);
        DHCPS_LOG(DHCPS_DBG, "%s: VLAN %d\n", fn, (int)s.vlan);
        DHCPS_LOG(DHCPS_DBG, "%s: MAC %x:%x:%x:%x:%x:%x\n", fn, s.mac[0], s.mac[1], s.mac[2], s.mac[3], s.mac[4],
                  s.mac[5]);
        DHCPS_LOG(DHCPS_DBG, "%s: %d (%s) entry\n", fn, (int)s.action, action_name(s.action));
        memcpy(req + 4 + i * BE, &r, BE);
    }
    DHCPS_LOG(DHCPS_DBG, "%s: calling DP\n", fn);
    uint32_t st = update_bindings(req, size);
    if (st != 0)
        DHCPS_LOG(DHCPS_FAIL, "%s: update_bind_entry failed\n", fn);
    DHCPS_LOG(DHCPS_DBG, "%s: free bt lists\n", fn);
    qk_heap_free(qk_agent_heap, req);
    qk_heap_free(qk_agent_heap, list);
    DHCPS_LOG(DHCPS_DBG, "%s: done\n", fn);
    return (int)st;
}

int qk_dhcps_export_bt_cfg_change_check(uint32_t oid_type, void *stored, qk_cfg_holder *holder)
{
    const char *fn = "qk_dhcps_export_bt_cfg_change_check";
    constexpr uint32_t ITEM = 48;
    if (!holder) {
        DHCPS_LOG(DHCPS_ERR, "%s: NULL cfg\n", fn);
        return -1;
    }
    if (oid_type != CDM_OID_TYPE_INTF) {
        DHCPS_LOG(DHCPS_ERR, "%s: Invalid oid type %d\n", fn, (int)oid_type);
        return -1;
    }
    auto *cur = static_cast<qk_interface_cfg *>(holder->cfg);
    if (!cur) {
        DHCPS_LOG(DHCPS_ERR, "%s: curr intf NULL\n", fn);
        return -1;
    }
    auto *prev = static_cast<qk_interface_cfg *>(stored);
    if (cur->present[ITEM]) {
        cur->config_change[ITEM] = QK_CFG_OPER_ADD;
        DHCPS_LOG(DHCPS_DBG, "%s: ADD\n", fn);
    } else if (prev && prev->present[ITEM]) {
        cur->config_change[ITEM] = QK_CFG_OPER_DEL;
        uint32_t ltl = qk_ifindex_to_lltl(prev->if_index);
        DHCPS_LOG(DHCPS_DBG, "%s: Delete all static bindings from ltl(%d)\n", fn, (int)ltl);
        drop_static_bindings(ltl);
    }
    return 0;
}

int qk_dhcps_export_bt_copy_cfg_change(uint32_t, void *, void *) { return 0; }

int qk_dhcps_export_bt_copy_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }

int qk_dhcps_export_bt_port_detach(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t ltl)
{
    DHCPS_LOG(DHCPS_DBG, "%s:[E] ltl %d\n", "qk_dhcps_export_bt_port_detach", (int)ltl);
    drop_static_bindings(ltl);
    return 0;
}

int qk_dhcps_static_bt_delete(cdm_oid_t *oid)
{
    const char *fn = "qk_dhcps_static_bt_delete";
    if (!oid) {
        DHCPS_LOG(DHCPS_ERR, "%s: NULL oid\n", fn);
        return QK_CFG_PARSE_INVALID;
    }
    if (oid->type == CDM_OID_TYPE_INTF) {
        uint32_t ltl = qk_ifindex_to_lltl(oid->id.num);
        DHCPS_LOG(DHCPS_DBG, "%s: clearing all static bindings for ifindex 0x%x(ltl %d)\n", fn, oid->id.num,
                  (int)ltl);
        drop_static_bindings(ltl);
        DHCPS_LOG(DHCPS_DBG, "%s: done\n", fn);
    } else {
        DHCPS_LOG(DHCPS_DBG, "%s: not intf config\n", fn);
    }
    return 0;
}
