// The OpFlex policy agent's EPP specs on the framework path: a change the
// framework reports rebuilds the specs it may affect from the store and
// hands every complete one to the EPP profile callback; incomplete ones wait
// on the pending EPP list for the next domain change. Main thread only.
#pragma once
#include <cstdint>

struct qk_attach_info;
struct qk_opflex_epp_spec;

// URI types of the framework's events (the changed object's class).
enum : uint32_t {
    QK_OPFLEX_URI_BRIDGE_DOMAIN = 0,
    QK_OPFLEX_URI_EP_GROUP = 1,
    QK_OPFLEX_URI_EPG_MAPPING = 2,
    QK_OPFLEX_URI_FLOOD_DOMAIN = 3,
    QK_OPFLEX_URI_ROUTING_DOMAIN = 7,
};

// The control-plane version policy mode sets (qk_qwpa_cp_ver.cpp): 2, the
// agent library alone; above 2 the framework path runs too.
uint32_t qk_qwpa_policy_cp_ver(void);

// A zeroed spec on the agent heap with a configuration bitset, or null.
qk_opflex_epp_spec *qk_opflex_create_epp_spec(void);
void qk_opflex_destroy_epp_spec(qk_opflex_epp_spec *spec);
// Zeroes every field and clears the bitset (kept).
void qk_opflex_reset_epp_spec(qk_opflex_epp_spec *spec);
// Every port profile's spec and every pending EPP DN's (bridge, flood and
// routing domains).
void qk_opflex_update_all_epps(const char *uri, uint32_t uri_type);
// One EP group's spec.
void qk_opflex_update_affected_epps(const char *uri, uint32_t uri_type);
// The virtual ports mapped through one EPG mapping.
void qk_opflex_update_affected_eps(const char *uri, uint32_t uri_type);

// Links the port's local endpoint to its mapping's group and copies the
// group's URI into the attach data's EPP DN: the result of
// qk_opflexm_update_ep_to_epg_ref.
int qk_opflex_link_port_epg(qk_attach_info *info);
// Copies the group's DN (at most 511 characters) into the port's attach
// data; a DN names the port's profile (its ppid entry made).
void qk_opflex_name_port_epg(qk_attach_info *info, const char *dn);

// The pending EPP list: made empty by the agent's OpFlex start, emptied by
// its exit; its count and whether it holds a DN (case ignored).
int qk_opflex_pending_epp_init(void);
void qk_opflex_pending_epp_exit(void);
uint32_t qk_opflex_pending_epp_count(void);
int qk_opflex_pending_epp_has(const char *eppdn);
