// MAC and VTEP distribution messages (TLV32): per-domain versions, the
// domain information request, MAC updates and their answers, VTEP updates.
// A decoded message owns its cookie and nested lists, each one block of the
// agent heap; the free functions of the agent message API release them.
#pragma once
#include "hsw_agents_count.h"
#include "hsw_agents_vxlan_msgs.h"
#include "tlvu_conv.h"
#include "tlvu_msg.h"

// Cookie kinds of the MAC updates.
enum : uint8_t { HSW_AGENTS_COOKIE_NONE = 0, HSW_AGENTS_COOKIE_CPM = 1, HSW_AGENTS_COOKIE_HSW = 2 };
// The cookie size the host sends with its own cookie.
enum : uint16_t { HSW_AGENTS_HSW_COOKIE_SIZE = 16 };

struct hsw_agents_mac_list_rsp_t;
struct hsw_agents_mac_list_t;
struct hsw_agents_vtep_list_t;

#define HSW_AGENTS_PTR_CONV_DECL(prefix)                                                             \
    int prefix##to_tlv(const void *structure, int net, void **value, uint32_t *length, int *must_free); \
    int prefix##to_struct(void *structure, const void *value, uint32_t length, int net);               \
    uint32_t prefix##get_tlv_sz(const void *structure);

HSW_AGENTS_PTR_CONV_DECL(hsw_agents_mac_update_cookie_)
HSW_AGENTS_PTR_CONV_DECL(hsw_agents_mac_update_rsp_cookie_)
HSW_AGENTS_PTR_CONV_DECL(hsw_agents_swbd_mac_list_rsp_mac_list_)
HSW_AGENTS_PTR_CONV_DECL(hsw_agents_swbd_mac_list_mac_list_)
HSW_AGENTS_PTR_CONV_DECL(hsw_agents_swbd_vtep_list_update_vtep_list_)
HSW_AGENTS_PTR_CONV_DECL(hsw_agents_mac_entry_vm_ip_list_)
TLVU_MAC_CONV_DECL(hsw_agents_mac_entry_rsp_mac_)
TLVU_MAC_CONV_DECL(hsw_agents_mac_entry_mac_)

HSW_AGENTS_COUNT_DECL(hsw_agents_swbd_version_publish_pld_get_count)
HSW_AGENTS_COUNT_DECL(hsw_agents_get_swbd_info_req_get_swbd_count)
HSW_AGENTS_COUNT_DECL(hsw_agents_mac_update_rsp_get_swbd_count)
HSW_AGENTS_COUNT_DECL(hsw_agents_mac_update_get_swbd_count)
HSW_AGENTS_COUNT_DECL(hsw_agents_mac_list_rsp_get_mac_count)
HSW_AGENTS_COUNT_DECL(hsw_agents_mac_list_get_mac_count)
HSW_AGENTS_COUNT_DECL(hsw_agents_swbd_vtep_update_req_get_swbd_count)
HSW_AGENTS_COUNT_DECL(hsw_agents_vtep_list_get_vtep_count)

// The library's debug hook: silent.
int _hsw_agents_debug_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

#define TLVU_CATALOGUE "hsw_agents_dist_msgs.def"
#include "tlvu_msg_declare.h"

// Release what a decoded message owns, then the block itself (null: nothing).
void hsw_agents_mac_list_free(hsw_agents_mac_list_t *list);
void hsw_agents_mac_update_free(hsw_agents_mac_update_t *msg);
void hsw_agents_mac_update_rsp_free(hsw_agents_mac_update_rsp_t *msg);
void hsw_agents_swbd_vtep_update_req_free(hsw_agents_swbd_vtep_update_req_t *msg);

// A decoded message whose count member says fewer elements than its block
// holds (decoded: the elements of the block, from the structure size of the
// payload) would leave the lists of the others behind: release those and
// clear their pointers, so that the free functions, which walk the count,
// release everything.
void hsw_agents_mac_update_trim(hsw_agents_mac_update_t *msg, uint32_t decoded);
void hsw_agents_mac_update_rsp_trim(hsw_agents_mac_update_rsp_t *msg, uint32_t decoded);
void hsw_agents_swbd_vtep_update_req_trim(hsw_agents_swbd_vtep_update_req_t *msg, uint32_t decoded);
