// Decoding of arbitrary payloads as VIM port messages: every table of the
// catalogue (decode, single fields, iterators, re-encode, frees) and the two
// attach-pending payloads and their entries through the hand-written codec,
// whose decoded entries are read up to the count and encoded again. No
// crash, no sanitizer report, and the agent heap holds as many bytes
// afterwards as before.
// Input: 1 byte selector (a table, or the notification, the answer or one
// entry of the attach-pending codec), 1 byte flags (bit 1: report unknown
// types), then the payload.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec_table_run.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "vim_msgs.h"

namespace {

// The first input byte picks a table by its place here, so inserting or moving a row changes which
// table a saved input reaches.
tlvu_table_t *const tables[] = {
    &qk_stats_port_tbl, &vim_hsw_att_ack2_req_info_tbl, &vim_hsw_att_ack2_req_pld_tbl,
    &vim_hsw_att_ack2_rsp_info_tbl, &vim_hsw_att_ack2_rsp_pld_tbl, &vim_hsw_det_ack2_req_info_tbl,
    &vim_hsw_det_ack2_req_pld_tbl, &vim_hsw_det_ack2_rsp_info_tbl, &vim_hsw_det_ack2_rsp_pld_tbl,
    &vim_hsw_att_update_info_tbl, &vim_hsw_att_update_notify_pld_tbl, &vim_hsw_att_update_ack_req_info_tbl,
    &vim_hsw_att_update_ack_req_pld_tbl, &vim_hsw_att_update_ack_rsp_info_tbl, &vim_hsw_att_update_ack_rsp_pld_tbl,
    &vim_hsw_port_status_update_info_tbl, &vim_hsw_port_status_update_pld_tbl,
    &vim_hsw_port_status_update_ack_info_tbl, &vim_hsw_port_status_update_ack_pld_tbl,
    &vim_hsw_detach_pending_info_tbl, &vim_hsw_detach_pending_notify_pld_tbl, &vim_hsw_kvm_attach_pending_info_tbl,
    &vim_hsw_hyperv_attach_pending_info_tbl, &vim_hsw_attach_pending_info_tbl,
    &vim_hsw_attach_pending_get_info_req_pld_tbl, &vim_hsw_vmotion_event_notify_tbl, &vim_hsw_pinning_info_req_pld_tbl,
    &vim_hsw_pinning_info_tbl, &vim_hsw_pinning_info_rsp_pld_tbl, &vim_hsw_stats_req_info_tbl,
    &vim_hsw_stats_req_pld_tbl, &vim_hsw_stats_rsp_info_tbl, &vim_hsw_stats_rsp_pld_tbl, &vim_hsw_topn_collect_pld_tbl,
    &vim_hsw_topn_collect_data_info_tbl, &vim_hsw_topn_collect_data_pld_tbl, &vim_xlate_glb_cfg_tbl,
    &vim_hsw_att_ack_req_loop_dis_conf_tbl, &vim_hsw_att_ack_req_vxlan_encap_conf_tbl, &vim_hsw_att_ack_req_info_tbl,
    &vim_hsw_att_ack_req_pld_tbl, &vim_hsw_att_ack_rsp_info_tbl, &vim_hsw_att_ack_rsp_pld_tbl,
};
constexpr size_t ntables = sizeof tables / sizeof tables[0];
// The codec selectors follow the last table: with 43 tables they are 43, 44 and 45, and NSEL is
// 46. They move when a table is added. NSEL has to stay at 256 or below for one byte to reach
// every choice.
enum { SEL_NOTIFY = ntables, SEL_RSP, SEL_ENTRY, NSEL };

alignas(8) uint8_t field[16 * 1024];

const codec_run_hooks hooks = {
    [](tlvu_table_t *, void *, uint32_t) {},
    [](tlvu_table_t *, tlvu_table_entry_t *, void *) {},
    [](tlvu_table_t *, tlvu_table_entry_t *, void *) {},
    nullptr,
};

// Volatile, so the compiler has to keep the additions and with them the strlen reads.
volatile size_t sink;

// Reads every text of the entries a caller would walk.
void read_entries(const vim_hsw_attach_pending_info_t *e, uint32_t count)
{
    // strlen stops only at a NUL, so this relies on the decoder having ended every text of the
    // first count entries.
    for (uint32_t i = 0; i < count; i++)
        sink += strlen(e[i].profile_alias) + strlen(e[i].ds_uuid) + strlen(e[i].vm_name) + strlen(e[i].vm_uuid) +
                strlen(e[i].conn_dev_str) + strlen(e[i].hv.port_key) + strlen(e[i].hv.pp_guid) +
                strlen(e[i].hv.network_guid);
}

// Sizes, decodes, walks, measures and re-encodes one payload. The codec functions are template
// arguments, so a function made for another payload type does not compile.
template <class P, int (*SZ)(const void *, uint32_t), int (*DEC)(P *, const void *, uint32_t),
          uint32_t (*TLV_SZ)(const P *), int (*ENC)(const P *, void **, uint32_t, uint32_t, uint32_t *, int)>
void run_payload(const uint8_t *p, uint32_t len)
{
    // The size is signed. Without the cast, a result of -1 would be compared as a huge unsigned
    // number and pass.
    int room = SZ(p, len);
    if (room < (int)sizeof(P))
        return;
    // The block is exactly as long as the calculator said, so AddressSanitizer sees a decoder that
    // writes beyond it.
    std::vector<uint8_t> mem((size_t)room, 0);
    P *s = reinterpret_cast<P *>(mem.data());
    // The result is not looked at, so a refused payload is walked too. If the decoder wrote
    // nothing, the zero fill leaves count at 0.
    DEC(s, p, len);
    read_entries(s->entries, s->count);
    uint32_t need = TLV_SZ(s);
    if (need) {
        std::vector<uint8_t> out(need);
        // The encoder gets the address of this copy of the pointer; the vector still owns the
        // block.
        void *b = out.data();
        uint32_t n = 0;
        ENC(s, &b, need, 0, &n, TLVU_ENCODE_CALLER_BUFFER);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Runs once per process. The heap lives on across inputs, which is why usage is compared
    // before and after each one.
    static bool started = [] {
        qk_heap_init();
        qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
        return qk_agent_heap != nullptr;
    }();
    if (!started)
        abort();
    if (size < 2 || size > 1 << 20)
        return 0;
    // For example, byte 89 gives 89 % 46 = 43, the notification.
    unsigned sel = data[0] % NSEL;
    int flags = data[1] & TLVU_DECODE_REPORT_UNKNOWN;
    // A copy of just the payload's length, so that a read past its end leaves the heap block.
    std::vector<uint8_t> payload(data + 2, data + size);
    const uint8_t *p = payload.data();
    uint32_t len = (uint32_t)payload.size();
    if (len == 0)
        return 0;
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);
    if (sel < ntables) {
        codec_table_run(tables[sel], false, p, (int)len, flags, field, sizeof field, hooks);
    } else if (sel == SEL_NOTIFY) {
        run_payload<vim_hsw_attach_pending_notify_pld_t, vim_hsw_attach_pending_notify_pld_get_struct_sz,
                    vim_hsw_attach_pending_notify_pld_to_struct, vim_hsw_attach_pending_notify_pld_get_tlv_sz,
                    vim_hsw_attach_pending_notify_pld_to_tlv>(p, len);
    } else if (sel == SEL_RSP) {
        run_payload<vim_hsw_attach_pending_get_info_rsp_pld_t, vim_hsw_attach_pending_get_info_rsp_pld_get_struct_sz,
                    vim_hsw_attach_pending_get_info_rsp_pld_to_struct,
                    vim_hsw_attach_pending_get_info_rsp_pld_get_tlv_sz,
                    vim_hsw_attach_pending_get_info_rsp_pld_to_tlv>(p, len);
    } else {
        // Here the entry is read only if the parser returned 0.
        vim_hsw_attach_pending_info_t e{};
        if (vim_hsw_parse_attach_pending_info(&e, p, len) == 0)
            read_entries(&e, 1);
    }
    // More bytes than before means a decoded block was not freed.
    if (qk_heap_get_bytes_used_internal(qk_agent_heap) != before)
        abort();
    return 0;
}
