// EPP specs on the framework path: the specs a framework event may affect
// are rebuilt from the store; complete ones become port profiles as if the
// controller had sent them, incomplete ones wait on the pending EPP list.
#include <cstring>
#include <string>
#include <vector>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_table.h"
#include "agents/port/qk_portagent.h"
#include "agents/port/qk_ppid.h"
#include "agents/qwpa/glue/qk_opflexm.h"
#include "agents/qwpa/qk_opflex_fw.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_epp.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "bitset.h"
#include "if_index.h"
#include "qk_assert.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_list.h"

namespace {

// Turns framework change events into rebuilt EPP specs and port events. A domain change rebuilds
// the specs of the known profiles and then of the pending DNs; an EP group change builds one spec
// and parks its DN on the pending list if it is incomplete; an EPG mapping change relinks the
// virtual ports that use it and raises an event on those that became linked. Complete specs go to
// qk_qwpa_process_epp_prof_cb. A DN can be parked only between qk_opflex_pending_epp_init and
// qk_opflex_pending_epp_exit.
constexpr uint32_t EPG_MAPPING_URI_MAX = 512;

qk_char_list_t qk_opflex_pending_epp_list;
// True while the list above exists. The functions that use the list test it first;
// build_and_process relies on its caller, which passes pending only for names read from the list.
bool pending_made;

// Builds one DN's spec in a buffer the caller reuses, hence the reset first. A build result of 0
// is complete, 1 is incomplete and anything else is an error; in the last two cases a pending DN
// stays listed for the next domain change.
void build_and_process(qk_opflex_epp_spec *spec, const char *eppdn, const char *fn, bool pending)
{
    qk_opflex_reset_epp_spec(spec);
    int rc = qk_opflexm_build_epp_spec(eppdn, spec);
    if (rc == 0) {
        // The DN leaves the list before the callback runs. eppdn points into the caller's own
        // copy, so it outlives the removal.
        if (pending)
            qk_char_list_remove(&qk_opflex_pending_epp_list, eppdn);
        qk_qwpa_process_epp_prof_cb(spec, 0);
    } else if (rc == 1) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: Couldn't completely build epp spec\n", fn);
    } else {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to build epp spec; error: %d\n", fn, rc);
    }
}

}  // namespace

qk_opflex_epp_spec *qk_opflex_create_epp_spec(void)
{
    const char *fn = "qk_opflex_create_epp_spec";
    auto *spec = static_cast<qk_opflex_epp_spec *>(
        qk_heap_alloc(qk_opflex_agent_heap_get(), (uint32_t)sizeof(qk_opflex_epp_spec)));
    if (!spec) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to allocate epp_spec\n", fn);
        return nullptr;
    }
    memset(spec, 0, sizeof *spec);
    spec->cfg_bm = qk_qwpa_cfg_bm_alloc();
    if (!spec->cfg_bm) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to allocate cfg_bm\n", fn);
        // Without its bitset the spec is of no use to a caller, so it is given back here and null
        // is returned.
        qk_heap_free(qk_opflex_agent_heap_get(), spec);
        return nullptr;
    }
    return spec;
}

// Accepts null, which lets the update functions call it on their failure paths too. The bitset
// goes first because its pointer is inside the spec.
void qk_opflex_destroy_epp_spec(qk_opflex_epp_spec *spec)
{
    if (!spec)
        return;
    qk_qwpa_cfg_bm_free(spec->cfg_bm);
    qk_heap_free(qk_opflex_agent_heap_get(), spec);
}

void qk_opflex_reset_epp_spec(qk_opflex_epp_spec *spec)
{
    if (!spec)
        return;
    // The bitset pointer is carried over the memset; otherwise the bitset would leak and the next
    // build would have none.
    qk_qwpa_cfg_bm *bm = spec->cfg_bm;
    memset(spec, 0, sizeof *spec);
    spec->cfg_bm = bm;
    if (bm)
        bitset_clear(reinterpret_cast<bitset *>(bm));
}

// The URI is checked but does not narrow the work: a change in one domain rebuilds the specs of
// all listed profiles.
void qk_opflex_update_all_epps(const char *uri, uint32_t uri_type)
{
    const char *fn = "qk_opflex_update_all_epps";
    QWPA_LOG(QKDEBUG_DEBUG, "%s: [E]\n", fn);
    qk_opflex_epp_spec *spec = nullptr;
    if (!uri) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid arg; uri: %p\n", fn, (const void *)uri);
    } else if (uri_type != QK_OPFLEX_URI_BRIDGE_DOMAIN && uri_type != QK_OPFLEX_URI_FLOOD_DOMAIN &&
               uri_type != QK_OPFLEX_URI_ROUTING_DOMAIN) {
        QWPA_LOG(QKDEBUG_WARNING, "%s: Unsupported uri type (%d); ignoring\n", fn, (int)uri_type);
    } else if (!(spec = qk_opflex_create_epp_spec())) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to create epp spec\n", fn);
    } else {
        // The profiles' DNs first: a profile made on the way lands in the
        // table being walked.
        std::vector<std::string> dns;
        qk_int32hash_tbl_t *t = qk_cdm_get_profile_table();
        // In each bucket, key 0 asks for the first entry and a returned 0 ends the walk. A null
        // table gives no names.
        for (uint32_t b = 0; t && b < t->count; b++)
            for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k;
                 k = qk_int32_list_find_next(&t->buckets[b], k)) {
                qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(t, k);
                // The macro yields true when the condition does not hold, so this branch is the
                // failure case.
                if (QK_ASSERT_AS(p != nullptr, "prof_cfg != NULL", fn)) {
                    QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid port profile; ignoring\n", fn);
                    continue;
                }
                // The length is bounded by the array, and the string is an owned copy that does
                // not depend on the table entry staying in place.
                dns.emplace_back(p->eppdn, strnlen(p->eppdn, sizeof p->eppdn));
            }
        for (const std::string &dn : dns)
            build_and_process(spec, dn.c_str(), fn, false);
        // Copied for the same reason as the profiles: build_and_process removes entries from the
        // list, which would upset a walk in progress. The copy is taken after the profiles are
        // done, so it reflects the list as they left it.
        std::vector<std::string> pending;
        if (pending_made)
            for (const char *k = qk_char_list_find_next(&qk_opflex_pending_epp_list, nullptr); k;
                 k = qk_char_list_find_next(&qk_opflex_pending_epp_list, k))
                pending.emplace_back(k);
        for (const std::string &dn : pending)
            build_and_process(spec, dn.c_str(), fn, true);
    }
    qk_opflex_destroy_epp_spec(spec);
    QWPA_LOG(QKDEBUG_DEBUG, "%s: [X]\n", fn);
}

void qk_opflex_update_affected_epps(const char *uri, uint32_t uri_type)
{
    const char *fn = "qk_opflex_update_affected_epps";
    QWPA_LOG(QKDEBUG_DEBUG, "%s: [E]\n", fn);
    qk_opflex_epp_spec *spec = nullptr;
    if (!uri) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid arg; uri: %p\n", fn, (const void *)uri);
    } else if (uri_type != QK_OPFLEX_URI_EP_GROUP) {
        QWPA_LOG(QKDEBUG_WARNING, "%s: Unsupported uri type (%d); ignoring\n", fn, (int)uri_type);
    } else if (!(spec = qk_opflex_create_epp_spec())) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to create epp spec\n", fn);
    } else {
        // The group's URI serves directly as the EPP DN.
        int rc = qk_opflexm_build_epp_spec(uri, spec);
        if (rc == 0) {
            qk_qwpa_process_epp_prof_cb(spec, 0);
        } else if (rc == 1) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s: Couldn't completely build epp spec; adding eppdn to pending list\n", fn);
            // Without a list the error is set to -1, so the lost DN is logged like a failed add.
            int err = pending_made ? qk_char_list_add(&qk_opflex_pending_epp_list, uri) : -1;
            if (err != 0)
                QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to add eppdn to pending list; error: %d\n", fn, err);
        } else {
            QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to build epp spec; error: %d\n", fn, rc);
        }
    }
    qk_opflex_destroy_epp_spec(spec);
    QWPA_LOG(QKDEBUG_DEBUG, "%s: [X]\n", fn);
}

// Walks the attached ports and, for those mapped through the URI, renews the group link and tells
// the port's state function.
void qk_opflex_update_affected_eps(const char *uri, uint32_t uri_type)
{
    const char *fn = "qk_opflex_update_affected_eps";
    QWPA_LOG(QKDEBUG_DEBUG, "%s: [E]\n", fn);
    if (!uri) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid arg; uri: %p\n", fn, (const void *)uri);
        QWPA_LOG(QKDEBUG_DEBUG, "%s: [X]\n", fn);
        return;
    }
    qk_attach_list_head *list = qk_port_get_attach_list();
    for (qk_attach_info *info = list ? list->first : nullptr; info; info = info->list.next) {
        uint8_t type = 0;
        if_index_get_type(info->if_index, &type);
        if (type != IF_INDEX_TYPE_LVETH && type != IF_INDEX_TYPE_VETH) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s: Unsupported intf type for ifindex 0x%x; skipping\n", fn, info->if_index);
            continue;
        }
        if (QK_ASSERT_AS(info->att_data != nullptr, "attach_data != NULL", fn)) {
            QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid attach data for ifindex 0x%x; skipping\n", fn, info->if_index);
            continue;
        }
        // Tested inside the loop, so the warning appears once, at the first virtual port with
        // attach data, and the walk ends there.
        if (uri_type != QK_OPFLEX_URI_EPG_MAPPING) {
            QWPA_LOG(QKDEBUG_WARNING, "%s: Unsupported uri type (%d); ignoring\n", fn, (int)uri_type);
            break;
        }
        if (strncmp(info->opflexm_info.epg_mapping_uri, uri, EPG_MAPPING_URI_MAX) != 0)
            continue;
        // A port goes on to the event only when the link reports a group. For other results the
        // attach data's DN has still been updated by the call.
        if (qk_opflex_link_port_epg(info) != QK_OPFLEXM_EPG_LINKED)
            continue;
        if (!info->port_state_fn) {
            QWPA_LOG(QKDEBUG_ERROR, "%s: port_state_fn is null for ifindex 0x%x\n", fn, info->if_index);
            continue;
        }
        uint8_t data[16] = {};
        // The record and its zeroed data are on the stack, so they are valid only during the call.
        // The result field is not read afterwards.
        qk_qwpa_port_event_rec_t rec = {info, data, nullptr, 0};
        info->port_state_fn(QK_PORT_QWPA_EVENT_EPP_DOWNLOADED, &rec);
    }
    QWPA_LOG(QKDEBUG_DEBUG, "%s: [X]\n", fn);
}

void qk_opflex_name_port_epg(qk_attach_info *info, const char *dn)
{
    qk_attach_data_t *d = info->att_data;
    // Leaves room for the terminator: a DN of 512 characters is cut to its first 511, with the
    // zero at index 511.
    size_t n = strnlen(dn, QK_ATT_EPPDN_SIZE - 1);
    memcpy(d->eppdn, dn, n);
    d->eppdn[n] = '\0';
    // An empty DN has now cleared the stored one; use_eppdn keeps its value and no profile entry
    // is made.
    if (!n)
        return;
    // The group's DN names the port's profile, as the controller's attach
    // answer does on the library path: its entry lets the EPP be taken.
    d->use_eppdn = 1;
    // Uses the stored, possibly shortened DN, so that the entry's name agrees with the attach
    // data.
    qk_get_ppid(d->eppdn, nullptr);
}

int qk_opflex_link_port_epg(qk_attach_info *info)
{
    // The link writes up to 512 characters; the attach data's DN holds 511.
    char dn[QK_OPFLEXM_URI_SIZE];
    int rc = qk_opflexm_update_ep_to_epg_ref(dn, &info->opflexm_info);
    // The buffer is not initialised, so after an error an empty string is passed instead of
    // reading it. That also clears the port's old DN.
    qk_opflex_name_port_epg(info, rc == QK_OPFLEXM_ERROR ? "" : dn);
    return rc;
}

// May be called again without an exit in between: an existing list is emptied instead of being
// created twice. Returns -1 if creation fails, and the flag then stays false.
int qk_opflex_pending_epp_init(void)
{
    if (pending_made)
        qk_char_list_remove_entries(&qk_opflex_pending_epp_list);
    else if (qk_char_list_create_data(&qk_opflex_pending_epp_list, 0, nullptr) != 0)
        return -1;
    pending_made = true;
    return 0;
}

void qk_opflex_pending_epp_exit(void)
{
    if (!pending_made)
        return;
    qk_char_list_destroy(&qk_opflex_pending_epp_list);
    // Lets a later start create the list afresh, and makes the count and lookup answer 0 until
    // then.
    pending_made = false;
}

uint32_t qk_opflex_pending_epp_count(void)
{
    return pending_made ? qk_char_list_count(&qk_opflex_pending_epp_list) : 0;
}

int qk_opflex_pending_epp_has(const char *eppdn)
{
    if (!pending_made || !eppdn)
        return 0;
    return qk_char_list_get_data(&qk_opflex_pending_epp_list, eppdn, nullptr) != 0;
}
