// EPCP profiles: an EPCP update of the controller (the IP, MAC and L4
// attributes of one EPG in one micro-segmentation table) becomes rule tables;
// the IP and MAC rule sets go to the data path, the kinds the update no
// longer carries are deleted there, and the EPG's ppid entry takes the table
// id and asks for the EPG's EPP, whose profile then goes to the data path's
// EPG table. The answer to a RULESET-VERIFY request removes the EPG's
// profile and its whole rule set.
#include "agents/qwpa/qk_qwpa_epcp.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_qwpa.h"
#include "agents/port/qk_port_policy_profile.h"
#include "agents/port/qk_ppid.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_dispatch.h"
#include "agents/qwpa/qk_qwpa_epg.h"
#include "agents/qwpa/qk_qwpa_epp.h"
#include "agents/qwpa/qk_qwpa_port.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "agents/qwpa/qwpa_cfg.h"
#include "dpa_call.h"
#include "agents/port/qk_port_policy_profile.h"
#include "aipc/dpa_platform_timer.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"

namespace {

// Cuts the DN to the field size less one and zeroes the whole remainder, not just one terminator.
// The result always ends in a zero, and no old bytes stay behind in records that go to the data
// path. With a 512-byte field, a DN of 5 characters is followed by 507 zero bytes.
void copy_dn(char *dst, const char *src)
{
    size_t n = src ? strnlen(src, QK_USEG_DN_SIZE - 1) : 0;
    memcpy(dst, src, n);
    memset(dst + n, 0, QK_USEG_DN_SIZE - n);
}

uint32_t class_of(const void *mo) { return static_cast<const opflex::opflexMoHdr *>(mo)->class_id; }

// The in/out data-path call of a rule table or a deletion record.
void dp_call(uint16_t op, void *buf, uint32_t size)
{
    uint32_t one = 1;
    qk_dpa_call_indirect1(op, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, buf, size, &one);
}

// Removes the rule kinds named in mask for one EPG in one table. An update that lacks a kind sends
// that kind's bit; a deleted EPG sends QK_USEG_DEL_ALL.
void delete_rulesets(const char *fn, uint64_t table_id, uint32_t mask, const char *eppdn)
{
    qk_useg_del_ruleset_t del;
    // The whole structure is handed over by size, so padding and unset fields are cleared too.
    memset(&del, 0, sizeof del);
    del.table_id = table_id;
    del.mask = mask;
    copy_dn(del.eppdn, eppdn);
    QWPA_LOG(QKDEBUG_DEBUG, "%s: delete rulesets: mask 0x%08x table %llu, eppdn %s\n", fn, mask,
             (unsigned long long)table_id, del.eppdn);
    dp_call(QK_PA_OP_USEG_DEL_RULESET, &del, sizeof del);
}

const char *state_text(uint8_t s)
{
    static const char *const names[] = {"NONE", "PENDING_Q", "REQ_SENT", "COMPLETE"};
    return s <= 3 ? names[s] : "unknown";
}

// The EPG entry takes the update's table id, the IP/MAC rule-set flag and
// the EPP DN its requests carry.
void qk_handle_push_epp(const char *fn, qk_ppid_entry *e, const qk_qwpa_epcp_spec *spec)
{
    // The table id must be current before qk_force_epp_update runs, since the request is made from
    // this entry.
    if (e->table_id != spec->scope_id) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: ppid %d, changing tableId from %llu to %llu\n", fn, (int)e->ppid,
                 (unsigned long long)e->table_id, (unsigned long long)spec->scope_id);
        e->table_id = spec->scope_id;
    }
    e->ipmac_epp = 1;
    copy_dn(e->eppdn, spec->eppdn);
    QWPA_LOG(QKDEBUG_DEBUG, "%s: storing ppid %d, tableId %llu, eppdn %s\n", fn, (int)e->ppid,
             (unsigned long long)e->table_id, e->eppdn);
}

// The EPG entry asks for its EPP unless a request of it is under way.
void qk_force_epp_update(const char *fn, qk_ppid_entry *e, uint64_t handle)
{
    uint8_t st = e->download_state;
    int outstanding = 0;
    // An answer (handle not 0) starts a request only for an entry that has none yet. If the answer
    // was to this very entry's request, qk_qwpa_process_epcp_prof_cb has just set its state to
    // COMPLETE and nothing is sent. An unsolicited update (handle 0) passes in every state.
    if (st != QK_PPID_DOWNLOAD_STATE_NONE && handle != 0)
        return;
    // Only an unsolicited update gets here with a request already sent. Its resend timer is
    // cancelled before the new request goes out, and the sender is told that one was outstanding.
    if (st == QK_PPID_DOWNLOAD_STATE_REQ_SENT) {
        if (e->resend_timer) {
            dpa_platform_timer_cancel(e->resend_timer);
            e->resend_timer = 0;
        }
        outstanding = 1;
    }
    // Given the return above, this is true exactly when the handle is 0. The new number makes a
    // late answer to the earlier request fail the sequence check; an entry handled for the first
    // time through an answer keeps the number it has.
    if (!(st == QK_PPID_DOWNLOAD_STATE_NONE && handle != 0))
        e->seqnum = qk_qwpa_next_seq_num();
    QWPA_LOG(QKDEBUG_DEBUG, "%s: Trigger download; state: %u, handle: %llu\n", fn, st, (unsigned long long)handle);
    qk_qwpa_send_request(QK_QWPA_REQ_EPP, e, 0, outstanding);
}

}  // namespace

// The name is the table id in lower-case hex after a fixed prefix: id 255 gives "t#T#ff" and the
// return value 6. A null or empty buffer gives 0.
int qk_get_useg_table_name(uint64_t table_id, char *buf, size_t size)
{
    if (!buf || !size)
        return 0;
    memset(buf, 0, size);
    int n = snprintf(buf, size < QK_USEG_TABLE_NAME_SIZE - 1 ? size : QK_USEG_TABLE_NAME_SIZE - 1,
                     "t#T#%" PRIx64, table_id);
    // The length is measured in the buffer because snprintf returns the untruncated length, which
    // can exceed what was stored.
    return n < 0 ? 0 : (int)strnlen(buf, size);
}

void qk_qwpa_print_epcp_spec(const qk_qwpa_epcp_spec *s)
{
    if (!s)
        return;
    QWPA_LOG(QKDEBUG_DEBUG, "%s: \n========================================================\n",
             "qk_qwpa_print_epcp_spec");
    QWPA_LOG(QKDEBUG_DEBUG, "EPCP profile config:\n");
    QWPA_LOG(QKDEBUG_DEBUG, "  Eppdn: %s\n", s->eppdn);
    QWPA_LOG(QKDEBUG_DEBUG, "  scopeId: %llu\n", (unsigned long long)s->scope_id);
    QWPA_LOG(QKDEBUG_DEBUG, "  handle: 0x%llx\n", (unsigned long long)s->handle);
    QWPA_LOG(QKDEBUG_DEBUG, "  timestamp: %llu\n", (unsigned long long)s->timestamp);
    if (s->ip) {
        QWPA_LOG(QKDEBUG_DEBUG, "  Number of IP rules: %d\n", (int)s->ip->count);
        for (uint32_t i = 0; i < s->ip->count && i < QK_USEG_RULES_MAX; i++)
            QWPA_LOG(QKDEBUG_DEBUG, "    %d: addr 0x%08x/%d\n", (int)i, ntohl(s->ip->addr[i]), s->ip->plen[i]);
    }
    if (s->mac) {
        QWPA_LOG(QKDEBUG_DEBUG, "  Number of MAC rules: %d\n", (int)s->mac->count);
        for (uint32_t i = 0; i < s->mac->count && i < QK_USEG_RULES_MAX; i++) {
            char m[20];
            QWPA_LOG(QKDEBUG_DEBUG, "    %d: macaddr %s\n", (int)i, qk_util_print_mac(s->mac->mac[i], m));
        }
    }
    if (s->l4) {
        QWPA_LOG(QKDEBUG_DEBUG, "  Number of L4 rules: %d\n", (int)s->l4->count);
        for (uint32_t i = 0; i < s->l4->count && i < QK_USEG_L4_RULES_MAX; i++)
            QWPA_LOG(QKDEBUG_DEBUG, "    %d: protocol %d, port %d\n", (int)i, s->l4->proto[i], s->l4->port[i]);
    }
    QWPA_LOG(QKDEBUG_DEBUG, "\n========================================================\n");
}

// Fills the spec without copying the rule sets: it borrows the caller's pointers, so the sets must
// live until the spec is no longer used. Null arguments give 2, success 0.
int qk_qwpa_build_epcp_prof(const char *eppdn, uint64_t scope_id, uint64_t handle, uint64_t timestamp,
                            qk_useg_iprule_set *ip, qk_useg_macrule_set *mac, qk_useg_l4rule_spec *l4,
                            qk_qwpa_epcp_spec *spec)
{
    if (!spec || !eppdn) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid args\n", "qk_qwpa_build_epcp_prof");
        return 2;
    }
    memset(spec, 0, sizeof *spec);
    copy_dn(spec->eppdn, eppdn);
    spec->scope_id = scope_id;
    spec->handle = handle;
    spec->timestamp = timestamp;
    // A set without rules becomes null. The callback depends on this, since it takes a null IP or
    // MAC set as the order to delete that kind from the data path.
    spec->ip = ip && ip->count ? ip : nullptr;
    spec->mac = mac && mac->count ? mac : nullptr;
    spec->l4 = l4 && l4->count ? l4 : nullptr;
    qk_qwpa_print_epcp_spec(spec);
    return 0;
}

namespace {

// The rules of the EPCP's attribute objects after its first (IP prefixes,
// MACs, protocols and ports, each up to its set's size), with the table
// and DN of each set that has any.
void collect_rules(opflex::config_node *first, uint64_t scope, const char *eppdn, qk_useg_iprule_set *ip,
                   qk_useg_macrule_set *mac, qk_useg_l4rule_spec *l4)
{
    const char *fn = "quill_moss_epcp_update";
    // The running counts stay local and reach the sets only at the end. A kind that found no rule
    // therefore keeps the zero count the caller prepared.
    uint32_t nip = 0, nmac = 0, nl4 = 0;
    int index = 0;
    // The first node is the EPCP itself, so the walk starts after it. The index is for the logs
    // and also counts nodes without an object.
    for (opflex::config_node *n = first->next; n; n = n->next) {
        index++;
        if (!n->mo)
            continue;
        switch (class_of(n->mo)) {
        case QK_QWPA_CLASS_FV_BD_DEF:
            QWPA_LOG(QKDEBUG_DEBUG, "%s: bddef found in object %d\n", fn, index);
            break;
        case QK_QWPA_CLASS_FV_CRTRN_DEF:
            QWPA_LOG(QKDEBUG_DEBUG, "%s: crtrndef found in object %d\n", fn, index);
            break;
        case QK_QWPA_CLASS_FV_IP_ATTR_DEF: {
            QWPA_LOG(QKDEBUG_DEBUG, "%s: ipAttrDef found in object %d\n", fn, index);
            opflex::mo_addr a = opflex::moGetAddr(n->mo, QK_QWPA_GID_IP_ATTR_ADDR);
            // Another address kind is skipped and the walk goes on. If no IPv4 attribute is left,
            // the IP set stays empty and the EPG's IP rules are deleted from the data path.
            if (a.kind != 0) {
                QWPA_LOG(QKDEBUG_DEBUG, "%s: found IpAttrDef but wrong type %d\n", fn, a.kind);
                break;
            }
            // Tested before the write, so the last index used is QK_USEG_RULES_MAX - 1. Surplus
            // attributes are logged and dropped while the rules already taken stay valid.
            if (nip >= QK_USEG_RULES_MAX) {
                QWPA_LOG(QKDEBUG_ERROR, "%s: number of rules exceeded %d, ignored\n", fn, (int)QK_USEG_RULES_MAX);
                break;
            }
            // The model holds the address with its first octet most
            // significant; the data path's rule set takes it in
            // network byte order and converts it itself.
            ip->plen[nip] = a.prefix;
            ip->addr[nip] = htonl(a.ip);
            nip++;
            QWPA_LOG(QKDEBUG_DEBUG, "%s: IPv4: ipCount %d, prefix %d, addr 0x%x\n", fn, (int)nip, a.prefix, a.ip);
            break;
        }
        case QK_QWPA_CLASS_FV_MAC_ATTR_DEF: {
            if (nmac >= QK_USEG_RULES_MAX) {
                QWPA_LOG(QKDEBUG_ERROR, "%s: number of rules exceeded %d, ignored\n", fn, (int)QK_USEG_RULES_MAX);
                break;
            }
            uint64_t m = opflex::moGetU64(n->mo, QK_QWPA_GID_MAC_ATTR_MAC);
            // Takes the first six bytes of the integer as they lie in memory. On a little-endian
            // host the value 0x0000665544332211 becomes the MAC 11:22:33:44:55:66.
            memcpy(mac->mac[nmac], &m, 6);
            nmac++;
            char text[20];
            QWPA_LOG(QKDEBUG_DEBUG, "%s: macCount %d, mac %s\n", fn, (int)nmac,
                     qk_util_print_mac(mac->mac[nmac - 1], text));
            break;
        }
        case QK_QWPA_CLASS_FV_PROTO_ATTR_DEF:
            if (nl4 >= QK_USEG_L4_RULES_MAX) {
                QWPA_LOG(QKDEBUG_ERROR, "%s: number of rules exceeded %d, ignored\n", fn,
                         (int)QK_USEG_L4_RULES_MAX);
                break;
            }
            l4->proto[nl4] = opflex::moGetU8(n->mo, QK_QWPA_GID_PROTO_ATTR_PROTO);
            l4->port[nl4] = opflex::moGetU16(n->mo, QK_QWPA_GID_PROTO_ATTR_PORT);
            nl4++;
            QWPA_LOG(QKDEBUG_DEBUG, "%s: l4Count %d, protocol %d, port %d\n", fn, (int)nl4, l4->proto[nl4 - 1],
                     l4->port[nl4 - 1]);
            break;
        default:
            QWPA_LOG(QKDEBUG_ERROR, "%s: not a bdDef, %d, iterating..\n", fn, (int)class_of(n->mo));
            break;
        }
    }
    // The DN goes into zero-terminated fields: at most 511 characters.
    if (nip) {
        ip->count = nip;
        ip->table_id = scope;
        copy_dn(ip->eppdn, eppdn);
    }
    if (nmac) {
        mac->count = nmac;
        mac->table_id = scope;
        copy_dn(mac->eppdn, eppdn);
    }
    if (nl4) {
        l4->count = nl4;
        l4->table_id = scope;
        copy_dn(l4->eppdn, eppdn);
    }
}

}  // namespace

// Checks an update, reads its header values and then takes one of two ways: a first object of
// another class only completes the request, while an EPCP has its attributes collected, built into
// a spec and handed to qk_qwpa_process_epcp_prof_cb. An update refused for its content is counted
// in bad_epcp_updates.
void quill_moss_epcp_update(opflex::OpflexPolicyMe *me, uint32_t chan)
{
    const char *fn = "quill_moss_epcp_update";
    QWPA_LOG(QKDEBUG_DEBUG, "%s\n", fn);
    if (!me) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: null policy update data \n", fn);
        return;
    }
    qk_qwpa_epcp_spec spec;
    memset(&spec, 0, sizeof spec);
    opflex::config_node *first = me->config.first;
    if (!first) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: null policy update iterator\n", fn);
        opflex_misc_stats.bad_epcp_updates++;
        return;
    }
    // The first object is required because its class, control bits and timestamp steer everything
    // below.
    if (!first->mo) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: no epcp found \n", fn);
        opflex_misc_stats.bad_epcp_updates++;
        return;
    }
    // The DN, the table id and the handle of the request come from this object and not from the
    // EPCP.
    if (!me->data) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: epcp Dev Info obj is null\n", fn);
        opflex_misc_stats.bad_epcp_updates++;
        return;
    }
    const char *eppdn = opflex::moGetText(me->data, QK_QWPA_GID_EPCPDEV_EPPDN);
    if (!eppdn || !eppdn[0]) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: null eppdn given \n", fn);
        opflex_misc_stats.bad_epcp_updates++;
        return;
    }
    uint64_t timestamp = opflex::moGetU64(first->mo, QK_QWPA_GID_EPCP_TIMESTAMP);
    // An EPCP that went out of scope is a deletion; its attributes are still collected and passed
    // on.
    int del = (opflex::getMoControlBits(first->mo) & opflex::MO_CTRL_OUT_OF_SCOPE) ? 1 : 0;
    bool clear = class_of(first->mo) != QK_QWPA_CLASS_FV_EPCP;
    if (clear)
        QWPA_LOG(QKDEBUG_DEBUG, "%s epcp update with bddef class id %u, Clear Resources\n", fn, class_of(first->mo));
    QWPA_LOG(QKDEBUG_DEBUG, "%s: epcp found, operation %s\n", fn, del ? "delete" : "add");
    // With micro-segmentation off the table id is taken as 0, whatever the update says, and still
    // has to pass the validation below.
    uint64_t scope = qk_opflex_is_useg_enabled() ? opflex::moGetU64(me->data, QK_QWPA_GID_EPCPDEV_SCOPE_ID) : 0;
    uint64_t handle = opflex::moGetU64(me->data, QK_QWPA_GID_EPCPDEV_HANDLE);
    // This check stands before both branches, so for a refused table neither a request is
    // completed nor a rule handled.
    if (!qk_validate_table_id(scope)) {
        QWPA_LOG(QKDEBUG_WARNING, "unneeded table: %llu handle: 0x%llx, dropping\n", (unsigned long long)scope,
                 (unsigned long long)handle);
        opflex_misc_stats.bad_epcp_updates++;
        return;
    }
    QWPA_LOG(QKDEBUG_DEBUG, "%s: epcp dn %s\n", fn, eppdn);
    QWPA_LOG(QKDEBUG_DEBUG, "%s: scopeId %llu, handle 0x%llx, timestamp %llu\n", fn, (unsigned long long)scope,
             (unsigned long long)handle, (unsigned long long)timestamp);
    if (clear) {
        // The handle holds the ppid in its low 32 bits and the sequence number in its high 32
        // bits: 0x0000000500000012 is ppid 18 with sequence number 5.
        qk_qwpa_clear_epcp_request((uint32_t)handle, (uint32_t)(handle >> 32));
        return;
    }
    QWPA_LOG(QKDEBUG_DEBUG, "%s: Download EPCP %s \n", fn, eppdn);
    auto *ip = static_cast<qk_useg_iprule_set *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_useg_iprule_set)));
    auto *mac = static_cast<qk_useg_macrule_set *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_useg_macrule_set)));
    auto *l4 = static_cast<qk_useg_l4rule_spec *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_useg_l4rule_spec)));
    // If one allocation fails the update is dropped; the ones that succeeded are still freed at
    // the end.
    if (!ip || !mac || !l4) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: malloc failed\n", fn);
    } else {
        // The sets must start zeroed: collect_rules leaves the count of an empty kind alone, and
        // the build step reads that count.
        memset(ip, 0, sizeof *ip);
        memset(mac, 0, sizeof *mac);
        memset(l4, 0, sizeof *l4);
        collect_rules(first, scope, eppdn, ip, mac, l4);
        if (qk_qwpa_build_epcp_prof(eppdn, scope, handle, timestamp, ip, mac, l4, &spec) == 0)
            qk_qwpa_process_epcp_prof_cb(&spec, del, chan);
        else
            QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to build epcp_prof for table updates\n", fn);
    }
    // The sets may go only now, after the callback has returned, because the spec points into
    // them.
    if (ip)
        qk_heap_free(qk_agent_heap, ip);
    if (mac)
        qk_heap_free(qk_agent_heap, mac);
    if (l4)
        qk_heap_free(qk_agent_heap, l4);
}

// Works in three stages: the handle is matched to its request, the EPG's entry is found, made or
// cleaned up, and the data path gets the rule sets followed by the deletion of absent kinds. Only
// an addition with IP or MAC rules goes on to the EPP request. Every path returns 0, so the result
// does not tell a dropped update from an applied one.
int qk_qwpa_process_epcp_prof_cb(qk_qwpa_epcp_spec *spec, int del, uint32_t chan)
{
    const char *fn = "qk_qwpa_process_epcp_prof_cb";
    QWPA_LOG(QKDEBUG_DEBUG, "%s: Entering, channel: %u\n", fn, chan);
    if (!spec) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: epcp profile is NULL\n", fn);
        return 0;
    }
    // L4 rules do not count here and are not sent to the data path below. An update carrying only
    // L4 rules is treated as an empty rule set.
    bool rules = spec->ip || spec->mac;
    if (spec->handle) {
        uint32_t ppid = (uint32_t)spec->handle, rx = (uint32_t)(spec->handle >> 32);
        qk_ppid_entry *req = qk_retrieve_ppid_entry(ppid);
        if (!req) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s ppid: %u not found\n", fn, ppid);
            return 0;
        }
        // The answer must carry the number of the entry's latest request. If the entry has moved
        // on to 8, an answer with 7 is counted and dropped, and the newer request stays
        // outstanding.
        if (rx != req->seqnum) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s: Received invalid seq num (rx: %u, tx: %u) with ppid %u; dropping\n", fn, rx,
                     req->seqnum, ppid);
            opflex_misc_stats.seq_errors++;
            qk_ppid_rec_event(req, QK_QWPA_TE_EPCP_UPDATE_RECV_BAD_SEQNUM, rx);
            return 0;
        }
        QWPA_LOG(QKDEBUG_DEBUG, "%s: Received matching seq num (%u) with ppid %u\n", fn, rx, ppid);
        // The slot is released together with clearing the mark, so a second answer with the same
        // number cannot release it twice.
        if (req->req_outstanding) {
            qk_qwpa_release_xmit_slot();
            req->req_outstanding = 0;
            opflex_misc_stats.responses++;
        }
        qk_qwpa_stop_req_timer(req);
        req->download_state = QK_PPID_DOWNLOAD_STATE_COMPLETE;
        qk_ppid_rec_event(req, QK_QWPA_TE_EPCP_UPDATE_RECV, 0);
    } else {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: Received unsolicited epcp\n", fn);
        opflex_misc_stats.unsolicited_epcp_updates++;
    }
    // The EPG's entry is looked up by DN, separately from the entry of the request, and the two
    // need not be the same.
    qk_ppid_entry *e = qk_find_vovad_ppid_entry(spec->eppdn);
    if (e) {
        QWPA_LOG(QKDEBUG_DEBUG, "Existing epcp %s\n", spec->eppdn);
    } else if (!rules) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s new epcp %s, empty ruleset, ignore\n", fn, spec->eppdn);
        return 0;
    } else {
        QWPA_LOG(QKDEBUG_DEBUG, "New epcp %s\n", spec->eppdn);
        // The new entry is set up to request the EPP and takes the table id at once, so
        // qk_handle_push_epp finds no change later.
        if (qk_get_ppid(spec->eppdn, &e) && e) {
            copy_dn(e->eppdn, spec->eppdn);
            e->obj_class = QK_QWPA_REQ_EPP;
            e->table_id = spec->scope_id;
        } else {
            e = nullptr;
        }
    }
    // Without an entry, which here means that none could be made, the rule sets are still pushed
    // and a deletion is still carried out; only the EPP steps are left out.
    uint32_t mask = 0;
    if (!e) {
        mask = del ? QK_USEG_DEL_ALL : 0;
    } else if (del) {
        QWPA_LOG(QKDEBUG_DEBUG, "chan%u DELETE clean up epp and ppid\n", chan);
        qk_qwpa_stop_req_timer(e);
        // The entry may disappear along with its profile, so e must not be read after this line.
        // The deletion path keeps to that: it works from the spec and returns before the EPP
        // steps.
        qk_qwpa_remove_profile_stale(e->ppid);
        mask = QK_USEG_DEL_ALL;
    } else {
        // Each channel has its own last timestamp, as the two need not advance together; the mask
        // keeps the index at 0 or 1. This is a reference, so the later assignment updates the
        // entry.
        uint64_t &cur = e->epcp_timestamp[chan & 1];
        // With 200 stored, 150 is stale, 200 a duplicate, and only 250 is applied. The request was
        // completed further up, so even a dropped answer has freed its slot and stopped its timer.
        if (cur > spec->timestamp) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s: stale timestamp, cur: %llu new: %llu.\n", fn, (unsigned long long)cur,
                     (unsigned long long)spec->timestamp);
            opflex_misc_stats.stale_timestamps++;
            qk_ppid_rec_event(e, QK_QWPA_TE_EPCP_UPDATE_RECV_STALE_TIMESTAMP, (uint32_t)spec->timestamp);
            return 0;
        }
        if (cur == spec->timestamp) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s: duplicate timestamp: %llu\n", fn, (unsigned long long)cur);
            opflex_misc_stats.duplicate_timestamps++;
            qk_ppid_rec_event(e, QK_QWPA_TE_EPCP_UPDATE_RECV_DUP_TIMESTAMP, (uint32_t)spec->timestamp);
            return 0;
        }
        cur = spec->timestamp;
        QWPA_LOG(QKDEBUG_DEBUG, "%s: epcp_timestamp set to %llu\n", fn, (unsigned long long)cur);
        qk_ppid_rec_event(e, spec->handle ? QK_QWPA_TE_EPCP_UPDATE_RECV : QK_QWPA_TE_EPCP_UPDATE_RECV_UNSOLICITED,
                          0);
    }
    // An update replaces the EPG's rules kind by kind: a set that is present is pushed, a missing
    // one adds its bit to the mask. With IP rules only, the IP set is pushed and just
    // QK_USEG_DEL_MAC is deleted.
    if (spec->ip) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: pushing IP rules to DP\n", fn);
        dp_call(QK_OP_USEG_IPRULE, spec->ip, sizeof *spec->ip);
    } else {
        mask |= QK_USEG_DEL_IP;
    }
    if (spec->mac) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: pushing MAC rules to DP\n", fn);
        dp_call(QK_OP_USEG_MACRULE, spec->mac, sizeof *spec->mac);
    } else {
        mask |= QK_USEG_DEL_MAC;
    }
    if (mask)
        delete_rulesets(fn, spec->scope_id, mask, spec->eppdn);
    // The data path is settled at this point. A deletion, an empty rule set or a missing entry
    // needs no EPP.
    if (del || !rules || !e)
        return 0;
    // The order matters: the entry takes the table id and DN first, and the request that follows
    // is made from it.
    qk_handle_push_epp(fn, e, spec);
    qk_force_epp_update(fn, e, spec->handle);
    // A profile that is already here goes to the EPG table without waiting for the EPP to come
    // back. If there is none, the log shows how far the entry's download has got.
    if (qk_profile_cfg *p = qk_find_prof_by_ppid(e->ppid)) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: %s to DP \n", fn, p->eppdn);
        // A profile with table id 0 has no micro-segmentation table to be entered under and is
        // held back.
        if (p->cfg.useg_table_id) {
            if (qk_qwpa_send_epg_to_dp(p) != 0)
                QWPA_LOG(QKDEBUG_ERROR, "%s: Unable to send epg to dp\n", fn);
        } else {
            QWPA_LOG(QKDEBUG_ERROR, "%s: tableId = 0, Not sending to dp, eppdn %s\n", fn, p->eppdn);
        }
    } else {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: epp_download_state %s, waiting for epp update\n", fn,
                 state_text(e->download_state));
    }
    return 0;
}

// Completes a request without applying any rules. The result 1 means that the ppid and the
// sequence number both matched; qk_qwpa_process_ruleset_verify_response removes the EPG only on
// that answer.
int qk_qwpa_clear_epcp_request(uint32_t ppid, uint32_t seq)
{
    const char *fn = "qk_qwpa_clear_epcp_request";
    QWPA_LOG(QKDEBUG_DEBUG, "%s Entering\n", fn);
    // Both halves zero is the handle of an unsolicited update, which has no request to complete.
    if (!ppid && !seq)
        return 0;
    qk_ppid_entry *e = qk_retrieve_ppid_entry(ppid);
    if (!e) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s ppid: %u not found\n", fn, ppid);
        return 0;
    }
    if (seq != e->seqnum) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s ppid: %u recv seq: %u exp: %u - drop\n", fn, ppid, seq, e->seqnum);
        return 0;
    }
    QWPA_LOG(QKDEBUG_DEBUG, "%s ppid: %u EPCPreq COMPLETE\n", fn, ppid);
    // Slot and mark change together, as in the callback, so one request gives back one slot.
    if (e->req_outstanding) {
        qk_qwpa_release_xmit_slot();
        e->req_outstanding = 0;
        opflex_misc_stats.responses++;
    }
    // The timer is stopped so that it cannot send an answered request again.
    qk_qwpa_stop_req_timer(e);
    e->download_state = QK_PPID_DOWNLOAD_STATE_COMPLETE;
    QWPA_LOG(QKDEBUG_DEBUG, "%s Exit\n", fn);
    return 1;
}

int qk_qwpa_process_ruleset_verify_response(uint32_t ppid, uint32_t seq)
{
    const char *fn = "qk_qwpa_process_ruleset_verify_response";
    uint64_t handle = (uint64_t)seq << 32 | ppid;
    QWPA_LOG(QKDEBUG_DEBUG, "%s Enter, handle: 0x%llx\n", fn, (unsigned long long)handle);
    if (ppid || seq) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s EPCP verify Response, ppid: %d, recv_seq: %d\n", fn, (int)ppid, (int)seq);
        qk_ppid_entry *e = qk_retrieve_ppid_entry(ppid);
        // The entry must still be of the verify class; if it has since been turned to another kind
        // of request, the answer is ignored.
        if (e && e->obj_class == QK_QWPA_REQ_RULESET_VERIFY) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s EPCP verify Response, ppid: %d, recv_seq: %d, seq_num: %d\n", fn, (int)ppid,
                     (int)seq, (int)e->seqnum);
            // The record is made first: the entry may go with an unused profile.
            uint64_t table_id = e->table_id;
            char name[QK_USEG_DN_SIZE];
            copy_dn(name, e->name);
            // A late answer with an old sequence number fails here, and the EPG keeps its profile
            // and rules.
            if (qk_qwpa_clear_epcp_request(ppid, seq)) {
                opflex_misc_stats.ruleset_verify_responses++;
                qk_qwpa_stop_req_timer(e);
                qk_qwpa_remove_profile_stale(ppid);
                // Uses the saved table id and name only, since the entry may be gone after the
                // removal above.
                delete_rulesets(fn, table_id, QK_USEG_DEL_ALL, name);
            }
        }
    }
    QWPA_LOG(QKDEBUG_DEBUG, "%s Exit, handle: 0x%llx\n", fn, (unsigned long long)handle);
    return 0;
}
