// EPP profiles: an EPP update of the controller becomes an EPP spec (names,
// switching and encapsulation, the bridge domain's segment and flooding),
// the spec becomes the EPG's port profile, and the profile goes to the
// ports waiting for it and, with micro-segmentation rules, to the data
// path's EPG table. The spec's configuration bitsets come from a pool.
#include "agents/qwpa/qk_qwpa_epp.h"

#include <arpa/inet.h>

#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_dispatch.h"
#include "agents/cdm/qk_cdm_qwpa.h"
#include "agents/cdm/qk_cdm_table.h"
#include "agents/port/qk_port_policy_sm.h"
#include "agents/port/qk_ppid.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_dispatch.h"
#include "agents/qwpa/qk_qwpa_dom.h"
#include "agents/qwpa/qk_qwpa_epcp.h"
#include "agents/qwpa/qk_qwpa_epg.h"
#include "agents/qwpa/qk_qwpa_later.h"
#include "agents/qwpa/qk_qwpa_port.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "agents/qwpa/qwpa_cfg.h"
#include "bitset.h"
#include "qk_mempool.h"

namespace {

// Items marked by the five build steps (0: none).
constexpr uint32_t qk_opflex_epp_cfg_map[5] = {0, QK_CFG_EPP_SW_ENCAP, QK_CFG_ACCESS_VLAN, QK_CFG_EPP_SW_ENCAP,
                                               QK_CFG_EPP_SW_ENCAP};
// One default: the item to set and a value whose meaning depends on the item.
// qk_qwpa_set_epp_default_cfg must have a case for each item listed in the table.
struct epp_def_row {
    uint32_t item;
    uint8_t value;
};
// The first two values are stored in the spec as they are. The 1 of QK_CFG_EPP_SW_ENCAP is a
// switch instead: it asks for the mode and encapsulation type of the global domain definition.
constexpr epp_def_row epp_def_cfg_val[] = {
    {QK_CFG_ADMIN_STATE, 1}, {QK_CFG_PORT_MODE, 0}, {QK_CFG_EPP_SW_ENCAP, 1}};

// A pool object: the free list's link word, then the bitset, so that a freed
// bitset keeps its byte count of 0.
struct bm_slot {
    // Callers are given the address of bm, which lies behind this word, so qk_qwpa_cfg_bm_free has
    // to subtract the offset to get back the address the pool handed out.
    void *link;
    qk_qwpa_cfg_bm bm;
};
// Null before qk_qwpa_cfg_bm_init and again after qk_qwpa_cfg_bm_exit; allocation fails with a log
// line while it is null.
qk_mempool_t *qk_qwpa_cfg_bm_pool;

// The cast relies on qk_qwpa_cfg_bm having the layout of bitset, a size followed by the bits. A
// change to either type must keep them matched.
bitset *bits(qk_qwpa_cfg_bm *bm) { return reinterpret_cast<bitset *>(bm); }

// Records that the spec holds a value for the item. Item 0 and a spec without a bitset are
// silently ignored, and marking an item twice still counts as one bit.
void mark(qk_opflex_epp_spec *spec, uint32_t item)
{
    if (spec->cfg_bm && item)
        bitset_set_bit(bits(spec->cfg_bm), (int)item);
}

// The name under which the EPG is looked up and its ppid obtained. Lookup and creation must both
// use it, or an update could miss the entry its profile belongs to.
const char *name_of(const qk_opflex_epp_spec *s) { return s->use_eppdn ? s->eppdn : s->alias; }

// dst needs max_chars + 1 bytes, since the terminator may land at dst[max_chars]: with a limit of
// 3, "abcdef" becomes "abc" plus a zero. A null src gives an empty string.
void copy_text(char *dst, const char *src, size_t max_chars)
{
    size_t n = src ? strnlen(src, max_chars) : 0;
    if (n)
        memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace

// ---- configuration bitsets ---------------------------------------------------------

int qk_qwpa_cfg_bm_init(void)
{
    // A repeated call keeps the existing pool, and with it the bitsets already handed out.
    if (qk_qwpa_cfg_bm_pool)
        return 0;
    qk_qwpa_cfg_bm_pool = qk_mempool_create("qwpa-cfg-bm", sizeof(bm_slot));
    if (!qk_qwpa_cfg_bm_pool) {
        QWPA_LOG(QKDEBUG_ERROR, "Can't create qwpa cfg bitmap pool\n");
        return -1;
    }
    qk_mempool_set_max(qk_qwpa_cfg_bm_pool, QK_QWPA_CFG_BM_POOL_MAX);
    return 0;
}

int qk_qwpa_cfg_bm_exit(void)
{
    if (!qk_qwpa_cfg_bm_pool) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: assertion failed: %s\n", "qk_qwpa_cfg_bm_exit", "qk_qwpa_cfg_bm_pool != NULL");
        return -1;
    }
    int rc = qk_mempool_destroy(qk_qwpa_cfg_bm_pool);
    // Cleared even when the destruction reports an error, so that later calls see no pool and a
    // new init creates a fresh one.
    qk_qwpa_cfg_bm_pool = nullptr;
    return rc;
}

qk_qwpa_cfg_bm *qk_qwpa_cfg_bm_alloc(void)
{
    if (!qk_qwpa_cfg_bm_pool) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: assertion failed: %s\n", "qk_qwpa_cfg_bm_alloc", "qk_qwpa_cfg_bm_pool != NULL");
        return nullptr;
    }
    auto *s = static_cast<bm_slot *>(qk_mempool_alloc(qk_qwpa_cfg_bm_pool));
    if (!s)
        return nullptr;
    // The size doubles as the mark of a live bitset: qk_qwpa_cfg_bm_free accepts no other value.
    s->bm.size = QK_QWPA_CFG_BM_SZ;
    // Freeing resets the size but not the bits, so a reused slot could still carry the items of an
    // earlier spec and spoil the bit count checked later.
    memset(s->bm.bits, 0, sizeof s->bm.bits);
    return &s->bm;
}

void qk_qwpa_cfg_bm_free(qk_qwpa_cfg_bm *b)
{
    const char *fn = "qk_qwpa_cfg_bm_free";
    if (!b) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: assertion failed: %s\n", fn, "b != NULL");
        QWPA_LOG(QKDEBUG_ERROR, "%s: NULL bitset!\n", fn);
        return;
    }
    // Catches a pointer to something else as well as a second free of a bitset still in the pool,
    // whose size the first free set to 0.
    if (b->size != QK_QWPA_CFG_BM_SZ) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: assertion failed: %s\n", fn, "b->size == QK_QWPA_CFG_BM_SZ");
        QWPA_LOG(QKDEBUG_ERROR, "Bitset 0x%p of size %d is not an qwpa cfg bitset!\n", (void *)b, (int)b->size);
        return;
    }
    // Must precede the return to the pool, after which the slot is no longer ours to write.
    b->size = 0;
    if (qk_qwpa_cfg_bm_pool)
        qk_mempool_free(qk_qwpa_cfg_bm_pool, reinterpret_cast<char *>(b) - offsetof(bm_slot, bm));
}

// Adds a bit for every item of the utility table without clearing others. A spec filled by other
// means than an update thereby passes the count check of qk_qwpa_create_vnic_prof_cfg.
void qk_qwpa_get_all_config_bm(qk_qwpa_cfg_bm *bm)
{
    if (!bm) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: null cfg bitmap\n", "qk_qwpa_get_all_config_bm");
        return;
    }
    for (uint32_t r = 0; r < qk_qwpa_get_cfg_util_tbl_count(); r++)
        bitset_set_bit(bits(bm), (int)qk_qwpa_cfg_util_tbl[r].item);
}

// ---- the spec ----------------------------------------------------------------------

void qk_opflex_print_epp_spec(const qk_opflex_epp_spec *s)
{
    if (!s)
        return;
    const char *sep = "==================================================\n";
    QWPA_LOG(QKDEBUG_DEBUG, "%s:\n", "qk_opflex_print_epp_spec");
    QWPA_LOG(QKDEBUG_DEBUG, "%s", sep);
    QWPA_LOG(QKDEBUG_DEBUG, "EPP Config:\n");
    QWPA_LOG(QKDEBUG_DEBUG, "  alias: %s\n", s->alias);
    QWPA_LOG(QKDEBUG_DEBUG, "  eppdn: %s\n", s->eppdn);
    QWPA_LOG(QKDEBUG_DEBUG, "  use eppdn: %u\n", s->use_eppdn);
    QWPA_LOG(QKDEBUG_DEBUG, "  scope id: %llu\n", (unsigned long long)s->scope_id);
    QWPA_LOG(QKDEBUG_DEBUG, "  handle: 0x%llx\n", (unsigned long long)s->handle);
    QWPA_LOG(QKDEBUG_DEBUG, "  timestamp: %llu\n", (unsigned long long)s->timestamp);
    QWPA_LOG(QKDEBUG_DEBUG, "  switching mode: %s\n", qk_qwpa_sw_mode_enum_to_char(s->sw_mode));
    QWPA_LOG(QKDEBUG_DEBUG, "  encap type: %s\n", qk_qwpa_encap_type_enum_to_char(s->encap_type));
    if (s->encap_type == 1) {
        QWPA_LOG(QKDEBUG_DEBUG, "    vlan id: %u\n", s->encap_value);
    } else if (s->encap_type == 2) {
        char ip[20];
        struct in_addr a;
        // The spec holds the group address in host order while inet_ntop expects network order:
        // 0xE0000001 prints as 224.0.0.1. The longest IPv4 text takes 16 bytes with its
        // terminator, so the buffer of 20 suffices.
        a.s_addr = htonl(s->vxlan_grp_ip);
        inet_ntop(AF_INET, &a, ip, sizeof ip);
        QWPA_LOG(QKDEBUG_DEBUG, "    vxlan vnid: %u\n", s->encap_value);
        QWPA_LOG(QKDEBUG_DEBUG, "    vxlan grp ip: %s\n", ip);
    }
    QWPA_LOG(QKDEBUG_DEBUG, "  l2fd seg id: %u\n", s->l2fd_seg_id);
    QWPA_LOG(QKDEBUG_DEBUG, "  unk ucast action: %u\n", s->unk_ucast_action);
    QWPA_LOG(QKDEBUG_DEBUG, "  arp flood: %u\n", s->arp_flood);
    QWPA_LOG(QKDEBUG_DEBUG, "%s", sep);
}

// Needs the bitset to be allocated already, otherwise the marks are lost. It has to run before the
// build steps, which overwrite the mode and encapsulation type with the controller's.
void qk_qwpa_set_epp_default_cfg(qk_opflex_epp_spec *spec)
{
    const char *fn = "qk_qwpa_set_epp_default_cfg";
    if (!spec) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: null epp_prof arg\n", fn);
        return;
    }
    for (const epp_def_row &r : epp_def_cfg_val) {
        switch (r.item) {
        case QK_CFG_ADMIN_STATE:
            spec->admin_state = r.value;
            mark(spec, r.item);
            break;
        case QK_CFG_PORT_MODE:
            spec->port_mode = r.value;
            mark(spec, r.item);
            break;
        case QK_CFG_EPP_SW_ENCAP:
            // The item is left unmarked here; the mark comes from the build steps once the
            // update's own values have been read.
            if (r.value == 1) {
                const qk_qwpa_domain_def_t *d = qk_qwpa_get_global_domain_def();
                spec->sw_mode = d->switching_mode;
                spec->encap_type = d->encap_type;
            }
            break;
        default:
            QWPA_LOG(QKDEBUG_ERROR, "%s: cfg type %d not defined yet\n", fn, (int)r.item);
            break;
        }
    }
}

// On success the caller owns spec->cfg_bm and must free it. On -1 there is no new bitset: null
// arguments leave the spec untouched, and a failed allocation leaves it zeroed.
int qk_qwpa_build_epp_prof(const char *alias, const char *eppdn, uint64_t handle, uint64_t timestamp,
                           const void *dev_info, const void *epp_obj, const void *bd_def, qk_opflex_epp_spec *spec)
{
    const char *fn = "qk_qwpa_build_epp_prof";
    if (!spec || !epp_obj || !bd_def || !dev_info) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: some args are NULL\n", fn);
        return -1;
    }
    // Wipes the cfg_bm pointer too, so a spec that still owns a bitset must have it freed before
    // it is passed in again.
    memset(spec, 0, sizeof *spec);
    spec->cfg_bm = qk_qwpa_cfg_bm_alloc();
    if (!spec->cfg_bm) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: opflex cfg bm could not be allocated\n", fn);
        return -1;
    }
    qk_qwpa_set_epp_default_cfg(spec);
    spec->handle = handle;
    spec->timestamp = timestamp;
    // Each pass fills one group of fields and then marks the item that qk_opflex_epp_cfg_map gives
    // for that step, so cases and map entries must stay aligned.
    for (uint32_t step = 0; step < 5; step++) {
        switch (step) {
        case 0:
            // An alias takes precedence as the lookup name, but the DN is stored in both cases
            // because the data path's EPG record needs it.
            if (alias) {
                spec->use_eppdn = 0;
                copy_text(spec->alias, alias, QK_QWPA_ALIAS_SIZE - 1);
            } else {
                spec->use_eppdn = 1;
            }
            if (eppdn)
                copy_text(spec->eppdn, eppdn, QK_QWPA_EPPDN_SIZE - 1);
            break;
        case 1: {
            // Replaces the domain's default for now; a nonzero domain mode wins again when
            // qk_qwpa_config_parse copies the spec into the profile.
            spec->sw_mode = opflex::moGetU8(epp_obj, QK_QWPA_GID_EPP_SW_MODE);
            opflex::mo_encap e = opflex::moGetEncap(dev_info, QK_QWPA_GID_EPPDEV_ENCAP);
            // Kind 1 keeps 16 bits of the value, kind 2 the whole value and a group address read
            // from its own property. Other kinds leave value and address at 0.
            spec->encap_type = (uint8_t)e.kind;
            if (e.kind == 1) {
                spec->encap_value = e.value & 0xffff;
            } else if (e.kind == 2) {
                spec->encap_value = e.value;
                spec->vxlan_grp_ip = opflex::moGetAddr(dev_info, QK_QWPA_GID_EPPDEV_GROUP).ip;
            }
            break;
        }
        case 2:
            spec->l2fd_seg_id = opflex::moGetU32(bd_def, QK_QWPA_GID_BD_SEG);
            break;
        case 3:
            // The sense is inverted: a controller value of 1 becomes 0, while 0, 2 and other
            // values become 1.
            spec->unk_ucast_action = opflex::moGetU8(bd_def, QK_QWPA_GID_BD_UNK_UCAST) == 1 ? 0 : 1;
            break;
        case 4:
            // Not inverted, unlike the unicast action: 1 stays 1 and other values become 0.
            spec->arp_flood = opflex::moGetU8(bd_def, QK_QWPA_GID_BD_ARP_FLOOD) == 1 ? 1 : 0;
            break;
        }
        // Steps 1, 3 and 4 mark the same item and step 2 marks QK_CFG_ACCESS_VLAN. Together with
        // the two marked defaults that makes six marks but four distinct bits, the number later
        // compared with the size of the utility table.
        mark(spec, qk_opflex_epp_cfg_map[step]);
    }
    qk_opflex_print_epp_spec(spec);
    return 0;
}

// Expects the EPP object first in the list, a bridge domain definition somewhere after it, and the
// names, handle and timestamp in me->data. The spec lives on this stack frame, so it is valid only
// during the call.
void quill_moss_epp_update(opflex::OpflexPolicyMe *me, uint32_t chan)
{
    const char *fn = "quill_moss_epp_update";
    QWPA_LOG(QKDEBUG_DEBUG, "%s\n", fn);
    if (!me) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: null policy update data \n", fn);
        return;
    }
    qk_opflex_epp_spec spec;
    memset(&spec, 0, sizeof spec);
    opflex::config_node *first = me->config.first;
    if (!first) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: null policy update iterator\n", fn);
        return;
    }
    if (!first->mo) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: no epp found \n", fn);
        return;
    }
    if (!me->data) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: epp Dev Info obj is null\n", fn);
        return;
    }
    const char *alias = opflex::moGetText(me->data, QK_QWPA_GID_EPPDEV_ALIAS);
    const char *eppdn = opflex::moGetText(me->data, QK_QWPA_GID_EPPDEV_EPPDN);
    // An empty name counts as missing. With alias "" and a DN present, the build therefore gets a
    // null alias and selects the DN as the lookup name.
    if (alias && !alias[0])
        alias = nullptr;
    if (eppdn && !eppdn[0])
        eppdn = nullptr;
    if (!alias && !eppdn) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: both EPG Alias and eppdn are NULL\n", fn);
        return;
    }
    uint64_t handle = opflex::moGetU64(me->data, QK_QWPA_GID_EPPDEV_HANDLE);
    uint64_t timestamp = opflex::moGetU64(me->data, QK_QWPA_GID_EPPDEV_TIMESTAMP);
    uint32_t ctrl = static_cast<const opflex::opflexMoHdr *>(first->mo)->ctrl_bits;
    QWPA_LOG(QKDEBUG_LOG, "Downloaded alias %s \n", alias ? alias : "");
    QWPA_LOG(QKDEBUG_LOG, "Downloaded eppdn %s \n", eppdn ? eppdn : "");
    QWPA_LOG(QKDEBUG_LOG, "operation %s, handle 0x%llx, timestamp %llu\n",
             (ctrl & opflex::MO_CTRL_OUT_OF_SCOPE) ? "delete" : "add", (unsigned long long)handle,
             (unsigned long long)timestamp);
    // An EPP object without followers is the answer to a verify request. Its handle carries the
    // ppid in the low half and the sequence number in the high half: 0x0000000500000012 means ppid
    // 0x12, sequence 5.
    if (!first->next) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: Process Ruleset Verify response\n", fn);
        qk_qwpa_process_ruleset_verify_response((uint32_t)handle, (uint32_t)(handle >> 32));
        return;
    }
    // Objects of other classes are logged and passed over. The first bridge domain definition ends
    // the search, whether or not its profile could be built.
    for (opflex::config_node *n = first->next; n; n = n->next) {
        if (!n->mo)
            continue;
        uint32_t cls = static_cast<const opflex::opflexMoHdr *>(n->mo)->class_id;
        if (cls != QK_QWPA_CLASS_FV_BD_DEF) {
            QWPA_LOG(QKDEBUG_ERROR, "%s: not a bdDef, %d, iterating..\n", fn, (int)cls);
            continue;
        }
        if (qk_qwpa_build_epp_prof(alias, eppdn, handle, timestamp, me->data, first->mo, n->mo, &spec) == 0)
            qk_qwpa_process_epp_prof_cb(&spec, chan);
        // Covers success and failure alike, as the spec was zeroed at the start and cfg_bm stays
        // null unless the allocation worked. Code called with the spec must not keep this pointer.
        if (spec.cfg_bm)
            qk_qwpa_cfg_bm_free(spec.cfg_bm);
        return;
    }
    QWPA_LOG(QKDEBUG_ERROR, "%s: BD Def object not found\n", fn);
}

// ---- the profile -------------------------------------------------------------------

int qk_qwpa_process_epp_prof_cb(qk_opflex_epp_spec *spec, uint32_t chan)
{
    const char *fn = "qk_qwpa_process_epp_prof_cb";
    QWPA_LOG(QKDEBUG_DEBUG, "%s: Entering chan: %u\n", fn, chan);
    // Both are declared before the first goto because C++ forbids jumping over an initialized
    // variable into its scope; the braces around rx and tx serve the same end.
    qk_profile_cfg *p = nullptr;
    qk_ppid_entry *e = nullptr;
    if (!spec) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: no epp profile found to be processed\n", fn);
        goto out;
    }
    e = qk_find_vovad_ppid_entry(name_of(spec));
    if (!e) {
        QWPA_LOG(QKDEBUG_WARNING, "%s epp %s not recognized. Ignore\n", fn, name_of(spec));
        goto out;
    }
    {
        // The high half of the handle is the sequence number of the request being answered. With
        // seqnum 7, a 7 completes the request, an 8 is dropped, and 0 is applied as an unsolicited
        // update that leaves an outstanding request alone.
        uint32_t rx = (uint32_t)(spec->handle >> 32), tx = e->seqnum;
        if (rx == 0) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s: Received unsolicited epp\n", fn);
            opflex_misc_stats.unsolicited_epp_updates++;
            qk_ppid_rec_event(e, QK_QWPA_TE_EPP_UPDATE_RECV_UNSOLICITED, 0);
        } else if (rx != tx) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s: Received invalid seq num (rx: %u, tx: %u); dropping\n", fn, rx, tx);
            opflex_misc_stats.seq_errors++;
            qk_ppid_rec_event(e, QK_QWPA_TE_EPP_UPDATE_RECV_BAD_SEQNUM, rx);
            // Bypasses the out label: the request stays outstanding with its timer, the profile is
            // unchanged and no pending element is dequeued.
            return 0;
        } else {
            QWPA_LOG(QKDEBUG_DEBUG, "%s: Received matching seq num (%u)\n", fn, rx);
            // Ties the slot to the request, so a second answer with the same number does not
            // release another slot or count as another response.
            if (e->req_outstanding) {
                e->req_outstanding = 0;
                qk_qwpa_release_xmit_slot();
                opflex_misc_stats.responses++;
            }
            qk_qwpa_stop_req_timer(e);
            e->download_state = QK_PPID_DOWNLOAD_STATE_COMPLETE;
            qk_ppid_rec_event(e, QK_QWPA_TE_EPP_UPDATE_RECV, 0);
        }
    }
    // The update brings no table id; it comes from the ppid entry. It must be set before the
    // profile is updated or added, because the parser copies it into useg_table_id.
    spec->scope_id = e->table_id;
    p = qk_find_prof_by_ppid(e->ppid);
    if (p) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: Updating [%s] profile: %s\n", fn,
                 (p->flags & QK_PROF_FLAG_STALE) ? "stale" : "non-stale", name_of(spec));
        if (int rc = qk_qwpa_epp_profile_diff_update(spec, p); rc != 0) {
            QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to update profile: %s; retval: %d\n", fn, name_of(spec), rc);
            goto out;
        }
    } else {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: Adding new profile: %s\n", fn, name_of(spec));
        p = qk_qwpa_add_vnic_prof(spec);
        if (!p) {
            QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to add profile: %s\n", fn, name_of(spec));
            goto out;
        }
    }
    // An empty URI leaves the one stored in the profile in place.
    if (spec->epg_uri[0])
        copy_text(p->opflexm_bd_uri, spec->epg_uri, sizeof p->opflexm_bd_uri - 1);
    qk_qwpa_process_epp_download(spec);
    // A profile without this flag needs no EPG record, so processing ends here for it.
    p->epp_ip_mac_profile = e->ipmac_epp;
    if (!p->epp_ip_mac_profile)
        goto out;
    // Table id 0 means that no rule table is known, so there is nothing to bind the EPG to. A
    // failed send is logged and undoes neither the profile nor the download.
    if (spec->scope_id) {
        if (qk_qwpa_send_epg_to_dp(p) != 0)
            QWPA_LOG(QKDEBUG_ERROR, "%s: Unable to send epg to dp\n", fn);
    } else {
        QWPA_LOG(QKDEBUG_ERROR, "%s: tableId = 0, Not sending to dp, eppdn %s\n", fn, name_of(spec));
    }
out:
    // Reached after success and after failures other than a wrong sequence number, so an unknown
    // EPG or a failed update does not hold up the queue.
    qk_qwpa_dequeue_elem_from_pending_q();
    return 0;
}

// Returns null when the name yields no ppid or no profile can be allocated. The spec needs its
// names, bitset and scope_id filled in beforehand.
qk_profile_cfg *qk_qwpa_add_vnic_prof(qk_opflex_epp_spec *spec)
{
    const char *fn = "qk_qwpa_add_vnic_prof";
    QWPA_LOG(QKDEBUG_DEBUG, "%s: Entering\n", fn);
    if (!spec) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: no epp profile found to alloc\n", fn);
        return nullptr;
    }
    uint32_t ppid = qk_get_ppid(name_of(spec), nullptr);
    if (!ppid) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid ppid generated\n", fn);
        return nullptr;
    }
    qk_profile_cfg *p = qk_alloc_add_profile(ppid);
    if (!p) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: qk_alloc_add_prof failed\n", fn);
        return nullptr;
    }
    p->flags |= QK_CFG_FLAG_CHANGED;
    if (spec->alias[0])
        copy_text(p->alias, spec->alias, QK_CFG_ALIAS_SIZE - 1);
    // Copied even when an alias is the lookup name, since qk_qwpa_send_epg_to_dp takes the DN from
    // the profile.
    copy_text(p->eppdn, spec->eppdn, QK_CFG_EPPDN_SIZE - 1);
    // The copy is sized by the destination, so unequal arrays would make it read past the source
    // or cut the URI.
    static_assert(sizeof p->opflexm_bd_uri == sizeof spec->epg_uri);
    memcpy(p->opflexm_bd_uri, spec->epg_uri, sizeof p->opflexm_bd_uri);
    qk_qwpa_create_vnic_prof_cfg(p, spec);
    return p;
}

// Walks the utility table and lets the parser of each item copy its part of the spec into p->cfg.
// Returns 1 before touching the profile if an argument is null or the spec is incomplete.
int qk_qwpa_create_vnic_prof_cfg(qk_profile_cfg *p, void *epp)
{
    const char *fn = "qk_qwpa_create_vnic_prof_cfg";
    auto *spec = static_cast<qk_opflex_epp_spec *>(epp);
    if (!p || !spec) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid args \n", fn);
        return 1;
    }
    int tbl = (int)qk_qwpa_get_cfg_util_tbl_count();
    // A missing bitset counts as 0 items. Were the table to hold 4 items, a spec with nothing but
    // its two defaults marked would give 2 and be refused, so a new table row also needs a build
    // step or default that marks it.
    int set = spec->cfg_bm ? bitset_bitcount(bits(spec->cfg_bm)) : 0;
    if (set != tbl) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: parse routine count does not match (size_tbl %d, size_epp_cfg %d)", fn, tbl,
                 set);
        return 1;
    }
    for (int r = 0; r < tbl; r++) {
        uint32_t item = qk_qwpa_cfg_util_tbl[r].item;
        QWPA_LOG(QKDEBUG_DEBUG, "%s: Parsing cfg type %d\n", fn, (int)item);
        qk_cfg_holder ref = {item, 0, p};
        qk_cfg_parse_fn parse = qk_qwpa_get_parse_fn(item);
        // An item without a parser is skipped and not flagged as present; the remaining items are
        // still handled.
        if (!parse) {
            QWPA_LOG(QKDEBUG_ERROR, "%s: parse func is null for cfg type %d\n", fn, (int)item);
            continue;
        }
        parse(spec, sizeof *spec, nullptr, &ref);
        qk_set_cfg_present_flag(CDM_OID_TYPE_PROFILE, &ref);
    }
    return 0;
}

// Serves several items: ref->cfg_type selects the fields to copy and ref->cfg is the profile to
// fill. The unnamed parameters are there to fit the common parser signature.
int qk_qwpa_config_parse(const void *data, uint32_t, cdm_od_op_t *, qk_cfg_holder *ref)
{
    const char *fn = "qk_qwpa_config_parse";
    auto *spec = static_cast<const qk_opflex_epp_spec *>(data);
    if (!spec || !ref) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: null args\n", fn);
        return -1;
    }
    QWPA_LOG(QKDEBUG_DEBUG, "%s: Entering \n", fn);
    auto *p = static_cast<qk_profile_cfg *>(ref->cfg);
    if (!p) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: profile cfg is null in result\n", fn);
        return -1;
    }
    qk_prof_intf_cfg &c = p->cfg;
    switch (ref->cfg_type) {
    case QK_CFG_ADMIN_STATE:
        c.admin_state = spec->admin_state;
        break;
    case QK_CFG_PORT_MODE:
        c.mode = spec->port_mode;
        break;
    case QK_CFG_EPP_SW_ENCAP: {
        c.epp_encap_type = spec->encap_type;
        c.epp_sw_mode = spec->sw_mode;
        c.useg_table_id = spec->scope_id;
        // A nonzero mode in the global domain definition overrides the spec's, while 0 leaves the
        // controller's choice in force.
        uint8_t dom_mode = qk_qwpa_get_global_domain_def()->switching_mode;
        if (dom_mode != 0) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s: Domain def config found, overriding the sw mode %d\n", fn, dom_mode);
            c.epp_sw_mode = dom_mode;
        }
        if (spec->encap_type == 1) {
            c.epp_encap_val = (uint16_t)spec->encap_value;
        } else if (spec->encap_type == 2) {
            c.epp_encap_val = spec->encap_value;
            // The profile keeps the group address in network order, unlike the spec. It must not
            // be converted again on its way to the data path.
            c.epp_encap_grp = htonl(spec->vxlan_grp_ip);
        } else {
            QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid encap type %d\n", fn, spec->encap_type);
        }
        c.epp_unk_ucast = spec->unk_ucast_action;
        c.epp_arp_flood = spec->arp_flood;
        break;
    }
    default:
        QWPA_LOG(QKDEBUG_ERROR, "%s: config type %d not defined \n", fn, (int)ref->cfg_type);
        break;
    }
    return 0;
}

// Fills a spec from a stored record instead of an update. The caller supplies the bitset, and also
// the names, handle, scope id and flooding fields, which are left as they are.
void qk_qwpa_build_epp_prof_from_sod(qk_opflex_epp_spec *spec, const qk_sys_prof_cfg_t *sod)
{
    const char *fn = "qk_qwpa_build_epp_prof_from_sod";
    if (!spec || !sod) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: null args\n", fn);
        return;
    }
    qk_qwpa_get_all_config_bm(spec->cfg_bm);
    for (uint32_t r = 0; r < qk_qwpa_get_cfg_util_tbl_count(); r++) {
        switch (qk_qwpa_cfg_util_tbl[r].item) {
        case QK_CFG_PORT_MODE:
            spec->port_mode = (uint8_t)sod->port_mode;
            break;
        // Nothing to copy, as the segment id is taken under QK_CFG_EPP_SW_ENCAP; the case keeps
        // the item out of the error branch.
        case QK_CFG_ACCESS_VLAN:
            break;
        case QK_CFG_ADMIN_STATE:
            spec->admin_state = 1;
            break;
        case QK_CFG_EPP_SW_ENCAP:
            // One number serves twice: a record of type 1 with value 100 gives segment id 100 and
            // VLAN 100.
            spec->l2fd_seg_id = sod->value;
            spec->sw_mode = (uint8_t)sod->sw_mode;
            spec->encap_type = (uint8_t)sod->cfg_type;
            if (sod->cfg_type == 1) {
                spec->encap_value = sod->value;
            } else if (sod->cfg_type == 2) {
                spec->encap_value = sod->value;
                // The group address is not taken from the record, so it is cleared rather than
                // left with an earlier value.
                spec->vxlan_grp_ip = 0;
            } else {
                QWPA_LOG(QKDEBUG_ERROR, "%s: invalid encap type %d\n", fn, (int)sod->cfg_type);
            }
            break;
        default:
            QWPA_LOG(QKDEBUG_ERROR, "%s: cfg type %d is not defined\n", fn, (int)qk_qwpa_cfg_util_tbl[r].item);
            break;
        }
    }
}
