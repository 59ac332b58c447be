// The port table's operations and the routines other subsystems call.
// Operation results: 0 done, 1 refused or failed, 2 invalid argument, 3 end
// of an iteration, 4 no such port. Resolve steps answer 5 when the caller is
// to apply the value.
#pragma once
#include <cstdint>

#include "qk_port_entry.h"

enum : uint32_t {
    QK_PT_OK = 0,
    QK_PT_FAIL = 1,
    QK_PT_INVALID = 2,
    QK_PT_END = 3,
    QK_PT_NOPORT = 4,
    QK_PT_RESOLVED = 5,
};

// ---- Start and stop (in the data path's start-up order) ----
uint32_t qk_table_init(void);      // step 3: the port table
void qk_table_exit(void);
uint32_t qk_porttable_init(void);  // step 11: entries, locks, uplink bitmaps
void qk_porttable_exit(void);
// The port table's rows of the operation table (registered by
// qk_porttable_init, removed by qk_porttable_exit).
uint32_t qk_porttable_op_rows_init(void);
void qk_porttable_op_rows_exit(void);

// ---- Port block (ops 560-562) ----
uint32_t qk_portblock_set(uint32_t ltl, uint32_t *bit);
uint32_t qk_portblock_clear(uint32_t ltl, uint32_t *bit);
uint32_t qk_portblock_get(uint32_t ltl, uint32_t *bits);

// ---- Iteration and accessors ----
uint32_t qk_get_number_of_valid_ports(uint32_t type, uint32_t *count);                // 24
uint32_t qk_get_next_valid_port(uint32_t prev, uint32_t *next);                       // 25
struct qk_port_match_t {
    uint8_t unused[4];
    uint8_t port_type, port_mode, port_state, admin_state;
    uint8_t unused2[2];
    uint16_t native_vlan;
};
static_assert(sizeof(qk_port_match_t) == 12);
uint32_t qk_match_next_valid_port(uint32_t prev, void *filter, void *next);          // 26
uint32_t qk_get_port_if_index(uint32_t ltl, uint32_t *if_index);                      // 27
uint32_t qk_get_port_admin_state(uint32_t key, uint32_t *state);                      // 29
uint32_t qk_get_port_mode(uint32_t key, uint32_t *mode);                              // 31
uint32_t qk_get_l3_control_if(uint32_t ltl, uint32_t *value);                         // 237
uint32_t qk_get_feature_veth_if(uint32_t ltl, uint32_t *value);                       // 492
uint32_t qk_set_port_connect_request(uint32_t key, uint32_t *value);                  // 1120
void *qk_get_port_platform_device(uint32_t key);
uint32_t qk_set_port_platform_device(uint32_t ltl, void *device);
uint32_t qk_set_port_connect_reuse(uint32_t ltl, uint32_t *flag);
uint32_t qk_set_port_pod_link_state(uint32_t ltl, uint32_t state);
uint32_t qk_get_port_priv_info(uint32_t ltl, uint32_t selector, qk_pg_port_info_t *out);
void qk_init_pg_port_info(qk_pg_port_info_t *info);

// ---- Creation (op 94) ----
uint32_t qk_create_port(uint32_t key, void *type);
// Frees what a port owns (trunk bitmaps, private-VLAN tables) through the
// deferred free and clears the pointers.
void qk_port_free_owned(qk_port_entry_t *entry);

// ---- Resolution and admin state ----
uint32_t qk_resolve_set_port_admin_state(uint32_t key, uint32_t *value, qk_port_entry_t *entry);
uint32_t qk_resolve_set_port_native_vlan(uint32_t key, uint32_t *value, qk_port_entry_t *entry);
void qk_resolve_clear_port_native_vlan(uint32_t key);
uint32_t qk_set_port_admin_state(uint32_t key, uint32_t *state);                      // 30
uint32_t qk_set_only_port_admin_state(uint32_t key, uint32_t *state);                 // 137
uint32_t qk_get_port_admin_state_internal(uint32_t ltl, uint32_t *state);

// ---- Mode and native VLAN ----
int qk_ltl_set_port_mode(uint32_t key, uint16_t mode);
uint32_t qk_set_port_mode(uint32_t key, uint32_t *mode);                              // 32
uint32_t qk_get_port_native_vlan(uint32_t key, uint32_t *vlan);                       // 42
uint32_t qk_set_port_native_vlan(uint32_t key, uint32_t *vlan);                       // 43
uint32_t qk_set_port_mode_and_native_vlan(uint32_t ltl, uint32_t *mode_vlan);         // 556
uint32_t qk_set_tag_native(uint32_t key, uint32_t *value);                            // 429
uint32_t qk_get_tag_native(uint32_t key, uint32_t *value);                            // 880
void qk_clear_system_native_vlan(uint32_t ltl);

// ---- Trunk VLANs ----
uint32_t qk_add_trunk_vlan(uint32_t ltl, uint32_t *vlan);                             // 97
uint32_t qk_remove_trunk_vlan(uint32_t ltl, uint32_t *vlan);                          // 98
uint32_t qk_remove_all_trunk_vlans_except_native(uint32_t ltl, void *unused);        // 232

// ---- Per-VLAN forwarding state ----
uint32_t qk_resolve_set_port_cbl_state(uint32_t key, qk_cbl_req_t *req, qk_port_entry_t *entry);
uint32_t qk_resolve_get_port_cbl_state(uint32_t key, qk_cbl_req_t *req, qk_port_entry_t *entry);
uint32_t qk_set_port_cbl_state(uint32_t key, qk_cbl_req_t *req);                      // 74
uint32_t qk_get_port_cbl_state(uint32_t key, qk_cbl_req_t *req);                      // 96
uint32_t qk_batch_set_port_cbl_states(uint32_t key, void *batch);                    // 483
uint32_t qk_opflex_set_port_cbl_state(uint32_t key, qk_cbl_req_t *req);               // 1016
uint32_t qk_get_port_vlan_list(uint32_t key, void *bitmap, uint32_t *length);         // 595
uint32_t qk_get_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t *present);
uint32_t qk_get_priv_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t *present);
uint32_t qk_get_cp_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t *present);
int qk_alloc_trunk_cbl_state(uint32_t ltl);
int qk_alloc_priv_trunk_cbl_state(uint32_t ltl);
int qk_alloc_cp_trunk_cbl_state(uint32_t ltl);
void qk_free_trunk_cbl_state(uint32_t ltl);
void qk_free_priv_trunk_cbl_state(uint32_t ltl);
void qk_free_cp_trunk_cbl_state(uint32_t ltl);
void qk_init_priv_trunk_cbl_state(uint32_t ltl);
void qk_init_cp_trunk_cbl_state(uint32_t ltl);
uint32_t qk_cleanup_cbl_for_uplink(qk_port_entry_t *entry);
uint32_t qk_set_bd_trunk_port(uint32_t key, uint32_t enable);

// ---- Private VLANs ----
uint32_t qk_set_pvlan_config(uint32_t key, qk_cbl_req_t *req);                        // 918
uint32_t qk_pvlan_port_cleanup(uint32_t key, uint32_t *force);                        // 169
struct qk_pvlan_port_mode_t {
    uint32_t mode;
    uint8_t pvlan_mode;
};
inline constexpr uint32_t QK_PVLAN_PORT_MODE_SIZE = 5;
uint32_t qk_get_pvlan_port_mode(uint32_t key, void *out);                             // 958
struct qk_pvlan_promis_req_t {
    uint16_t mapped_vlan;
    uint16_t vlan;
};
static_assert(sizeof(qk_pvlan_promis_req_t) == 4);
uint32_t qk_get_port_pvlan_promiscuous_table(uint32_t key, qk_pvlan_promis_req_t *req);  // 165
uint32_t qk_get_port_cp_pvlan_list(uint32_t key, void *bitmap, uint32_t *length);     // 533
uint32_t qk_get_port_pvlan_host_info(uint32_t ltl, uint16_t *primary, uint16_t *secondary);
void qk_free_pvlan_state(qk_port_entry_t *entry);
extern int32_t qk_pvlan_syslog_mac_error;

// ---- System VLANs ----
struct qk_sys_vlan_req_t {
    uint32_t vlan;
    uint32_t ltl;
};
static_assert(sizeof(qk_sys_vlan_req_t) == 8);
uint32_t qk_set_sys_vlan(uint32_t flag, qk_sys_vlan_req_t *req);                     // 426
uint32_t qk_is_priv_port(uint32_t ltl, uint32_t *out);                                // 209
uint32_t qk_pc_remove_priv_config(uint32_t ltl, void *unused);                        // 364
void qk_update_system_vlans(uint32_t ltl, const qk_bmp4096_t *keep);
uint32_t qk_check_if_any_sys_vlan(qk_port_entry_t *entry);
uint32_t qk_is_port_vlan_privileged(uint32_t key, uint32_t vlan);
void qk_make_non_system_port(uint32_t ltl);

// An assertion reported with the given text: logged and counted; the caller
// then takes its failure path.
#define QK_PT_ASSERT(cond, text) \
    (__builtin_expect(!!(cond), 1) ? 0 : qk_assert_bad_final((text), __FILE__, __LINE__, __func__))

// Logging of the port table.
#define QK_PTBL_LOG(level, format, ...) \
    QK_LOG(qk_debug_print_qkporttable, level, format __VA_OPT__(, ) __VA_ARGS__)
#define QK_PTBL_ERR(format, ...) QK_PTBL_LOG(QKDEBUG_LOG, format __VA_OPT__(, ) __VA_ARGS__)
#define QK_PTBL_DBG(format, ...) QK_PTBL_LOG(QKDEBUG_DEBUG, format __VA_OPT__(, ) __VA_ARGS__)
