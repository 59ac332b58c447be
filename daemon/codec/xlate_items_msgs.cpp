// Translated configuration items: defaults, count accessors and the
// command-key dispatchers, then the generated tables and operations.
#include "xlate_items_msgs.h"

#include "tlv_bytes.h"

// Defaults --------------------------------------------------------------------

int hsw_mgr_xlate_pinned_sgid_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<hsw_mgr_xlate_pinned_sgid_t *>(structure);
    memset(s, 0, sizeof *s);
    s->sgid = 32;
    return 0;
}

int ethpm_cdm_err_dis_cfg_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<ethpm_cdm_err_dis_cfg_t *>(structure);
    memset(s, 0, sizeof *s);
    // All bits are set by default, where a cleared structure would have none.
    s->detect = 0xFFFFFFFFu;
    s->interval = 300;
    return 0;
}

// Counts ------------------------------------------------------------------------

int vim_xlate_pinning_bsg_get_num_entries(const void *structure)
{
    // A null structure counts as no entries, so a loop over the result needs no check of its own.
    return structure ? static_cast<const vim_xlate_pinning_t *>(structure)->num_bsg : 0;
}

int port_sec_cdm_if_cfg_get_addr_cnt(const void *structure)
{
    return structure ? (int)static_cast<const port_sec_cdm_if_cfg_t *>(structure)->addr_cnt : 0;
}

int ippool_hsw_ip_map_rsp_get_num_entries(const void *structure)
{
    return structure ? (int)static_cast<const ippool_hsw_ip_map_rsp_t *>(structure)->num_entries : 0;
}

// Dispatch ----------------------------------------------------------------------

int xlate_cmd_key_find(const void *payload, int length, uint8_t *key)
{
    // length is signed, and this test also turns away negative values, which would become huge in
    // the casts to uint64_t below.
    if (!payload || !key || length < 4)
        return -1;
    const uint8_t *a = static_cast<const uint8_t *>(payload);
    uint32_t count = tlv_rd32(a, 1);
    // Kept in 64 bits so that adding lengths from the payload cannot wrap around the bound.
    uint64_t off = 4;
    for (uint32_t i = 0; i < count; i++) {
        // The header must lie within the length before it is read, and the value before it is
        // used. For one key TLV in 9 bytes, 4 + 4 and then 8 + 1 both pass, and the key is the
        // byte at offset 8.
        if (off + 4 > (uint64_t)length)
            return -1;
        uint16_t type = tlv_rd16(a + off, 1), len = tlv_rd16(a + off + 2, 1);
        if (off + 4 + len > (uint64_t)length)
            return -1;
        if (type == 1) {
            // The first TLV of type 1 decides: with a wrong length the payload is refused, and no
            // later one is tried.
            if (len != 1)
                return -1;
            *key = a[off + 4];
            return 0;
        }
        off += 4 + len;
    }
    return -1;
}

namespace {

// A failed decode frees what it left: the callers test the pointer.
template <class S>
int decode_as(int (*to_struct)(S **, const void *, int, int), const void *payload, int length, void **out)
{
    // A typed local is needed because a void ** cannot be passed as an S **. On success the
    // structure passes to the caller through out.
    S *s = nullptr;
    int rc = to_struct(&s, payload, length, 0);
    if (rc && s) {
        tlvu_free(s);
        s = nullptr;
    }
    *out = s;
    return rc;
}

}  // namespace

uint8_t vim_payload_to_struct(const void *payload, int length, void **out)
{
    // Whatever *out held is overwritten without being freed, so the caller must not pass its only
    // pointer to a live structure.
    if (!out)
        return 0;
    *out = nullptr;
    uint8_t key;
    if (xlate_cmd_key_find(payload, length, &key))
        return 0;
    int rc;
    // The key selects the structure type, and out is untyped, so the caller has to cast by the
    // returned key. 0 means that nothing was decoded.
    switch (key) {
    case VIM_XLATE_PINNING: rc = decode_as(vim_xlate_pinning_to_struct, payload, length, out); break;
    case VIM_XLATE_CAPABILITY: rc = decode_as(vim_xlate_capability_to_struct, payload, length, out); break;
    case VIM_XLATE_CUSTOM_RP: rc = decode_as(vim_xlate_custom_rp_to_struct, payload, length, out); break;
    case VIM_XLATE_IP_ADDR: rc = decode_as(vim_xlate_ip_addr_to_struct, payload, length, out); break;
    case VIM_XLATE_BPDU_CONFIG: rc = decode_as(vim_xlate_bpdu_config_to_struct, payload, length, out); break;
    default: return 0;
    }
    return rc == 0 ? key : 0;
}

uint8_t port_sec_payload_to_struct(const void *payload, int length, void **structure)
{
    // Unlike vim_payload_to_struct, this one demands that *structure is null on entry and
    // otherwise returns 0 without touching it. A caller that reuses a variable has to reset it
    // first.
    if (!structure || *structure)
        return 0;
    uint8_t key;
    if (xlate_cmd_key_find(payload, length, &key))
        return 0;
    int rc;
    switch (key) {
    case PORT_SEC_XLATE_ENABLE:
        rc = decode_as(port_sec_xlate_enable_cmd_to_struct, payload, length, structure);
        break;
    case PORT_SEC_XLATE_MAX_VALUE:
        rc = decode_as(port_sec_xlate_max_value_cmd_to_struct, payload, length, structure);
        break;
    case PORT_SEC_XLATE_VIOL_MODE:
        rc = decode_as(port_sec_xlate_viol_mode_cmd_to_struct, payload, length, structure);
        break;
    case PORT_SEC_XLATE_IF_CFG: rc = decode_as(port_sec_cdm_if_cfg_to_struct, payload, length, structure); break;
    case PORT_SEC_XLATE_AGING_TYPE:
        rc = decode_as(port_sec_xlate_aging_type_cmd_to_struct, payload, length, structure);
        break;
    case PORT_SEC_XLATE_AGING_TIME:
        rc = decode_as(port_sec_xlate_aging_time_cmd_to_struct, payload, length, structure);
        break;
    case PORT_SEC_XLATE_STICKY_MAC:
        rc = decode_as(port_sec_xlate_sticky_mac_cmd_to_struct, payload, length, structure);
        break;
    default: return 0;
    }
    // A failed decode also gives 0, and decode_as has then left *structure null.
    return rc == 0 ? key : 0;
}

#define TLVU_CATALOGUE "xlate_items_msgs.def"
#include "tlvu_msg_define.h"
