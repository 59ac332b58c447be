// Segment configuration from the supervisor's segment component (SAP 311):
// bridge-domain objects into the segment table, where an add or update
// decides what the data path holds; the global objects (encapsulation
// profiles, the VXLAN UDP port, the global segment settings); the segment
// items of port profiles; and the delete of a bridge-domain object.
#include <cstring>
#include <ctime>

#include "bd_cfg.h"
#include "agents/vxlan/qk_vxlan_agent.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "agents/cdm/qk_cdm_dispatch.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"
#include "codec/seg_bd_msgs.h"
#include "qk_bd_tlv.h"

namespace {

// Returned by qk_parse_vxlan_config when op, holder or the data of an add or update is null. A
// bridge-domain or profile item whose content is refused gives -1 instead.
constexpr int QK_CFG_ERR_NO_ARG = 0x419E0001;
constexpr uint32_t CFG_TYPE_SEGMENT = 4, CFG_TYPE_ENCAP_PROFILE = 23;
// These values are looked at only for objects of type CDM_OID_TYPE_GLOBAL, where they tell the
// kinds of global object apart.
constexpr uint8_t USER_TYPE_ENCAP_PROFILE = 1, USER_TYPE_UDP_PORT = 3, USER_TYPE_GLOBAL = 4;
constexpr uint16_t CMD_KEY_TLV = 31;

// Every 16-bit TLV of the type holds a name of at most 128 characters (a
// value that is not a terminated string of that size is refused).
bool names_fit(const void *data, uint32_t len, uint16_t type)
{
    // The layout is a 4-byte big-endian count, then per TLV a 2-byte type, a 2-byte length and the
    // value. One TLV of type 32 with a 5-byte value has its header at offset 4 and its value at 8
    // to 12, 13 bytes in all.
    const auto *b = static_cast<const uint8_t *>(data);
    if (len < 4)
        return false;
    uint32_t n = qk_get_be32(b), at = 4;
    for (uint32_t i = 0; i < n; i++) {
        // The header must lie inside the buffer before type and length are read, and the check on
        // the whole value below must come before strnlen looks into it. A count larger than the
        // data holds therefore ends in a refusal.
        if (at + 4 > len)
            return false;
        uint16_t t = qk_get_be16(b + at), l = qk_get_be16(b + at + 2);
        if (at + 4 + l > len)
            return false;
        // The text is measured up to its first zero byte, not by the TLV length. With the limit of
        // 128, a 200-byte value whose text ends after 10 characters passes, while 129 bytes
        // without a zero are refused.
        if (t == type && strnlen(reinterpret_cast<const char *>(b + at + 4), l) > SEG_BD_NAME_MAX)
            return false;
        at += 4 + l;
    }
    return true;
}

// The same for the TLVs of the type inside each TLV of the outer type.
bool nested_names_fit(const void *data, uint32_t len, uint16_t outer, uint16_t type)
{
    const auto *b = static_cast<const uint8_t *>(data);
    if (len < 4)
        return false;
    uint32_t n = qk_get_be32(b), at = 4;
    for (uint32_t i = 0; i < n; i++) {
        if (at + 4 > len)
            return false;
        uint16_t t = qk_get_be16(b + at), l = qk_get_be16(b + at + 2);
        if (at + 4 + l > len)
            return false;
        // The value of an outer TLV is itself a count followed by TLVs, so names_fit can walk it
        // with the value's length as its bound. An outer value shorter than 4 bytes has no room
        // for the count and is refused.
        if (t == outer && !names_fit(b + at + 4, l, type))
            return false;
        at += 4 + l;
    }
    return true;
}

// Reverses the byte order unconditionally, 0xE0010203 becoming 0x030201E0. The segment table keeps
// the group in this swapped form, so a group from a message has to be swapped before it is
// compared or stored.
uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// The object's string id as a name of at most 128 characters.
void oid_name(const cdm_oid_t *oid, char out[QK_VXLAN_NAME_SIZE])
{
    // Clearing first gives an object without a string id an empty name, and terminates a copied
    // id, which need not carry a zero byte of its own.
    memset(out, 0, QK_VXLAN_NAME_SIZE);
    if ((oid->flags & CDM_OID_FLAG_STR) && oid->id.str)
        memcpy(out, oid->id.str, strnlen(reinterpret_cast<const char *>(oid->id.str),
                                         oid->id_len < QK_VXLAN_NAME_MAX ? oid->id_len : QK_VXLAN_NAME_MAX));
}

// The encapsulation-profile object (32-bit TLV array).
int parse_encap_profile(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_vxlan_config";
    seg_bd_encap_profile_t *m = nullptr;
    // A null message counts as a failure even when the converter returns 0, and a message left
    // behind by a failed conversion is freed here.
    if (seg_bd_encap_profile_to_struct(&m, data, (int)len, 0) != 0 || !m) {
        BD_LOG(QKDEBUG_ERROR, "%s: seg_bd_encap_profile_to_struct failed\n", fn);
        if (m)
            tlvu_free(m);
        return -1;
    }
    char name[QK_VXLAN_NAME_SIZE];
    oid_name(&op->oid, name);
    BD_LOG(QKDEBUG_DEBUG, "Encap profile name (%s) id(%d) \n", name, (int)m->id);
    BD_LOG(QKDEBUG_DEBUG, "No of mapping entries (%d) \n", (int)m->count);
    for (uint32_t i = 0; i < m->count; i++)
        BD_LOG(QKDEBUG_DEBUG, "Map %d :vlan_id(%d) swbd(%d) bd_name(%s) \n", (int)i + 1, (int)m->mappings[i].vlan_id,
               (int)m->mappings[i].swbd, m->mappings[i].bd_name);
    qk_encap_map_cfg *maps = nullptr;
    if (m->count) {
        // The map entries refer to names held by the message, so the message has to outlive the
        // call that takes the maps. With no mappings nothing is allocated, and that call gets a
        // null array with a count of 0.
        maps = static_cast<qk_encap_map_cfg *>(qk_heap_alloc(qk_agent_heap, m->count * (uint32_t)sizeof *maps));
        if (!maps) {
            BD_LOG(QKDEBUG_ERROR, "%s: seg_bd_encap_profile_to_struct failed\n", fn);
            tlvu_free(m);
            return -1;
        }
        for (uint32_t i = 0; i < m->count; i++)
            maps[i] = {m->mappings[i].bd_name, m->mappings[i].vlan_id, m->mappings[i].swbd};
    }
    uint32_t id = m->id;
    qk_add_update_encap_profile_cfg(name, &id, maps, m->count);
    if (maps)
        qk_heap_free(qk_agent_heap, maps);
    holder->cfg_type = CFG_TYPE_ENCAP_PROFILE;
    tlvu_free(m);
    return 0;
}

int parse_global_settings(const void *data, uint32_t len, cdm_od_op_t *op)
{
    const char *fn = "qk_parse_vxlan_config";
    seg_bd_global_cfg_data_t *m;
    if (qk_bd_decode(fn, seg_bd_global_cfg_data_to_struct, data, len, &m, "seg_bd_global_cfg_data_t_to_struct",
                     "seg_bd_bd_info_to_struct") != 0)
        return -1;
    BD_LOG(QKDEBUG_DEBUG, "%s: VXLAN global cfg_flags 0x%x\n", fn, m->cfg_flags);
    // The delete path calls the same function with a null message, so the command is passed along
    // with the settings.
    qk_add_vxlan_global_cfg(m, op->cmd);
    tlvu_free(m);
    return 0;
}

int parse_bd_object(const void *data, uint32_t len, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_vxlan_config";
    seg_bd_bd_info_t *m;
    if (qk_bd_decode(fn, seg_bd_bd_info_to_struct, data, len, &m, "seg_bd_bd_info_to_struct",
                     "seg_bd_bd_info_to_struct") != 0)
        return -1;
    BD_LOG(QKDEBUG_DEBUG, "%s: BD information: Name <%s>, SWBD %d, segid %d, IP %d cfg_flags 0x%x, encap_mode %d %d\n",
           fn, m->bd_name, (int)m->swbd, (int)m->segment_id, (int)swap32(m->group), m->cfg_flags, (int)m->encap_mode,
           (int)m->encap_mode_override);
    // A bridge domain without flags of its own takes the global ones in full, replacing whatever
    // else the message carried. The marker bit is put back so that the entry still shows where its
    // flags came from: global flags of UNICAST and MACDISTR give an entry with those two plus
    // NO_OVERRIDE.
    if (m->cfg_flags & QK_VXLAN_CFG_NO_OVERRIDE) {
        BD_LOG(QKDEBUG_DEBUG, "Received a BD with default config. BD will beconfigured  with %d flags\n",
               (int)global_config.vxlan_cfg_flags);
        m->cfg_flags = global_config.vxlan_cfg_flags | QK_VXLAN_CFG_NO_OVERRIDE;
        BD_LOG(QKDEBUG_DEBUG, "Cfg_flags with global config applied 0x%x \n", m->cfg_flags);
    }
    // qk_add_update_vxlan_cfg sets the holder's type and frees the message.
    return qk_add_update_vxlan_cfg(m, holder);
}

// Finds or makes the profile's service instance of the id.
qk_serv_inst *serv_inst_of(qk_prof_intf_cfg *c, uint32_t id)
{
    // The list is created on first use, with serv_inst_present at 0 standing for "no list yet".
    // The list holds pointers, so the instance itself lives on the agent heap and stays there
    // after this returns; callers must not free it. Null means that an allocation or the insertion
    // failed.
    const char *fn = "qk_parse_prof_intf_vxlan_cfg";
    if (c->serv_inst_present == 0)
        qk_int32_list_create_data(&c->serv_inst_list, sizeof(qk_serv_inst *), qk_serv_inst_mem_pool);
    qk_serv_inst *si = nullptr;
    if (qk_int32_list_find(&c->serv_inst_list, id) == 1) {
        qk_int32_list_get_data(&c->serv_inst_list, id, &si);
        if (si)
            return si;
    }
    si = static_cast<qk_serv_inst *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_serv_inst)));
    if (!si) {
        BD_LOG(QKDEBUG_ERROR, "%s, Alloc of service instance failed\n", fn);
        return nullptr;
    }
    memset(si, 0, sizeof *si);
    si->id = id;
    if (qk_int32_list_add_data(&c->serv_inst_list, id, &si) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s, Alloc of service instance failed\n", fn);
        qk_heap_free(qk_agent_heap, si);
        return nullptr;
    }
    // Counted only once the list has accepted the instance, so a failed insertion leaves the count
    // as it was.
    c->serv_inst_present++;
    return si;
}

// A port profile's segment item (command key TLV 31).
int parse_prof_intf_vxlan_cfg(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_prof_intf_vxlan_cfg";
    BD_LOG(QKDEBUG_DEBUG, "%s: Processing Profile/ Interface cfg for VXLAN\n", fn);
    uint16_t klen;
    const uint8_t *key;
    if (qk_bd_find_tlv16(data, len, CMD_KEY_TLV, &klen, &key) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: cmd key not found \n", fn);
        return -1;
    }
    // Exactly one byte is required because the switch below reads key[0] and nothing more; an
    // empty key would have no byte to read.
    if (klen != 1) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid cmd key length %d\n", fn, (int)klen);
        return -1;
    }
    // qk_parse_vxlan_config also routes interface objects here, and they are refused at this
    // point, before the holder's configuration is used as a profile.
    if (op->oid.type != CDM_OID_TYPE_PROFILE) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid oid_type %d\n", fn, (int)op->oid.type);
        return -1;
    }
    auto *prof = static_cast<qk_profile_cfg *>(holder->cfg);
    if (!prof) {
        BD_LOG(QKDEBUG_ERROR, "%s: prof_cfg is NULL\n", fn);
        return -1;
    }
    qk_prof_intf_cfg *c = &prof->cfg;
    switch (key[0]) {
    case SEG_BD_CMD_KEY_ACCESS_BD: {
        // The engine does not report a converter's refusal: a name that
        // does not fit is refused here, before anything is stored.
        if (!names_fit(data, len, 32)) {
            BD_LOG(QKDEBUG_ERROR, "%s: seg_bd_cdm_lib_config_to_struct failed\n", fn);
            return -1;
        }
        seg_bd_cdm_lib_config_t *m;
        if (qk_bd_decode(fn, seg_bd_cdm_lib_config_to_struct, data, len, &m, "seg_bd_cdm_lib_config_to_struct",
                         "seg_bd_cdm_lib_config_to_struct") != 0)
            return -1;
        BD_LOG(QKDEBUG_DEBUG, "%s: BD %s\n", fn, m->bd_name);
        holder->cfg_type = QK_CFG_ACCESS_VXLAN;
        // A profile may name a bridge domain that is not in the table yet. The swbd is then left
        // as it is, and if it is 0, qk_vxlan_mark_prof_intf_modified fills it in once the segment
        // is known.
        if (qk_vxlan_cfg *v = qk_find_vxlan_cfg(m->bd_name))
            c->swbd = v->swbd;
        // The whole field is cleared first, so a shorter name leaves no tail of a longer one
        // behind.
        memset(c->access_bd_name, 0, sizeof c->access_bd_name);
        memcpy(c->access_bd_name, m->bd_name, strnlen(m->bd_name, QK_VXLAN_NAME_MAX));
        tlvu_free(m);
        break;
    }
    case SEG_BD_CMD_KEY_SRV_STATE: {
        BD_LOG(QKDEBUG_DEBUG, "Service Instance State CFG \n");
        seg_bd_srv_inst_state_cfg_t *m = nullptr;
        if (seg_bd_srv_inst_state_cfg_to_struct(&m, data, (int)len, 0) != 0 || !m) {
            BD_LOG(QKDEBUG_ERROR, "seg_bd_srv_inst_state_cfg_to_struct failed \n");
            if (m)
                tlvu_free(m);
            return -1;
        }
        BD_LOG(QKDEBUG_DEBUG, "Service Instance ID(%d) \n", (int)m->srv_inst_id);
        BD_LOG(QKDEBUG_DEBUG, "Service Instance State(%d) \n", (int)m->state);
        qk_serv_inst *si = serv_inst_of(c, m->srv_inst_id);
        // The state is copied out so that the message can be freed before the instance is checked,
        // which covers the failure path and the normal one with a single free.
        uint8_t state = m->state;
        tlvu_free(m);
        if (!si)
            return -1;
        if (state == 1)
            si->flags |= QK_SERV_INST_SHUT;
        // Both service-instance items, state and encapsulation, are recorded under the
        // encapsulation-profile type.
        prof->present[QK_CFG_ENCAP_PROFILE] = 1;
        holder->cfg_type = QK_CFG_ENCAP_PROFILE;
        break;
    }
    case SEG_BD_CMD_KEY_SRV_ENCAP: {
        BD_LOG(QKDEBUG_DEBUG, "Service Instance Encap CFG \n");
        // A name longer than 128 characters does not fit its field: refused
        // before anything is stored.
        if (!nested_names_fit(data, len, 10, 1)) {
            BD_LOG(QKDEBUG_ERROR, "seg_bd_srv_inst_encap_list_cfg_to_struct failed \n");
            return -1;
        }
        seg_bd_srv_inst_encap_list_cfg_t *m = nullptr;
        if (seg_bd_srv_inst_encap_list_cfg_to_struct(&m, data, (int)len, 0) != 0 || !m) {
            BD_LOG(QKDEBUG_ERROR, "seg_bd_srv_inst_encap_list_cfg_to_struct failed \n");
            if (m)
                tlvu_free(m);
            return -1;
        }
        if (c->serv_inst_present == 0)
            BD_LOG(QKDEBUG_DEBUG, "Service Instance List creating\n");
        qk_serv_inst *si = serv_inst_of(c, m->srv_inst_id);
        if (!si) {
            tlvu_free(m);
            return -1;
        }
        si->num_encap_names = m->num_encap;
        if (m->num_encap) {
            qk_char_list_create_data(&si->encap_names, sizeof(uint32_t *), qk_encap_prof_name_mem_pool);
            for (uint32_t i = 0; i < m->num_encap; i++) {
                const char *name = m->encap_list[i].encap_profile_name;
                BD_LOG(QKDEBUG_DEBUG, "Encap Name %s \n", name);
                // Each name carries its own heap word, starting at 0, and the list stores the
                // pointer to it. If the list refuses the name, the word still belongs to this code
                // and is freed below.
                auto *word = static_cast<uint32_t *>(qk_heap_alloc(qk_agent_heap, sizeof(uint32_t)));
                if (!word) {
                    BD_LOG(QKDEBUG_ERROR, "%s, Alloc of encap name flags failed, Skipping\n", fn);
                    continue;
                }
                *word = 0;
                if (qk_char_list_add_data(&si->encap_names, name, &word) != 0)
                    qk_heap_free(qk_agent_heap, word);
            }
        }
        tlvu_free(m);
        prof->present[QK_CFG_ENCAP_PROFILE] = 1;
        holder->cfg_type = QK_CFG_ENCAP_PROFILE;
        break;
    }
    // An unknown key is logged but not refused: the result is 0 and the holder's type stays as it
    // was.
    default:
        BD_LOG(QKDEBUG_ERROR, "%s: invalid cmd_key_val %d\n", fn, (int)key[0]);
        break;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return 0;
}

}  // namespace

// Compares the message with the stored entry, overwrites the entry, then brings the data path in
// line. The comparisons must come before the assignments, since they are the only record of what
// changed. Any difference that the data path has to see clears QK_VXLAN_CREATED_ON_DP. The message
// belongs to this function, which frees it on each return.
int qk_add_update_vxlan_cfg(seg_bd_bd_info_t *m, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    uint32_t now = (uint32_t)time(nullptr);
    // Each exit goes through here, and the message must not be touched afterwards. The holder's
    // type is set on a refusal as well.
    auto done = [&](int rc) {
        holder->cfg_type = CFG_TYPE_SEGMENT;
        tlvu_free(m);
        return rc;
    };
    qk_vxlan_cfg *v = qk_find_vxlan_cfg(m->bd_name);
    if (!v) {
        BD_LOG(QKDEBUG_DEBUG, "%s: allocating entry for vxlan %s\n", fn, m->bd_name);
        if (!(v = qk_alloc_add_vxlan_cfg_entry(m->bd_name))) {
            BD_LOG(QKDEBUG_ERROR, "%s: qk_alloc_add_vxlan_cfg_entry failed\n", fn);
            // Nothing stored: the object is refused, so the supervisor sends it again.
            return done(-1);
        }
        // The lookup keeps a swbd that already has a version node from being added again by this
        // step.
        if (m->encap_mode == 0 && (m->cfg_flags & QK_VXLAN_CFG_UNICAST) && !vxlan_version_node_lookup(m->swbd)) {
            BD_LOG(QKDEBUG_DEBUG, "%s Create a node for swbd %d in bd version table \n", fn, (int)m->swbd);
            vxlan_add_bd_version_table(m->swbd);
        }
    }
    // QK_VXLAN_CFG_NO_OVERRIDE only tells where the flags came from, so it is masked out of the
    // comparison. Going from UNICAST with NO_OVERRIDE to plain UNICAST is no change.
    uint32_t old_flags = v->cfg_flags & ~QK_VXLAN_CFG_NO_OVERRIDE, new_flags = m->cfg_flags & ~QK_VXLAN_CFG_NO_OVERRIDE;
    // An entry marked QK_VXLAN_NOT_ON_CPM was deleted by the supervisor but kept by
    // qk_vxlan_cfg_delete, which removed its version node. Its return counts as a feature and MAC
    // change even if the flags compare equal, because that state has to be built again.
    bool feature_change = v->flags & QK_VXLAN_NOT_ON_CPM, macdistr_change = feature_change, seg_id_change = false;
    v->flags &= ~QK_VXLAN_NOT_ON_CPM;
    uint32_t group = swap32(m->group);
    // Any of the three invalidates what the data path holds, but only a new segment id also
    // requires the ports to be updated further down.
    if (m->vff_mode != v->vff_mode || m->segment_id != v->segment_id || group != v->group) {
        v->flags &= ~QK_VXLAN_CREATED_ON_DP;
        seg_id_change = m->segment_id != v->segment_id;
    }
    if (old_flags != new_flags) {
        v->flags &= ~QK_VXLAN_CREATED_ON_DP;
        macdistr_change = true;
        // The exclusive or leaves just the bits that differ. Going from UNICAST to UNICAST with
        // MACDISTR sets macdistr_change but not feature_change, so the version table is left
        // alone.
        if ((old_flags ^ new_flags) & QK_VXLAN_CFG_UNICAST)
            feature_change = true;
    }
    uint32_t seg_mode = new_flags & QK_VXLAN_CFG_UNICAST;
    v->swbd = m->swbd;
    memcpy(v->name, m->bd_name, QK_VXLAN_NAME_MAX);
    v->name[QK_VXLAN_NAME_MAX] = '\0';
    v->segment_id = m->segment_id;
    v->group = group;
    v->cfg_flags = m->cfg_flags;
    v->encap_mode_override = m->encap_mode_override;
    // The message's mode counts only when the override is set. With no override, a message mode of
    // 1 and a global mode of 0, the entry gets 0.
    uint32_t encap_mode = m->encap_mode_override ? m->encap_mode : global_config.encap_mode;
    bool encap_change = encap_mode != v->encap_mode;
    v->encap_mode = encap_mode;
    if (encap_change) {
        BD_LOG(QKDEBUG_DEBUG, "%s There is Encap Mode Change, Mode %d Override %d\n", fn, (int)v->encap_mode,
               (int)v->encap_mode_override);
        v->flags &= ~QK_VXLAN_CREATED_ON_DP;
    }
    v->vff_mode = m->vff_mode;
    // Uses the swbd just stored, so this has to follow the assignments above. Unicast segments are
    // put in the version table, the others are taken out.
    if (feature_change) {
        if (seg_mode)
            vxlan_add_bd_version_table(v->swbd);
        else
            vxlan_remove_bd_version_table(v->swbd);
    }
    // A segment without ports is only stored in the table. For one with ports, the create call
    // receives nothing but the name, so the entry must be complete before it is made.
    if (qk_is_vxlan_with_ports(v)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: creating vxlan %s\n", fn, v->name);
        qk_create_vxlan_on_dp(v->name);
        if (seg_id_change && qk_seg_update_port_segment_id() != 0) {
            BD_LOG(QKDEBUG_LOG, "BDAGENT_DP_API_FAIL dpa_qk_update_port_segment_id failed\n");
            return done(0);
        }
        if (macdistr_change) {
            // The old flags let vxlan_macdistr_handle see the MACDISTR bit go away: set before and
            // clear now means the MACs reported for the bridge domain are dropped. This block runs
            // for any flag difference, not just for that bit.
            vxlan_macdistr_handle(v, (int)old_flags, 1);
            vxlan_bd_feature_change(v->swbd, seg_mode, vxlan_find_feat_flag(v->cfg_flags));
            qk_vxlan_mac_flush(v->swbd, fn, &now);
        }
        if (encap_change) {
            if (v->encap_mode == QK_ENCAP_MODE_VDP)
                qk_enable_vdp_on_all_bd_ports(v);
            else
                qk_clear_vdp_on_all_bd_ports(v);
        }
    }
    // Reached for segments without ports too. The second argument is 0 here and 1 when
    // qk_vxlan_cfg_delete calls it before taking the segment off the data path.
    qk_push_encap_prof_mappings_of_vxlan(v, 0);
    return done(0);
}

// Entry point that sorts an object by command, object type and, for global objects, user type.
// Deletes are handled before the data check because they work from the object id alone and may
// come without data.
int qk_parse_vxlan_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    BD_LOG(QKDEBUG_DEBUG, "%s:\n", fn);
    if (!op || !holder) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args\n", fn);
        return QK_CFG_ERR_NO_ARG;
    }
    if (op->cmd == CDM_OID_OP_DEL) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Delete operation\n", fn);
        // Nothing is removed here for a segment or profile object; the holder only learns the
        // type. The segment entry itself goes away in qk_vxlan_cfg_delete.
        if (op->oid.type != CDM_OID_TYPE_GLOBAL) {
            holder->cfg_type = CFG_TYPE_SEGMENT;
            return 0;
        }
        char name[QK_VXLAN_NAME_SIZE];
        oid_name(&op->oid, name);
        BD_LOG(QKDEBUG_DEBUG, "Oid type(%d) user_type (%d) \n", (int)op->oid.type, (int)op->oid.user_type);
        BD_LOG(QKDEBUG_DEBUG, "Encap Profile Name (%s) \n", name);
        switch (op->oid.user_type) {
        case USER_TYPE_ENCAP_PROFILE:
            holder->cfg_type = CFG_TYPE_ENCAP_PROFILE;
            qk_delete_encap_profile_cfg(name);
            return 0;
        case USER_TYPE_UDP_PORT:
            return qk_vxlan_udp_port_cfg(nullptr, 0, 1);
        case USER_TYPE_GLOBAL:
            qk_add_vxlan_global_cfg(nullptr, CDM_OID_OP_DEL);
            return 0;
        // A delete of an unknown user type succeeds without doing anything, whereas an add or
        // update of one is refused with -1.
        default:
            return 0;
        }
    }
    if (!data) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return QK_CFG_ERR_NO_ARG;
    }
    switch (op->oid.type) {
    case CDM_OID_TYPE_GLOBAL:
        switch (op->oid.user_type) {
        case USER_TYPE_ENCAP_PROFILE:
            return parse_encap_profile(data, len, op, holder);
        case USER_TYPE_UDP_PORT:
            return qk_vxlan_udp_port_cfg(data, len, 0);
        case USER_TYPE_GLOBAL:
            return parse_global_settings(data, len, op);
        default:
            BD_LOG(QKDEBUG_ERROR, "%s: Invalid UserType received \n", fn);
            return -1;
        }
    case CDM_OID_TYPE_INTF:
    case CDM_OID_TYPE_PROFILE:
        return parse_prof_intf_vxlan_cfg(data, len, op, holder);
    // Any remaining object type is taken as a bridge domain. Its name is checked before decoding,
    // so a name that is too long is refused while the segment table is still unchanged.
    default:
        if (!names_fit(data, len, 32)) {
            BD_LOG(QKDEBUG_ERROR, "%s: seg_bd_bd_info_to_struct failed\n", fn);
            return -1;
        }
        return parse_bd_object(data, len, holder);
    }
}

// Takes a bridge domain off the data path, then either frees its entry or keeps it as a
// placeholder while something still refers to it. A name that is not in the table gives 0, so
// repeating a delete is no error.
int qk_vxlan_cfg_delete(cdm_oid_t *oid)
{
    const char *fn = __func__;
    if (!oid) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return -1;
    }
    char name[QK_VXLAN_NAME_SIZE];
    oid_name(oid, name);
    BD_LOG(QKDEBUG_DEBUG, "Deleting BD with name: <%s>\n", name);
    qk_vxlan_cfg *v = qk_find_vxlan_cfg(name);
    if (!v)
        return 0;
    qk_remove_bd_cache_entry(v->swbd);
    vxlan_remove_bd_version_table(v->swbd);
    // The encapsulation mappings are withdrawn while the segment still exists on the data path,
    // and neither call is made for a segment that was not created there.
    if (v->flags & QK_VXLAN_CREATED_ON_DP) {
        qk_push_encap_prof_mappings_of_vxlan(v, 1);
        qk_delete_vxlan_on_dp(v);
    }
    // Ports or encapsulation profiles still refer to this entry, so it stays with its name and
    // swbd while the supervisor's settings are zeroed. If the bridge domain comes back with
    // segment id 5000, that differs from the stored 0, and qk_add_update_vxlan_cfg updates the
    // ports again.
    if (qk_is_vxlan_with_ports(v) || qk_char_list_count(&v->encap_prof_list)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vxlan %s has %d encap_profile links or references\n", fn, v->name,
               (int)qk_char_list_count(&v->encap_prof_list));
        v->flags |= QK_VXLAN_NOT_ON_CPM;
        v->segment_id = 0;
        v->group = 0;
        v->cfg_flags = 0;
        return 0;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: removing entry for vxlan %s\n", fn, v->name);
    // The table is keyed by the name inside the entry, so the entry must be unlinked before it is
    // freed.
    qk_hash_tbl_remove(qk_vxlan_cfg_table, v->name, (uint32_t)strlen(v->name));
    qk_free_vxlan_cfg_entry(v);
    return 0;
}
