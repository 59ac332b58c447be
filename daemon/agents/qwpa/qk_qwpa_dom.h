// The VMM domain's definition, the EPP switching and encapsulation item (67)
// of a port profile and the local VLAN table that maps every flood-domain
// segment of a profile to a host-local VLAN. Main thread only (policy
// updates, profile handling and the configuration framework).
#pragma once
#include <cstdint>

struct qk_cfg_holder;
struct qk_opflex_epp_spec;

// The reference to one configuration item of a record that the configuration
// framework hands to parse and change-check functions: the item id, a flag
// word and the record (here a port profile, the only part read here).
using qk_cfg_item_ref = qk_cfg_holder;

// The domain definition in force (all zero: none yet).
#pragma pack(push, 1)
struct qk_qwpa_domain_def_t {
    uint8_t switching_mode;  // 1 "ls", 2 "ns"
    uint8_t encap_type;      // 1 "vlan", 2 "vxlan"
    uint32_t ns_gipo;        // IPv4 group, network order; 0 none
};
#pragma pack(pop)
static_assert(sizeof(qk_qwpa_domain_def_t) == 6);

// The properties of the domain-definition object read here (global ids).
enum : uint32_t {
    QK_QWPA_GID_DOM_SW_MODE = 1850,  // u32: 1 LS, 2 NS
    QK_QWPA_GID_DOM_GIPO = 1851,     // the group address
};

// Fills the record from a domain-definition object (fvDomDef).
int qk_qwpa_build_dom_def(const void *dom, qk_qwpa_domain_def_t *out);
// Stores a first or changed definition and pushes it to the data path
// (ops 1036, 1037); a changed one re-applies item 67 to the VM profiles.
int qk_qwpa_process_dom_def(const qk_qwpa_domain_def_t *def);
// 1 when switching mode or group differ, 0 when equal or an argument is null.
int qk_qwpa_is_domain_def_changed(const qk_qwpa_domain_def_t *stored, const qk_qwpa_domain_def_t *next);
qk_qwpa_domain_def_t *qk_qwpa_get_global_domain_def(void);
int qk_dump_qwpa_domain_def_config(void);
const char *qk_qwpa_sw_mode_enum_to_char(uint8_t mode);
const char *qk_qwpa_encap_type_enum_to_char(uint8_t type);

// ---- the local VLAN table ---------------------------------------------------------

inline constexpr uint32_t QK_QWPA_LOCAL_VLAN_BUCKETS = 256;
inline constexpr uint32_t QK_QWPA_LOCAL_VLAN_MAX = 4095;

// The table, its entry pool and the reserved VLANs (agent start); the
// table emptied and released (agent exit).
int qk_qwpa_local_vlan_init(void);
void qk_qwpa_local_vlan_exit(void);
// The segment's VLAN (a new one allocated and created through the bridge-
// domain agent), written into the referenced profile's access VLAN; -1.
int qk_qwpa_get_local_vlan(uint32_t segid, qk_cfg_item_ref *ref);
// The new VLAN cell of a segment, or null.
int32_t *qk_qwpa_alloc_add_local_vlan_info(uint32_t segid);
// Releases the segment's VLAN unless check is 1 and the VLAN is in use.
int qk_qwpa_free_local_vlan_info(uint32_t segid, int check);
int qk_dump_qwpa_local_vlan_tbl(void);

// The debug commands "dump opflex local_vlan" and "dump opflex domain_cfg".
int qssdpa_cmd_dump_opflex_local_vlan_table(char *args);
int qssdpa_cmd_dump_opflex_domain_config(char *args);
