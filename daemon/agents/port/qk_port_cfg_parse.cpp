// Parse functions of three supervisor components: the interface settings of
// profiles and interfaces (cdm, SAP 423), the system-VLAN pinning of profiles
// (hsw_mgr, SAP 744) and the switch-wide native-VLAN tagging and
// error-disable settings (ethpm, SAP 175). An object whose value is out of
// range or cannot be decoded is refused (-1), so it is answered as not taken
// and changes nothing.
#include <cstring>

#include "portagent_cfg.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "dpa_call.h"
#include "codec/hsw_mgr_msgs.h"
#include "qk_errdis.h"
#include "qk_pa_log.h"
#include "codec/qk_agent_heap.h"
#include "codec/tlv_bytes.h"
#include "codec/tlvu.h"
#include "codec/xlate_items_msgs.h"

namespace {

// Turns TLV-encoded configuration objects into fields of the caller's record or into switch-wide
// settings. The cdm and hsw_mgr entry points handle a delete first, then find the one-byte command
// key, decode the object by that key, store the value in the block inside holder->cfg and name the
// item in holder->cfg_type. The ethpm entry point selects by the object's user type instead and
// acts at once, through DPA calls and global_config, without touching holder->cfg. Decoded
// structures belong to the parser that asked for them and are released with tlvu_free before it
// returns.
constexpr uint32_t ERRPATH = QKDEBUG_LOG;
constexpr uint16_t QK_OP_SET_TAG_NATIVE = 429;
constexpr uint16_t QK_OP_GET_ERR_DISABLE_PORT_COUNT = 1055;
constexpr uint16_t QK_OP_GET_ERR_DISABLE_DATA = 1056;
constexpr uint32_t QK_CFG_TYPE_ETHPM = 24;
constexpr uint8_t ETHPM_TAG_NATIVE = 1, ETHPM_ERR_DIS = 2;

// The length of the first type-1 record of a TLV16 array and its first
// byte: -1 when there is none within len.
int find_cmd_key(const void *data, uint32_t len, uint8_t *key)
{
    // The first four bytes hold the record count, so a shorter object cannot be read at all.
    // qk_parse_hsw_mgr_config has no data check of its own and relies on this one to refuse a null
    // or empty object.
    if (!data || len < 4)
        return -1;
    const uint8_t *a = static_cast<const uint8_t *>(data);
    uint32_t count = tlv_rd32(a, 1);
    // Records start right after the count. With one record of type 1 and length 1, its type and
    // length take bytes 4 to 7 and the key is byte 8, so the object needs at least 9 bytes. The
    // 64-bit offset keeps the additions from wrapping for a large 32-bit length.
    uint64_t off = 4;
    for (uint32_t i = 0; i < count && off + 4 <= len; i++) {
        uint16_t type = tlv_rd16(a + off, 1), l = tlv_rd16(a + off + 2, 1);
        // A record that claims more bytes than remain ends the search whatever its type, because
        // no later record could be located from it.
        if (off + 4 + l > len)
            return -1;
        // A zero-length record gives key 0 and returns 0, so only the return value tells it from a
        // real key of 0.
        if (type == 1) {
            *key = l ? a[off + 4] : 0;
            return l;
        }
        off += 4ull + l;
    }
    return -1;
}

// The command key of a component object: 0, or -1 after its message.
int cmd_key_of(const char *fn, const void *data, uint32_t len, uint8_t *key)
{
    int l = find_cmd_key(data, len, key);
    if (l < 0) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: cmd key not found \n", fn);
        return -1;
    }
    // By now find_cmd_key may have written *key even for a refused length, so callers may use the
    // key only after a return of 0.
    if (l != 1) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG  %s: invalid cmd key length %d\n", fn, l);
        return -1;
    }
    return 0;
}

// Decodes the object with one decoder: 0 with the structure, -1 after
// the decoder's messages.
template <class S>
int decode(int (*to_struct)(S **, const void *, int, int), const void *data, uint32_t len, S **out, const char *fn,
           const char *failed, const char *null_msg)
{
    *out = nullptr;
    // On success the caller owns *out and must release it with tlvu_free. On failure it has
    // nothing to release.
    int rc = to_struct(out, data, (int)len, 0);
    if (rc != 0) {
        // The hsw_mgr parser passes a null text here, and a decoder failure then adds no message
        // at this point.
        if (failed)
            PA_LOG(ERRPATH, failed, fn);
        // A decoder can fail with *out already set, so the partial structure is released here and
        // the pointer cleared.
        if (*out)
            tlvu_free(*out);
        *out = nullptr;
        return -1;
    }
    // Return code 0 without a structure counts as a failure too, which is why callers read the
    // fields without a null check.
    if (!*out) {
        PA_LOG(ERRPATH, null_msg, fn);
        return -1;
    }
    return 0;
}

// The switchport mode as (port mode, private-VLAN mode): false for a mode
// outside 1..5.
bool switchport_mode(uint8_t m, uint8_t *mode, uint8_t *pvlan)
{
    // The mode is the index, and row 0 is only filler that the range check below keeps out of
    // reach. Mode 4 gives {1, 1}, the same port mode as 1 but with the private-VLAN part set,
    // while mode 5 gives {3, 0}.
    static const uint8_t modes[6][2] = {{0, 0}, {1, 0}, {0, 0}, {2, 0}, {1, 1}, {3, 0}};
    if (m < 1 || m > 5)
        return false;
    *mode = modes[m][0];
    *pvlan = modes[m][1];
    return true;
}

// Stores one item and reports it through *type. Both cfg and *type stay as the caller left them on
// a refusal, for key 3 and for an unknown key, so a return of 0 alone does not prove that
// something was stored.
int parse_cdm_item(const char *fn, uint8_t key, const void *data, uint32_t len, qk_prof_intf_cfg *cfg, uint32_t *type)
{
    switch (key) {
    case 1: {
        cdm_xlate_sw_mode_t *s;
        if (decode(cdm_xlate_sw_mode_to_struct, data, len, &s, fn, "DPA_INTERNAL_ERR %s: mode_to_struct failed\n",
                   "DPA_INTERNAL_ERR %s: mode_to_struct returned NULL\n"))
            return -1;
        PA_LOG(QKDEBUG_DEBUG, "%s: mode %d\n", fn, (int)s->mode);
        uint8_t mode, pvlan;
        bool ok = switchport_mode(s->mode, &mode, &pvlan);
        // The outcome is kept in ok so that both paths reach the single tlvu_free below; the
        // refusal message still reads s->mode.
        if (!ok) {
            PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid port mode %d\n", fn, (int)s->mode);
        } else {
            if (s->mode >= 3)
                PA_LOG(QKDEBUG_DEBUG, "%s: pvlan-mode %d\n", fn, (int)s->mode);
            cfg->mode = mode;
            cfg->pvlan_trunk = pvlan;
            *type = QK_CFG_PORT_MODE;
        }
        tlvu_free(s);
        return ok ? 0 : -1;
    }
    case 2: {
        cdm_xlate_if_shut_t *s;
        if (decode(cdm_xlate_if_shut_to_struct, data, len, &s, fn, "DPA_INTERNAL_ERR %s: if_shut_to_struct failed\n",
                   "DPA_INTERNAL_ERR %s: if_shut_to_struct returned NULL\n"))
            return -1;
        PA_LOG(QKDEBUG_DEBUG, "%s: admin %d\n", fn, (int)s->admin_state);
        // Only 1 and 2 count as states, so a decoded 0 is refused as well and the record keeps its
        // earlier state.
        bool ok = s->admin_state == 1 || s->admin_state == 2;
        if (!ok) {
            PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid if_shut %d\n", fn, (int)s->admin_state);
        } else {
            cfg->admin_state = s->admin_state;
            *type = QK_CFG_ADMIN_STATE;
        }
        tlvu_free(s);
        return ok ? 0 : -1;
    }
    case 3: {
        cdm_xlate_snmp_trap_ls_t *s = nullptr;
        // Key 3 is decoded only to see whether it can be; nothing is stored. The decoder is called
        // directly because success without a structure is accepted here, whereas decode() would
        // turn it into -1.
        if (cdm_xlate_snmp_trap_ls_to_struct(&s, data, (int)len, 0) != 0) {
            PA_LOG(ERRPATH, "DPA_INTERNAL_ERR %s: trap_ls_to_struct failed\n", fn);
            if (s)
                tlvu_free(s);
            return -1;
        }
        if (s)
            tlvu_free(s);
        return 0;
    }
    case 4: {
        cdm_xlate_if_mtu_t *s;
        if (decode(cdm_xlate_if_mtu_to_struct, data, len, &s, fn, "DPA_INTERNAL_ERR %s: mtu_to_struct failed\n",
                   "DPA_INTERNAL_ERR %s: mtu_to_struct returned NULL\n"))
            return -1;
        // The log line reads the value back from the record, so it shows what the field holds
        // after conversion to its own type.
        cfg->mtu = s->mtu;
        PA_LOG(QKDEBUG_DEBUG, "%s: mtu %d\n", fn, (int)cfg->mtu);
        *type = QK_CFG_MTU;
        tlvu_free(s);
        return 0;
    }
    case 5: {
        cdm_xlate_if_speed_t *s;
        if (decode(cdm_xlate_if_speed_to_struct, data, len, &s, fn, "DPA_INTERNAL_ERR %s: speed_to_struct failed\n",
                   "DPA_INTERNAL_ERR %s: speed_to_struct returned NULL\n"))
            return -1;
        cfg->speed = s->speed;
        PA_LOG(QKDEBUG_DEBUG, "%s: speed %d\n", fn, (int)cfg->speed);
        *type = QK_CFG_SPEED;
        tlvu_free(s);
        return 0;
    }
    case 6: {
        cdm_xlate_if_duplex_t *s;
        if (decode(cdm_xlate_if_duplex_to_struct, data, len, &s, fn, "DPA_INTERNAL_ERR %s: duplex_to_struct failed\n",
                   "DPA_INTERNAL_ERR %s: duplex_to_struct returned NULL\n"))
            return -1;
        cfg->duplex = s->duplex;
        PA_LOG(QKDEBUG_DEBUG, "%s: duplex %d\n", fn, (int)cfg->duplex);
        *type = QK_CFG_DUPLEX;
        tlvu_free(s);
        return 0;
    }
    case 7:
    case 8:
    case 9: {
        // The three storm keys share one structure, and the key alone decides which type and rate
        // pair it fills: 7 multicast, 8 broadcast, 9 unicast.
        cdm_xlate_if_storm_t *s;
        if (decode(cdm_xlate_if_storm_to_struct, data, len, &s, fn, "DPA_INTERNAL_ERR %s: storm_to_struct failed\n",
                   "DPA_INTERNAL_ERR %s: storm_to_struct returned NULL\n"))
            return -1;
        if (key == 7) {
            cfg->mcast_type = s->type;
            cfg->mcast_rate = s->rate;
            PA_LOG(QKDEBUG_DEBUG, "cfg->mcast_rate %llu\n", (unsigned long long)cfg->mcast_rate);
            PA_LOG(QKDEBUG_DEBUG, "storm_mcast_level %llu\n", (unsigned long long)s->rate);
            *type = QK_CFG_STORM_MCAST;
        } else if (key == 8) {
            cfg->bcast_type = s->type;
            cfg->bcast_rate = s->rate;
            *type = QK_CFG_STORM_BCAST;
        } else {
            cfg->ucast_type = s->type;
            cfg->ucast_rate = s->rate;
            *type = QK_CFG_STORM_UCAST;
        }
        tlvu_free(s);
        return 0;
    }
    case 10: {
        cdm_xlate_sw_trunk_dynamic_t *s;
        const char *m = "DPA_INTERNAL_ERR %s: trunk_dynamic_to_struct failed\n";
        if (decode(cdm_xlate_sw_trunk_dynamic_to_struct, data, len, &s, fn, m, m))
            return -1;
        cfg->trunk_dynamic = s->value;
        PA_LOG(QKDEBUG_DEBUG, "%s: Trunk Dynamic %d\n", fn, (int)cfg->trunk_dynamic);
        *type = QK_CFG_TRUNK_DYNAMIC;
        tlvu_free(s);
        return 0;
    }
    default: PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid cmd_key_val %d\n", fn, (int)key); return 0;
    }
}

// global_config records the value last asked for. A failed DPA call is only logged, so the global
// does not show whether the call succeeded.
void set_tag_native(uint32_t value)
{
    uint32_t v = value;
    if (qk_dpa_call_indirect_simple(QK_OP_SET_TAG_NATIVE, 0, QK_DPA_FLAG_IN, &v, sizeof v) != QK_DPA_STATUS_OK)
        PA_LOG(QKDEBUG_ERROR, "%s: dpa_qk_set_tag_native failed\n", "qk_parse_ethpm_config");
    global_config.tag_native_vlan = value;
}

// Ports already error-disabled for the causes whose recovery was switched
// on join the recovery list.
void rearm_recovery(uint32_t rec_enable)
{
    // The count sizes the buffer, so a failed call, zero or a count above 1040 ends the work
    // before anything is allocated. At the limit the buffer is 1040 * 8 = 8320 bytes, far from
    // overflowing 32 bits.
    uint32_t count = 0, one = 1;
    if (qk_dpa_call_indirect1(QK_OP_GET_ERR_DISABLE_PORT_COUNT, 1, QK_DPA_FLAG_OUT, &count, sizeof count, &one) !=
            QK_DPA_STATUS_OK ||
        count == 0 || count > 1040)
        return;
    struct rec {
        uint32_t ltl;
        uint8_t cause;
        uint8_t pad[3];
    };
    // The DPA call fills the buffer as raw bytes, so the record must stay 4 + 1 + 3 = 8 bytes
    // long.
    static_assert(sizeof(rec) == 8);
    uint32_t size = count * (uint32_t)sizeof(rec);
    auto *buf = static_cast<rec *>(qk_heap_alloc(qk_agent_heap, size));
    if (!buf)
        return;
    // The loop walks the count from the first call, so entries that the second call leaves
    // unfilled read as zero and not as old heap content.
    memset(buf, 0, size);
    // A length-counted answer: the buffer's byte count goes as the element count.
    uint32_t n = size;
    // The loop tests the bit numbered by each port's cause: rec_enable 0x4 selects cause 2. The
    // remainder keeps the shift below 32, as a wider shift is undefined, so cause 34 also tests
    // bit 2.
    if (qk_dpa_call_indirect1(QK_OP_GET_ERR_DISABLE_DATA, 1, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, buf, 0, &n) ==
        QK_DPA_STATUS_OK)
        for (uint32_t i = 0; i < count; i++)
            if (rec_enable & (1u << (buf[i].cause % 32)))
                qk_add_to_errdis_recover_list(buf[i].ltl, buf[i].cause);
    qk_heap_free(qk_agent_heap, buf);
}

void compare_and_apply_errdis_cfg(const ethpm_cdm_err_dis_cfg_t *c)
{
    const char *fn = "qk_compare_and_apply_errdis_cfg";
    // The old settings are saved before the globals are overwritten, since the differences below
    // need both sides. The globals already hold the new settings when the recovery list is
    // changed.
    uint32_t d = global_config.errdis_detect, r = global_config.errdis_recover, i = global_config.errdis_interval;
    global_config.errdis_detect = c->detect;
    global_config.errdis_recover = c->recover;
    global_config.errdis_interval = c->interval;
    // These masks keep the bits that were on and are now off: old 0x7 and new 0x5 give 0x2. Bits
    // that were newly switched on do not show here.
    uint32_t det_disable = d & ~c->detect, rec_disable = r & ~c->recover;
    // The change is old minus new, so a shorter interval gives a positive number: 300 to 30 gives
    // 270, and 30 to 300 gives -270 through the signed cast.
    int32_t intv_change = (int32_t)(i - c->interval);
    if (det_disable || rec_disable || i != c->interval) {
        PA_LOG(QKDEBUG_DEBUG, "%s: det_disable: 0x%x, rec_disable: 0x%x, intv_change: %d\n", fn, det_disable,
               rec_disable, (int)intv_change);
        qk_update_errdis_recover_list(det_disable, rec_disable, intv_change);
    }
    // This is the reverse mask, newly switched on: old 0x1 and new 0x5 give 0x4. It is handled
    // after the list update, so ports that join now are not touched by that interval change.
    uint32_t rec_enable = c->recover & ~r;
    if (rec_enable) {
        PA_LOG(QKDEBUG_DEBUG, "%s: rec_enable: 0x%x\n", fn, rec_enable);
        rearm_recovery(rec_enable);
    }
}

}  // namespace

int qk_parse_cdm_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    PA_LOG(QKDEBUG_DEBUG, "%s ENTER\n", fn);
    if (!op || !holder) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    // A delete is answered before data and holder->cfg are checked, so it needs neither. It names
    // the whole record kind in cfg_type instead of a single item.
    if (op->cmd == CDM_OID_OP_DEL) {
        if (op->oid.type == CDM_OID_TYPE_PROFILE) {
            PA_LOG(QKDEBUG_DEBUG, "%s QK_PROFILE_CFG\n", fn);
            holder->cfg_type = QK_PROFILE_CFG;
        } else if (op->oid.type == CDM_OID_TYPE_INTF) {
            PA_LOG(QKDEBUG_DEBUG, "%s QK_INTF_CFG\n", fn);
            holder->cfg_type = QK_INTF_CFG;
        }
        return 0;
    }
    if (!data || len == 0) {  // length 0: the decoders would read unbounded
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid arg\n", fn);
        return -1;
    }
    qk_prof_intf_cfg *cfg;
    if (op->oid.type == CDM_OID_TYPE_PROFILE) {
        if (!holder->cfg) {
            PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: prof_cfg is NULL\n", fn);
            return -1;
        }
        // The object's type decides how the untyped holder->cfg is read, so the caller must supply
        // a record of the matching kind. Both kinds lead to the same block type, which lets one
        // item parser serve them.
        cfg = &static_cast<qk_profile_cfg *>(holder->cfg)->cfg;
    } else if (op->oid.type == CDM_OID_TYPE_INTF) {
        if (!holder->cfg) {
            PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: intf_cfg is NULL\n", fn);
            return -1;
        }
        cfg = &static_cast<qk_interface_cfg *>(holder->cfg)->cfg;
    } else {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid oid_type %d\n", fn, (int)op->oid.type);
        return -1;
    }
    uint8_t key;
    if (cmd_key_of(fn, data, len, &key))
        return -1;
    PA_LOG(QKDEBUG_DEBUG, "cmd_key_val %u\n", key);
    return parse_cdm_item(fn, key, data, len, cfg, &holder->cfg_type);
}

int qk_parse_hsw_mgr_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    PA_LOG(QKDEBUG_DEBUG, "%s: Enter\n", fn);
    if (!op || !holder) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    // As in the cdm parser, a delete needs no data. For a type other than a profile it returns 0
    // and leaves cfg_type alone.
    if (op->cmd == CDM_OID_OP_DEL) {
        if (op->oid.type == CDM_OID_TYPE_PROFILE) {
            PA_LOG(QKDEBUG_DEBUG, "%s: Config deleted\n", fn);
            holder->cfg_type = QK_PROFILE_CFG;
        }
        return 0;
    }
    if (op->oid.type != CDM_OID_TYPE_PROFILE) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid oid_type %d\n", fn, (int)op->oid.type);
        return -1;
    }
    if (!holder->cfg) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: prof_cfg is NULL\n", fn);
        return -1;
    }
    qk_prof_intf_cfg *cfg = &static_cast<qk_profile_cfg *>(holder->cfg)->cfg;
    uint8_t key;
    if (cmd_key_of(fn, data, len, &key))
        return -1;
    PA_LOG(QKDEBUG_DEBUG, "%s: cmd_key_val %u\n", fn, key);
    // An unknown key is logged but returns 0, with the record and cfg_type unchanged.
    if (key != 1 && key != 2) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid cmd_key_val %d\n", fn, (int)key);
        return 0;
    }
    hsw_mgr_xlate_pinned_sgid_t *s;
    if (decode(hsw_mgr_xlate_pinned_sgid_to_struct, data, len, &s, fn, nullptr,
               "DPA_INTERNAL_ERR %s: hsw_mgr_xlate_pinned_sgid_to_struct returned NULL\n"))
        return -1;
    // Both keys carry the same structure, so only the key tells the control group from the packet
    // group.
    if (key == 1) {
        cfg->ctrl_pinning_id = s->sgid;
        PA_LOG(QKDEBUG_DEBUG, "%s: ctrl_vlan_pinn_sgid %d\n", fn, (int)s->sgid);
        holder->cfg_type = QK_CFG_CTRL_PINNING;
    } else {
        cfg->pkt_pinning_id = s->sgid;
        PA_LOG(QKDEBUG_DEBUG, "%s: pkt_vlan_pinn_sgid %d\n", fn, (int)s->sgid);
        holder->cfg_type = QK_CFG_PKT_PINNING;
    }
    tlvu_free(s);
    PA_LOG(QKDEBUG_DEBUG, "%s: Done\n", fn);
    return 0;
}

int qk_parse_ethpm_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    if (!op || !holder) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    // Set before any check of the object, so the caller finds this type after deletes and refusals
    // as well.
    holder->cfg_type = QK_CFG_TYPE_ETHPM;
    PA_LOG(QKDEBUG_DEBUG, "%s: id %d user_type %d \n", fn, (int)op->oid.id.num, (int)op->oid.user_type);
    // Removing the native-VLAN object sets tagging back to 0. A delete of another user type
    // returns 0 and leaves the error-disable globals as they are.
    if (op->cmd == CDM_OID_OP_DEL) {
        if (op->oid.user_type == ETHPM_TAG_NATIVE) {
            PA_LOG(QKDEBUG_DEBUG, "%s: Tag native VLAN cfg removed\n", fn);
            set_tag_native(0);
        }
        return 0;
    }
    if (!data || len == 0) {  // length 0: the decoders would read unbounded
        PA_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    if (op->oid.user_type == ETHPM_TAG_NATIVE) {
        ethpm_cdm_vlan_tag_native_t *s;
        if (decode(ethpm_cdm_vlan_tag_native_to_struct, data, len, &s, fn, "%s: vlan_tag_native_to_struct failed\n",
                   "%s: vlan_tag_native_to_struct failed\n"))
            return -1;
        PA_LOG(QKDEBUG_DEBUG, "%s: Tag native VLAN value %d\n", fn, (int)s->value);
        set_tag_native(s->value);
        tlvu_free(s);
    } else if (op->oid.user_type == ETHPM_ERR_DIS) {
        ethpm_cdm_err_dis_cfg_t *s = nullptr;
        if (ethpm_cdm_err_dis_cfg_to_struct(&s, data, (int)len, 0) != 0) {
            PA_LOG(ERRPATH, "%s: err_dis_cfg_to_struct failed\n", fn);
            if (s)
                tlvu_free(s);
            return -1;
        }
        // A decode without a structure is the compare step's refusal.
        if (!s) {
            PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args\n", "qk_compare_and_apply_errdis_cfg");
            return -1;
        }
        // The comparison copies the fields it keeps into global_config, so the structure can be
        // released right after it.
        compare_and_apply_errdis_cfg(s);
        tlvu_free(s);
    }
    return 0;
}
