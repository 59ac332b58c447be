// The versioned IP-to-SGT bindings: the supervisor's version publish
// (148585) and binding updates (148587), the host's sync request
// (notification 148586), and the 30-second retry of a port's binding
// export.
#include <cstdlib>
#include <cstring>

#include "agents/ztg/qk_ztg.h"
#include "dpa_call.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "tlvu.h"

namespace {

// Keeps the data path's IP-to-SGT bindings in step with the supervisor and retries the export of a
// port's bindings. A version publish is compared with ipsgt_version and may lead to a sync
// request, to which the supervisor's updates are the answer. The update handler checks the content
// type and version, programs the bindings through apply_update and moves ipsgt_version on after
// success. The port retry stands apart from the versions and depends on the SXP settings at the
// moment it fires.
constexpr uint32_t IPDB_PORT_ENTRIES = 10, IPDB_PORT_ENTRY = 12;
// An incremental update is accepted by comparing its version, a full one whatever its version.
// Other values are refused with 1.
enum : uint32_t { CONTENT_INCREMENTAL = 1, CONTENT_FULL = 2 };

// Programs the update's bindings: the status of op 1117, or 5 without
// memory.
uint32_t apply_update(const char *fn, const qk_ztg_msg_ipsgt_update_t *u)
{
    ZTG_LOG(ZTG_DBG, "[%s] ipsgt_count %d\n", fn, (int)u->count);
    for (uint32_t i = 0; i < u->count; i++)
        ZTG_LOG(ZTG_DBG, "[%s] entry[%d]: source %d opcode %d ip_addr 0x%x sgt %d\n", fn, (int)i,
                (int)u->entries[i].source, (int)u->entries[i].opcode, u->entries[i].ip_addr, (int)u->entries[i].sgt);
    // The request is a content type, a count and 14 bytes for each entry. Three entries make 8 +
    // 42 = 50 bytes, and with the spare room 58 are allocated.
    const uint32_t size = 8 + sizeof(qk_ztg_msg_ipv4sgt_t) * u->count;
    // The call copies the head's 8 bytes plus the count word's bytes in: the
    // request has that room, the last 8 bytes zero.
    uint8_t *r = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, size + 8));
    if (!r) {
        ZTG_LOG(ZTG_ERR, "[%s] DPA_NO_MEMORY error in allocating memory for ipsgt_list\n", fn);
        return 5;
    }
    memset(r + size, 0, 8);
    memcpy(r, &u->content_type, 4);
    memcpy(r + 4, &u->count, 4);
    memcpy(r + 8, u->entries, sizeof(qk_ztg_msg_ipv4sgt_t) * u->count);
    uint32_t whole = size;
    // The fixed part is 8 bytes long, while the count word carries the whole length, 50 in the
    // example of three entries.
    uint32_t st = qk_ztg_dp_call(ZTG_OP_IPSGT_UPDATE, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, r, 8, &whole);
    if (st == 0)
        ZTG_LOG(ZTG_DBG, "[%s]:IP/SGT config update successful\n", fn);
    else
        ZTG_LOG(ZTG_ERR, "[%s] DPA_INTERNAL_ERR SGTIP Add on DP Failed\n", fn);
    qk_heap_free(qk_agent_heap, r);
    return st;
}

}  // namespace

// Sends the current version along with the full-download flag, where any non-zero value becomes 1.
// Returns 5 without memory, otherwise the result of the send, which is negative on failure.
int qk_ztg_request_ipsgt_sync(uint32_t full)
{
    const char *fn = "qk_ztg_request_ipsgt_sync";
    auto *r = static_cast<qk_ztg_agent_get_ipsgt_info_req_t *>(
        qk_heap_alloc(qk_agent_heap, sizeof(qk_ztg_agent_get_ipsgt_info_req_t)));
    if (!r) {
        ZTG_LOG(ZTG_ERR, "[%s] DPA_NO_MEMORY error in allocating memory for sync_req\n", fn);
        return 5;
    }
    r->full_dnld = full ? 1 : 0;
    r->version = ipsgt_version;
    ZTG_LOG(ZTG_DBG, "[%s] ipsgt_version = %d, full dnld = %d\n", fn, (int)r->version, (int)r->full_dnld);
    int rc = qk_agent_send_notification(HZQ_OPC_ZTG_IPSGT_SYNC, ZTG_SAP, r, sizeof *r, 0);
    if (rc < 0)
        ZTG_LOG(ZTG_ERR, "[%s] sending hzq request to ZTG in CPM failed.\n", fn);
    qk_heap_free(qk_agent_heap, r);
    return rc;
}

int qk_ztg_ipsgt_version_handler(qk_hzq_req_t *, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_ztg_ipsgt_version_handler";
    ZTG_LOG(ZTG_DBG, "[%s] receiving opcode 0x%x, reqlen = %d\n", fn, opcode, (int)length);
    if (opcode != HZQ_OPC_ZTG_IPSGT_VERSION) {
        ZTG_LOG(ZTG_ERR, "[%s] receiving wrong opcode 0x%x\n", fn, opcode);
        return 1;
    }
    // A null payload is turned into size -1, so it takes the same exit as data that cannot be
    // sized.
    int size = payload ? qk_ztg_ipsgt_version_publish_pld_get_struct_sz(payload, (int)length) : -1;
    if (size < 1) {
        ZTG_LOG(ZTG_ERR, "[%s] DPA_INTERNAL_ERR in getting struct size-%d\n", fn, size);
        return 6;
    }
    auto *cfg = static_cast<qk_ztg_ipsgt_version_publish_pld_t *>(qk_heap_alloc(qk_agent_heap, (uint32_t)size));
    if (!cfg) {
        ZTG_LOG(ZTG_ERR, "[%s] DPA_NO_MEMORY error in allocating memory for cfg\n", fn);
        return 5;
    }
    memset(cfg, 0, (uint32_t)size);
    int rc = qk_ztg_ipsgt_version_publish_pld_to_struct(&cfg, payload, (int)length, TLVU_DECODE_IN_PLACE);
    if (rc != 0) {
        ZTG_LOG(ZTG_ERR, "[%s] DPA_INTERNAL_ERR in unTLVizing cfg - %d\n", fn, rc);
        qk_heap_free(qk_agent_heap, cfg);
        return rc;
    }
    // The published version is only compared, not stored; that is left to the update handler. At
    // version 7, a publish of 7 asks for nothing, 8 asks for an incremental update, and 10 or 5
    // ask for a full one. The subtraction is unsigned, so an older version gives a huge
    // difference, and the step from the highest value to 0 still counts as one.
    const uint32_t p = cfg->version, v = ipsgt_version;
    ZTG_LOG(ZTG_DBG, "[%s] cfg->version = %d, ipsgt_version = %d\n", fn, (int)p, (int)v);
    if (p == v) {
        ZTG_LOG(ZTG_DBG, "[%s] version is current, no sync needed\n", fn);
    } else if (p - v == 1) {
        ZTG_LOG(ZTG_DBG, "[%s] publish version %d is one more than DB version %d, requesting update\n", fn, (int)p,
                (int)v);
        qk_ztg_request_ipsgt_sync(0);
    } else {
        ZTG_LOG(ZTG_DBG, "[%s] publish version %d is more than one version ahead of DB version %d, requesting refresh\n",
                fn, (int)p, (int)v);
        qk_ztg_request_ipsgt_sync(1);
    }
    qk_heap_free(qk_agent_heap, cfg);
    return 0;
}

int qk_ztg_ipsgt_entry_update_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_ztg_ipsgt_entry_update_handler";
    ZTG_LOG(ZTG_DBG, "[%s] receiving opcode 0x%x, reqlen = %d\n", fn, opcode, (int)length);
    if (opcode != HZQ_OPC_ZTG_IPSGT_UPDATE) {
        ZTG_LOG(ZTG_ERR, "[%s] receiving wrong opcode 0x%x\n", fn, opcode);
        return 1;
    }
    (void)req;
    // The decoded update is 24 + 14 per entry, which the payload's length
    // does not bound: size it from the entries that came.
    int size = payload && length ? qk_ztg_msg_ipsgt_update_get_struct_sz(payload, (int)length) : -1;
    ZTG_LOG(ZTG_DBG, "[%s] struct size-%d\n", fn, size);
    // A block smaller than the plain struct could not hold the fields read below.
    if (size < (int)sizeof(qk_ztg_msg_ipsgt_update_t)) {
        ZTG_LOG(ZTG_ERR, "[%s] DPA_INTERNAL_ERR in getting struct size-%d\n", fn, size);
        return 6;
    }
    auto *u = static_cast<qk_ztg_msg_ipsgt_update_t *>(qk_heap_alloc(qk_agent_heap, (uint32_t)size));
    if (!u) {
        ZTG_LOG(ZTG_ERR, "[%s] DPA_NO_MEMORY error in allocating memory for cfg\n", fn);
        return 5;
    }
    memset(u, 0, (uint32_t)size);
    int rc = qk_ztg_msg_ipsgt_update_to_struct(&u, payload, (int)length, TLVU_DECODE_IN_PLACE);
    // The count must name exactly the entries that came.
    if (rc == 0 && (uint64_t)size != qk_ztg_ipsgt_update_bytes(0) + 14ull * u->count)
        rc = TLVU_ERR_TOO_MANY;
    if (rc != 0) {
        ZTG_LOG(ZTG_ERR, "[%s] DPA_INTERNAL_ERR in unTLVizing cfg - %d\n", fn, rc);
        qk_heap_free(qk_agent_heap, u);
        return rc;
    }
    const uint32_t v = ipsgt_version, up = u->version;
    ZTG_LOG(ZTG_DBG, "[%s] DB version %d, update version %d\n", fn, (int)v, (int)up);
    // Stays false for an update that is applied without moving the version.
    bool take_version = false;
    if (u->content_type == CONTENT_INCREMENTAL) {
        if (up - v == 1) {
            ZTG_LOG(ZTG_DBG, "[%s] proceeding to update DB to version %d\n", fn, (int)up);
            take_version = true;
        } else if (up == v) {
            ZTG_LOG(ZTG_DBG, "[%s] update version same as DB\n", fn);
            // An update with the version already held is a repeat and is dropped with 0, unless
            // its incremental field is set. Then its bindings are applied and the version stays:
            // at version 9, such an update for 9 leaves 9.
            if (!u->incremental) {
                qk_heap_free(qk_agent_heap, u);
                return 0;
            }
            ZTG_LOG(ZTG_DBG, "[%s] Incremental Update %u\n", fn, (unsigned)u->incremental);
        } else {
            // At least one update was missed, or this one is old. Its entries are dropped, as they
            // do not follow on from what the data path holds, and a full download is requested
            // instead.
            int s = qk_ztg_request_ipsgt_sync(1);
            ZTG_LOG(ZTG_DBG, "[%s] requesting DB refresh\n", fn);
            qk_heap_free(qk_agent_heap, u);
            return s;
        }
    } else if (u->content_type == CONTENT_FULL) {
        ZTG_LOG(ZTG_DBG, "[%s] DB refresh received with version %d\n", fn, (int)up);
        // A full set replaces the version whatever it was, even by a lower number, which lets the
        // agent follow a supervisor that starts counting again.
        take_version = true;
    } else {
        ZTG_LOG(ZTG_ERR, "[%s] receiving wrong content type 0x%x\n", fn, u->content_type);
        qk_heap_free(qk_agent_heap, u);
        return 1;
    }
    uint32_t st = apply_update(fn, u);
    // The version is the data path's only once it holds the bindings: a
    // refused update leaves the agent behind, and the next publish asks.
    if (st == 0 && take_version)
        ipsgt_version = up;
    qk_heap_free(qk_agent_heap, u);
    return (int)st;
}

// Runs once for a port whose export has to be retried and owns the record it gets. Every path
// returns 1, whether or not something was sent, and nothing here starts the timer again.
int qk_ztg_ipsgt_ltl_timer(void *record)
{
    const char *fn = "qk_ztg_ipsgt_ltl_timer";
    ZTG_LOG(ZTG_DBG, "%s Inside IPSGT timer \n", fn);
    if (!record)
        return 1;
    uint32_t ltl;
    // The port number is copied out first, so the record can be freed before any of the later
    // returns. It goes back through free, not to the agent heap.
    memcpy(&ltl, record, 4);
    free(record);
    // The settings may have changed while the timer was waiting. An export needs sxp_state at 0
    // and device tracking on.
    if (ztg_sxp_conf.sxp_state != 0 || ztg_sxp_conf.device_tracking == 0) {
        ZTG_LOG(ZTG_DBG, "%s: Global config turned off returning, ltl: %d \n", fn, (int)ltl);
        return 1;
    }
    uint32_t ifindex = 0;
    if (qk_ztg_dp_call(ZTG_OP_VETH_IF_INDEX, ltl, QK_DPA_FLAG_OUT, &ifindex, 4, nullptr) != 0) {
        ZTG_LOG(ZTG_DBG, "%s: veth for ltl %d is 0 \n", fn, (int)ltl);
        return 1;
    }
    ZTG_LOG(ZTG_DBG, "%s ltl: %d, if_index: %x\n", fn, (int)ltl, ifindex);
    // Ten entries of 12 bytes, 120 in all: IP at 0, port at 4, bridge domain at 8. The port is
    // written into each entry before the call.
    uint8_t tbl[IPDB_PORT_ENTRIES * IPDB_PORT_ENTRY] = {};
    for (uint32_t i = 0; i < IPDB_PORT_ENTRIES; i++)
        memcpy(tbl + IPDB_PORT_ENTRY * i + 4, &ltl, 4);
    // The first entry is the call's fixed part, the count the bytes after it.
    uint32_t inout = sizeof tbl - IPDB_PORT_ENTRY;
    if (qk_ztg_dp_call(ZTG_OP_IPDB_PORT_TABLE, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, tbl,
                       IPDB_PORT_ENTRY, &inout) != 0) {
        ZTG_LOG(ZTG_DBG, "%s Error getting ipdb port table\n", fn);
        return 1;
    }
    for (uint32_t i = 0; i < IPDB_PORT_ENTRIES; i++) {
        uint32_t ip, bd;
        memcpy(&ip, tbl + IPDB_PORT_ENTRY * i, 4);
        memcpy(&bd, tbl + IPDB_PORT_ENTRY * i + 8, 4);
        // The first zero address ends the table, so at most ten bindings are exported in one run.
        if (ip == 0)
            break;
        uint16_t vlan = 0;
        if (qk_ztg_bd_vlan(bd, &vlan) != 0)
            continue;
        uint16_t sgt = 0;
        // An SGT of 0 means there is no binding to export. The failures in this loop skip one
        // address and leave the rest a chance.
        if (qk_ztg_dp_call(ZTG_OP_SXP_GET_SGT, ltl, QK_DPA_FLAG_OUT, &sgt, 2, nullptr) != 0 || sgt == 0) {
            ZTG_LOG(ZTG_DBG, "%s: Go to next as SGT on ltl %d is %d \n", fn, (int)ltl, (int)sgt);
            continue;
        }
        ZTG_LOG(ZTG_DBG, "ifindex 0x%x, ltl: %d ipv4 0x%x, cmd %d, sgt 0x%x\n", ifindex, (int)ltl, ip, 1,
                (unsigned)sgt);
        auto *list = static_cast<qk_ztg_sxp_ipsgt_be_list_t *>(qk_heap_alloc(qk_agent_heap, QK_ZTG_BE_LIST_ONE));
        if (!list) {
            ZTG_LOG(ZTG_EP, "DPA_NO_MEMORY %s: Memory alloc failed..exiting \n", fn);
            continue;
        }
        memset(list, 0, QK_ZTG_BE_LIST_ONE);
        list->num_entries = 1;
        qk_ztg_sxp_ipsgt_be_t *b = &list->entries[0];
        // The address field starts with a 4-byte type, and the IPv4 address follows at offset 4.
        const uint32_t type = 1;
        memcpy(b->ip_addr, &type, 4);
        memcpy(b->ip_addr + 4, &ip, 4);
        b->vlan = vlan;
        b->ifindex = ifindex;
        b->sgt = sgt;
        b->source = 1;
        b->ipdb_cmd = 1;
        // The send frees the list, so each binding gets a new one and it must not be touched after
        // this call.
        qk_ztg_sxp_send_binding(list, "DPA_HZQ_ERR sending IP-SGT binding failed, error %d\n");
    }
    return 1;
}
