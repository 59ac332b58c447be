// ACL and classification: the ACL tables, ACL flows and storm control. The
// only place their functions are declared.
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"

uint32_t qk_acl_init(void);
void qk_acl_exit(void);
uint32_t qk_aclflow_init(void);
void qk_aclflow_exit(void);
// Resets storm control on every LTL: 0 or non-zero.
uint32_t qk_storm_control_reset_all_ltl(void);
// Stops the periodic check (storm control off).
void qk_storm_control_exit(void);
// Storm control's operation rows (892-947) with its settings' lock, from
// the ACL start and stop: 0 or 1.
uint32_t qk_storm_control_ops_init(void);
void qk_storm_control_ops_exit(void);
// Storm control off (0) or on (1), the check's period in seconds (0 is 1):
// 0, or 1 when the periodic timer cannot be started (storm control stays
// marked on without a check: a disable and an enable try again).
uint32_t qk_set_storm_control(uint32_t value);
uint32_t qk_set_storm_control_polling_interval(uint32_t seconds);
// One round of the check over every port (the periodic timer's callback).
void qk_storm_control_periodic_check(uint64_t unused);

// A channel member takes the channel's storm-control rates (op 1) or has
// its own reset (op 2).
void qk_update_storm_config(uint32_t member, uint32_t pc_ltl, uint32_t op);
// Aborts every open access-list session and deletes the installed port
// access lists (also operation 212).
uint32_t qk_acl_cleanup(void);

// The access-list stages; the per-packet scheduler also calls them directly.
qk_stage_result qk_port_ingress_acl(qk_packet_context *ctx);
qk_stage_result qk_port_egress_acl(qk_packet_context *ctx);
enum : uint32_t { QK_STAGE_INGRESS_ACL = 9, QK_STAGE_EGRESS_ACL = 31 };
// Stages 9 "Ingress ACL" and 31 "Egress ACL" with their list functions in
// the scheduler's registry: put there at the scheduler's start step (the
// scheduler's stop empties the registry).
void qk_acl_stages_register(void);
// The QoS data path's class-map match: 1 when a rule of the ACL (permit or
// deny) matches the frame, else 0.
uint32_t qk_dp_acl_qos_match(qk_packet_context *ctx, uint32_t acl_id);

// ACL flow logging: a logged decision of a list stage (action 0 permit, 1
// deny; direction 0 ingress, 1 egress; family 1 IPv4, 2 IPv6, 0 MAC), and
// whether logging is switched off (nonzero). 0 when counted (or no entry
// could be had), 22 when no flow key could be built.
uint32_t qk_aclflow_process(qk_packet_context *ctx, uint32_t action, uint32_t dir, uint32_t family,
                            uint32_t stats_enabled);
uint32_t qk_aclflow_log_disabled(void);

// The procfs commands "acl stats <id>" and "acl stats clear <id>": 0.
int qssnet_cmd_acl_stats(char *text);
int qssnet_cmd_acl_clear_stats(char *text);
// The procfs commands "acl list", "acl print <id>", "acl install <id> <ltl>",
// "acl uninstall <id> <ltl>", "acl list pacls", "acl stats enable": 0.
int qssnet_cmd_list_acls(char *text);
int qssnet_cmd_print_acl(char *text);
int qssnet_cmd_install_pacl(char *text);
int qssnet_cmd_uninstall_pacl(char *text);
int qssnet_cmd_list_pacls(char *text);
int qssnet_cmd_acl_enable_stats(char *text);

// Port access lists: a named list (65 bytes) attached to or detached from a
// port, direction 1 in-bound or 2 out-bound, protocol 0 IPv4, 1 IPv6, 2 MAC:
// 0 (also when only a forward reference is recorded or removed), 1 on failure.
uint32_t qk_dp_add_acl(const char *name, uint8_t dir, uint32_t ltl, uint32_t proto);
uint32_t qk_dp_delete_acl(const char *name, uint8_t dir, uint32_t ltl, uint32_t proto);
// Storm control of a port: the limit of a storm kind (1-3 broadcast, 4-6
// multicast, 7-9 unknown unicast): 0, 1 for no port. A class (1 broadcast,
// 2 multicast, 3 unknown unicast) reset: 0.
struct qk_storm_rate_cfg_t {
    uint64_t rate;
    uint32_t type;  // the rate type 1-9 (0: none)
    uint32_t rsvd;  // not read
};
uint32_t qk_set_storm_control_allowed_rate(uint32_t ltl, const qk_storm_rate_cfg_t *req);
uint32_t qk_reset_storm_control_allowed_rate(uint32_t ltl, uint32_t storm_class);

// Port destruction: resets the port's storm-control state.
void qk_reset_storm_control_port(uint32_t ltl);

// The port table's calls into storm control: this folder's members of its
// configuration's ops table, filled at the port table's start step.
struct qk_port_cfg_ops_t;
void qk_acl_join_port_config(qk_port_cfg_ops_t *o);
// The channel code's call into storm control at a member's joining and
// leaving: this folder's member of its features' table.
struct qk_pc_feature_ops_t;
void qk_acl_join_channel(qk_pc_feature_ops_t *o);
