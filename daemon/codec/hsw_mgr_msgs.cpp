// Module-manager messages: hand-written converters, defaults and count
// accessors, then the generated tables and operations.
#include "hsw_mgr_msgs.h"

#include <cstdio>

#include "qk_agent_heap.h"

// Defaults ------------------------------------------------------------------

// Zero, with the byte counts of the three bitmaps (host order).
int hsw_mgr_dpa_heartbeat_req_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<hsw_mgr_dpa_heartbeat_req_t *>(structure);
    memset(s, 0, sizeof *s);
    uint32_t n = HSW_MGR_BMP256_BYTES;
    memcpy(s->bmp42, &n, 4);
    memcpy(s->bmp61, &n, 4);
    n = HSW_MGR_BMP1024_BYTES;
    memcpy(s->slots, &n, 4);
    return 0;
}

int hsw_mgr_beacon_cfg_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<hsw_mgr_beacon_cfg_t *>(structure);
    memset(s, 0, sizeof *s);
    s->f41 = 2;
    return 0;
}

int vms_hsw_host_update_list_init(void *structure, uint32_t size)
{
    return tlvu_default_zero_if_size(structure, size, 4);
}

int vms_hsw_host_update_init(void *structure, uint32_t size)
{
    return tlvu_default_zero_if_size(structure, size, 52);
}

int hsw_mgr_service_moddb_data_default_init(void *structure, uint32_t size)
{
    return tlvu_default_zero_if_size(structure, size, 16);
}

// Counts --------------------------------------------------------------------

int hsw_mgr_beacon_resp_get_num(const void *structure)
{
    int n = (int)static_cast<const hsw_mgr_beacon_state_resp_t *>(structure)->num_entries;
    printf("num_entries: %d", n);
    return n;
}

int vms_hsw_host_update_get_num_host(const void *structure)
{
    int n = (int)static_cast<const vms_hsw_host_update_list_t *>(structure)->num_hosts;
    printf(" While TLVising returning the number of aliases as %d\n", n);
    return n;
}

int hsw_mgr_get_compat_version_cnt(const void *structure)
{
    return static_cast<const hsw_mgr_global_db_data_t *>(structure)->num_compat;
}

int mt_ver_list_get_num_entries(const void *structure)
{
    return static_cast<const mt_ver_list_t *>(structure)->num_entries;
}

// Remote command-line output --------------------------------------------------

// The output length, never beyond the output area.
static uint32_t cli_out_len(const hsw_mgr_hsw_remote_cli_rsp_t *s)
{
    return s->out_len < HSW_MGR_REMOTE_CLI_OUT_MAX ? s->out_len : HSW_MGR_REMOTE_CLI_OUT_MAX;
}

int hsw_mgr_hsw_remote_cli_rsp_data_to_tlv(const void *structure, int, void **value, uint32_t *length,
                                           int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<const hsw_mgr_hsw_remote_cli_rsp_t *>(structure);
    *value = const_cast<char *>(s->data);
    *length = cli_out_len(s);
    *must_free = 0;
    return 0;
}

uint32_t hsw_mgr_hsw_remote_cli_rsp_data_get_tlv_sz(const void *structure)
{
    return structure ? cli_out_len(static_cast<const hsw_mgr_hsw_remote_cli_rsp_t *>(structure)) : 0;
}

int hsw_mgr_hsw_remote_cli_rsp_data_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || !value)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<hsw_mgr_hsw_remote_cli_rsp_t *>(structure);
    if (length == 0) {
        s->data[0] = '\0';
        return 0;
    }
    uint32_t n = s->out_len;
    if (n > length)
        n = length;
    if (n > HSW_MGR_REMOTE_CLI_OUT_MAX)
        n = HSW_MGR_REMOTE_CLI_OUT_MAX;
    memcpy(s->data, value, n);
    return 0;
}

// Compatible-version lists ------------------------------------------------------

int compat_mt_ver_list_to_tlv(const void *element, int, void **value, uint32_t *length, int *must_free)
{
    if (!element || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    const mt_ver_list_t *list = static_cast<const compat_version_t *>(element)->list;
    *value = nullptr;
    *length = 0;
    *must_free = 0;
    if (!list)
        return 0;
    void *buf = nullptr;
    uint32_t buf_len = 0, enc = 0;
    int rc = mt_ver_list_to_tlv(list, &buf, &buf_len, 0, &enc, 0);
    if (rc)
        return rc;
    *value = buf;
    *length = enc;
    *must_free = 1;
    return 0;
}

uint32_t compat_mt_ver_list_get_tlv_sz(const void *element)
{
    if (!element)
        return 0;
    const mt_ver_list_t *list = static_cast<const compat_version_t *>(element)->list;
    return list ? mt_ver_list_get_tlv_sz(list) : 0;
}

int compat_mt_ver_list_to_struct(void *element, const void *value, uint32_t length, int)
{
    if (!element || !value)
        return TLVU_ERR_BAD_ARG;
    auto *e = static_cast<compat_version_t *>(element);
    // A repeated record replaces the list an earlier one made.
    if (e->list) {
        tlvu_free(e->list);
        e->list = nullptr;
    }
    if (length == 0)
        return 0;
    if (length > INT32_MAX)
        return TLVU_ERR_BAD_ARG;
    mt_ver_list_t *list = nullptr;
    int rc = mt_ver_list_to_struct(&list, value, (int)length, 0);
    if (rc) {
        if (list)
            tlvu_free(list);
        return rc;
    }
    e->list = list;
    return 0;
}

void hsw_mgr_global_db_free_lists(hsw_mgr_global_db_data_t *d)
{
    if (!d)
        return;
    // Every element the block holds: also those past a count member that
    // says fewer than arrived (elements never decoded are zero).
    uint32_t size = qk_heap_object_get_size(qk_agent_heap, d);
    uint32_t list_at = (uint32_t)offsetof(hsw_mgr_global_db_data_t, f98);
    uint32_t n = size > list_at ? (size - list_at) / (uint32_t)sizeof(compat_version_t) : 0;
    compat_version_t *v = hsw_mgr_global_db_compat(d);
    for (uint32_t i = 0; i < n; i++) {
        if (v[i].list)
            tlvu_free(v[i].list);
        v[i].list = nullptr;
    }
}

#define TLVU_CATALOGUE "hsw_mgr_msgs.def"
#include "tlvu_msg_define.h"
