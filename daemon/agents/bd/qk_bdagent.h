// The bridge-domain agent: its tables and pools, the VLAN entry and the
// operations the agent's parts and its neighbours call. Main thread only;
// the command-API queries run under the main loop's lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_bd_info.h>
#include <hsw/qkbmp_template.h>

#include "agents/l2mcast/qk_l2mcast_agent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "qk_hash.h"
#include "qk_list.h"
#include "qk_mempool.h"

// ---- tables and pools (qk_bd_agent.cpp)

inline constexpr uint32_t QK_VLAN_TBL_BUCKETS = 1024, QK_VLAN_POOL_MAX = 4095;
inline constexpr uint32_t QK_VXLAN_TBL_BUCKETS = 255, QK_VXLAN_POOL_MAX = 16384;
inline constexpr uint32_t QK_PVLAN_ASSOC_TBL_BUCKETS = 100, QK_PVLAN_ASSOC_POOL_MAX = 1024;
inline constexpr uint32_t QK_BD_CACHE_TBL_BUCKETS = 4096, QK_BD_CACHE_POOL_MAX = 20480;
// The VTEP list's entries: the entry and a pointer.
inline constexpr uint32_t QK_VTEP_LIST_ELEMENT = 32, QK_VTEP_LIST_POOL_MAX = 65536;
static_assert(QK_VTEP_LIST_ELEMENT >= QK_INT32_LIST_ENTRY_SIZE + sizeof(void *));
// List entries of service instances and of their profile names: the entry and a pointer.
inline constexpr uint32_t QK_SERV_INST_ELEMENT = 32, QK_ENCAP_PROF_NAME_ELEMENT = 32;
static_assert(QK_SERV_INST_ELEMENT >= QK_INT32_LIST_ENTRY_SIZE + sizeof(void *));
static_assert(QK_ENCAP_PROF_NAME_ELEMENT >= QK_CHAR_LIST_ENTRY_SIZE + sizeof(void *));
inline constexpr uint32_t QK_ENCAP_PROF_TBL_BUCKETS = 64, QK_ENCAP_PROF_POOL_MAX = 16384;
inline constexpr uint16_t QK_VXLAN_UDP_PORT_DEFAULT = 4789;
inline constexpr uint32_t QK_VXLAN_CFG_FLAGS_DEFAULT = 9;  // unicast, BGP learning

extern qk_int32hash_tbl_t *qk_vlan_cfg_table;
extern qk_mempool_t *qk_vlan_mem_pool;
extern qk_hash_tbl_t *qk_vxlan_cfg_table;
extern qk_mempool_t *qk_vxlan_mem_pool;
extern qk_int32hash_tbl_t *qk_pvlan_assoc_table;
extern qk_mempool_t *qk_pvlan_assoc_table_mempool;
extern qk_mempool_t *qk_bd_cache_table_mempool;  // qk_bd_cache_table: agents/bd/qk_bd_agent.h
extern qk_mempool_t *qk_vtep_list_mempool;
extern qk_mempool_t *qk_serv_inst_mem_pool;
extern qk_mempool_t *qk_encap_prof_name_mem_pool;
extern qk_hash_tbl_t *qk_encap_profile_cfg_table;
extern qk_mempool_t *qk_encap_profile_mem_pool;

// The per-secondary private-VLAN associations, indexed by VLAN 1..4094.
struct qk_pvlan_assoc_cfg {
    uint16_t pri_vlan;  // 0: none
    uint16_t type;      // the secondary's VLAN type when written
    uint32_t state;     // 0 operational, 1 not
};
static_assert(sizeof(qk_pvlan_assoc_cfg) == 8);
inline constexpr uint32_t QK_PVLAN_ASSOC_CFG_ENTRIES = 4095;
extern qk_pvlan_assoc_cfg qk_pvlan_assoc_cfg_tbl[QK_PVLAN_ASSOC_CFG_ENTRIES];

// ---- the VLAN table (qk_vlan_table.cpp)

enum : uint8_t {
    QK_VLAN_TYPE_USER = 1,
    QK_VLAN_TYPE_RSPAN = 2,
    QK_VLAN_TYPE_PVLAN_PRIMARY = 3,
    QK_VLAN_TYPE_PVLAN_ISOLATED = 4,
    QK_VLAN_TYPE_PVLAN_COMMUNITY = 5,
    QK_VLAN_TYPE_INTERNAL_RSVD = 6,
    QK_VLAN_TYPE_INVALID = 8,
    QK_VLAN_TYPE_FCOE = 9,
};
enum : uint8_t { QK_VLAN_STATE_ACTIVE = 1, QK_VLAN_STATE_DOWN = 2 };
inline constexpr uint32_t QK_VLAN_NOT_ON_CPM = 0x1;  // a placeholder: named, not configured
inline constexpr uint32_t QK_VLAN_ON_DP = 0x2;       // created in the data path (hwbd valid)
inline constexpr uint32_t QK_VLAN_FORCE = 0x4;       // created without users (private-VLAN pair)
inline constexpr uint32_t QK_VLAN_MIN = 1, QK_VLAN_MAX = 4094;

inline bool qk_is_pvlan_type(uint8_t t) { return t >= QK_VLAN_TYPE_PVLAN_PRIMARY && t <= QK_VLAN_TYPE_PVLAN_COMMUNITY; }

struct qk_vlan_cfg {
    uint32_t vlan_id;
    uint32_t hwbd;
    uint8_t state;
    uint8_t type;
    uint32_t flags;
    qk_vlan_igmp_snp_cfg igmp_snp_cfg;
    qk_int32_list_t pp_list;          // profile ids
    qk_char_list_t encap_prof_list;   // encapsulation-profile names
    qk_int32_list_t if_list;          // interface indexes
    qk_int32_list_t sn_list;          // service-node ids
    qk_int32_list_t nw_list;          // network ids
};

// The entry of a VLAN, or null.
qk_vlan_cfg *qk_find_vlan_cfg(uint32_t vlan);
qk_vlan_cfg *qk_alloc_add_vlan_cfg_entry(uint32_t vlan_id);
void qk_free_vlan_cfg_entry(qk_vlan_cfg *vlan);
void qk_free_all_vlan_entries(void);
void qk_get_vlan_config(uint32_t vlan, qk_vlan_cfg **out);
// The usage test: 1 when the entry has local users.
int qk_vlan_is_used(qk_vlan_cfg *vlan);
int qkbd_is_vlan_used(uint32_t vlan);
int qk_vlan_has_active_ports(uint32_t vlan);
const char *qk_vlan_type_name(uint8_t type);

// ---- configuration (qk_vlan_parse.cpp); qk_parse_vlan_config and
// qk_vlan_cfg_delete: agents/bd/bd_cfg.h
struct vlan_cdm_cfg_t;
int qk_add_update_vlan_cfg(uint32_t vlan, const vlan_cdm_cfg_t *settings);
int qkbd_add_update_vlan_cfg_wrapper(uint32_t vlan);

// ---- the data path (qk_vlan_dp.cpp)

// The data path's bridge-domain record as the agent fills it (operations 4,
// 48, 689): qk_bd_agent_info of <hsw/qk_bd_info.h>.
inline constexpr uint16_t QK_BD_VDC = 1;

enum : uint16_t {
    QK_OP_CREATE_BD = 4,
    QK_OP_GET_BD_INFO = 48,
    QK_OP_DESTROY_HWBD_FOR_SWBD = 620,
    QK_OP_VLAN_GET_EXACT_HWBD = 689,
    QK_OP_CARD_GET_TYPE = 815,
    QK_OP_CLEAR_VLAN_BD_MAP = 841,
    QK_OP_REMOVE_BD_FT_ENTRIES = 917,
};
inline constexpr uint32_t QK_CARD_TYPE_VXLAN_GW = 244;

int qk_create_vlan_on_dp(const bmp4096 *vlans);
int qk_delete_vlan_on_dp(qk_vlan_cfg *vlan);
void qk_delete_bd_l2_entries(uint32_t hwbd);
// 1 when the profile (6) or interface (3) record of the holder still names
// the VLAN in one of its VLAN items.
int qk_is_vlan_in_use(uint32_t oid_type, qk_cfg_holder *holder, uint32_t vlan);

// Whether a set of the records (a bmp4096, or null) holds the VLAN.
inline bool qk_vlan_bmp_has(const void *set, uint32_t vlan)
{
    return set && bmp4096_is_bit_set(static_cast<const bmp4096 *>(set), (int)vlan);
}
// Whether a promiscuous trunk table (secondary -> primary, or null) maps
// the VLAN as a secondary or maps a secondary to it.
bool qk_pvlan_trunk_map_names(const uint16_t *map, uint32_t vlan);

// ---- references (qk_vlan_refs.cpp)
enum : uint32_t { QK_VLAN_REF_ADD = 1, QK_VLAN_REF_DEL = 2 };
int qk_update_pp_if_id_vlan(uint8_t oid_type, const uint32_t *id, uint32_t op, const bmp4096 *vlans);
// A trace and 0 (qk_vlan_items.cpp): the allowed VLANs' references move in
// their change check.
int qk_update_ppif_id_allowed_vlan(void);

// ---- private VLANs (qk_pvlan_*.cpp)

// One primary's association: the secondaries of its last message.
struct qk_pvlan_assoc_entry {
    uint32_t pri_vlan;
    bmp4096 sec_vlans;
};
// The data path's private-VLAN table request (operations 148, 149, 360).
struct qk_pvlan_dp_req {
    uint16_t primary;
    uint16_t vlan;
    uint32_t type;
};
static_assert(sizeof(qk_pvlan_dp_req) == 8);
// A port's private-VLAN request (operations 918, 919).
struct qk_pvlan_port_req {
    uint16_t vlan;
    uint8_t add;  // 1 add or update, 0 remove
    uint8_t rsvd;
    uint16_t flags;
};
static_assert(sizeof(qk_pvlan_port_req) == 6);
inline constexpr uint32_t QK_PVLAN_PORT_MODE_BYTES = 5;  // u32 port mode, u8 private-VLAN mode (op 958)
enum : uint16_t {
    QK_OP_LOOKUP_PVLAN_TABLE = 148,
    QK_OP_INSERT_PVLAN_TABLE = 149,
    QK_OP_SET_PVLAN_TYPE = 360,
    QK_OP_SET_PVLAN_CONFIG = 918,
    QK_OP_APPLY_SET_CBL_PVLAN_HOST = 919,
    QK_OP_GET_PVLAN_PORT_MODE = 958,
};
inline bool qk_pvlan_vlan_ok(uint32_t v) { return v >= QK_VLAN_MIN && v <= QK_VLAN_MAX; }

// The switchport item of a profile or interface into the holder's record.
int qk_parse_prof_intf_pvlan_cfg(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_add_update_pvlan_assoc_cfg(uint32_t primary, uint32_t secondary, uint32_t op, uint32_t keep);
int qk_is_pvlan_assoc_valid(uint32_t primary, uint32_t secondary);
void qk_free_all_pvlan_assoc_entries(void);
int qk_dump_pvlan_assoc_tbl(void);
int qk_dump_pvlan_tbl(void);
int qk_push_pvlan_assoc_info_dp(qk_vlan_cfg *vlan, uint32_t op);
int qk_delete_pvlan_on_dp(const bmp4096 *vlans);
// Deletes one VLAN from the data path after a port's private-VLAN item
// left it, unless it has users or an operational pair holds it.
void qk_pvlan_release_vlan(const char *fn, uint32_t vlan);

// ---- private VLANs and encapsulation profiles (later parts of the agent)
enum : uint32_t { QK_PVLAN_ASSOC_UP = 2, QK_PVLAN_ASSOC_DOWN = 3 };
// 1 when the VLAN takes part in an operational pair, else 0 (also for null).
int qk_is_pvlan_assoc_operational(qk_vlan_cfg *vlan);
// The VLAN's recorded pairs follow its configuration: op 2 adds or updates
// them, op 3 takes them out of the data path keeping the record; -1 for null.
int qk_update_pvlan_assoc_info_dp(qk_vlan_cfg *vlan, uint32_t op);
// The primary VLAN of a private-VLAN secondary (isolated or community), else 0.
uint16_t qk_pvlan_get_primary_if_secondary(uint16_t vlan);

// ---- segments: agents/bd/qk_seg.h
#include "qk_seg.h"

// ---- encapsulation profiles (qk_encap_*.cpp)
inline constexpr uint32_t QK_ENCAP_PROF_NAME_SIZE = 128;
inline constexpr uint32_t QK_ENCAP_MAP_BUCKETS = 64;
inline constexpr uint32_t QK_ENCAP_MAP_NO_VLAN = 0x1;  // the VLAN is not configured
inline constexpr uint32_t QK_ENCAP_MAP_NO_BD = 0x2;    // the bridge domain is not configured
inline constexpr uint16_t QK_OP_CREATE_ENCAP_PROF_MAPPINGS = 870;
enum : uint32_t { QK_ENCAP_MAP_ADD = 0, QK_ENCAP_MAP_DEL = 1 };
enum : uint32_t { QK_ENCAP_PORT_VETH = 0, QK_ENCAP_PORT_ETH = 1 };

struct qk_encap_profile_mapping {
    uint32_t vlan;
    uint32_t swbd;
    qk_vxlan_cfg *vxlan_cfg;
    uint32_t flags;
};

struct qk_encap_profile_cfg {
    uint32_t id;  // 0: a placeholder, named by a service instance only
    char name[QK_ENCAP_PROF_NAME_SIZE];
    uint32_t num_mappings;
    qk_int32hash_tbl_t *mappings;  // VLAN -> qk_encap_profile_mapping *
    qk_int32_list_t assoc_list;    // pp_ids of the profiles naming it
    bmp4096 vlan_bmp;              // the VLANs that have a mapping
    uint8_t mappings_held;         // gateway card: additions held back while shut
};

// Service instances of a port profile (item 6) and their name flags.
enum : uint32_t {
    QK_SERV_INST_DIRTY = 0x01,
    QK_SERV_INST_NEW = 0x02,
    QK_SERV_INST_NAMES_CHANGED = 0x04,
    QK_SERV_INST_SHUT = 0x10,
    QK_SERV_INST_ACTIVATE = 0x20,
    QK_SERV_INST_STATE_CHANGED = 0x40,
};
enum : uint32_t { QK_SERV_INST_ENCAP_ADD = 0x1, QK_SERV_INST_ENCAP_DEL = 0x2 };

struct qk_serv_inst {
    uint32_t id;
    uint32_t flags;
    uint32_t num_encap_names;
    qk_char_list_t encap_names;  // name -> uint32_t * name flags (agent heap)
};

// The request of operation 870: {LTL, n, n records}.
struct qk_encap_map_rec {
    uint32_t vlan;
    uint32_t swbd;
    uint32_t op;
};
struct qk_encap_map_list {
    uint32_t ltl;
    uint32_t count;
    qk_encap_map_rec rec[];
};
static_assert(sizeof(qk_encap_map_rec) == 12 && sizeof(qk_encap_map_list) == 8);
inline constexpr uint32_t qk_encap_map_list_bytes(uint32_t n) { return 8 + 12 * n; }

// The table and the records (qk_encap_prof.cpp).
qk_encap_profile_cfg *qk_find_encap_profile_cfg(const char *name);
qk_encap_profile_cfg *qk_alloc_add_encap_profile_cfg_entry(const char *name);
void qk_free_encap_profile_cfg_entry(qk_encap_profile_cfg *profile);
void qk_free_all_encap_profile_mappings(qk_encap_profile_cfg *profile);
void qk_free_all_encap_profile_entries(void);
qk_encap_profile_mapping *qk_alloc_add_encap_profile_mapping(qk_encap_profile_cfg *profile, uint32_t vlan,
                                                             uint32_t swbd);
qk_encap_profile_mapping *qk_find_encap_profile_mapping(qk_encap_profile_cfg *profile, uint32_t vlan);
// One mapping of the supervisor's profile message, as its parser decoded it.
struct qk_encap_map_cfg {
    const char *bd_name;
    uint32_t vlan_id;
    uint32_t swbd;
};
// Creates or updates a profile: with a null id only makes sure it exists.
int qk_add_update_encap_profile_cfg(const char *name, const uint32_t *id, const qk_encap_map_cfg *maps,
                                    uint32_t count);
// A profile deleted by the supervisor; kept, empty, while port profiles name it.
void qk_delete_encap_profile_cfg(const char *name);
uint32_t qk_get_encap_prof_mapping_count(const qk_prof_intf_cfg *cfg);
void qk_mark_all_serv_inst_dirty(qk_int32_list_t *serv_inst_list);
// 1 when a named, configured profile is used by a port profile with ports.
int qk_are_encap_profiles_with_ports(qk_char_list_t *names);
// A service instance and its names, freed.
void qk_free_serv_inst(qk_serv_inst *inst);
// Agent exit: the service instances of every stored profile (their lists'
// pools are the agent's).
void qk_free_all_serv_insts(void);

// The mappings in the data path (qk_encap_dp.cpp).
void qk_process_encap_mapping_bitmaps(qk_encap_profile_cfg *profile, const bmp4096 *add, const bmp4096 *del,
                                      uint32_t port_kind);
void qk_del_encap_profile_mappings(qk_encap_profile_cfg *profile, const bmp4096 *vlans);
// A VLAN (or bridge domain) configured (0) or gone (1): its mappings to and
// from every port of the profiles that map it.
int qk_push_encap_prof_mappings_of_vlan(uint32_t vlan, int remove);
int qk_push_encap_prof_mappings_of_vxlan(qk_vxlan_cfg *vxlan, int remove);
// The card type of the data path (0 when it cannot be read).
uint32_t qk_encap_card_type(void);
void qk_encap_send_map_list(qk_encap_map_list *list, uint32_t n);

// The port walks, attach, detach and reconciliation (qk_encap_items.cpp).
int qk_populate_encap_mappings_to_dp(qk_encap_profile_cfg *profile, qk_encap_map_list *list, uint32_t op,
                                     const bmp4096 *vlans, int index);
int qk_populate_cfg_encap_mappings(const qk_prof_intf_cfg *cfg, qk_encap_map_list *list, uint32_t op);
int qk_update_pp_if_id_encap_config(uint32_t oid_type, qk_profile_cfg *profile);
// Gateway card only: the segments of a reconciliation's deleted records.
extern qk_vxlan_cfg **gw_vxlan_del_info;
void qk_clean_vxlan_gw_bd_per_encap(qk_encap_profile_cfg *profile, const bmp4096 *vlans);
void qk_clean_vxlan_gw_bd_upon_mapping_del(qk_vxlan_cfg **del_info, uint32_t n);

// ---- queries and dump (qk_vlan_query.cpp); the handlers: core/dpa_hswcmd_ops.h
int qk_dump_vlan_tbl(void);

// The bitmap of one VLAN.
inline bmp4096 *qk_vlan_bmp_one(bmp4096 *b, uint32_t vlan)
{
    bmp4096_init(b);
    bmp4096_set_bit(b, (int)vlan);
    return b;
}
// The VLAN configuration
int qssdpa_cmd_dump_vlan_tbl(char *args);
int qssdpa_cmd_dump_pvlan_tbl(char *args);
int qssdpa_cmd_dump_pvlan_assoc_tbl(char *args);
int qssdpa_cmd_dump_vxlan_tbl(char *args);
int32_t qk_get_vlan_count_per_hash(uint32_t key, void *buf1);
int32_t qk_get_vlan_bulk(uint32_t key, void *buf1, uint32_t *count);
int32_t qk_get_vlan_info(uint32_t key, void *buf1);
int32_t qk_get_pp_in_vlan(uint32_t key, void *buf1);
int32_t qk_get_intf_in_vlan(uint32_t key, void *buf1);
