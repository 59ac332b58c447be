// RBACLs and tag-pair policies from the ZTG component: a named RBACL
// inflated (zlib), decoded and handed to the data path with its root node
// id kept for the statistics, the pair mappings, their deletes, and the
// per-rule hit counts collected every 300 seconds and on request (24578)
// for notification 24577, or cleared (24579). Main thread only.
#include <cstring>

#include <zlib.h>

#include <hsw/qk_ztg_rbacl_rec.h>

#include "agents/ztg/qk_ztg.h"
#include "agents/ztg/qk_ztg_agent.h"
#include "agents/ztg/ztg_cfg.h"
#include "dpa_call.h"
#include "qk_agent_heap.h"
#include "qk_byteorder.h"
#include "qk_heap.h"
#include "tlvu.h"

namespace {

enum : uint16_t {
    OP_ADD_RBACL = 926,
    OP_DEL_RBACL = 927,
    OP_SET_POLICY = 929,
    OP_DEL_POLICY = 930,
    OP_STATS_REQ = 951,
    OP_GET_STATS = 952,
};
constexpr uint32_t HEAD = 652, SPARE = 18, INFO = 18, NAME_LEN = QK_ZTG_RBACL_NAME_LEN,
                   MAPPING_LEN = sizeof(qk_ztg_rbacl_mapping_t);
static_assert(NAME_LEN == sizeof(qk_ztg_rbacl_mapping_t::rbacl_name));
constexpr uint32_t TLV_POLICY_DATA = 43;
// Op 926 carries at most 0x40000 bytes: no RBACL inflates to more than that
// and a page of slack.
constexpr uint32_t INFLATED_MAX = 0x40000 + 4096;
constexpr uint32_t REQ_HDR = sizeof(stats_req), REQ_ENT = sizeof(stats_req_ent);
constexpr int STATS_ERR = -22;
constexpr int MAP_NO_PAYLOAD = 0x419e0001;

void *agent_zalloc(uint64_t size)
{
    if (size == 0 || size > 0xffffffffu)
        return nullptr;
    void *p = qk_heap_alloc(qk_agent_heap, (uint32_t)size);
    if (p)
        memset(p, 0, size);
    return p;
}

void agent_free(void *p)
{
    if (p)
        qk_heap_free(qk_agent_heap, p);
}

// The TLVs of type t in a network-order TLV32 array of len bytes: how
// many, and the length of the first; false when a TLV crosses the end.
bool tlv32_count(const uint8_t *a, uint32_t len, uint32_t t, uint32_t *n, uint32_t *first_len)
{
    *n = 0;
    *first_len = 0;
    if (len < 4)
        return false;
    const uint32_t count = qk_get_be32(a);
    uint64_t pos = 4;
    for (uint32_t i = 0; i < count; i++) {
        if (len - pos < 8)
            return false;
        const uint32_t type = qk_get_be32(a + pos), l = qk_get_be32(a + pos + 4);
        if (len - pos - 8 < l)
            return false;
        if (type == t && (*n)++ == 0)
            *first_len = l;
        pos += 8 + (uint64_t)l;
    }
    return true;
}

void be_to_host32(uint8_t *p)
{
    const uint32_t v = qk_get_be32(p);
    memcpy(p, &v, 4);
}

// The statistics request of every listed RBACL (ascending key), behind
// room words of its own: the buffer and n.
uint8_t *build_stats_req(uint32_t ses_type, uint32_t room, uint32_t *n_out, const char *fn, bool clear)
{
    const uint32_t n = qk_int32_list_count(&rbacl_root_node_id_list);
    *n_out = n;
    auto *req = static_cast<uint8_t *>(agent_zalloc(room + REQ_HDR + (uint64_t)REQ_ENT * n));
    if (!req) {
        ZTG_LOG(ZTG_DBG, "qkztgagent:%d malloc failed for stats_req\n", __LINE__);
        return nullptr;
    }
    stats_req head{n, ses_type};
    memcpy(req + room, &head, sizeof head);
    uint32_t i = 0;
    char name[NAME_LEN];
    for (uint32_t key = qk_int32_list_find_next(&rbacl_root_node_id_list, 0); key && i < n;
         key = qk_int32_list_find_next(&rbacl_root_node_id_list, key), i++) {
        memset(name, 0, sizeof name);
        qk_int32_list_get_data(&rbacl_root_node_id_list, key, name);
        name[NAME_LEN - 1] = 0;
        stats_req_ent e{};
        e.root_node_id = key;
        memcpy(e.rbacl_name, name, NAME_LEN - 1);
        memcpy(req + room + REQ_HDR + REQ_ENT * i, &e, sizeof e);
        if (clear)
            ZTG_LOG(ZTG_DBG, "qkztgagent:stats clear for node id %d\n", (int)key);
        ZTG_LOG(ZTG_DBG, "qkztgagent:stats req for node id %d,name %s\n", (int)key, name);
    }
    (void)fn;
    return req;
}

}  // namespace

void *qk_ztg_rbacl_zalloc(void *, unsigned items, unsigned size)
{
    void *p = agent_zalloc((uint64_t)items * size);
    return p ? p : Z_NULL;
}

void qk_ztg_rbacl_zfree(void *, void *block)
{
    agent_free(block);
}

uint32_t qk_ztg_rbacl_decomp_size_get(const void *payload)
{
    return qk_get_be32(static_cast<const uint8_t *>(payload));
}

int qk_ztg_rbacl_decompress(uint32_t comp_len, const void *payload, uint32_t out_len, void *out,
                            uint32_t *inflated)
{
    const char *fn = "qk_ztg_rbacl_decompress";
    *inflated = 0;
    if (comp_len < 4)
        return 1;
    z_stream zs = {};
    zs.zalloc = qk_ztg_rbacl_zalloc;
    zs.zfree = qk_ztg_rbacl_zfree;
    zs.opaque = Z_NULL;
    zs.next_in = const_cast<Bytef *>(static_cast<const Bytef *>(payload) + 4);
    zs.avail_in = comp_len - 4;
    zs.next_out = static_cast<Bytef *>(out);
    zs.avail_out = out_len;
    if (inflateInit(&zs) != Z_OK)
        return 1;
    const int zrc = inflate(&zs, Z_FINISH);
    int rc = 0;
    if (zrc == Z_DATA_ERROR) {
        ZTG_LOG(ZTG_ERR, "%s: Corrupt compressed data, %s\n", fn, zs.msg ? zs.msg : "");
        rc = 1;
    } else if (zrc == Z_MEM_ERROR) {
        ZTG_LOG(ZTG_ERR, "%s: Out of memory while decompressing\n", fn);
        rc = 1;
    } else if (zrc != Z_STREAM_END) {
        ZTG_LOG(ZTG_ERR, "%s: decompression error, %d\n", fn, zrc);
        rc = 1;
    }
    *inflated = (uint32_t)zs.total_out;
    inflateEnd(&zs);
    return rc;
}

int qk_ztg_rbacl_tlv32_array_find_tlv(const void *array, uint32_t array_len, uint32_t type, uint32_t *len)
{
    if (!array) {
        ZTG_LOG(ZTG_ERR, "%s: TLV array is NULL\n", "qk_ztg_rbacl_tlv32_array_find_tlv");
        return 1;
    }
    uint32_t n = 0;
    if (!tlv32_count(static_cast<const uint8_t *>(array), array_len, type, &n, len))
        return TLVU_ERR_TRUNCATED;
    return 0;
}

int qk_ztg_rbacl_handler(cdm_od_op_t *, const void *payload, uint32_t length)
{
    const char *fn = "qk_ztg_rbacl_handler";
    ZTG_LOG(ZTG_DBG, "%s: decode global rbacl config\n", fn);
    if (!payload) {
        ZTG_LOG(ZTG_ERR, "%s: TLV array is NULL  msg size is 0", fn);
        return 1;
    }
    // A payload shorter than its length word is refused like a zero length.
    const uint32_t n = length >= 4 ? qk_ztg_rbacl_decomp_size_get(payload) : 0;
    if (n == 0) {
        ZTG_LOG(ZTG_ERR, "%s: Decompress msg size is 0", fn);
        return 1;
    }
    if (n > INFLATED_MAX) {
        ZTG_LOG(ZTG_ERR, "%s: failed to alloc decompress msg, size=%d\n", fn, (int)n);
        return 1;
    }
    auto *tlv = static_cast<uint8_t *>(agent_zalloc(n));
    if (!tlv) {
        ZTG_LOG(ZTG_ERR, "%s: failed to alloc decompress msg, size=%d\n", fn, (int)n);
        return 1;
    }
    uint32_t got = 0;
    if (qk_ztg_rbacl_decompress(length, payload, n, tlv, &got) != 0) {
        ZTG_LOG(ZTG_ERR, "%s: failed to decompress msg, comp_size=%d, tlv_len=%d\n", fn, (int)length, (int)n);
        agent_free(tlv);
        return 1;
    }
    ZTG_LOG(ZTG_DBG, "%s: successful decompress msg, comp_size=%d, tlv_len=%d\n", fn, (int)length, (int)n);
    // Everything after the inflated bytes is not the message.
    uint32_t d = 0, copies = 0;
    if (!tlv32_count(tlv, got, TLV_POLICY_DATA, &copies, &d) || d == 0 || copies != 1) {
        if (copies > 1)
            ZTG_LOG(ZTG_ERR, "%s: %u policy data records\n", fn, (unsigned)copies);
        agent_free(tlv);
        return 1;
    }
    auto *rec = static_cast<uint8_t *>(agent_zalloc((uint64_t)d + HEAD + SPARE));
    if (!rec) {
        ZTG_LOG(ZTG_ERR, "%s:%d  Parse rbacl failed.in dpa during malloc ofplcy data size %d", fn, __LINE__,
                (int)(d + HEAD + SPARE));
        agent_free(tlv);
        return 1;
    }
    void *s = rec;
    const int drc = qk_ztg_rbacl_policy_to_struct(reinterpret_cast<qk_ztg_rbacl_policy_t **>(&s), tlv, (int)got,
                                                  TLVU_DECODE_IN_PLACE);
    agent_free(tlv);
    auto *p = reinterpret_cast<qk_ztg_rbacl_policy_t *>(rec);
    uint32_t data_len;
    memcpy(&data_len, rec + 648, 4);
    if (drc != 0 || data_len != d || d < INFO) {
        ZTG_LOG(ZTG_ERR, "%s:%d failed to un-TLV rbaclmgr_policy_t\n", fn, __LINE__);
        agent_free(rec);
        return 1;
    }
    uint8_t *info = rec + HEAD;
    be_to_host32(info + 5);
    be_to_host32(info + 9);
    be_to_host32(info + 14);
    uint32_t root, id;
    memcpy(&root, info + 9, 4);
    memcpy(&id, info + 14, 4);
    memcpy(g_rbacl_name, p->name, NAME_LEN);
    qk_int32_list_add_data(&rbacl_root_node_id_list, root, g_rbacl_name);
    ZTG_LOG(ZTG_DBG, "root_node_id %d, rbacl_info->rbacl_id %d\n", (int)root, (int)id);
    ZTG_LOG(ZTG_DBG, "%s:%d first add rbacl config plcy, rbacl_info->rbacl_id %d\n", fn, __LINE__, (int)id);
    uint32_t count = d + HEAD + SPARE;
    qk_ztg_dp_call(OP_ADD_RBACL, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, rec, 0, &count);
    agent_free(rec);
    return 0;
}

int qk_ztg_rbacl_mapping_handler(cdm_od_op_t *, const void *payload, uint32_t length)
{
    const char *fn = "qk_ztg_rbacl_mapping_handler";
    ZTG_LOG(ZTG_DBG, "Entering[%s] \n", fn);
    if (!payload) {
        ZTG_LOG(ZTG_ERR, "%s: invalid tlv arg\n", fn);
        return MAP_NO_PAYLOAD;
    }
    // Decoded within the payload's bytes.
    const int sz = qk_ztg_rbacl_mapping_msg_get_struct_sz(payload, (int)length);
    if (sz <= 0) {
        ZTG_LOG(ZTG_EP, "DPA_INTERNAL_ERR %s: error in getting struct size-%d\n", fn, sz);
        return -1;
    }
    auto *m = static_cast<qk_ztg_rbacl_mapping_msg_t *>(agent_zalloc((uint32_t)sz));
    if (!m) {
        ZTG_LOG(ZTG_EP, "DPA_NO_MEMORY %s: error in allocating memory for cfg\n", fn);
        ZTG_LOG(ZTG_ERR, "%s: Cfg alloc error\n", fn);
        return -1;
    }
    const int rc = qk_ztg_rbacl_mapping_msg_to_struct(&m, payload, (int)length, TLVU_DECODE_IN_PLACE);
    if (rc != 0) {
        agent_free(m);
        ZTG_LOG(ZTG_EP, "DPA_INTERNAL_ERR %s: error in unTLVizing cfg - %d\n", fn, rc);
        ZTG_LOG(ZTG_ERR, "%s: unTLVing error %d\n", fn, rc);
        return -1;
    }
    qk_ztg_rbacl_mapping_t map;
    static_assert(sizeof m->mapping == sizeof map);
    memcpy(&map, m->mapping, sizeof map);
    qk_ztg_dp_call(OP_SET_POLICY, 0, QK_DPA_FLAG_IN, &map, MAPPING_LEN, nullptr);
    const uint16_t sgt = map.sgt, dgt = map.dgt;
    char name[NAME_LEN] = {};
    memcpy(name, map.rbacl_name, NAME_LEN - 1);
    ZTG_LOG(ZTG_DBG, "SGT value:%d,DGT value:%d ,SGACL value:%s  [%s], \n", (int)sgt, (int)dgt, name, fn);
    qk_int32_list_add_data(&sgt_dgt_rbacl_list, (uint32_t)sgt << 16 | dgt, name);
    agent_free(m);
    return 0;
}

int qk_ztg_rbacl_map_cfg_delete(cdm_oid_t *oid)
{
    const char *fn = "qk_ztg_rbacl_map_cfg_delete";
    if (!oid) {
        ZTG_LOG(ZTG_ERR, "%s: invalid arg\n", fn);
        return -1;
    }
    ZTG_LOG(ZTG_DBG, "%s entered to delete global rbacl policy key %d\n", fn, (int)oid->id.num);
    if (oid->type != CDM_OID_TYPE_POLICY || (oid->flags & 1))
        return 0;
    const uint32_t key = oid->id.num;
    const uint16_t sgt = (uint16_t)(key >> 16), dgt = (uint16_t)key;
    ZTG_LOG(ZTG_DBG, "%s:%d decode global sgt-dgtmap delete config:%d\n", fn, __LINE__, (int)key);
    ZTG_LOG(ZTG_DBG, "Handling OID delete sgt :%x dgt %x\n", (unsigned)sgt, (unsigned)dgt);
    auto *m = static_cast<qk_ztg_rbacl_mapping_t *>(agent_zalloc(MAPPING_LEN));
    if (!m) {
        ZTG_LOG(ZTG_EP, "DPA_NO_MEMORY %s: error in allocating memory for deleting policy map\n", fn);
        ZTG_LOG(ZTG_ERR, "%s: Cfg alloc error\n", fn);
        return -1;
    }
    m->sgt = sgt;
    m->dgt = dgt;
    qk_ztg_dp_call(OP_DEL_POLICY, 0, QK_DPA_FLAG_IN, m, MAPPING_LEN, nullptr);
    qk_int32_list_remove(&sgt_dgt_rbacl_list, key);
    agent_free(m);
    return 0;
}

int qk_ztg_rbacl_cfg_delete(cdm_oid_t *oid)
{
    const char *fn = "qk_ztg_rbacl_cfg_delete";
    ZTG_LOG(ZTG_DBG, "%s entered to delete global rbacl policy \n", fn);
    if (!oid || oid->type != CDM_OID_TYPE_POLICY || oid->flags != 1 || !oid->id.str)
        return 0;
    char shown[NAME_LEN + 1] = {};
    const uint32_t n = oid->id_len < NAME_LEN ? oid->id_len : NAME_LEN;
    memcpy(shown, oid->id.str, n);
    ZTG_LOG(ZTG_DBG, "%s:%d decode global acl delete config: aclname %s\n", fn, __LINE__, shown);
    auto *head = static_cast<uint8_t *>(agent_zalloc(HEAD));
    if (!head) {
        ZTG_LOG(ZTG_ERR, "%s:%d  del acl failed.in dpa during malloc of plcy", fn, __LINE__);
        return 1;
    }
    memcpy(head + 1, oid->id.str, n);
    ZTG_LOG(ZTG_DBG, "%s:%d decode global acl delete config: rbaclname %s\n", fn, __LINE__, shown);
    uint32_t count = HEAD;
    qk_ztg_dp_call(OP_DEL_RBACL, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, head, 0, &count);
    char name[NAME_LEN];
    for (uint32_t key = qk_int32_list_find_next(&rbacl_root_node_id_list, 0); key;) {
        const uint32_t next = qk_int32_list_find_next(&rbacl_root_node_id_list, key);
        memset(name, 0, sizeof name);
        qk_int32_list_get_data(&rbacl_root_node_id_list, key, name);
        if (memcmp(name, head + 1, NAME_LEN - 1) == 0) {
            ZTG_LOG(ZTG_DBG, "%s: remove rbacl policy %s from stats list, key %d\n", fn, shown, (int)key);
            qk_int32_list_remove(&rbacl_root_node_id_list, key);
        }
        key = next;
    }
    ZTG_LOG(ZTG_DBG, "Exit delete plcy_p dpa call\n");
    agent_free(head);
    return 0;
}

int qk_ztg_stats_enable_cfg_delete(cdm_oid_t *)
{
    ztg_sxp_conf.rbacl_stats = 0;
    uint8_t v = 0;
    qk_ztg_dp_call(ZTG_OP_RBACL_STATS_ENABLE, 0, QK_DPA_FLAG_IN, &v, 1, nullptr);
    ZTG_LOG(ZTG_DBG, "Clearing stats \n");
    qk_ztg_rbacl_stats_clr_handler(nullptr, 0, nullptr, 0);
    return 0;
}

int qk_ztgagent_hton_stats_resp(void *out, const void *in)
{
    const uint8_t *src = static_cast<const uint8_t *>(in);
    uint8_t *dst = static_cast<uint8_t *>(out);
    uint32_t size;
    memcpy(&size, src + 4, 4);
    auto word = [&](uint64_t off) {
        if (off + 4 > size)
            return false;
        uint32_t v;
        memcpy(&v, src + off, 4);
        qk_put_be32(dst + off, v);
        return true;
    };
    auto rd = [&](uint64_t off) {
        uint32_t v = 0;
        if (off + 4 <= size)
            memcpy(&v, src + off, 4);
        return v;
    };
    if (!word(0) || !word(4))
        return 0;
    const uint32_t num_resp = rd(0);
    uint64_t re = 8;
    for (uint32_t i = 0; i < num_resp && re + 12 <= size; i++) {
        word(re);
        word(re + 4);
        word(re + 8);
        const uint32_t num_rbacl = rd(re + 4), re_size = rd(re + 8);
        uint64_t ae = re + 12;
        for (uint32_t j = 0; j < num_rbacl && ae + 12 <= size; j++) {
            word(ae);
            word(ae + 4);
            word(ae + 8);
            const uint32_t num_ent = rd(ae + 4), ae_size = rd(ae + 8);
            for (uint64_t k = 0; k < num_ent && ae + 12 + 12 * k + 12 <= size; k++)
                for (uint32_t f = 0; f < 3; f++)
                    word(ae + 12 + 12 * k + 4 * f);
            if (ae_size == 0)
                break;
            ae += ae_size;
        }
        if (re_size == 0)
            break;
        re += re_size;
    }
    return 0;
}

int qkztgagent_stats_timer_hdl(void *)
{
    const char *fn = "qkztgagent_stats_timer_hdl";
    if (qk_int32_list_count(&rbacl_root_node_id_list) == 0) {
        ZTG_LOG(ZTG_DBG, "qkztgagent timer no rbacl policy for stats\n");
        return 0;
    }
    uint32_t n = 0;
    uint8_t *req = build_stats_req(0, 4, &n, fn, false);
    if (!req) {
        ZTG_LOG(ZTG_DBG, "qkztgagent:%d malloc failed for stats_req_data\n", __LINE__);
        return STATS_ERR;
    }
    uint32_t count = REQ_HDR + REQ_ENT * n;
    if (qk_ztg_dp_call(OP_STATS_REQ, 1, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT | QK_DPA_FLAG_OUT, req, 4, &count) != 0) {
        ZTG_LOG(ZTG_DBG, "qkztgagent: call to send stats failed!!!\n");
        agent_free(req);
        return STATS_ERR;
    }
    stats_req_data data;
    memcpy(&data, req, sizeof data);
    const uint32_t r = data.resp_size;
    agent_free(req);
    auto *resp = static_cast<uint8_t *>(agent_zalloc(r));
    if (!resp) {
        ZTG_LOG(ZTG_DBG, "qkztgagent: Malloc failed for stats_resp\n");
        return STATS_ERR;
    }
    uint32_t rcount = r;
    if (qk_ztg_dp_call(OP_GET_STATS, 1, QK_DPA_FLAG_COUNT | QK_DPA_FLAG_OUT, resp, 0, &rcount) != 0) {
        ZTG_LOG(ZTG_DBG, "qkztgagent: resp struct received from DP is null\n");
        agent_free(resp);
        return STATS_ERR;
    }
    // The walk of the copy stays within the bytes fetched.
    uint32_t size;
    memcpy(&size, resp + 4, 4);
    if (size > r) {
        size = r;
        memcpy(resp + 4, &size, 4);
    }
    auto *ser = static_cast<uint8_t *>(agent_zalloc(r));
    if (!ser) {
        ZTG_LOG(ZTG_DBG, "qkztgagent: Malloc failed for stats_resp_ser\n");
        agent_free(resp);
        return STATS_ERR;
    }
    qk_ztgagent_hton_stats_resp(ser, resp);
    const int rc = qk_agent_send_notification(HZQ_OPC_ZTG_RBACL_STATS, ZTG_SAP, ser, r, 0);
    if (rc < 0)
        ZTG_LOG(ZTG_DBG, "%s:%d qkztgagent sending stats hzq to CPM failed\n", fn, __LINE__);
    agent_free(ser);
    agent_free(resp);
    return rc;
}

int qk_ztg_rbacl_stats_req_handler(qk_hzq_req_t *, uint32_t, void *, uint32_t)
{
    ZTG_LOG(ZTG_DBG, "%s called to request stats\n", "qk_ztg_rbacl_stats_req_handler");
    return qkztgagent_stats_timer_hdl(nullptr);
}

int qk_ztg_rbacl_stats_clr_handler(qk_hzq_req_t *, uint32_t, void *, uint32_t)
{
    const char *fn = "qk_ztg_rbacl_stats_clr_handler";
    ZTG_LOG(ZTG_DBG, "%s called to clear stats, \n", fn);
    uint32_t n = 0;
    uint8_t *req = build_stats_req(1, 4, &n, fn, true);
    if (!req) {
        ZTG_LOG(ZTG_DBG, "qkztgagent:%d malloc failed for stats_req_data\n", __LINE__);
        return STATS_ERR;
    }
    ZTG_LOG(ZTG_DBG, "qkztgagent stats clear: number of req %d\n", (int)n);
    ZTG_LOG(ZTG_DBG, "qkztgagent: stats clear to DP\n");
    uint32_t count = REQ_HDR + REQ_ENT * n;
    const uint32_t st =
        qk_ztg_dp_call(OP_STATS_REQ, 1, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT | QK_DPA_FLAG_OUT, req, 4, &count);
    agent_free(req);
    if (st != 0) {
        ZTG_LOG(ZTG_DBG, "qkztgagent: call to send stats failed!!!\n");
        return STATS_ERR;
    }
    return 0;
}
