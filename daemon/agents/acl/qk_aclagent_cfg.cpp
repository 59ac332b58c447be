// The ACL agent's start-up and exit, the parse of the ACL component of
// configuration updates (the switch-wide error-disable value, the per-port
// items of profiles and interfaces, and the compressed access-list policies
// installed through one session each), its inflate, and the delete of an
// access-list policy object.
#include <cstddef>
#include <cstring>

#include <arpa/inet.h>
#include <zlib.h>

#include "agents/acl/aclqos_cfg.h"
#include "agents/acl/qk_acl_agent.h"
#include "agents/acl/qk_aclagent_log.h"
#include "agents/qos/qk_qos_agent.h"
#include "aipc/dpa_platform_timer.h"
#include "codec/cfg_items_msgs.h"
#include "dpa_call.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_cpminfo_api.h"
#include "qk_heap.h"
#include "qk_mempool.h"

// Starts and stops the ACL agent and turns configuration objects into data-path state. An update
// enters at qk_parse_acl_config, which sends the error-disable value straight to the data path,
// passes port items on, or inflates and decodes a policy and plays it through one session: open,
// add or replace, nodes, verify, commit. A newly committed policy is recorded in root_node_id_list
// with its global id, and qk_acl_cfg_delete later searches that list by name to release the id. On
// a VXLAN gateway card both parse and delete return 0 at once.
uint32_t acl_card_type;
// Last value the data path accepted; errdisable_config puts the old one back when the call fails.
uint32_t no_err_disable;
// Hash of the primary supervisor's MAC, recomputed at each policy install and used as the owner of
// that session.
uint32_t acl_cpm_id;

// Pairs each policy-download opcode with its session callback. The array size is also the count
// given to the installer, so adding a row means raising QK_ACL_AGENT_PDL_ROWS as well.
// install_policy calls several of these same callbacks directly, with a null request and no
// response buffers.
const qk_pdl_callback_table_t qk_acl_pdl_callback_table_t[QK_ACL_AGENT_PDL_ROWS] = {
    {4, qk_aclagent_open},
    {10, qk_aclagent_add_plcy},
    {12, qk_aclagent_replace_plcy},
    {7, qk_aclagent_add_plcy_node},
    {9, qk_aclagent_replace_plcy_node},
    {16, qk_aclagent_verify},
    {19, qk_aclagent_commit},
    {22, qk_aclagent_abort},
    {13, qk_aclagent_add_pinst},
    {14, qk_aclagent_del_pinst},
    {26, qk_aclagent_stats_req},
};

namespace {

constexpr const char *VXLAN_GW_TEXT = "%s: ACL is not supported on SW_CARD_ID_TQL_VXLAN_GW, returning QK_DPA_STATUS_OK\n";
// In microseconds: 300,000,000 is 300 seconds, or five minutes.
constexpr uint32_t STATS_PERIOD_US = 300000000;
constexpr uint32_t MAX_NODES = 256;

// Backs the entries of root_node_id_list; non-null also tells the exit that there is a list to
// empty and destroy.
qk_mempool_t *acl_stats_pool;
// Handle of the periodic statistics timer, 0 while none runs.
uint64_t stats_timer;
// Set only after the callback table went in, so the exit does not uninstall a table that was never
// installed.
bool pdl_installed;

void *agent_zalloc(uint32_t size)
{
    // Callers rely on the zero fill: the delete request, for one, copies in just the name and
    // leaves the rest as padding. Null is returned when the heap has no room, and the caller owns
    // the block.
    void *p = qk_heap_alloc(qk_agent_heap, size);
    if (p)
        memset(p, 0, size);
    return p;
}

uint32_t rd_be32(const uint8_t *p)
{
    // Builds the value byte by byte, so neither alignment nor host byte order matters: 00 00 01 2C
    // gives 300.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The switch-wide error-disable value of the global configuration object.
int errdisable_config(const void *data, uint32_t len)
{
    const char *fn = "qk_acl_hdl_cdm_global_config";
    ACLAGENT_TRACE("%s: Enter\n", fn);
    // Decoding takes two passes: the first only measures the structure, so that the block can be
    // allocated before the second fills it. A size of zero counts as an error, like a negative
    // one.
    int size = aclmgr_xlate_errdisable_acl_get_struct_sz(data, (int)len);
    if (size <= 0) {
        ACLAGENT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: error in getting struct size-%d\n", fn, size);
        ACLAGENT_ERR("%s: Size error\n", fn);
        return -1;
    }
    auto *cfg = static_cast<aclmgr_xlate_errdisable_acl_t *>(agent_zalloc((uint32_t)size));
    if (!cfg) {
        ACLAGENT_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY %s: error in allocating memory for cfg\n", fn);
        ACLAGENT_ERR("%s: Cfg alloc error\n", fn);
        return -1;
    }
    int rc = aclmgr_xlate_errdisable_acl_to_struct(&cfg, data, (int)len, TLVU_DECODE_IN_PLACE);
    if (rc != 0) {
        ACLAGENT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: error in unTLVizing cfg - %d\n", fn, rc);
        ACLAGENT_ERR("%s: unTLVing error %d\n", fn, rc);
        qk_heap_free(qk_agent_heap, cfg);
        return -1;
    }
    // The global itself is the buffer handed to the data path, so it has to hold the new value
    // before the call. The old value is kept to restore it on failure, which keeps the global in
    // step with what the data path accepted.
    uint32_t prev = no_err_disable;
    no_err_disable = cfg->no_err_disable;
    uint32_t st = qk_dpa_call_indirect1(QK_ACLOP_NO_ERR_DISABLE, 0, QK_DPA_FLAG_IN, &no_err_disable,
                                        sizeof no_err_disable, nullptr);
    // Freed before the status is tested, so that both outcomes release it.
    qk_heap_free(qk_agent_heap, cfg);
    if (st != 0) {
        no_err_disable = prev;
        ACLAGENT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: error in configuring error disable  %d\n", fn, (int)st);
        ACLAGENT_ERR("%s: Error configuring error disable %d\n", fn, (int)st);
        return -1;
    }
    ACLAGENT_TRACE("%s: Error disable update successful\n", fn);
    return 0;
}

// The decoded policy of an inflated array, on the agent heap (tlvu_free),
// with its data record checked against the node count and sizes: null and
// the trace given when the policy cannot be installed.
aclmgr_policy_t *decode_policy(const uint8_t *tlv, uint32_t tlv_len, const char *fn)
{
    const void *v = nullptr;
    uint32_t vlen = 0;
    // Record 11 is looked up first because its length sizes the variable data at the end of the
    // structure. The lookup reports a missing record as success with length 0, so it is the length
    // test that catches an absent one.
    if (qk_acl_tlv32_array_find_tlv(tlv, tlv_len, 11, &vlen, &v, 1) != 0 || vlen == 0)
        return nullptr;
    uint32_t size = (uint32_t)offsetof(aclmgr_policy_t, data) + vlen;
    auto *p = static_cast<aclmgr_policy_t *>(tlvu_malloc(size));
    if (!p) {
        ACLAGENT_ERR("%s:%d  Parse acl failed.in dpa during malloc of plcy data size %d", fn, __LINE__, (int)size);
        return nullptr;
    }
    memset(p, 0, size);
    // Set before decoding, to the number of bytes allocated behind data.
    p->data_room = vlen;
    if (aclmgr_policy_to_struct(&p, tlv, (int)tlv_len, TLVU_DECODE_IN_PLACE) != 0) {
        ACLAGENT_ERR("%s:%d failed to un-TLV aclmgr_policy_t\n", fn, __LINE__);
        tlvu_free(p);
        return nullptr;
    }
    // The nodes must lie inside the data: the header, then num_nodes sizes.
    uint64_t used = QK_ACL_INFO_LEN;
    // Has to come before the loop below, which indexes node_sz by this count.
    if (p->num_nodes > MAX_NODES) {
        ACLAGENT_ERR("%s:%d invalid node count %u\n", fn, __LINE__, (unsigned)p->num_nodes);
        tlvu_free(p);
        return nullptr;
    }
    // Summed in 64 bits so that large node sizes cannot wrap past the check. With nodes of 40 and
    // 60 bytes, used becomes 18 + 40 + 60 = 118, and a data_len below 118 is refused. The node
    // walk in install_policy depends on this and does no bounds check of its own.
    for (uint32_t i = 0; i < p->num_nodes; i++)
        used += p->node_sz[i];
    if (p->data_len < QK_ACL_INFO_LEN || used > p->data_len) {
        ACLAGENT_ERR("%s:%d policy data of %u bytes holds no %llu\n", fn, __LINE__, (unsigned)p->data_len,
                     (unsigned long long)used);
        tlvu_free(p);
        return nullptr;
    }
    return p;
}

// One session from open to commit for the policy: 0, or 1.
int install_policy(const uint8_t *blob, uint32_t len)
{
    const char *fn = "qk_parse_acl_config";
    // The blob is a 4-byte big-endian inflated size followed by the zlib stream, so 5 bytes is the
    // least that holds any stream at all.
    if (len < 5) {
        ACLAGENT_ERR("%s: Decompress msg size is 0", fn);
        return 1;
    }
    uint32_t tlv_len = rd_be32(blob);
    // The size comes from the message, so it is bounded before it is used for an allocation.
    if (tlv_len == 0 || tlv_len > CFG_POLICY_INFLATED_MAX) {
        ACLAGENT_ERR("%s: Decompress msg size is 0", fn);
        return 1;
    }
    auto *tlv = static_cast<uint8_t *>(agent_zalloc(tlv_len));
    if (!tlv) {
        ACLAGENT_ERR("%s: failed to alloc decompress msg, size=%d\n", fn, (int)tlv_len);
        return 1;
    }
    if (qk_acl_decompress(len, blob, tlv_len, tlv) != 0) {
        ACLAGENT_ERR("%s: failed to decompress msg, comp_size=%d, tlv_len=%d\n", fn, (int)len, (int)tlv_len);
        qk_heap_free(qk_agent_heap, tlv);
        return 1;
    }
    ACLAGENT_TRACE("%s: successful decompress msg, comp_size=%d, tlv_len=%d\n", fn, (int)len, (int)tlv_len);
    aclmgr_policy_t *p = decode_policy(tlv, tlv_len, fn);
    // The inflated bytes are released whether or not decoding worked; from here on the function
    // works from p, which every later exit has to free.
    qk_heap_free(qk_agent_heap, tlv);
    if (!p)
        return 1;
    memcpy(g_acl_name, p->acl_name, QK_ACL_AGENT_NAME_LEN);
    uint8_t mac[6] = {};
    qk_get_pri_cpm_mac(mac);
    // The session is owned by the supervisor's MAC hash. The callbacks take it as a signed number
    // and qk_aclagent_get_ses as an unsigned one, but the bits are the same.
    acl_cpm_id = qk_get_mac_hash(mac);
    int32_t owner = (int32_t)acl_cpm_id;
    if (qk_aclagent_open(owner, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr) != 0) {
        ACLAGENT_ERR("%s:%d acl session open failed \n", fn, __LINE__);
        tlvu_free(p);
        return 1;
    }
    uint8_t *info = p->data;
    uint32_t nrules, root, gid;
    // The fields sit at odd or unaligned offsets of the 18-byte header (5, 9 and 14), hence
    // memcpy. They are converted to host order and written back in place, because this same header
    // is then passed to the add or replace call.
    memcpy(&nrules, info + 5, 4);
    memcpy(&root, info + 9, 4);
    memcpy(&gid, info + 14, 4);
    nrules = ntohl(nrules);
    root = ntohl(root);
    gid = ntohl(gid);
    memcpy(info + 5, &nrules, 4);
    memcpy(info + 9, &root, 4);
    memcpy(info + 14, &gid, 4);
    ACLAGENT_TRACE("root_node_id %d, acl_info->acl_id %d\n", (int)root, (int)gid);
    qk_aclagent_ses_t *s = nullptr;
    if (qk_aclagent_get_ses(acl_cpm_id, &s) != 0 || !s) {
        ACLAGENT_TRACE("qkaclagent:%d Couldn't retrieve ACL dpa ses\n", __LINE__);
        tlvu_free(p);
        return 1;
    }
    // A local id of 0 means that the global id is not mapped yet. The answer is kept in a variable
    // because it also selects the node calls and, after the commit, whether a list entry is added.
    bool replace = qk_map_get_lacl_id(s->tbl_id, gid) != 0;
    if (replace) {
        ACLAGENT_TRACE("%s:%d replace plcy nodes\n", fn, __LINE__);
        if (p->flags & 1) {
            ACLAGENT_TRACE("switch over happening, no update to hcuts and flows\n");
            tlvu_free(p);
            return 0;
        }
        ACLAGENT_TRACE("%s:%d replace acl config plcy\n", fn, __LINE__);
        qk_aclagent_replace_plcy(owner, nullptr, 0, gid, 0, info, QK_ACL_INFO_LEN, nullptr, nullptr);
    } else {
        ACLAGENT_TRACE("%s:%d first add acl config plcy, acl_info->acl_id %d\n", fn, __LINE__, (int)gid);
        qk_aclagent_add_plcy(owner, nullptr, 0, gid, 0, info, QK_ACL_INFO_LEN, nullptr, nullptr);
    }
    ACLAGENT_TRACE("%s:%d add plcy node for hcuts\n", fn, __LINE__);
    // Nodes follow the header back to back. With sizes 40 and 60 they start at offsets 18 and 58,
    // and the walk ends at 118.
    uint32_t off = QK_ACL_INFO_LEN;
    for (uint32_t i = 0; i < p->num_nodes; i++) {
        if (replace)
            qk_aclagent_replace_plcy_node(owner, nullptr, 0, gid, 0, p->data + off, p->node_sz[i], nullptr, nullptr);
        else
            qk_aclagent_add_plcy_node(owner, nullptr, 0, gid, 0, p->data + off, p->node_sz[i], nullptr, nullptr);
        off += p->node_sz[i];
    }
    ACLAGENT_TRACE("%s:%d verify global acl config\n", fn, __LINE__);
    if (qk_aclagent_verify(owner, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr) != 0) {
        ACLAGENT_ERR("%s:%d acl session verify failed \n", fn, __LINE__);
        tlvu_free(p);
        return 1;
    }
    ACLAGENT_TRACE("%s:%d commit global acl config\n", fn, __LINE__);
    if (qk_aclagent_commit(owner, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr) != 0) {
        ACLAGENT_ERR("%s:%d acl session commit failed \n", fn, __LINE__);
        tlvu_free(p);
        return 1;
    }
    if (!replace) {
        // Installed only once committed, with the global id its delete releases.
        qk_aclagent_installed_t e = {};
        memcpy(e.name, g_acl_name, QK_ACL_AGENT_NAME_LEN);
        e.gid = gid;
        // Keyed by the root node id, with the name and global id as data; a delete knows only the
        // name and therefore has to search the entries.
        qk_int32_list_add_data(&root_node_id_list, root, &e);
        ACLAGENT_TRACE("%s %d Check whether any QoS CLASS is waiting\n", fn, __LINE__);
        // Called after the entry is in the list, so the policy already counts as installed when
        // the QoS agent is told its name.
        qk_qosagent_check_aclname(g_acl_name);
    }
    tlvu_free(p);
    return 0;
}

}  // namespace

// Allocator for zlib. The product is taken in 64 bits: 65536 items of 65536 bytes would be 0 in 32
// bits and pass as a tiny request. Z_NULL makes zlib report that it is out of memory. The block is
// not zeroed.
void *qk_acl_zalloc(void *, unsigned items, unsigned size)
{
    uint64_t n = (uint64_t)items * size;
    if (n == 0 || n > QK_AGENT_HEAP_MAX)
        return Z_NULL;
    return qk_heap_alloc(qk_agent_heap, (uint32_t)n);
}

void qk_acl_zfree(void *, void *block)
{
    if (block)
        qk_heap_free(qk_agent_heap, block);
}

// Expects the whole stream and an output buffer for all of it, since inflate is called once with
// Z_FINISH. A truncated stream or a buffer that is too small therefore ends without Z_STREAM_END
// and returns 1. A stream that inflates to fewer than out_len bytes still returns 0, and the
// caller is not told the shorter length.
int qk_acl_decompress(uint32_t comp_len, const uint8_t *blob, uint32_t out_len, uint8_t *out)
{
    const char *fn = "qk_acl_decompress";
    if (!blob || !out || comp_len < 5)
        return 1;
    z_stream zs = {};
    zs.zalloc = qk_acl_zalloc;
    zs.zfree = qk_acl_zfree;
    zs.next_in = const_cast<Bytef *>(blob + 4);
    // The check for at least 5 bytes keeps this subtraction from wrapping and leaves one byte or
    // more of input.
    zs.avail_in = comp_len - 4;
    zs.next_out = out;
    zs.avail_out = out_len;
    if (inflateInit(&zs) != Z_OK) {
        ACLAGENT_ERR("%s: Out of memory while decompressing\n", fn);
        return 1;
    }
    int zrc = inflate(&zs, Z_FINISH);
    int rc = 0;
    if (zrc != Z_STREAM_END) {
        rc = 1;
        if (zrc == Z_DATA_ERROR)
            ACLAGENT_ERR("%s: Corrupt compressed data, %s\n", fn, zs.msg ? zs.msg : "");
        else if (zrc == Z_MEM_ERROR)
            ACLAGENT_ERR("%s: Out of memory while decompressing\n", fn);
        else
            ACLAGENT_ERR("%s: decompression error, %d\n", fn, zrc);
    }
    // Reached on success and failure alike, to give back what inflateInit allocated through
    // qk_acl_zalloc.
    inflateEnd(&zs);
    return rc;
}

int qk_acl_tlv32_array_find_tlv(const void *tlv, uint32_t tlv_len, uint32_t type, uint32_t *len, const void **value,
                                int)
{
    const void *v = nullptr;
    uint32_t vlen = 0;
    int rc = cfg_record_find(32, tlv, (int)tlv_len, type, &v, &vlen);
    // Absence is not an error here: the caller gets 0 with a null value and length 0, and must
    // check the length. Other errors are passed through. The last parameter is ignored.
    if (rc == TLVU_ERR_NOT_FOUND) {
        rc = 0;
        vlen = 0;
        v = nullptr;
    }
    if (len)
        *len = vlen;
    if (value)
        *value = v;
    return rc;
}

int qk_parse_acl_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_acl_config";
    ACLAGENT_TRACE("%s:%d acl config\n", fn, __LINE__);
    if (acl_card_type == QK_ACL_CARD_VXLAN_GW) {
        ACLAGENT_TRACE(VXLAN_GW_TEXT, fn);
        return 0;
    }
    if (!op || !holder) {
        ACLAGENT_ERR("%s: invalid args\n", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    // Tested before data, so a delete may arrive without any. It only sets the holder's type to
    // policy.
    if (op->cmd == CDM_OID_OP_DEL) {
        ACLAGENT_TRACE("%s:%d delete global acl config. CDM_OID_OP_DEL\n", fn, __LINE__);
        holder->cfg_type = CDM_OID_TYPE_POLICY;
        return 0;
    }
    if (!data) {
        ACLAGENT_ERR("%s: invalid arg\n", fn);
        return 1;
    }
    // Objects that match neither this test nor the next are treated as a compressed policy, so a
    // new object type needs its own branch before the final call.
    if (op->oid.type == CDM_OID_TYPE_GLOBAL && op->oid.user_type == 1) {
        ACLAGENT_TRACE("%s:%d: cdm global config \n", fn, __LINE__);
        return errdisable_config(data, len);
    }
    if (op->oid.type == CDM_OID_TYPE_INTF || op->oid.type == CDM_OID_TYPE_PROFILE) {
        ACLAGENT_TRACE("%s:%d oid type %d  acl config\n", fn, __LINE__, op->oid.type);
        return qk_parse_prof_intf_acl_cfg(data, len, &op->oid, holder);
    }
    ACLAGENT_TRACE("%s:%d decode global acl config\n", fn, __LINE__);
    return install_policy(static_cast<const uint8_t *>(data), len);
}

int qk_acl_cfg_delete(cdm_oid_t *oid)
{
    const char *fn = "qk_acl_cfg_delete";
    if (acl_card_type == QK_ACL_CARD_VXLAN_GW) {
        ACLAGENT_TRACE(VXLAN_GW_TEXT, fn);
        return 0;
    }
    ACLAGENT_TRACE("%s entered to delete global acl policy \n", fn);
    // Only a policy object named by a string is handled; anything else is reported as success with
    // nothing done.
    if (!oid || oid->type != CDM_OID_TYPE_POLICY || !(oid->flags & 1) || !oid->id.str)
        return 0;
    ACLAGENT_TRACE("%s:%d decode global acl delete config: aclname %.*s\n", fn, __LINE__, (int)oid->id_len,
                   reinterpret_cast<const char *>(oid->id.str));
    auto *req = static_cast<uint8_t *>(agent_zalloc(QK_ACL_PLCY_FIXED));
    if (!req) {
        ACLAGENT_ERR("%s:%d  del acl failed.in dpa during malloc of plcy", fn, __LINE__);
        return 1;
    }
    // The name is cut at 65 bytes and the zeroed request supplies the padding: a 3-byte name is
    // followed by 62 zero bytes. The padding matters because the search below compares all 65
    // bytes.
    uint32_t n = oid->id_len < QK_ACL_AGENT_NAME_LEN ? oid->id_len : QK_ACL_AGENT_NAME_LEN;
    memcpy(req, oid->id.str, n);
    uint32_t count = QK_ACL_PLCY_FIXED;
    // The data path goes first. If it refuses, the list entry and the id mapping stay as they were
    // and the delete can be tried again.
    if (qk_dpa_call_indirect1(QK_ACLOP_DEL, g_dp_session_id, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, req, 0, &count) !=
        0) {
        ACLAGENT_ERR("%s:%d  del acl failed.\n", fn, __LINE__);
        qk_heap_free(qk_agent_heap, req);
        return 1;
    }
    qk_aclagent_installed_t e;
    for (uint32_t k = qk_int32_list_find_next(&root_node_id_list, 0); k;) {
        // The next key is fetched before the current entry may be removed. Key 0 starts the walk
        // and also ends it. The loop goes on after a match, so every entry carrying the name is
        // dropped.
        uint32_t next = qk_int32_list_find_next(&root_node_id_list, k);
        if (qk_int32_list_get_data(&root_node_id_list, k, &e) && memcmp(e.name, req, QK_ACL_AGENT_NAME_LEN) == 0) {
            ACLAGENT_TRACE("%s: remove acl policy %.65s from stats list, key %d\n", fn, e.name, (int)k);
            // Uses the global id copied into e, releasing the mapping that makes install_policy
            // choose replace; a later install of that id is then a first add again.
            qk_map_free_lacl_id(QK_ACL_AGENT_SES_TABLE, e.gid);
            qk_int32_list_remove(&root_node_id_list, k);
        }
        k = next;
    }
    qk_heap_free(qk_agent_heap, req);
    return 0;
}

int qk_acl_agent_init(void)
{
    ACLAGENT_TRACE("qkaclagent: ACL agent init getting called\n");
    if (qk_dpa_call_indirect1(QK_ACLOP_CARD_TYPE, 0, QK_DPA_FLAG_OUT, &acl_card_type, sizeof acl_card_type, nullptr) != 0) {
        ACLAGENT_ERR("%s: Unable to retrieve card_type\n", __func__);
        // Not fatal: 0 differs from the gateway card's type, so ACL handling stays on when the
        // type cannot be read.
        acl_card_type = 0;
    } else {
        ACLAGENT_TRACE("%s: card_type is %d\n", __func__, (int)acl_card_type);
    }
    // Cleared before the first step that can count an init failure.
    memset(&qk_aclagent_session_stats, 0, sizeof qk_aclagent_session_stats);
    memset(&qk_aclagent_failure_stats, 0, sizeof qk_aclagent_failure_stats);
    memset(&qk_aclagent_specific_failure_stats, 0, sizeof qk_aclagent_specific_failure_stats);
    int rc = qk_install_pdl_callback_table(QK_ACL_AGENT_PDL_USER, 1, QK_ACL_AGENT_PDL_ROWS, qk_acl_pdl_callback_table_t);
    if (rc != 0) {
        ACLAGENT_ERR("qkaclagent: ACL Installing PDL callback table failed\n");
        qk_aclagent_failure_stats.init++;
        return rc;
    }
    pdl_installed = true;
    if (qk_install_agent_handler(QK_OPC_ACLMGR_STATS_REQ, qk_aclmgr_stats_req_handler) != 0) {
        ACLAGENT_ERR("%s:Installing handler for HZQ_OPC_ACLMGR_STATS_REQ failed\n", __func__);
        return -1;
    }
    if (qk_install_agent_handler(QK_OPC_ACLMGR_STATS_CLR_REQ, qk_aclmgr_stats_clr_req_handler) != 0) {
        ACLAGENT_ERR("%s:Installing handler HZQ_OPC_ACLMGR_STATS_CLR_REQ fail\n", __func__);
        return -1;
    }
    if (qk_aclagent_map_init() != 0) {
        qk_aclagent_failure_stats.init++;
        qk_acl_agent_exit();
        return 1;
    }
    // Each pool element holds the list's own entry header plus the 69-byte installed record, so
    // the size must follow that structure.
    acl_stats_pool = qk_mempool_create("ACL STATS LIST", QK_INT32_LIST_ENTRY_SIZE + sizeof(qk_aclagent_installed_t));
    ACLAGENT_TRACE("qkaclagent init: create root_node_id_list\n");
    if (!acl_stats_pool ||
        qk_int32_list_create_data(&root_node_id_list, sizeof(qk_aclagent_installed_t), acl_stats_pool) != 0) {
        ACLAGENT_ERR("%s allocating qk_ptrs failed\n", __func__);
        qk_aclagent_failure_stats.init++;
        qk_acl_agent_exit();
        return 1;
    }
    // Started last, once the maps and the list are in place.
    stats_timer = dpa_platform_timer_start_periodic(qkaclagent_stats_timer_hdl, nullptr, STATS_PERIOD_US,
                                                    "ACL_STATS_TIMER");
    if (!stats_timer) {
        ACLAGENT_ERR("%s Starting periodic timer failed\n", __func__);
        qk_aclagent_failure_stats.init++;
        qk_acl_agent_exit();
        return 1;
    }
    return 0;
}

void qk_acl_agent_exit(void)
{
    // The timer is cancelled before the maps and the list are torn down. Timer, callback table and
    // pool are each guarded and reset, so this also serves a start-up that stopped halfway.
    if (stats_timer) {
        dpa_platform_timer_cancel(stats_timer);
        stats_timer = 0;
    }
    qk_aclagent_map_exit();
    if (pdl_installed) {
        qk_uninstall_pdl_callback_table(QK_ACL_AGENT_PDL_USER);
        pdl_installed = false;
    }
    if (acl_stats_pool) {
        // Entries go back to the pool before the pool itself is destroyed.
        qk_int32_list_remove_entries(&root_node_id_list);
        qk_int32_list_destroy(&root_node_id_list);
        qk_mempool_destroy(acl_stats_pool);
        acl_stats_pool = nullptr;
    }
    // Sessions of the maps just destroyed are forgotten with them.
    for (qk_aclagent_ses_t &s : acl_dpa_ses_map)
        if (s.owner)
            qk_aclagent_close(s.owner);
}
