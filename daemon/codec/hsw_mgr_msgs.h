// Module-manager messages: registration, heartbeat, module insertion, beacon
// state, management information and the remote command line (SAP 744).
#pragma once
#include "tlvu_msg.h"

// Output area of the remote command-line answer.
enum : uint32_t { HSW_MGR_REMOTE_CLI_OUT_MAX = 50000 };
// Byte counts of the heartbeat request's bitmaps.
enum : uint32_t { HSW_MGR_BMP256_BYTES = 32, HSW_MGR_BMP1024_BYTES = 128 };

#define TLVU_CATALOGUE "hsw_mgr_msgs.def"
#include "tlvu_msg_declare.h"

// Converters.
int hsw_mgr_hsw_remote_cli_rsp_data_to_tlv(const void *structure, int net, void **value, uint32_t *length,
                                           int *must_free);
uint32_t hsw_mgr_hsw_remote_cli_rsp_data_get_tlv_sz(const void *structure);
int hsw_mgr_hsw_remote_cli_rsp_data_to_struct(void *structure, const void *value, uint32_t length, int net);
int compat_mt_ver_list_to_tlv(const void *element, int net, void **value, uint32_t *length, int *must_free);
uint32_t compat_mt_ver_list_get_tlv_sz(const void *element);
int compat_mt_ver_list_to_struct(void *element, const void *value, uint32_t length, int net);

// List counts: the count member unchanged.
int hsw_mgr_beacon_resp_get_num(const void *structure);
int vms_hsw_host_update_get_num_host(const void *structure);
int hsw_mgr_get_compat_version_cnt(const void *structure);
int mt_ver_list_get_num_entries(const void *structure);

// The compat_version_t list of a global database record.
static inline compat_version_t *hsw_mgr_global_db_compat(hsw_mgr_global_db_data_t *d)
{
    return reinterpret_cast<compat_version_t *>(&d->f98);
}
// Frees the version lists that decoding a global database record allocated
// (d: a record the decoder allocated; the record itself is freed with
// tlvu_free).
void hsw_mgr_global_db_free_lists(hsw_mgr_global_db_data_t *d);
