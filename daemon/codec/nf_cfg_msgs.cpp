// NetFlow configuration items and requests: the wrapper's data, exporter
// address and interface converters, defaults, counts and the wrapper's
// receive path and node access, then the generated tables and operations.
#include "nf_cfg_msgs.h"

#include "cfg_items_msgs.h"
#include "tlv_bytes.h"

// Defaults ----------------------------------------------------------------------

int qk_nf_flow_mon_nodes_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<qk_nf_flow_mon_nodes_t *>(structure);
    uint32_t room = s->data_room;
    memset(s, 0, sizeof *s);
    s->data_room = room;
    return 0;
}

int qk_flow_mon_if_config_init(void *structure, uint32_t size)
{
    int rc = tlvu_default_zero_if_size(structure, size, sizeof(qk_flow_mon_if_config_t));
    if (!rc)
        static_cast<qk_flow_mon_if_config_t *>(structure)->f2 = 2;
    return rc;
}

int qk_flow_mon_if_config_back_compatable_init(void *structure, uint32_t size)
{
    int rc = tlvu_default_zero_if_size(structure, size, sizeof(qk_flow_mon_if_config_back_compatable_t));
    if (!rc)
        static_cast<qk_flow_mon_if_config_back_compatable_t *>(structure)->f2 = 2;
    return rc;
}

// Wrapper data --------------------------------------------------------------------

int qk_nf_flow_mon_data_struct_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    return cfg_data_to_tlv<qk_nf_flow_mon_nodes_t>(structure, value, length, must_free, 65531u);
}

// The record goes into the room the receiver gave; a longer one is refused.
int qk_nf_flow_mon_data_tlv_to_struct(void *structure, const void *value, uint32_t length, int)
{
    return cfg_data_to_struct<qk_nf_flow_mon_nodes_t>(structure, value, length);
}

uint32_t qk_nf_flow_mon_get_data_size(const void *structure)
{
    return structure ? static_cast<const qk_nf_flow_mon_nodes_t *>(structure)->data_size : 0;
}

int qk_nf_flow_mon_nodes_from_tlv(const void *tlv, int length, qk_nf_flow_mon_nodes_t **out)
{
    if (!out || !tlv || length <= 0)
        return TLVU_ERR_BAD_ARG;
    *out = nullptr;
    const void *v;
    uint32_t vlen = 0;
    int rc = cfg_record_find(16, tlv, length, 5, &v, &vlen);
    if (rc == TLVU_ERR_NOT_FOUND)
        rc = 0, vlen = 0;
    if (rc)
        return rc;
    uint32_t size = (uint32_t)offsetof(qk_nf_flow_mon_nodes_t, data) + vlen;
    auto *s = static_cast<qk_nf_flow_mon_nodes_t *>(tlvu_malloc(size));
    if (!s)
        return TLVU_ERR_NOMEM;
    memset(s, 0, size);
    s->data_room = vlen;
    rc = qk_nf_flow_mon_nodes_to_struct(&s, tlv, length, TLVU_DECODE_IN_PLACE);
    if (rc) {
        tlvu_free(s, size);
        return rc;
    }
    *out = s;
    return 0;
}

int qk_nf_flow_mon_nodes_get_node(const qk_nf_flow_mon_nodes_t *w, uint32_t k, const void **node, uint32_t *size)
{
    if (!w || !node || !size)
        return TLVU_ERR_BAD_ARG;
    uint32_t n = w->num_nodes < (uint32_t)QK_NF_FLOW_MON_MAX_NODES ? w->num_nodes : (uint32_t)QK_NF_FLOW_MON_MAX_NODES;
    if (k >= n || w->node_sz[k] == 0)
        return TLVU_ERR_NOT_FOUND;
    uint64_t off = 0;
    for (uint32_t i = 0; i < k; i++)
        off += w->node_sz[i];
    if (off + w->node_sz[k] > w->data_len)
        return TLVU_ERR_TRUNCATED;
    *node = w->data + off;
    *size = w->node_sz[k];
    return 0;
}

// Exporter addresses ---------------------------------------------------------------

static uint32_t addr_size(const qk_nf_flow_export_addr_t *a)
{
    return a->family == 1 ? 5 : a->family == 2 ? 17 : 1;
}

int qk_nf_flow_export_addr_struct_to_tlv(const qk_nf_flow_export_addr_t *a, int net, void **value,
                                         uint32_t *length, int *must_free)
{
    if (!a || !value || !length || !must_free || (a->family != 1 && a->family != 2))
        return TLVU_ERR_BAD_ARG;
    uint32_t n = addr_size(a);
    auto *v = static_cast<uint8_t *>(tlvu_malloc(n));
    if (!v)
        return TLVU_ERR_NOMEM;
    v[0] = a->family;
    if (a->family == 1) {
        uint32_t ip;
        memcpy(&ip, a->addr, 4);
        tlv_wr32(v + 1, ip, net);
    } else {
        memcpy(v + 1, a->addr, 16);
    }
    *value = v;
    *length = n;
    *must_free = 1;
    return 0;
}

// Stored as the bytes came (network order); a value shorter than its family's
// form is refused.
int qk_nf_flow_export_addr_tlv_to_struct(qk_nf_flow_export_addr_t *a, const void *value, uint32_t length, int)
{
    if (!a || !value || length < 1)
        return TLVU_ERR_BAD_ARG;
    const uint8_t *v = static_cast<const uint8_t *>(value);
    uint32_t need = v[0] == 1 ? 5 : v[0] == 2 ? 17 : 0;
    if (!need || length < need)
        return TLVU_ERR_BAD_ARG;
    a->family = v[0];
    memcpy(a->addr, v + 1, need - 1);
    return 0;
}

#define QK_NF_ADDR_CONV(prefix, m)                                                                           \
    int prefix##_struct_to_tlv(const void *s, int net, void **value, uint32_t *length, int *must_free)      \
    {                                                                                                        \
        return qk_nf_flow_export_addr_struct_to_tlv(s ? &static_cast<const qk_nf_flow_export_t *>(s)->m       \
                                                      : nullptr,                                             \
                                                    net, value, length, must_free);                         \
    }                                                                                                        \
    int prefix##_tlv_to_struct(void *s, const void *value, uint32_t length, int net)                         \
    {                                                                                                        \
        return qk_nf_flow_export_addr_tlv_to_struct(s ? &static_cast<qk_nf_flow_export_t *>(s)->m : nullptr, \
                                                    value, length, net);                                     \
    }                                                                                                        \
    uint32_t prefix##_get_tlv_data_sz(const void *s)                                                         \
    {                                                                                                        \
        if (!s)                                                                                              \
            return 0;                                                                                        \
        qk_nf_flow_export_addr_t a;                                                                          \
        memcpy(&a, &static_cast<const qk_nf_flow_export_t *>(s)->m, sizeof a);                               \
        return addr_size(&a);                                                                                \
    }
QK_NF_ADDR_CONV(qk_nf_flow_export_saddr, saddr)
QK_NF_ADDR_CONV(qk_nf_flow_export_daddr, daddr)

// Attachment interface ----------------------------------------------------------------

static uint32_t intf_size(const qk_nf_flow_mon_intf_t *i) { return i->kind <= 1 ? 5 : i->kind == 2 ? 3 : 1; }

static int intf_to_tlv(const qk_nf_flow_mon_intf_t *i, int net, void **value, uint32_t *length, int *must_free)
{
    if (!i || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    uint32_t n = intf_size(i);
    auto *v = static_cast<uint8_t *>(tlvu_malloc(n));
    if (!v)
        return TLVU_ERR_NOMEM;
    v[0] = i->kind;
    if (n == 5)
        tlv_wr32(v + 1, i->value, net);
    else if (n == 3)
        tlv_wr16(v + 1, (uint16_t)i->value, net);
    *value = v;
    *length = n;
    *must_free = 1;
    return 0;
}

static int intf_to_struct(qk_nf_flow_mon_intf_t *i, const void *value, uint32_t length, int net)
{
    if (!i || !value || length < 1)
        return TLVU_ERR_BAD_ARG;
    const uint8_t *v = static_cast<const uint8_t *>(value);
    qk_nf_flow_mon_intf_t probe = {0, v[0]};
    uint32_t need = intf_size(&probe);
    if (length < need)
        return TLVU_ERR_BAD_ARG;
    i->kind = v[0];
    if (need == 5)
        i->value = tlv_rd32(v + 1, net);
    else if (need == 3)
        i->value = (i->value & 0xFFFF0000u) | tlv_rd16(v + 1, net);
    return 0;
}

#define QK_NF_INTF_CONV(prefix, st)                                                                     \
    int prefix##_struct_to_tlv(const void *s, int net, void **value, uint32_t *length, int *must_free) \
    {                                                                                                   \
        return intf_to_tlv(s ? &static_cast<const st *>(s)->intf : nullptr, net, value, length,         \
                           must_free);                                                                  \
    }                                                                                                   \
    int prefix##_tlv_to_struct(void *s, const void *value, uint32_t length, int net)                    \
    {                                                                                                   \
        return intf_to_struct(s ? &static_cast<st *>(s)->intf : nullptr, value, length, net);          \
    }                                                                                                   \
    uint32_t prefix##_get_tlv_data_sz(const void *s)                                                    \
    {                                                                                                   \
        return s ? intf_size(&static_cast<const st *>(s)->intf) : 0;                                    \
    }
QK_NF_INTF_CONV(qk_nf_flow_mon_if_config_intf, qk_flow_mon_if_config_t)
QK_NF_INTF_CONV(qk_nf_flow_mon_if_config_back_compatable_intf, qk_flow_mon_if_config_back_compatable_t)

// Counts ----------------------------------------------------------------------------------

int qk_nf_flow_export_table_get_sz(const void *structure)
{
    return structure ? static_cast<const qk_nf_flow_export_table_t *>(structure)->num_exporters : 0;
}

int qk_nf_hsw_msg_data_get_sz(const void *structure)
{
    return structure ? (int)static_cast<const qk_nf_hsw_msg_t *>(structure)->data_len : 0;
}

int qk_nf_show_rsp_data_get_sz(const void *structure)
{
    return structure ? (int)static_cast<const qk_nf_show_rsp_t *>(structure)->data_len : 0;
}

#define TLVU_CATALOGUE "nf_cfg_msgs.def"
#include "tlvu_msg_define.h"
