// Access-list, QoS, SPAN and IGMP snooping items: policy data and node
// identifier converters, defaults, counts and the compressed-policy receive
// path, then the generated tables and operations.
#include "cfg_items_msgs.h"

#include <zlib.h>

#include <cstdio>

#include "tlv_bytes.h"

// The travelling members: 588 and 702 bytes (the receivers' own room
// members and the data follow).
static_assert(offsetof(aclmgr_policy_t, data_size) + 4 == 588);
// num_acl must stay at offset 701; a member added or widened ahead of it stops the build.
static_assert(offsetof(qk_qos_info_t, num_acl) + 1 == 702);

// Defaults: cleared, the receiver's room kept ------------------------------------

template <class S>
static int clear_keep_room(void *structure)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<S *>(structure);
    // The clear wipes data_room too, so it is read first and put back after. With a room of 0,
    // cfg_data_to_struct would refuse every record that has bytes.
    uint32_t room = s->data_room;
    memset(s, 0, sizeof *s);
    s->data_room = room;
    return 0;
}

int aclmgr_policy_default_init(void *structure, uint32_t) { return clear_keep_room<aclmgr_policy_t>(structure); }

int qk_qos_info_default_init(void *structure, uint32_t) { return clear_keep_room<qk_qos_info_t>(structure); }

int eth_span_cdm_session_cfg_span_node_default_init(void *structure, uint32_t size)
{
    return eth_span_cdm_config_node_default_init(structure, size);
}

// Policy data -------------------------------------------------------------------

int aclmgr_policy_data_struct_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    // The value handed out points into the structure's own data, so the structure must outlive its
    // use.
    return cfg_data_to_tlv<aclmgr_policy_t>(structure, value, length, must_free);
}

int aclmgr_policy_data_tlv_to_struct(void *structure, const void *value, uint32_t length, int)
{
    return cfg_data_to_struct<aclmgr_policy_t>(structure, value, length);
}

uint32_t aclmgr_policy_get_data_size(const void *structure)
{
    // Gives the announced size; the length that actually arrived is in data_len.
    return structure ? static_cast<const aclmgr_policy_t *>(structure)->data_size : 0;
}

int qosmgr_policy_data_struct_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    return cfg_data_to_tlv<qk_qos_info_t>(structure, value, length, must_free);
}

int qosmgr_policy_data_tlv_to_struct(void *structure, const void *value, uint32_t length, int)
{
    return cfg_data_to_struct<qk_qos_info_t>(structure, value, length);
}

uint32_t qosmgr_policy_get_data_size(const void *structure)
{
    uint32_t n = structure ? static_cast<const qk_qos_info_t *>(structure)->data_size : 0;
    printf("qosmgr_policy_get_data_size %u\n", n);
    return n;
}

// SPAN node identifier ------------------------------------------------------------

static bool node_kind_ok(uint32_t kind) { return kind >= 1 && kind <= 3; }

uint32_t eth_span_cdm_config_node_id_get_tlv_sz(const void *structure)
{
    // The id takes four bytes whatever the kind; a null node or a kind outside 1 to 3 counts as 0,
    // and the encoder below refuses the same cases.
    return structure && node_kind_ok(static_cast<const eth_span_cdm_config_node_t *>(structure)->kind) ? 4 : 0;
}

int eth_span_cdm_config_node_id_to_tlv(const void *structure, int net, void **value, uint32_t *length,
                                       int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<const eth_span_cdm_config_node_t *>(structure);
    if (!node_kind_ok(s->kind))
        return TLVU_ERR_BAD_ARG;
    // The id is converted into a buffer of its own, which passes to the caller through must_free.
    auto *v = static_cast<uint8_t *>(tlvu_malloc(4));
    if (!v)
        return TLVU_ERR_NOMEM;
    tlv_wr32(v, s->id, net);
    *value = v;
    *length = 4;
    *must_free = 1;
    return 0;
}

int eth_span_cdm_config_node_id_to_struct(void *structure, const void *value, uint32_t length, int net)
{
    if (!structure || !value)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<eth_span_cdm_config_node_t *>(structure);
    // The kind is read from the node itself, so it must be set before the id is decoded; an id
    // that meets a kind of 0 is refused.
    if (!node_kind_ok(s->kind) || length != 4)
        return TLVU_ERR_BAD_ARG;
    s->id = tlv_rd32(static_cast<const uint8_t *>(value), net);
    return 0;
}

// Counts --------------------------------------------------------------------------

int eth_span_cdm_session_cfg_span_node_get_cnt(const void *structure)
{
    return structure ? (int)static_cast<const eth_span_cdm_session_cfg_t *>(structure)->num_nodes : 0;
}

int igmp_snoop_cdm_if_static_cfg_get_num_grps(const void *structure)
{
    return structure ? (int)static_cast<const igmp_snoop_cdm_if_static_cfg_t *>(structure)->num_grps : 0;
}

// Receive path ----------------------------------------------------------------------

int cfg_record_find(int inst, const void *tlv, int length, uint32_t type, const void **value, uint32_t *vlen)
{
    if (!tlv || !value || !vlen || length < 4 || (inst != 16 && inst != 32))
        return TLVU_ERR_BAD_ARG;
    const uint8_t *a = static_cast<const uint8_t *>(tlv);
    // Instance 16 has a u16 type and a u16 length, instance 32 has both as u32.
    const uint64_t hdr = inst == 16 ? 4 : 8;
    uint32_t count = tlv_rd32(a, 1);
    uint64_t off = 4;
    // The count comes from the input. One higher than the records present ends in
    // TLVU_ERR_TRUNCATED, since each pass either returns or moves at least one header forward.
    for (uint32_t i = 0; i < count; i++) {
        if (off + hdr > (uint64_t)length)
            return TLVU_ERR_TRUNCATED;
        uint32_t t = inst == 16 ? tlv_rd16(a + off, 1) : tlv_rd32(a + off, 1);
        uint32_t n = inst == 16 ? tlv_rd16(a + off + 2, 1) : tlv_rd32(a + off + 4, 1);
        // The sum is taken in 64 bits: with off 4, hdr 8 and n 0xFFFFFFFF it is 4294967307, where
        // 32 bits would wrap to 11 and pass.
        if (off + hdr + n > (uint64_t)length)
            return TLVU_ERR_TRUNCATED;
        if (t == type) {
            *value = a + off + hdr;
            *vlen = n;
            return 0;
        }
        off += hdr + n;
    }
    return TLVU_ERR_NOT_FOUND;
}

int cfg_policy_inflate(const void *blob, uint32_t length, void **tlv, uint32_t *tlv_len)
{
    if (!blob || !tlv || !tlv_len || length < 4)
        return TLVU_ERR_BAD_ARG;
    *tlv = nullptr;
    *tlv_len = 0;
    const uint8_t *b = static_cast<const uint8_t *>(blob);
    uint32_t want = tlv_rd32(b, 1);
    // The announced length sets the allocation, so it is bounded before any memory is taken.
    if (want == 0 || want > CFG_POLICY_INFLATED_MAX)
        return TLVU_ERR_BAD_ARG;
    auto *out = static_cast<uint8_t *>(tlvu_malloc(want));
    if (!out)
        return TLVU_ERR_NOMEM;
    uLongf got = want;
    uLong in = length - 4;
    int zrc = uncompress2(out, &got, b + 4, &in);
    // Both tests are needed. With 100 bytes announced, a stream of 120 fails with Z_BUF_ERROR,
    // while one of 80 returns Z_OK and shows only in got.
    if (zrc != Z_OK || got != want) {
        tlvu_free(out, want);
        return TLVU_ERR_BAD_ARG;
    }
    *tlv = out;
    *tlv_len = want;
    return 0;
}

template <class S, int (*to_struct)(S **, const void *, int, int)>
static int policy_from_blob(const void *blob, uint32_t length, uint32_t data_type, S **out)
{
    if (!out)
        return TLVU_ERR_BAD_ARG;
    *out = nullptr;
    void *tlv;
    uint32_t tlv_len;
    // The inflated array is walked twice: once for the length of the data record, which sizes the
    // block, and once to decode into that block.
    int rc = cfg_policy_inflate(blob, length, &tlv, &tlv_len);
    if (rc)
        return rc;
    const void *v;
    uint32_t vlen = 0;
    rc = cfg_record_find(32, tlv, (int)tlv_len, data_type, &v, &vlen);
    // A policy without a data record is valid and gets a block with a room of 0. Other failures,
    // such as a truncated array, keep their code.
    if (rc == TLVU_ERR_NOT_FOUND) {
        vlen = 0;
        rc = 0;
    }
    S *s = nullptr;
    if (!rc) {
        uint64_t size = (uint64_t)offsetof(S, data) + vlen;
        s = size <= CFG_POLICY_INFLATED_MAX ? static_cast<S *>(tlvu_malloc((uint32_t)size)) : nullptr;
        if (!s)
            rc = TLVU_ERR_NOMEM;
    }
    if (!rc) {
        memset(s, 0, offsetof(S, data) + vlen);
        // The room must be set after the clear and before the decode, because cfg_data_to_struct
        // compares against it. A 20-byte record gives a room of 20, so a second, longer data
        // record would be refused.
        s->data_room = vlen;
        rc = to_struct(&s, tlv, (int)tlv_len, TLVU_DECODE_IN_PLACE);
    }
    // Freed on success and failure alike. The data bytes were copied into the block, and v, which
    // points into this array, is not used again.
    tlvu_free(tlv, tlv_len);
    if (rc && s) {
        tlvu_free(s);
        s = nullptr;
    }
    *out = s;
    return rc;
}

int aclmgr_policy_from_blob(const void *blob, uint32_t length, aclmgr_policy_t **out)
{
    // 11 is the record type whose length sizes the access-list block; it must match the type of
    // the data record in the message's table.
    return policy_from_blob<aclmgr_policy_t, aclmgr_policy_to_struct>(blob, length, 11, out);
}

int qk_qos_info_from_blob(const void *blob, uint32_t length, qk_qos_info_t **out)
{
    return policy_from_blob<qk_qos_info_t, qk_qos_info_to_struct>(blob, length, 16, out);
}

#define TLVU_CATALOGUE "cfg_items_msgs.def"
#include "tlvu_msg_define.h"
