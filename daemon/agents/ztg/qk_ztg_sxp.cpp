// SXP: the supervisor's global settings (148544) and SGT assignments to
// ports (148546) with their answer, the ignored command (148548), and the
// export of the host's IP-to-SGT bindings as notification 148549, all at
// once or one per learnt-address event.
#include <cstdlib>
#include <cstring>

#include "agents/port/qk_port_agent.h"
#include "agents/ztg/qk_ztg.h"
#include "agents/ztg/qk_ztg_agent.h"
#include "dpa_call.h"
#include "dpa_platform_timer.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "tlvu.h"

namespace {

// Decodes supervisor requests, applies them to the shared ztg_sxp_conf or to the data path, and
// turns address-table records into IP-to-SGT notifications. A global settings request overwrites
// ztg_sxp_conf and then runs the bulk walk, whose gates read it; the single-event path reads the
// same settings. Both export paths resolve a port's interface index, VLAN and SGT through
// data-path calls, fill a one-entry list and hand it to the shared sender, which frees it. A port
// with no interface index yet gets a 30-second timer instead of a notification.
constexpr uint32_t ZTG_IPSGT_RETRY_US = 30000000;
// Byte sizes of the raw data-path records. Fields are copied out at fixed offsets, so each offset
// plus its width must stay below these: the BD record is read up to byte 41, the table entry up to
// byte 15 and the event up to byte 19.
constexpr uint32_t BD_INFO_SIZE = 180, IPDB_ENTRY_SIZE = 22, IPDB_NOTIFY_SIZE = 26;

enum : uint16_t {
    RESP_OK = 0,
    RESP_NOMEM = 5,
    RESP_SIZE = 6,
    RESP_DECODE = 7,
};

// Replies only if sizing, allocation and encoding all succeed; otherwise the failure is just
// logged and the requester gets no answer. ok_text is used as a format string and must hold
// exactly one %s, which receives fn.
void send_resp(const char *fn, qk_hzq_req_t *req, const qk_ztg_sxp_hsw_resp_msg_t &resp, const char *ok_text)
{
    int need = qk_ztg_sxp_hsw_resp_msg_get_tlv_sz(&resp);
    if (need <= 0) {
        ZTG_LOG(ZTG_EP, "DPA_INTERNAL_ERR %s: error in getting resp tlv size\n", fn);
        return;
    }
    void *buf = qk_heap_alloc(qk_agent_heap, (uint32_t)need);
    if (!buf) {
        ZTG_LOG(ZTG_EP, "DPA_NO_MEMORY %s: allocating memory for tlv_res failed\n", fn);
        return;
    }
    uint32_t blen = (uint32_t)need, used = 0;
    // The flag makes the encoder write into buf, whose capacity goes in through blen. The bytes
    // really written come back in used, and that count is what is sent.
    int rc = qk_ztg_sxp_hsw_resp_msg_to_tlv(&resp, &buf, &blen, 0, &used, TLVU_ENCODE_CALLER_BUFFER);
    if (rc != 0) {
        ZTG_LOG(ZTG_EP, "DPA_INTERNAL_ERR %s: error in converting resp to tlv %d\n", fn, rc);
    } else if (qk_agent_send_response(req, buf, used) < 0) {
        ZTG_LOG(ZTG_EP, "DPA_HZQ_ERR %s: send failed\n", fn);
    } else {
        ZTG_LOG(ZTG_DBG, ok_text, fn);
    }
    qk_heap_free(qk_agent_heap, buf);
}

// A failed call and a port without an index both give 0, so callers treat 0 as not ready yet.
uint32_t veth_if_index(uint32_t ltl)
{
    uint32_t idx = 0;
    if (qk_ztg_dp_call(ZTG_OP_VETH_IF_INDEX, ltl, QK_DPA_FLAG_OUT, &idx, 4, nullptr) != 0)
        return 0;
    return idx;
}

// The port's SGT: 0 when it cannot be read (*ok false then).
uint16_t port_sgt(uint32_t ltl, bool *ok)
{
    // The separate ok flag lets a caller tell a failed read from a port whose SGT really is 0.
    uint16_t sgt = 0;
    *ok = qk_ztg_dp_call(ZTG_OP_SXP_GET_SGT, ltl, QK_DPA_FLAG_OUT, &sgt, 2, nullptr) == 0;
    return *ok ? sgt : 0;
}

qk_ztg_sxp_ipsgt_be_list_t *new_list(void)
{
    auto *l = static_cast<qk_ztg_sxp_ipsgt_be_list_t *>(qk_heap_alloc(qk_agent_heap, QK_ZTG_BE_LIST_ONE));
    if (l) {
        // Zeroing matters because the fill code sets only some bytes of the entry; the address
        // bytes after the first eight stay 0 for IPv4.
        memset(l, 0, QK_ZTG_BE_LIST_ONE);
        l->num_entries = 1;
    }
    return l;
}

void fill_ipv4(qk_ztg_sxp_ipsgt_be_t *b, uint32_t ip)
{
    const uint32_t type = 1;
    // The address field starts with a 4-byte type word, 1 for IPv4, followed by the address in the
    // byte order the data path delivered. No swap is done here.
    memcpy(b->ip_addr, &type, 4);
    memcpy(b->ip_addr + 4, &ip, 4);
}

}  // namespace

// Returns the data-path code, and writes vlan only on success, so callers preset it to 0.
uint32_t qk_ztg_bd_vlan(uint32_t bd, uint16_t *vlan)
{
    uint8_t rec[BD_INFO_SIZE] = {};
    uint32_t rc = qk_ztg_dp_call(ZTG_OP_GET_BD_INFO, bd, QK_DPA_FLAG_OUT, rec, sizeof rec, nullptr);
    if (rc != 0)
        return rc;
    uint16_t mode, v;
    uint32_t seg;
    memcpy(&mode, rec + 40, 2);
    memcpy(&seg, rec + 16, 4);
    memcpy(&v, rec + 4, 2);
    *vlan = mode == 1 ? (uint16_t)(seg & 0xFFFF) : v;
    return 0;
}

void qk_ztg_start_ipsgt_timer(const char *fn, uint32_t ltl)
{
    ZTG_LOG(ZTG_DBG, "%s ifindex for ltl %d is 0 so start a timer\n", fn, (int)ltl);
    uint32_t *rec = static_cast<uint32_t *>(malloc(sizeof(uint32_t)));
    if (!rec) {
        ZTG_LOG(ZTG_EP, "%s Failed to alloc ztg_ipsgt_info struct\n", fn);
        return;
    }
    *rec = ltl;
    // Here 0 means failure, the reverse of the data-path calls. On failure the record is still
    // owned here and is freed; once started, it belongs to the timer callback as its argument.
    if (dpa_platform_timer_start(qk_ztg_ipsgt_ltl_timer, rec, ZTG_IPSGT_RETRY_US, "qk_ztg_ipsgt_timer") == 0) {
        ZTG_LOG(ZTG_EP, "%s: Unable to init ztg ipsgt timer\n", fn);
        free(rec);
    }
}

// Takes ownership of list and frees it on every path, so callers must not touch it afterwards.
// send_err is a format string that must hold one %d for the send result.
void qk_ztg_sxp_send_binding(qk_ztg_sxp_ipsgt_be_list_t *list, const char *send_err)
{
    void *buf = nullptr;
    uint32_t blen = 0, used = 0;
    // With a null buffer and no caller-buffer flag the encoder supplies the memory itself, which
    // is why it is released with tlvu_free and not to the agent heap like the list.
    int rc = qk_ztg_sxp_ipsgt_be_list_to_tlv(list, &buf, &blen, 0, &used, 0);
    if (rc != 0) {
        ZTG_LOG(ZTG_EP, "DPA_INTERNAL_ERR struct to tlv  failed, error %d\n", rc);
    } else {
        int sent = qk_agent_send_notification(HZQ_OPC_ZTG_SXP_BINDING, ZTG_SAP, buf, used, 0);
        if (sent < 0)
            ZTG_LOG(ZTG_EP, send_err, sent);
        else
            ZTG_LOG(ZTG_DBG, "IP-SGT sent to CP\n");
    }
    tlvu_free(buf);
    qk_heap_free(qk_agent_heap, list);
}

int qk_ztg_sxp_hdl_global_config(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_ztg_sxp_hdl_global_config";
    ZTG_LOG(ZTG_DBG, "%s: opcode 0x%x, reqlen %d\n", fn, opcode, (int)length);
    qk_ztg_sxp_hsw_resp_msg_t resp = {};
    resp.opcode = opcode;
    // A missing payload becomes size -1 and so takes the same error path as a message that cannot
    // be sized.
    int size = payload ? qk_ztg_sxp_global_config_msg_get_struct_sz(payload, (int)length) : -1;
    qk_ztg_sxp_global_config_msg_t *cfg = nullptr;
    if (size < 1) {
        ZTG_LOG(ZTG_EP, "DPA_INTERNAL_ERR %s: error in getting struct size-%d\n", fn, size);
        resp.status = RESP_SIZE;
    } else if (!(cfg = static_cast<qk_ztg_sxp_global_config_msg_t *>(qk_heap_alloc(qk_agent_heap, (uint32_t)size)))) {
        ZTG_LOG(ZTG_EP, "DPA_NO_MEMORY %s: error in allocating memory for cfg\n", fn);
        resp.status = RESP_NOMEM;
    } else {
        memset(cfg, 0, (uint32_t)size);
        int rc = qk_ztg_sxp_global_config_msg_to_struct(&cfg, payload, (int)length, TLVU_DECODE_IN_PLACE);
        if (rc != 0) {
            ZTG_LOG(ZTG_EP, "DPA_INTERNAL_ERR %s: error in unTLVizing cfg - %d\n", fn, rc);
            resp.status = RESP_DECODE;
        } else {
            ZTG_LOG(ZTG_DBG, "%s: cfg request unTLVized\n", fn);
            // Must come before the bulk export, which decides from these settings whether to send
            // anything. Bindings therefore go out before the response to this request.
            memcpy(&ztg_sxp_conf, cfg->conf, sizeof ztg_sxp_conf);
            qk_ztg_sxp_bulk_exp_on_global();
            ZTG_LOG(ZTG_DBG, "%s: config update successful\n", fn);
            qk_ztg_sxp_print_conf();
            // Only an applied request has its header words echoed; in the error answers they stay
            // 0. They are copied into resp because cfg is freed before the response is sent.
            resp.hdr16 = cfg->hdr16;
            resp.hdr32 = cfg->hdr32;
            resp.status = RESP_OK;
        }
        qk_heap_free(qk_agent_heap, cfg);
    }
    send_resp(fn, req, resp, "%s: Send response successful\n");
    return 0;
}

int qk_ztg_sxp_hdl_sgt_config(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_ztg_sxp_hdl_sgt_config";
    ZTG_LOG(ZTG_DBG, "%s: opcode 0x%x, reqlen %d\n", fn, opcode, (int)length);
    qk_ztg_sxp_hsw_resp_msg_t resp = {};
    resp.opcode = opcode;
    int size = payload ? qk_ztg_sxp_sgt_config_get_struct_sz(payload, (int)length) : -1;
    qk_ztg_sxp_sgt_config_t *cfg = nullptr;
    if (size < 1) {
        // Answered as 148544 answers: a request that cannot be sized is not
        // applied.
        ZTG_LOG(ZTG_EP, "DPA_INTERNAL_ERR %s: error in getting struct size-%d\n", fn, size);
        resp.status = RESP_SIZE;
    } else if (!(cfg = static_cast<qk_ztg_sxp_sgt_config_t *>(
                     qk_heap_alloc(qk_agent_heap, (uint32_t)size + sizeof(qk_ztg_sxp_sgt_config_t))))) {
        ZTG_LOG(ZTG_EP, "DPA_NO_MEMORY %s: error in allocating memory for cfg\n", fn);
        resp.status = RESP_NOMEM;
    } else {
        // Room for what the data-path call copies in: the head's length plus
        // the count word's bytes.
        memset(cfg, 0, (uint32_t)size + sizeof(qk_ztg_sxp_sgt_config_t));
        // For three entries, the check after decoding wants size to be the head plus 12 bytes. The
        // product is 64-bit, so a count of 0x40000000 cannot wrap to 0 and pass, and the loop
        // below stays inside the entries received.
        int rc = qk_ztg_sxp_sgt_config_to_struct(&cfg, payload, (int)length, TLVU_DECODE_IN_PLACE);
        // The count must name exactly the entries that came.
        if (rc == 0 && (uint64_t)size != sizeof(qk_ztg_sxp_sgt_config_t) + 4ull * cfg->num_entries)
            rc = TLVU_ERR_TOO_MANY;
        if (rc != 0) {
            ZTG_LOG(ZTG_EP, "DPA_INTERNAL_ERR %s: error in unTLVizing cfg - %d\n", fn, rc);
            // Carries the decoder's own code, or the count mismatch code, where the global handler
            // answers with its fixed decode status.
            resp.status = (uint16_t)rc;
        } else {
            ZTG_LOG(ZTG_DBG, "%s: cfg request unTLVized\n", fn);
            ZTG_LOG(ZTG_DBG, "%s: num entries = %d \n", fn, (int)cfg->num_entries);
            ZTG_LOG(ZTG_DBG, "%s: sgt = %d \n", fn, (int)cfg->sgt);
            ZTG_LOG(ZTG_DBG, "%s: old sgt = %d\n", fn, (int)cfg->old_sgt);
            for (uint32_t i = 0; i < cfg->num_entries; i++) {
                ZTG_LOG(ZTG_DBG, "%s: ifindex = %d \n", fn, (int)cfg->entries[i]);
                // Replaces each interface index in place with its local port number, so this loop
                // must finish before cfg goes to the data path.
                cfg->entries[i] = qk_ifindex_to_lltl(cfg->entries[i]);
                ZTG_LOG(ZTG_DBG, "qk_ztg_sxp_sgt_config: ifindex: <%u>\n", cfg->entries[i]);
            }
            // The length argument below covers only the fixed head; the full size, entries
            // included, travels separately through this word.
            uint32_t whole = (uint32_t)size;
            uint32_t st = qk_ztg_dp_call(ZTG_OP_SXP_SET_SGT, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, cfg,
                                         sizeof(qk_ztg_sxp_sgt_config_t), &whole);
            if (st != 0)
                ZTG_LOG(ZTG_EP, "DPA_INTERNAL_ERR %s: SGT Config Failed\n", fn);
            resp.hdr16 = cfg->hdr16;
            resp.hdr32 = cfg->hdr32;
            // The data-path result becomes the answer's status, cut to 16 bits, and the header
            // words are echoed even when that call failed.
            resp.status = (uint16_t)st;
        }
        qk_heap_free(qk_agent_heap, cfg);
    }
    send_resp(fn, req, resp, "%s: send response successful\n");
    return 0;
}

// Reads nothing and sends no response, yet reports success.
int qk_ztg_sxp_hdl_cmd(qk_hzq_req_t *, uint32_t, void *, uint32_t)
{
    return 0;
}

int qk_ztg_sxp_bulk_exp_on_global(void)
{
    const char *fn = "qk_ztg_sxp_bulk_exp_on_global";
    // State 0 means SXP is on. The walk also needs device tracking, whereas the event path still
    // lets addresses with learnt equal to 1 through without it.
    if (ztg_sxp_conf.sxp_state != 0 || ztg_sxp_conf.device_tracking == 0)
        return 0;
    // Serves as the cursor as well as the result: zeros start the walk, and each returned entry is
    // passed back in to get the next one. Nothing in the loop may modify it.
    uint8_t entry[IPDB_ENTRY_SIZE] = {};
    for (;;) {
        if (qk_ztg_dp_call(ZTG_OP_IPDB_NEXT, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, entry, sizeof entry, nullptr) != 0)
            break;
        uint32_t ip, ltl, bd;
        memcpy(&ip, entry, 4);
        memcpy(&ltl, entry + 4, 4);
        memcpy(&bd, entry + 12, 4);
        // A zero address marks the end of the table.
        if (ip == 0)
            break;
        uint16_t vlan = 0;
        qk_ztg_bd_vlan(bd, &vlan);
        const uint32_t ifindex = veth_if_index(ltl);
        if (ifindex == 0) {
            // Only this port is put off; the walk goes on with the next entry.
            qk_ztg_start_ipsgt_timer(fn, ltl);
            continue;
        }
        bool ok;
        const uint16_t sgt = port_sgt(ltl, &ok);
        if (!ok || sgt == 0)
            continue;
        ZTG_LOG(ZTG_DBG, "ifindex 0x%x, ipv4 0x%x, sgt 0x%x\n", ifindex, ip, (unsigned)sgt);
        qk_ztg_sxp_ipsgt_be_list_t *list = new_list();
        if (!list) {
            ZTG_LOG(ZTG_EP, "DPA_NO_MEMORY %s: Memory alloc failed..exiting \n", fn);
            continue;
        }
        qk_ztg_sxp_ipsgt_be_t *b = &list->entries[0];
        fill_ipv4(b, ip);
        b->vlan = vlan;
        b->ifindex = ifindex;
        b->old_ifindex = 0;
        b->sgt = sgt;
        // Byte 11 equal to 1 is exported as source 2, anything else as source 1, matching the
        // event path's mapping of its learnt byte.
        b->source = entry[11] == 1 ? 2 : 1;
        b->flag = 0;
        b->ipdb_cmd = 1;
        qk_ztg_sxp_send_binding(list, "DPA_HZQ_ERR sending IP-SGT bindingfailed, error %d\n");
    }
    return 0;
}

int qk_ztg_sxp_ipdb_info(const void *event)
{
    const char *fn = "qk_ztg_sxp_ipdb_info";
    ZTG_LOG(ZTG_DBG, "%s: Entered \n", fn);
    if (!event)
        return 0;
    uint8_t n[IPDB_NOTIFY_SIZE];
    // The event must be at least 26 bytes long. Copying it first lets the fields be picked out
    // without any alignment demand on the pointer.
    memcpy(n, event, sizeof n);
    uint32_t ip, ltl, old_ltl, bd;
    uint16_t flag;
    memcpy(&ip, n, 4);
    memcpy(&ltl, n + 4, 4);
    memcpy(&old_ltl, n + 8, 4);
    memcpy(&bd, n + 12, 4);
    memcpy(&flag, n + 16, 2);
    const uint8_t cmd = n[18], learnt = n[19];
    if (ztg_sxp_conf.sxp_state != 0) {
        ZTG_LOG(ZTG_DBG, "%s: Global config turned off returning \n", fn);
        return 0;
    }
    if (ztg_sxp_conf.device_tracking == 0 && learnt != 1) {
        ZTG_LOG(ZTG_DBG, "%s: Device tracking is turned off and not learnt thru DHCPS \n", fn);
        return 0;
    }
    const uint32_t ifindex = veth_if_index(ltl);
    if (ifindex == 0) {
        qk_ztg_start_ipsgt_timer(fn, ltl);
        return 0;
    }
    // Port 0 means there was no previous port. A previous port that cannot be resolved also gives
    // 0, and no timer is started for it.
    const uint32_t old_ifindex = old_ltl ? veth_if_index(old_ltl) : 0;
    ZTG_LOG(ZTG_DBG, "ifindex 0x%x, ipv4 0x%x, cmd %d, ifindex-old 0x%x\n", ifindex, ip, (int)cmd, old_ifindex);
    // A failed lookup is logged but does not stop the export; the binding then goes out with VLAN
    // 0.
    uint16_t vlan = 0;
    if (qk_ztg_bd_vlan(bd, &vlan) != 0)
        ZTG_LOG(ZTG_EP, "DPA_BD_ERR %s: Get BD info failed for hwbd %d\n", fn, (int)bd);
    bool ok;
    const uint16_t sgt = port_sgt(ltl, &ok);
    if (!ok) {
        ZTG_LOG(ZTG_EP, "DPA_INTERNAL_ERR SGT get call to DP failed\n");
        // An unreadable or zero SGT returns -1, while the other early exits, including a failed
        // allocation, return 0.
        return -1;
    }
    if (sgt == 0) {
        ZTG_LOG(ZTG_DBG, "SGT is zero. IPDB notification being ignored\n");
        return -1;
    }
    ZTG_LOG(ZTG_DBG, "ifindex 0x%x, ipv4 0x%x, cmd %d, sgt 0x%x\n", ifindex, ip, (int)cmd, (unsigned)sgt);
    qk_ztg_sxp_ipsgt_be_list_t *list = new_list();
    if (!list) {
        ZTG_LOG(ZTG_EP, "DPA_NO_MEMORY %s: Memory alloc failed..exiting \n", fn);
        return 0;
    }
    qk_ztg_sxp_ipsgt_be_t *b = &list->entries[0];
    fill_ipv4(b, ip);
    b->vlan = vlan;
    b->ifindex = ifindex;
    b->old_ifindex = old_ifindex;
    b->sgt = sgt;
    b->source = learnt == 1 ? 2 : 1;
    // Only the low byte counts, so 0x0001 gives 1 and 0x0100 gives 0.
    b->flag = (flag & 0xFF) ? 1 : 0;
    b->ipdb_cmd = cmd;
    qk_ztg_sxp_send_binding(list, "DPA_HZQ_ERR sending IP-SGT binding failed, error %d\n");
    return 0;
}
