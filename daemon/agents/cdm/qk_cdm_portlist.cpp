// The profiles' port lists as other components change and read them, the
// uplink profile, one profile's ports for the bridge-domain agent, and the
// command-API query of one profile's settings (run under the main loop's
// lock, see dpa_api_server).
#include <cstdio>
#include <cstring>

#include "agents/bd/qk_bdagent.h"
#include "qk_cdm_download.h"
#include "qk_cdm_log.h"
#include "qk_cdm_ops.h"
#include "qk_cdm_table.h"
#include "core/dpa_hswcmd_ops.h"

// Maintains and reads the set of LTLs attached to each profile. Adding and removing work on the
// list inside the profile, and the readers walk that same list to hand out ports or counts. For an
// encapsulation profile the ports are gathered through the port profiles associated with it,
// leaving out those where it is shut. The settings query copies one profile into a buffer supplied
// by the caller.
void qk_add_port_to_profile(qk_profile_cfg *p, uint32_t ltl)
{
    const char *fn = __func__;
    if (!p) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid arg.\n", fn);
        return;
    }
    if (qk_int32_list_add(&p->port_list, ltl) == 0)
        CDM_LOG(QKDEBUG_DEBUG, "%s: added ltl %d to pp %d\n", fn, (int)ltl, (int)p->pp_id);
    else
        CDM_LOG(QKDEBUG_ERROR, "%s: fail to add ltl %d to pp %d\n", fn, (int)ltl, (int)p->pp_id);
}

void qk_remove_port_from_profile(qk_profile_cfg *p, uint32_t ltl)
{
    const char *fn = __func__;
    if (!p) {
        CDM_LOG(QKDEBUG_ERROR, "%s: invalid arg.\n", fn);
        return;
    }
    if (qk_int32_list_remove(&p->port_list, ltl) == 0)
        CDM_LOG(QKDEBUG_DEBUG, "%s: removed ltl %d from pp %d\n", fn, (int)ltl, (int)p->pp_id);
    else
        CDM_LOG(QKDEBUG_ERROR, "%s: fail to remove ltl %d from pp %d\n", fn, (int)ltl, (int)p->pp_id);
}

// For callers that know only the id. An unknown profile is logged at debug level and otherwise
// ignored, so the removal may come after the profile has gone.
void qk_remove_port_from_pp_id(uint32_t pp_id, uint32_t ltl)
{
    const char *fn = __func__;
    if (!qk_profile_cfg_table) {
        CDM_LOG(QKDEBUG_ERROR, "%s: qk_profile_cfg_table is NULL.\n", fn);
        return;
    }
    qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id);
    if (!p) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: Can't find pp %d for ltl %d\n", fn, (int)pp_id, (int)ltl);
        return;
    }
    qk_remove_port_from_profile(p, ltl);
}

// Returns the list inside the profile, not a copy, so it must not be freed and is good only while
// the profile exists. An empty list gives null, which the caller cannot tell from an unknown
// profile.
qk_int32_list_t *qk_get_prof_portlist(uint32_t pp_id)
{
    const char *fn = __func__;
    qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id);
    if (!p) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: prof NULL for pp_id %d \n", fn, (int)pp_id);
        return nullptr;
    }
    if (qk_int32_list_count(&p->port_list) == 0)
        return nullptr;
    CDM_LOG(QKDEBUG_DEBUG, "%s: pp_id %d has ports\n", fn, (int)pp_id);
    return &p->port_list;
}

// Asks the data path for the profile of each uplink LTL, 18 to 49, and returns the first one that
// the table also holds. LTLs with no profile or a failed call are passed over.
qk_profile_cfg *qk_get_uplink_profile(void)
{
    for (uint32_t ltl = CDM_LTL_UPLINK_FIRST; ltl <= CDM_LTL_UPLINK_LAST; ltl++) {
        // Set anew for each LTL, because a failed call leaves the value as given and an id from
        // the previous port must not be reused.
        uint32_t pp_id = 0;
        if (cdm_dp_get_u32(CDM_OP_GET_PPID_FROM_LTL, ltl, &pp_id) != QK_DPA_STATUS_OK || !pp_id)
            continue;
        if (qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id)) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: Found uplink profile name %s, alias %s\n", __func__, p->name, p->alias);
            return p;
        }
    }
    return nullptr;
}

void qk_populate_dp_encap_port_list_per_pp(qk_profile_cfg *p, uint32_t *ltls)
{
    const char *fn = __func__;
    if (!p || !ltls) {
        CDM_LOG(QKDEBUG_ERROR, "%s: list is NULL \n", fn);
        return;
    }
    uint32_t k = 0;
    for (uint32_t l = qk_int32_list_find_next(&p->port_list, 0); l; l = qk_int32_list_find_next(&p->port_list, l)) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: Copying pp_id %d if_id %d port\n", fn, (int)p->pp_id, (int)l);
        // The increment comes first, so ports start at index 1 and ltls[0] is left alone.
        ltls[++k] = l;
    }
}

// Searches the service instances in key order and returns the flags of the first one that lists
// the encapsulation profile by name. A result of 0 means either that no instance names it or that
// the one found has no flags set.
uint32_t qk_get_encap_prof_state_in_pp(qk_encap_profile_cfg *encap, qk_prof_intf_cfg *cfg)
{
    if (!encap || !cfg || !cfg->serv_inst_present)
        return 0;
    qk_int32_list_t *insts = &cfg->serv_inst_list;
    for (uint32_t k = qk_int32_list_find_next(insts, 0); k; k = qk_int32_list_find_next(insts, k)) {
        qk_serv_inst *s = nullptr;
        if (!qk_int32_list_get_data(insts, k, &s) || !s)
            continue;
        for (const char *n = qk_char_list_find_next(&s->encap_names, nullptr); n;
             n = qk_char_list_find_next(&s->encap_names, n))
            if (strcmp(n, encap->name) == 0)
                return s->flags;
    }
    return 0;
}

namespace {

void populate_per_ep(const char *fn, qk_encap_profile_cfg *encap, uint32_t *ltls, bool uplinks)
{
    if (!encap || !ltls) {
        CDM_LOG(QKDEBUG_ERROR, "%s: list is NULL \n", fn);
        return;
    }
    // On entry ltls[0] holds how many ports fit after it, and it is not changed. The array thus
    // needs one word more than that: a value of 3 allows ports in ltls[1] to ltls[3]. Both k and
    // the limit run across all associated profiles.
    uint32_t k = 0, room = ltls[0];
    qk_int32_list_t *pps = &encap->assoc_list;
    for (uint32_t pp = qk_int32_list_find_next(pps, 0); pp; pp = qk_int32_list_find_next(pps, pp)) {
        qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp);
        if (!p) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: prof NULL for pp_id %d \n", fn, (int)pp);
            continue;
        }
        // An encapsulation profile can be shut in one port profile and active in another, so the
        // state is tested for each port profile and only the shut ones lose their ports.
        if (qk_get_encap_prof_state_in_pp(encap, &p->cfg) & QK_SERV_INST_SHUT) {
            CDM_LOG(QKDEBUG_DEBUG, "%s:encap prof SHUT in pp_id %d \n", fn, (int)pp);
            continue;
        }
        for (uint32_t l = qk_int32_list_find_next(&p->port_list, 0); l && k < room;
             l = qk_int32_list_find_next(&p->port_list, l)) {
            // The first port outside 18 to 49 ends this profile's list, and the outer loop goes on
            // with the next profile. A list of 20, 21 and 60 gives 20 and 21.
            if (uplinks && !cdm_is_uplink(l))
                break;
            CDM_LOG(QKDEBUG_DEBUG, "%s: Copying pp_id %d if_id %d port\n", fn, (int)pp, (int)l);
            ltls[++k] = l;
        }
    }
}

}  // namespace

void qk_populate_dp_encap_port_list_per_ep(qk_encap_profile_cfg *encap, uint32_t *ltls)
{
    populate_per_ep(__func__, encap, ltls, false);
}

void qk_populate_dp_eth_encap_port_list_per_ep(qk_encap_profile_cfg *encap, uint32_t *ltls)
{
    populate_per_ep(__func__, encap, ltls, true);
}

int32_t qk_get_port_prof_info(uint32_t, void *buf1)
{
    if (!buf1)
        return 2;
    // The buffer carries the request as well as the answer: pp_id must be filled in by the caller,
    // and the other fields are written around it. Returns 2 without a buffer and 1 when the
    // profile is not held, in which case nothing is written.
    auto *r = static_cast<qk_port_prof_info_t *>(buf1);
    qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, r->pp_id);
    if (!p)
        return 1;
    snprintf(r->name, sizeof r->name, "%s", p->name);
    r->admin_state = p->cfg.admin_state;
    r->mode = p->cfg.mode;
    r->chan_mode = p->cfg.chan_mode;
    r->capability = p->cfg.capability;
    r->mtu = p->cfg.mtu;
    r->access_vlan = p->cfg.access_vlan;
    r->native_vlan = p->cfg.native_vlan;
    // The VLAN bitmap is a pointer that may be null. The caller's bytes then stay as they were, so
    // they are not evidence of a configured bitmap.
    if (p->cfg.allowed_vlans)
        memcpy(r->allowed_vlans, p->cfg.allowed_vlans, QK_CFG_VLAN_BMP_BYTES);
    // The precision stops reading after 79 characters, even if the stored name has no terminator
    // within them.
    snprintf(r->ipacl_in, sizeof r->ipacl_in, "%.79s", p->cfg.ipacl_in);
    snprintf(r->ipacl_out, sizeof r->ipacl_out, "%.79s", p->cfg.ipacl_out);
    snprintf(r->macacl_in, sizeof r->macacl_in, "%.79s", p->cfg.macacl_in);
    snprintf(r->macacl_out, sizeof r->macacl_out, "%.79s", p->cfg.macacl_out);
    snprintf(r->mon_in, sizeof r->mon_in, "%.79s", p->cfg.mon_in_name);
    snprintf(r->mon_out, sizeof r->mon_out, "%.79s", p->cfg.mon_out_name);
    // Copies the flags that tell which settings were configured, so a reader can tell a configured
    // 0 from a value that was not set.
    memcpy(r->present, p->present, QK_CFG_ITEM_COUNT);
    r->port_cnt = qk_int32_list_count(&p->port_list);
    return 0;
}
