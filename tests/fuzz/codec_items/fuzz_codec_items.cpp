// Decoding of arbitrary payloads as configuration items: every table of the
// item catalogues in its own instance (decode, single fields, iterators,
// re-encode, frees), the command-key dispatchers and the compressed-policy
// receive path. No crash, no sanitizer report, and the agent and NetFlow heaps
// hold as many bytes afterwards as before.
// Input: 1 byte selector (a table, or one of the receive paths: VIM and
// port-security dispatch, compressed ACL and QoS policies, node wrapper), 1 byte
// flags (bit 1: report unknown types), then the payload.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cfg_items_msgs.h"
#include "codec_table_run.h"
#include "nf_cfg_msgs.h"
#include "flow_def.h"
#include "nf_flow_def_msgs.h"
#include "qk_nf_heap.h"
#include "qk_agent_heap.h"
#include "xlate_items_msgs.h"

namespace {

// Feeds a payload either to one configuration-item table or to one of five receive paths, chosen
// by the first input byte, and aborts if a result breaks its contract or a heap's byte count
// changes. Table runs go through codec_table_run in the instance stored with the table, and hooks
// route the release of flow-definition parts to free_parts. The receive paths are called directly
// from the entry point, which checks and frees their results itself. Both heaps are created once
// and kept, so the counts are compared for each input.
struct entry {
    tlvu_table_t *table;
    bool tlv32;
};

// The position in this list is the selector, and the flag fixes the instance, so an input can't
// run a table in the other one. Inserting a row shifts the selectors after it, including those of
// the receive paths.
const entry tables[] = {
    {&aclmgr_xlate_port_acl_tbl, false}, {&qosmgr_xlate_port_qos_tbl, false},
    {&aclmgr_xlate_errdisable_acl_tbl, false}, {&aclmgr_policy_tbl, true}, {&qk_qos_info_tbl, true},
    {&eth_span_erspan_src_config_tbl, false}, {&eth_span_cdm_config_node_tbl, true},
    {&eth_span_cdm_session_cfg_tbl, false}, {&igmp_snoop_global_cfg_tbl, true}, {&igmp_snoop_vlan_cfg_tbl, true},
    {&igmp_snoop_static_grp_info_tbl, true}, {&igmp_snoop_cdm_if_static_cfg_tbl, true},
    {&vim_xlate_pinning_tbl, false}, {&vim_xlate_capability_tbl, false}, {&vim_xlate_custom_rp_tbl, false},
    {&vim_xlate_ip_addr_tbl, false}, {&vim_xlate_bpdu_config_tbl, false}, {&hsw_mgr_xlate_pinned_sgid_tbl, false},
    {&ethpm_cdm_vlan_tag_native_tbl, false}, {&ethpm_cdm_err_dis_cfg_tbl, false}, {&vff_global_cfg_data_tbl, false},
    {&port_sec_xlate_enable_cmd_tbl, false}, {&port_sec_xlate_max_value_cmd_tbl, false},
    {&port_sec_xlate_viol_mode_cmd_tbl, false}, {&port_sec_if_static_mac_tbl, false},
    {&port_sec_cdm_if_cfg_tbl, false}, {&port_sec_xlate_aging_type_cmd_tbl, false},
    {&port_sec_xlate_aging_time_cmd_tbl, false}, {&port_sec_xlate_sticky_mac_cmd_tbl, false},
    {&ippool_vmknic_notify_info_tbl, false}, {&ippool_hsw_ip_map_rsp_tbl, false},
    {&evb_stn_cfg_params_table, false}, {&qk_nf_flow_mon_nodes_tbl, false}, {&qk_nf_fnf_policy_tbl, false},
    {&qk_flow_mon_tbl, false}, {&qk_flow_mon_attributes_tbl, false}, {&qk_nf_flow_export_table_tbl, false},
    {&qk_nf_flow_export_tbl, false}, {&qk_nf_flow_timers_tbl, false}, {&qk_nf_hsw_msg_tbl, false},
    {&qk_nf_show_cookie_tbl, false}, {&qk_nf_show_msg_tbl, false}, {&qk_nf_show_rsp_tbl, false},
    {&qk_flow_mon_if_config_tbl, false}, {&qk_flow_mon_if_config_back_compatable_tbl, false},
    {&flow_def_field_tbl, false}, {&qk_nf_flow_def_field_list_tbl, false}, {&qk_nf_flow_def_alternate_tbl, false},
    {&flow_def_alternate_group_tbl, false}, {&qk_nf_flow_def_master_tbl, false},
    {&qk_nf_flow_def_master_back_compatable_tbl, false}, {&qk_nf_flow_def_template_tbl, false},
    {&qk_nf_flow_def_template_back_compatable_tbl, false}, {&qk_nf_flow_def_tbl, false},
    {&qk_nf_fnf_build_cmd_tbl, false}, {&qk_nf_fnf_build_program_tbl, false}, {&qk_nf_fnf_build_tbl, false},
};
constexpr size_t ntables = sizeof tables / sizeof tables[0];
// Selectors past the tables: the receive paths.
enum { SEL_VIM = ntables, SEL_PORT_SEC, SEL_ACL_BLOB, SEL_QOS_BLOB, SEL_NODES, NSEL };

// Shared scratch memory, aligned because structures are laid over the bytes. codec_table_run
// zeroes it before each read, so pointers left from an earlier row are not released again.
alignas(8) uint8_t field[64 * 1024];

// The lists, alternates, groups and command arrays a flow-definition decode
// made on the NetFlow heap (s: a structure of table t).
void free_parts(tlvu_table_t *t, void *s)
{
    // Releases parts only, never s, which may be the static field buffer. A list is therefore
    // cleared in place here, because s is the list itself.
    if (t == &qk_nf_flow_def_field_list_tbl)
        flow_def_field_list_clear(static_cast<flow_def_field_list_st *>(s));
    else if (t == &qk_nf_flow_def_alternate_tbl) {
        auto *a = static_cast<flow_def_alternate_st *>(s);
        // The two lists of an alternate are separate objects, so they are deleted through the
        // addresses of their pointers, not cleared like the list above.
        flow_def_field_list_delete(&a->src);
        flow_def_field_list_delete(&a->dst);
    } else if (t == &flow_def_alternate_group_tbl)
        flow_def_alternate_group_clear(static_cast<flow_def_alternate_group_st *>(s));
    else if (t == &qk_nf_flow_def_master_tbl)
        flow_def_master_release(static_cast<flow_def_master_st *>(s));
    else if (t == &qk_nf_flow_def_master_back_compatable_tbl)
        flow_def_master_back_compatable_release(static_cast<flow_def_master_back_compatable_st *>(s));
    else if (t == &qk_nf_flow_def_template_tbl)
        flow_def_template_release(static_cast<flow_def_template_st *>(s));
    else if (t == &qk_nf_flow_def_template_back_compatable_tbl)
        flow_def_template_back_compatable_release(static_cast<flow_def_template_back_compatable_st *>(s));
    else if (t == &qk_nf_flow_def_tbl)
        flow_def_release(static_cast<flow_def_st *>(s));
    else if (t == &qk_nf_fnf_build_program_tbl)
        fnf_build_program_code_free(static_cast<fnf_build_program_st *>(s));
    else if (t == &qk_nf_fnf_build_tbl)
        fnf_build_release(static_cast<fnf_build_st *>(s));
}

// No size is needed, as nothing is trimmed, and the null skip hook means that converter rows are
// read for each table.
const codec_run_hooks hooks = {
    [](tlvu_table_t *t, void *s, uint32_t) { free_parts(t, s); },
    [](tlvu_table_t *, tlvu_table_entry_t *e, void *f) {
        if (e->sub_table)
            free_parts(e->sub_table, f);
    },
    [](tlvu_table_t *t, tlvu_table_entry_t *e, void *f) {
        // A converter row fills field as the whole structure, so t selects the release; other rows
        // hold a sub-structure. Only one of the two runs, so a row that has both a converter and a
        // sub-table is released once.
        if (e->flags & TLVU_USER_CONV)
            free_parts(t, f);
        else if (e->sub_table)
            free_parts(e->sub_table, f);
    },
    nullptr,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = [] {
        // The QoS data size function prints at every call.
        if (!freopen("/dev/null", "w", stdout))
            return false;
        qk_heap_init();
        // Both heaps must exist before the first decode, because flow-definition parts come from
        // the second one.
        qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
        qk_nf_heap = qk_heap_create("netflow_agent", QK_NF_HEAP_INITIAL, QK_NF_HEAP_MAX);
        return qk_agent_heap != nullptr && qk_nf_heap != nullptr;
    }();
    if (!started)
        abort();
    if (size < 2 || size > 1 << 20)
        return 0;
    // There are 57 tables and five paths, so NSEL is 62: byte 59 selects the ACL path, and so does
    // 121. One byte reaches every selector only while NSEL stays at or below 256.
    unsigned sel = data[0] % NSEL;
    int flags = data[1] & TLVU_DECODE_REPORT_UNKNOWN;
    std::vector<uint8_t> payload(data + 2, data + size);
    const uint8_t *p = payload.data();
    int len = (int)payload.size();
    if (len == 0)
        return 0;
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);
    uint32_t nf_before = qk_heap_get_bytes_used_internal(qk_nf_heap);

    if (sel < ntables) {
        codec_table_run(tables[sel].table, tables[sel].tlv32, p, len, flags, field, sizeof field, hooks);
    } else if (sel == SEL_VIM) {
        void *s = nullptr;
        uint8_t key = vim_payload_to_struct(p, len, &s);
        // Key 0 has to go with a null structure and a nonzero key with a real one; either mismatch
        // aborts.
        if ((key == 0) != (s == nullptr))
            abort();
        if (s)
            tlvu_free(s);
    } else if (sel == SEL_PORT_SEC) {
        void *s = nullptr;
        uint8_t key = port_sec_payload_to_struct(p, len, &s);
        if ((key == 0) != (s == nullptr))
            abort();
        if (s)
            tlvu_free(s);
    } else if (sel == SEL_ACL_BLOB) {
        aclmgr_policy_t *a = nullptr;
        // Success must give a policy whose data fits its room, tested before the block is freed.
        // Failure must leave the pointer null, or the caller would be left with a block it doesn't
        // expect.
        if (aclmgr_policy_from_blob(p, (uint32_t)len, &a) == 0) {
            if (a->data_len > a->data_room)
                abort();
            tlvu_free(a);
        } else if (a) {
            abort();
        }
    } else if (sel == SEL_NODES) {
        qk_nf_flow_mon_nodes_t *w = nullptr;
        if (qk_nf_flow_mon_nodes_from_tlv(p, len, &w) == 0) {
            // Indexes 0 to 7 are tried whatever the wrapper holds, so lookups past its last node
            // are exercised too. Copying the node makes the sanitizer check all n bytes, and it
            // has to happen before w is freed.
            for (uint32_t k = 0; k < 8; k++) {
                const void *node;
                uint32_t n;
                if (qk_nf_flow_mon_nodes_get_node(w, k, &node, &n) == 0)
                    memcpy(field, node, n);
            }
            tlvu_free(w);
        } else if (w) {
            abort();
        }
    } else {
        // Only SEL_QOS_BLOB gets here, under the same contract as the ACL path.
        qk_qos_info_t *q = nullptr;
        if (qk_qos_info_from_blob(p, (uint32_t)len, &q) == 0) {
            if (q->data_len > q->data_room)
                abort();
            tlvu_free(q);
        } else if (q) {
            abort();
        }
    }
    // The heaps are compared separately, so a gain on one can't hide a loss on the other.
    if (qk_heap_get_bytes_used_internal(qk_agent_heap) != before)
        abort();  // a leak on the agent heap
    if (qk_heap_get_bytes_used_internal(qk_nf_heap) != nf_before)
        abort();  // a flow-definition part left on the NetFlow heap
    return 0;
}
