// The VIM port messages: defaults, string converters and list counts, then
// the catalogue's tables and operations.
#include "vim_msgs.h"

#include <cstring>

#include "tlvu_conv.h"

namespace {

// A string member: its length + 1 on the wire, nothing when empty.
uint32_t str_size(const char *m, uint32_t capacity) { return m ? tlvu_str_tlv_size(m, capacity) : 0; }

}  // namespace

// Defines the three converter functions for one text member. Each takes the whole structure and
// finds the member itself, and sizeof(st::m) is its capacity, so m has to be an array and not a
// pointer. to_tlv copies nothing: it returns the member's own address with must_free 0, so the
// structure must stay alive and unchanged while the value is in use. to_struct accepts a null
// value only with length 0, and then leaves the member as it was and reports success.
#define VIM_STR_CONV(prefix, st, m)                                                                    \
    uint32_t prefix##_get_tlv_sz(const void *structure)                                                \
    {                                                                                                  \
        return structure ? str_size(static_cast<const st *>(structure)->m, sizeof(st::m)) : 0;         \
    }                                                                                                  \
    int prefix##_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)    \
    {                                                                                                  \
        if (!structure || !value || !length)                                                           \
            return TLVU_ERR_BAD_ARG;                                                                   \
        const char *s = static_cast<const st *>(structure)->m;                                         \
        *value = const_cast<char *>(s);                                                                \
        *length = str_size(s, sizeof(st::m));                                                          \
        if (must_free)                                                                                 \
            *must_free = 0;                                                                            \
        return 0;                                                                                      \
    }                                                                                                  \
    int prefix##_to_struct(void *structure, const void *value, uint32_t length, int)                   \
    {                                                                                                  \
        if (!structure || (length && !value))                                                          \
            return TLVU_ERR_BAD_ARG;                                                                   \
        return length ? tlvu_str_from_tlv(static_cast<st *>(structure)->m, sizeof(st::m), value, length) : 0; \
    }


int vim_hsw_att_ack2_rsp_info_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<vim_hsw_att_ack2_rsp_info_t *>(structure);
    // Clears everything first; the nonzero default has to follow or it would be wiped.
    memset(s, 0, sizeof *s);
    s->duplex = 3;
    return 0;
}

int vim_hsw_port_status_update_info_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    // The pointer is trusted to address a full structure of this type: the size argument is
    // unnamed and not compared.
    auto *s = static_cast<vim_hsw_port_status_update_info_t *>(structure);
    memset(s, 0, sizeof *s);
    s->duplex = 3;
    return 0;
}

// Sets the state of an entry before any field is known. ds_port_type stays 0, which is neither 4
// nor 5, so such an entry gets no hypervisor sub-record when encoded until the type is set.
int vim_hsw_attach_pending_info_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<vim_hsw_attach_pending_info_t *>(structure);
    memset(s, 0, sizeof *s);
    // All 32 bits set, so an untouched number differs from port 0. port_num, value1 and value2 do
    // the same with 255.
    s->ds_port_num = 0xFFFFFFFFu;
    s->port_num = 255;
    s->duplex = 3;
    s->value1 = 255;
    s->value2 = 255;
    return 0;
}

// Differs from the other defaults in that one field is filled with a character instead of a
// number.
int vim_hsw_att_ack_req_info_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<vim_hsw_att_ack_req_info_t *>(structure);
    memset(s, 0, sizeof *s);
    s->f41 = 32;
    // Blanks fill the whole width, so the field holds no zero byte at all. Code that reads it has
    // to go by sizeof, since a C string function would run past its end. The fill must come after
    // the memset above, which would otherwise turn the blanks back into zeros.
    memset(s->f1006, ' ', sizeof s->f1006);
    return 0;
}

// Each line expands to three complete function definitions, hence no semicolon. The prefixes must
// match the declarations in vim_msgs.h, or callers would be left with names that do not link.
VIM_STR_CONV(vim_hsw_att_ack2_req_info_pp_guid, vim_hsw_att_ack2_req_info_t, pp_guid)
VIM_STR_CONV(vim_hsw_att_ack2_req_info_network_guid, vim_hsw_att_ack2_req_info_t, network_guid)
VIM_STR_CONV(vim_hsw_kvm_attach_pending_info_pp_guid, vim_hsw_kvm_attach_pending_info_t, pp_guid)
VIM_STR_CONV(vim_hsw_kvm_attach_pending_info_network_guid, vim_hsw_kvm_attach_pending_info_t, network_guid)
VIM_STR_CONV(vim_hsw_attach_pending_info_conn_dev_str, vim_hsw_attach_pending_info_t, conn_dev_str)

#define VIM_COUNT_DEF(prefix) \
    int prefix##_get_num_entries(const prefix##_t *payload) { return payload ? (int)payload->count : 0; }
VIM_COUNT_DEF(vim_hsw_att_ack2_req_pld)
VIM_COUNT_DEF(vim_hsw_att_ack2_rsp_pld)
VIM_COUNT_DEF(vim_hsw_det_ack2_req_pld)
VIM_COUNT_DEF(vim_hsw_det_ack2_rsp_pld)
VIM_COUNT_DEF(vim_hsw_att_update_notify_pld)
VIM_COUNT_DEF(vim_hsw_att_update_ack_req_pld)
VIM_COUNT_DEF(vim_hsw_att_update_ack_rsp_pld)
VIM_COUNT_DEF(vim_hsw_port_status_update_pld)
VIM_COUNT_DEF(vim_hsw_port_status_update_ack_pld)
VIM_COUNT_DEF(vim_hsw_detach_pending_notify_pld)
VIM_COUNT_DEF(vim_hsw_pinning_info_rsp_pld)
VIM_COUNT_DEF(vim_hsw_stats_req_pld)
VIM_COUNT_DEF(vim_hsw_stats_rsp_pld)
VIM_COUNT_DEF(vim_hsw_topn_collect_data_pld)
VIM_COUNT_DEF(vim_hsw_att_ack_req_pld)
VIM_COUNT_DEF(vim_hsw_att_ack_rsp_pld)

#define TLVU_CATALOGUE "vim_msgs.def"
#include "tlvu_msg_define.h"
