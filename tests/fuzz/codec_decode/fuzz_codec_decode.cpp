// Decoding of arbitrary payloads under every message table of the catalogue,
// in both instances, then the single-field reads, the iterators, a re-encode
// of what decoded, and the frees: no crash, no sanitizer report, and the agent
// heap holds as many bytes afterwards as before.
// Input: 1 byte message index, 1 byte flags (bit 0: TLV32 instance, bit 1:
// report unknown types), then the payload.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hsw_agents_conv_msgs.h"
#include "hsw_mgr_msgs.h"
#include "qk_agent_heap.h"

namespace {

tlvu_table_t *const tables[] = {
    &hsw_mgr_cpm_mac_tbl, &hsw_mgr_cpm_id_tbl, &hsw_mgr_dpa_nodeid_req_tbl, &hsw_mgr_dpa_nodeid_resp_tbl,
    &hsw_mgr_dpa_heartbeat_req_tbl, &hsw_mgr_dpa_heartbeat_resp_tbl, &hsw_mgr_inter_sup_hb_req_tbl,
    &hsw_mgr_beacon_cfg_tbl, &hsw_mgr_dpa_modins_start_req_tbl, &hsw_mgr_dpa_modins_end_req_tbl,
    &hsw_mgr_dpa_modins_resp_tbl, &hsw_mgr_beacon_state_req_tbl, &hsw_mgr_beacon_state_tbl,
    &hsw_mgr_beacon_state_resp_tbl, &hsw_mgr_sm_mgmt_info_get_resp_tbl, &hsw_mgr_hsw_remote_cli_req_tbl,
    &hsw_mgr_hsw_remote_cli_rsp_tbl, &hsw_mgr_sm_mgmt_info_set_req_tbl, &hsw_mgr_sm_mgmt_info_set_resp_tbl,
    &vms_hsw_host_update_tbl, &vms_hsw_host_update_list_tbl, &hsw_mgr_mod_status_updt_tbl,
    &hsw_mgr_lacp_get_info_rsp_tbl, &hsw_mgr_is_all_modules_up_resp_tbl, &hsw_mgr_version_tbl,
    &mt_ver_list_tbl, &compat_version_tbl, &hsw_mgr_global_db_data_tbl, &hsw_mgr_mod_state_chg_pld_tbl,
    &hsw_mgr_moddb_data_tbl, &hsw_mgr_service_moddb_data_tbl, &hsw_mgr_hsw_inb_mac_notify_tbl,
    &hsw_mgr_lvv_notification_tbl, &hsw_agents_inet_addr_tbl, &hsw_agents_vxlan_encap_cfg_tbl,
    &hsw_agents_loop_dis_cfg_tbl, &hsw_agents_bkup_pin_cfg_tbl, &hsw_agents_psec_aging_time_cfg_tbl,
    &hsw_agents_port_cmd_tbl,
};
constexpr size_t ntables = sizeof tables / sizeof tables[0];

// Separately allocated parts of a decoded structure.
void free_parts(tlvu_table_t *t, void *s)
{
    if (t == &hsw_mgr_global_db_data_tbl)
        hsw_mgr_global_db_free_lists(static_cast<hsw_mgr_global_db_data_t *>(s));
    if (t == &compat_version_tbl) {
        auto *c = static_cast<compat_version_t *>(s);
        if (c->list)
            tlvu_free(c->list);
        c->list = nullptr;
    }
}

// A destination big enough for any single field or element of these tables.
alignas(8) uint8_t field[64 * 1024];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = [] {
        // Two count accessors print at every call.
        if (!freopen("/dev/null", "w", stdout))
            return false;
        qk_heap_init();
        qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
        return qk_agent_heap != nullptr;
    }();
    if (!started)
        abort();
    if (size < 2 || size > 1 << 20)
        return 0;
    tlvu_table_t *t = tables[data[0] % ntables];
    bool tlv32 = data[1] & 1;
    int flags = data[1] & TLVU_DECODE_REPORT_UNKNOWN;
    // The payload in a buffer of its own, so reads beyond it are reported.
    std::vector<uint8_t> payload(data + 2, data + size);
    const uint8_t *p = payload.data();
    int len = (int)payload.size();
    if (len == 0)
        return 0;
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);

    uint32_t ssize = 0;
    if (tlv32)
        (void)tlvu32_table_get_struct_size_from_tlv(&ssize, p, (uint32_t)len, t);
    else
        (void)tlvu_table_get_struct_size_from_tlv(&ssize, p, (uint32_t)len, t);

    void *s = nullptr;
    int rc = tlv32 ? tlvu32_table_convert_tlv_to_struct(&s, p, len, t, flags)
                   : tlvu_table_convert_tlv_to_struct(&s, p, len, t, flags);
    if (s) {
        if (rc == 0) {
            // What decoded encodes again.
            void *buf = nullptr;
            uint32_t blen = 0, n = 0;
            int erc = tlv32 ? tlvu32_table_convert_struct_to_tlv(&buf, &blen, t, s, 0, &n, 0)
                            : tlvu_table_convert_struct_to_tlv(&buf, &blen, t, s, 0, &n, 0);
            if (erc == 0)
                tlvu_free(buf);
        }
        free_parts(t, s);
        tlvu_free(s);
    }

    // Single fields and element runs, row by row (converter rows of tables
    // with separately allocated parts are skipped: the caller would own them).
    for (tlvu_table_entry_t *e = t->entries; e->size != -1; e++) {
        memset(field, 0, sizeof field);
        if (e->flags & (TLVU_FIXED_ARRAY | TLVU_COUNTED_LIST)) {
            tlvu_field_itr_t it;
            int irc = tlv32 ? tlvu32_field_itr_init(&it, p, len, t, 0, e->type)
                            : tlvu_field_itr_init(&it, p, len, t, 0, e->type);
            for (int k = 0; irc == 0 && k < 1100; k++) {
                memset(field, 0, sizeof field);
                irc = tlv32 ? tlvu32_field_itr_get_next(field, &it) : tlvu_field_itr_get_next(field, &it);
                if (e->sub_table)
                    free_parts(e->sub_table, field);
            }
        } else if (!(e->flags & TLVU_USER_CONV) || t != &compat_version_tbl) {
            if (tlv32)
                (void)tlvu32_get_field(field, p, len, e->type, 0, t);
            else
                (void)tlvu_get_field(field, p, len, e->type, 0, t);
            if (e->sub_table)
                free_parts(e->sub_table, field);
        }
    }
    if (qk_heap_get_bytes_used_internal(qk_agent_heap) != before)
        abort();  // a leak on the agent heap
    return 0;
}
