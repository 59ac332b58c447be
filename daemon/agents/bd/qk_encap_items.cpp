// The encapsulation-profile item of port profiles (item 6): the walks that
// fill an operation-870 request and create or delete the mapped VLANs and
// segments as they go, the port attach and detach, and the reconciliation
// that acts on the marks a merge left on the service instances.
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bd_cfg.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"

// Entry i is the segment behind record i of the request being built, or null for an addition.
// qk_update_pp_if_id_encap_config allocates it on a gateway card and sets it back to null before
// it returns, so a detach walk finds null and stores nothing.
qk_vxlan_cfg **gw_vxlan_del_info;

namespace {

qk_encap_map_list *alloc_list(uint32_t n)
{
    auto *l = static_cast<qk_encap_map_list *>(qk_heap_alloc(qk_agent_heap, qk_encap_map_list_bytes(n)));
    if (l) {
        memset(l, 0, qk_encap_map_list_bytes(n));
        l->count = n;  // the capacity until the walks are done
    }
    return l;
}

bool has_ports(qk_profile_cfg *p) { return qk_int32_list_count(&p->port_list) != 0; }

// The reconciliation's state for one run.
struct run_t {
    qk_profile_cfg *prof;
    qk_encap_map_list *list;
    // Records in the list so far; each walk takes it as its start index and returns the new value.
    int n;
    bool gw;
};

// Associates the named profile with the port profile and, if the instance is not shut and there
// are ports, appends its mappings. An unknown name gets a new entry holding just the association,
// with nothing to send yet. from_new changes only the wording of a log message.
void add_step(run_t &r, qk_serv_inst *s, const char *name, uint32_t *flags, bool from_new)
{
    const char *fn = "qk_update_pp_if_id_encap_config";
    qk_encap_profile_cfg *p = qk_find_encap_profile_cfg(name);
    if (!p) {
        if (!(p = qk_alloc_add_encap_profile_cfg_entry(name))) {
            BD_LOG(QKDEBUG_ERROR, from_new ? "%s: alloc of encap prof failed\n" : "%s: alloc of encap_prof failed\n",
                   fn);
            return;
        }
        qk_int32_list_add(&p->assoc_list, r.prof->pp_id);
        if (flags)
            *flags &= ~QK_SERV_INST_ENCAP_ADD;
        return;
    }
    qk_int32_list_add(&p->assoc_list, r.prof->pp_id);
    // A shut instance's mappings are left to state_walk, which adds them when the instance is
    // activated.
    if (s->flags & QK_SERV_INST_SHUT) {
        BD_LOG(QKDEBUG_DEBUG, "%s, Add mappings not sent  to DP on SHUT serv_inst\n", fn);
        if (r.gw)
            p->mappings_held = 1;
    } else if (has_ports(r.prof)) {
        r.n = qk_populate_encap_mappings_to_dp(p, r.list, QK_ENCAP_MAP_ADD, &p->vlan_bmp, r.n);
    }
    if (flags)
        *flags &= ~QK_SERV_INST_ENCAP_ADD;
}

// The name leaves the instance: its flags word is freed and the name removed.
void drop_name(qk_serv_inst *s, const std::string &name)
{
    // Fetched first, since the flags word cannot be reached through the list once the name is
    // gone. The zero test further down keeps the unsigned count from wrapping.
    uint32_t *flags = nullptr;
    if (qk_char_list_get_data(&s->encap_names, name.c_str(), &flags) && flags)
        qk_heap_free(qk_agent_heap, flags);
    if (qk_char_list_remove(&s->encap_names, name.c_str()) == 0 && s->num_encap_names)
        s->num_encap_names--;
}

void del_step(run_t &r, qk_serv_inst *s, const std::string &name)
{
    const char *fn = "qk_update_pp_if_id_encap_config";
    if (qk_encap_profile_cfg *p = qk_find_encap_profile_cfg(name.c_str())) {
        // The association goes first, so that the usage tests inside the walk below run without
        // it.
        qk_int32_list_remove(&p->assoc_list, r.prof->pp_id);
        if (s->flags & QK_SERV_INST_SHUT) {
            BD_LOG(QKDEBUG_DEBUG, "%s, Del mappings not sent  to DP on SHUT serv_inst\n", fn);
            if (r.gw) {
                p->mappings_held = 1;
                qk_clean_vxlan_gw_bd_per_encap(p, &p->vlan_bmp);
            }
        } else if (has_ports(r.prof)) {
            r.n = qk_populate_encap_mappings_to_dp(p, r.list, QK_ENCAP_MAP_DEL, &p->vlan_bmp, r.n);
        }
    }
    drop_name(s, name);
}

// The names of an instance, copied: the steps remove names as they go.
std::vector<std::string> names_of(qk_serv_inst *s)
{
    std::vector<std::string> out;
    for (const char *n = qk_char_list_find_next(&s->encap_names, nullptr); n; n = qk_char_list_find_next(&s->encap_names, n))
        out.emplace_back(n);
    return out;
}

uint32_t *flags_of(qk_serv_inst *s, const std::string &name)
{
    uint32_t *flags = nullptr;
    qk_char_list_get_data(&s->encap_names, name.c_str(), &flags);
    return flags;
}

// Walks the named profiles of an instance whose shut state changed.
void state_walk(run_t &r, qk_serv_inst *s, uint32_t op)
{
    for (const std::string &name : names_of(s)) {
        qk_encap_profile_cfg *p = qk_find_encap_profile_cfg(name.c_str());
        if (!p)
            continue;
        if (has_ports(r.prof))
            r.n = qk_populate_encap_mappings_to_dp(p, r.list, op, &p->vlan_bmp, r.n);
        // On a gateway card the hold follows the walk: activation clears it and a shut sets it,
        // with or without ports.
        if (r.gw)
            p->mappings_held = op == QK_ENCAP_MAP_ADD ? 0 : 1;
    }
}

void send_list(qk_encap_map_list *list, uint32_t ltl, uint32_t n, uint32_t *now)
{
    list->ltl = ltl;
    // The heartbeat check gets its turn before each send, so a run over many ports does not hold
    // it up.
    qk_demux_check_n_send_cpm_heartbeat(now);
    qk_encap_send_map_list(list, n);
}

}  // namespace

// Appends one record per usable mapping from index on and returns the next free index. It also
// acts: an addition creates the VLAN and segment, and a deletion on an ordinary card removes those
// without users. From index 2 with VLANs 10, 20 and 30, where 20 lacks its bridge domain, records
// 2 and 3 are written and 4 comes back.
int qk_populate_encap_mappings_to_dp(qk_encap_profile_cfg *p, qk_encap_map_list *list, uint32_t op,
                                     const bmp4096 *vlans, int index)
{
    const char *fn = __func__;
    if (!p || !list || !vlans || !p->mappings || p->num_mappings == 0)
        return index;
    // A walk over the profile's own set must not see the set change under it.
    bmp4096 set;
    bmp4096_init(&set);
    bmp4096_copy(&set, vlans);
    for (uint32_t v = bmp4096_first_bit(&set); v != ~0u; v = bmp4096_next_bit(&set, (int)v)) {
        qk_encap_profile_mapping *m = qk_find_encap_profile_mapping(p, v);
        if (!m || (m->flags & (QK_ENCAP_MAP_NO_VLAN | QK_ENCAP_MAP_NO_BD)))
            continue;
        // list->count is the capacity here. The test stands before any creation or deletion, so a
        // VLAN without room is left as it was.
        if (index < 0 || (uint32_t)index >= list->count) {
            BD_LOG(QKDEBUG_ERROR, "%s: no room for vlan %d in the mapping list\n", fn, (int)v);
            continue;
        }
        qk_encap_map_rec &rec = list->rec[index];
        rec.vlan = m->vlan;
        rec.swbd = m->swbd;
        if (op == QK_ENCAP_MAP_ADD) {
            bmp4096 one;
            // Created ahead of the request that names them, so the mapping has both its ends when
            // a port receives it.
            qk_create_vlan_on_dp(qk_vlan_bmp_one(&one, v));
            if (m->vxlan_cfg)
                qk_create_vxlan_on_dp(m->vxlan_cfg->name);
            rec.op = QK_ENCAP_MAP_ADD;
        } else {
            // A gateway card deletes nothing during the walk: the segment is noted under its
            // record's index, for qk_clean_vxlan_gw_bd_upon_mapping_del to handle once the ports
            // have been told.
            if (qk_encap_card_type() == QK_CARD_TYPE_VXLAN_GW) {
                if (gw_vxlan_del_info)
                    gw_vxlan_del_info[index] = m->vxlan_cfg;
            } else {
                qk_vlan_cfg *vc = qk_find_vlan_cfg(v);
                if (!vc) {
                    BD_LOG(QKDEBUG_ERROR, "Invalid args.\n");
                } else if (qk_vlan_is_used(vc)) {
                    BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d in use, not deleting from DP\n", fn, (int)v);
                } else {
                    BD_LOG(QKDEBUG_DEBUG, "%s: deleting vlan %d from DP\n", fn, (int)v);
                    qk_delete_vlan_on_dp(vc);
                }
                // The delete is tried only for a segment without ports. A failure is logged and
                // the record is still written, since the port has to lose the mapping either way.
                if (m->vxlan_cfg && !qk_is_vxlan_with_ports(m->vxlan_cfg) && qk_delete_vxlan_on_dp(m->vxlan_cfg) != 0)
                    BD_LOG(QKDEBUG_ERROR, "%s: Error in deleting VXLAN from DP\n", fn);
            }
            rec.op = QK_ENCAP_MAP_DEL;
        }
        index++;
    }
    return index;
}

// Gathers the mappings of the profiles named by instances that are not shut, and returns the
// number of records. list->count must hold the capacity on entry.
int qk_populate_cfg_encap_mappings(const qk_prof_intf_cfg *cfg, qk_encap_map_list *list, uint32_t op)
{
    if (!cfg || !list) {
        BD_LOG(QKDEBUG_ERROR, "%s, Invalid args\n", __func__);
        return 0;
    }
    uint32_t now = (uint32_t)time(nullptr);
    auto *insts = const_cast<qk_int32_list_t *>(&cfg->serv_inst_list);
    int n = 0;
    if (!cfg->serv_inst_present)
        return 0;
    for (uint32_t k = qk_int32_list_find_next(insts, 0); k; k = qk_int32_list_find_next(insts, k)) {
        qk_serv_inst *s = nullptr;
        if (!qk_int32_list_get_data(insts, k, &s) || !s || (s->flags & QK_SERV_INST_SHUT))
            continue;
        for (const std::string &name : names_of(s)) {
            if (qk_encap_profile_cfg *p = qk_find_encap_profile_cfg(name.c_str()))
                n = qk_populate_encap_mappings_to_dp(p, list, op, &p->vlan_bmp, n);
            qk_demux_check_n_send_cpm_heartbeat(&now);
        }
    }
    return n;
}

// Sends the profile's mappings to the one port being attached. -1 means nothing to send or no
// memory; 0 also covers a walk that yields no record, as when the instances are shut or the VLANs
// are not configured.
int qk_encap_prof_attach_hdlr(qk_profile_cfg *p, qk_interface_cfg *, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = __func__;
    if (!p || !p->present[QK_CFG_ENCAP_PROFILE]) {
        BD_LOG(QKDEBUG_DEBUG, "%s No encap config to be sent to DP\n", fn);
        return -1;
    }
    uint32_t ports = qk_int32_list_count(&p->port_list), cap = qk_get_encap_prof_mapping_count(&p->cfg);
    if (!ports || !cap) {
        BD_LOG(QKDEBUG_ERROR, "%s No interfaces/mappings to send to DP \n", fn);
        return -1;
    }
    qk_encap_map_list *list = alloc_list(cap);
    if (!list) {
        BD_LOG(QKDEBUG_ERROR, "%s, Memory alloc failed for mapping_list \n", fn);
        return -1;
    }
    int n = qk_populate_cfg_encap_mappings(&p->cfg, list, QK_ENCAP_MAP_ADD);
    if (n > 0) {
        uint32_t now = (uint32_t)time(nullptr);
        send_list(list, ltl, (uint32_t)n, &now);
    }
    qk_heap_free(qk_agent_heap, list);
    return 0;
}

int qk_encap_prof_detach_hdlr(qk_profile_cfg *p, qk_interface_cfg *, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = __func__;
    if (!p || !p->present[QK_CFG_ENCAP_PROFILE]) {
        BD_LOG(QKDEBUG_DEBUG, "%s No encap config to be sent to DP\n", fn);
        return -1;
    }
    // Unlike attach, no port count is asked for: when the last port leaves, the list is already
    // empty.
    uint32_t cap = qk_get_encap_prof_mapping_count(&p->cfg);
    if (!cap) {
        BD_LOG(QKDEBUG_ERROR, "%s No mappings to send to DP \n", fn);
        return -1;
    }
    qk_encap_map_list *list = alloc_list(cap);
    if (!list) {
        BD_LOG(QKDEBUG_ERROR, "%s, Memory alloc failed for mapping_list \n", fn);
        return -1;
    }
    // The leaving port is already off the profile, so it no longer counts
    // as a user of the VLANs and segments the walk may delete. It is told
    // of its deletions while the data path still has its entry.
    int n = qk_populate_cfg_encap_mappings(&p->cfg, list, QK_ENCAP_MAP_DEL);
    if (n > 0) {
        uint32_t now = (uint32_t)time(nullptr);
        send_list(list, ltl, (uint32_t)n, &now);
    }
    qk_heap_free(qk_agent_heap, list);
    return 0;
}

// Each instance's marks are worked off in a fixed order: new, names changed, state changed, dirty.
// The records gather in one list, which goes to each port of the profile, and only then are
// gateway segments cleaned. The marks are cleared as they are handled, so a second run with no
// merge in between finds nothing to do.
int qk_update_pp_if_id_encap_config(uint32_t oid_type, qk_profile_cfg *prof)
{
    const char *fn = __func__;
    if (!prof || oid_type != CDM_OID_TYPE_PROFILE) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg.\n", fn);
        return -1;
    }
    qk_prof_intf_cfg *cfg = &prof->cfg;
    if (!cfg->serv_inst_present)
        return 0;
    uint32_t cap = qk_get_encap_prof_mapping_count(cfg);
    // Room for one record at least: placeholders and shut instances may
    // still need their steps when no profile has a mapping yet.
    qk_encap_map_list *list = alloc_list(cap ? cap : 1);
    if (!list) {
        BD_LOG(QKDEBUG_ERROR, "%s, Memory alloc failed for mapping_list \n", fn);
        return -1;
    }
    // With a cap of 0 the list has room for one record but its count goes back to 0, so the walks
    // write none.
    list->count = cap;
    run_t r{prof, list, 0, qk_encap_card_type() == QK_CARD_TYPE_VXLAN_GW};
    if (r.gw) {
        gw_vxlan_del_info = static_cast<qk_vxlan_cfg **>(qk_heap_alloc(qk_agent_heap, sizeof(void *) * (cap ? cap : 1)));
        if (!gw_vxlan_del_info) {
            BD_LOG(QKDEBUG_ERROR, "%s, Memory alloc failed for \n", fn);
            qk_heap_free(qk_agent_heap, list);
            return -1;
        }
        // Additions do not write their slot, so it has to read as null already.
        memset(gw_vxlan_del_info, 0, sizeof(void *) * (cap ? cap : 1));
    }
    uint32_t now = (uint32_t)time(nullptr);
    qk_int32_list_t *insts = &cfg->serv_inst_list;
    // The walk goes on from the id k, not from a node, so the dirty step can take k off the list.
    for (uint32_t k = qk_int32_list_find_next(insts, 0); k; k = qk_int32_list_find_next(insts, k)) {
        qk_serv_inst *s = nullptr;
        if (!qk_int32_list_get_data(insts, k, &s) || !s)
            continue;
        if (s->flags & QK_SERV_INST_NEW) {
            for (const std::string &name : names_of(s)) {
                uint32_t *flags = flags_of(s, name);
                // add_step clears the ADD mark, so an instance that is new and also has changed
                // names does not add the same name twice.
                if (flags && (*flags & QK_SERV_INST_ENCAP_ADD))
                    add_step(r, s, name.c_str(), flags, true);
            }
            s->flags &= ~QK_SERV_INST_NEW;
        }
        if (s->flags & QK_SERV_INST_NAMES_CHANGED) {
            for (const std::string &name : names_of(s)) {
                uint32_t *flags = flags_of(s, name);
                if (!flags)
                    continue;
                if (*flags & QK_SERV_INST_ENCAP_ADD)
                    add_step(r, s, name.c_str(), flags, false);
                // Tested last, because del_step frees the flags word that both tests read.
                if (*flags & QK_SERV_INST_ENCAP_DEL)
                    del_step(r, s, name);
            }
            s->flags &= ~QK_SERV_INST_NAMES_CHANGED;
        }
        if (s->flags & QK_SERV_INST_STATE_CHANGED) {
            // Activation clears SHUT as well, which keeps the test below from undoing it: flags
            // 0x70 (shut, activate, state changed) become 0x40 here and 0 at the end. Names added
            // above while SHUT was set were not sent, so this walk sends them once.
            if (s->flags & QK_SERV_INST_ACTIVATE) {
                state_walk(r, s, QK_ENCAP_MAP_ADD);
                s->flags &= ~(QK_SERV_INST_ACTIVATE | QK_SERV_INST_SHUT);
            }
            if (s->flags & QK_SERV_INST_SHUT)
                state_walk(r, s, QK_ENCAP_MAP_DEL);
            s->flags &= ~QK_SERV_INST_STATE_CHANGED;
        }
        if (s->flags & QK_SERV_INST_DIRTY) {
            BD_LOG(QKDEBUG_DEBUG, "%s: Processing dirty service instance:%d DEL\n", fn, (int)s->id);
            // A shut instance's mappings left the ports when it was shut.
            for (const std::string &name : names_of(s)) {
                if (qk_encap_profile_cfg *p = qk_find_encap_profile_cfg(name.c_str())) {
                    qk_int32_list_remove(&p->assoc_list, prof->pp_id);
                    if (has_ports(prof) && !(s->flags & QK_SERV_INST_SHUT))
                        r.n = qk_populate_encap_mappings_to_dp(p, list, QK_ENCAP_MAP_DEL, &p->vlan_bmp, r.n);
                }
                drop_name(s, name);
            }
            // The list lets go of the instance before it is freed. serv_inst_present serves as a
            // count here, and at 0 the configuration is taken to have no instances.
            qk_int32_list_remove(insts, k);
            if (cfg->serv_inst_present)
                cfg->serv_inst_present--;
            qk_free_serv_inst(s);
        }
    }
    qk_encap_map_list *exact = nullptr;
    if (r.n > 0 && !(exact = alloc_list((uint32_t)r.n)))
        BD_LOG(QKDEBUG_ERROR, "%s, Memory alloc failed for mapping_list \n", fn);
    if (exact) {
        // Just the records are copied: alloc_list has set the count, and send_list sets the port.
        memcpy(exact->rec, list->rec, sizeof(qk_encap_map_rec) * (uint32_t)r.n);
        for (uint32_t l = qk_int32_list_find_next(&prof->port_list, 0); l; l = qk_int32_list_find_next(&prof->port_list, l)) {
            send_list(exact, l, (uint32_t)r.n, &now);
            qk_demux_check_n_send_cpm_heartbeat(&now);
        }
        qk_heap_free(qk_agent_heap, exact);
    }
    // Placed after the sends, so the ports are told of the deletions before the segments are
    // cleaned. The pointer is then nulled so that a later deletion walk does not write into freed
    // memory.
    if (gw_vxlan_del_info) {
        if (exact)
            qk_clean_vxlan_gw_bd_upon_mapping_del(gw_vxlan_del_info, (uint32_t)r.n);
        qk_heap_free(qk_agent_heap, gw_vxlan_del_info);
        gw_vxlan_del_info = nullptr;
    }
    qk_heap_free(qk_agent_heap, list);
    return 0;
}
