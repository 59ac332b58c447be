// NetFlow exporters: the exporter object and its four per-table registries,
// the export protocols, the clients of an exporter with their data layouts,
// and a monitor's attachment to an exporter. Main thread only.
#pragma once
#include <cstdint>

#include "flow_def.h"
#include "flow_exp_transport.h"
#include "qk_glist.h"

enum : uint32_t {
    FLOW_EXP_TABLES = 4,
    FLOW_EXP_MODE_HZQ = 2,
    FLOW_EXP_MODE_UDP = 3,
    FLOW_EXP_TEMPLATE_RESEND_DEFAULT = 600,
    FLOW_EXP_STATS_SIZE = 84,
};

// Statistics counters in block order.
enum : uint32_t {
    FLOW_EXP_STAT_RECORDS = 0,
    FLOW_EXP_STAT_TEMPLATES = 1,
    FLOW_EXP_STAT_PACKETS = 2,
    FLOW_EXP_STAT_BYTES = 3,
    FLOW_EXP_STAT_DROP_HOST_UNREACH = 4,
    FLOW_EXP_STAT_DROP_NO_BUFFER = 5,
    FLOW_EXP_STAT_DROP_NET_UNREACH = 6,
    FLOW_EXP_STAT_DROP_OTHER = 7,
    FLOW_EXP_STAT_COUNTERS = 8,
};

struct flow_exp_stats_st {
    uint64_t counter[FLOW_EXP_STAT_COUNTERS];
    uint32_t spare[5];
} __attribute__((packed));
static_assert(sizeof(flow_exp_stats_st) == FLOW_EXP_STATS_SIZE);

struct flow_exp;
struct flow_exp_client_st;
struct flow_common_workspace_st;

// The protocol configuration an exporter keeps and a layout copies.
struct flow_exp_config_st {
    uint16_t first;  // 256, never read
    uint32_t template_resend_time;
    flow_def_st *record_def;
    flow_def_alternate_group_st *alts;
    uint32_t encap_size;
    void *safe_send;  // always none: templates go inline
    flow_exp_transport_st *transport;
    uint32_t option;  // bit 0: an option layout
};

struct flow_exp_protocol_st {
    const char *name;
    const char *display_name;
    uint16_t version;
    void (*init_configuration)(flow_exp_config_st *config);
    int (*shutdown)(flow_exp *exp);
    uint32_t (*walk_mandatory_field_list)(uint32_t previous);
    int (*is_field_supported)(uint32_t field);
    int (*create_layout)(flow_exp_config_st *config, flow_exp *exp, flow_exp_client_st *client,
                         flow_common_workspace_st **out);
    int (*delete_layout)(flow_common_workspace_st **ws);
    int (*precheck_layout)(flow_def_st *record_def);
    int (*send_data)(flow_common_workspace_st *ws, const uint8_t *record);
    void (*show_layout)(const flow_common_workspace_st *ws);
    void (*show_export_ids)(void);
    void (*clear_stats)(flow_common_workspace_st *ws);
    int (*get_stats)(flow_common_workspace_st *ws, flow_exp_stats_st *out);
    int (*set_template_resend_time)(flow_common_workspace_st *ws, uint32_t seconds);
    qklist_element link;
};

struct flow_exp {
    char name[64];
    char description[81];
    uint32_t owner;
    uint32_t client_count;
    uint32_t id;
    flow_exp_transport_st transport;
    uint32_t debug_cfg;
    uint32_t debug_flags;
    flow_exp_protocol_st *protocol;
    flow_exp_config_st config;
    uint32_t sequence;
    qklist_header clients;
    qklist_header active_options;
    qklist_header inactive_options;
    flow_exp_stats_st stats;
    uint32_t debug_cfg2;
    uint32_t debug_flags2;
    uint8_t export_mode;
    uint32_t stats_bytes;
    uint32_t stats_packets;
    uint32_t stats_records;
    uint32_t table;
    qklist_element link;
};

// What the exporter reads of a monitor client: its name, the id and template
// id the supervisor configured, its flow record definition and the
// definition its show uses.
struct flow_exp_monitor_st {
    char name[64];
    uint32_t mon_id;
    uint16_t template_id;
    flow_def_st *flow_def;
    flow_def_st *show_flow_def;
};

struct flow_exp_layout_st;

typedef int (*flow_exp_send_fn)(flow_exp_layout_st *layout, const uint8_t *record);

struct flow_exp_client_st {
    qklist_element link;
    char name[64];
    char group[64];
    uint32_t option;
    flow_exp *exp;
    qklist_header layouts;
    flow_exp_monitor_st *owner;
};

struct flow_exp_layout_st {
    qklist_element link;
    uint32_t option;
    flow_exp_client_st *client;
    flow_def_st *record_def;
    flow_common_workspace_st *ws;
    flow_exp *exp;
    int (*send_data)(flow_common_workspace_st *ws, const uint8_t *record);
};

struct fnf_mon_exporter_st {
    flow_exp *exp;
    flow_exp_client_st *client;
    flow_exp_send_fn send;
    flow_exp_layout_st *layout;
    int status;
    uint32_t one;
};

extern uint32_t flow_exp_current_id;
extern uint32_t flow_common_source_id;

int flow_exp_init(void);
void flow_exp_exit(void);
void flow_exp_set_source_id(uint32_t module);

int flow_exp_create(flow_exp **out, uint32_t owner, const char *name, uint32_t mode, uint32_t table);
int flow_exp_delete(flow_exp **exp, uint32_t table);
int flow_exp_lookup(flow_exp **out, uint32_t owner, const char *name, uint32_t table);
flow_exp *flow_exp_lookup_id(uint32_t id, uint32_t table);
flow_exp *flow_exp_list_walk(const flow_exp *previous, uint32_t table);
uint32_t flow_exp_number_configured(uint32_t table);
int flow_exp_in_use(const flow_exp *exp);
int flow_exp_owner_en_is_valid(uint32_t owner);

uint32_t flow_exp_get_id(const flow_exp *exp);
const char *flow_exp_get_name(const flow_exp *exp);
int flow_exp_get_desc(const flow_exp *exp, const char **out);
int flow_exp_get_transport(flow_exp *exp, flow_exp_transport_st **out);
int flow_exp_get_dest_addr(flow_exp *exp, flow_exp_addr_st **out);
int flow_exp_get_src_addr(flow_exp *exp, flow_exp_addr_st **out);
int flow_exp_get_dest_vrf(flow_exp *exp, char **out);
int flow_exp_get_transport_layer(const flow_exp *exp, flow_exp_transport_layer_st **out);
int flow_exp_get_trans_dst_port(const flow_exp *exp, uint16_t *out);
int flow_exp_get_use_out_features(const flow_exp *exp, uint32_t *out);
int flow_exp_get_src_interface(const flow_exp *exp, uint32_t *out);
int flow_exp_get_dscp(const flow_exp *exp, uint8_t *out);
int flow_exp_get_ttl(const flow_exp *exp, uint8_t *out);
int flow_exp_get_protocol(const flow_exp *exp, flow_exp_protocol_st **out);
uint16_t flow_exp_get_version(const flow_exp *exp);
const char *flow_exp_get_version_name(const flow_exp *exp);
int flow_exp_get_template_resend_time(const flow_exp *exp, uint32_t *out);

int flow_exp_set_dscp(flow_exp *exp, uint8_t dscp);
int flow_exp_set_ttl(flow_exp *exp, uint8_t ttl);
int flow_exp_set_trans_dst_port(flow_exp *exp, uint16_t port);
int flow_exp_set_src_addr(flow_exp *exp, const flow_exp_addr_st *addr);
int flow_exp_set_dest_addr(flow_exp *exp, const flow_exp_addr_st *addr);
int flow_exp_set_transport_layer(flow_exp *exp);
int flow_exp_set_desc(flow_exp *exp, const char *text);
int flow_exp_set_use_out_features(flow_exp *exp, uint32_t on);
int flow_exp_set_template_resend_time(flow_exp *exp, uint32_t seconds);

int flow_exp_protocol_register(flow_exp_protocol_st *protocol);
int flow_exp_protocol_unregister(flow_exp_protocol_st *protocol);
int flow_exp_protocol_lookup(const char *name, flow_exp_protocol_st **out);
flow_exp_protocol_st *flow_exp_protocol_list_walk(const flow_exp_protocol_st *previous);
const char *flow_exp_get_protocol_name(const flow_exp_protocol_st *protocol);
flow_exp_protocol_st *flow_exp_get_default_protocol(void);
void flow_exp_set_default_protocol(flow_exp_protocol_st *protocol);
int flow_exp_protocol_select(flow_exp *exp, flow_exp_protocol_st *protocol);
uint32_t flow_exp_walk_mandatory_field_list(const flow_exp *exp, uint32_t previous);
int flow_exp_is_field_supported(const flow_exp *exp, uint32_t field);
int flow_exp_client_init(void);
void flow_exp_client_exit(void);

int flow_exp_client_register(flow_exp_client_st **out, const char *name, const char *group, flow_exp *exp,
                             flow_exp_send_fn *send, uint32_t option, flow_exp_monitor_st *owner);
int flow_exp_client_unregister(flow_exp_client_st **client);
int flow_exp_client_lookup(flow_exp_client_st **out, const flow_exp *exp, const char *name, const char *group);
int flow_exp_create_data_layout(flow_exp_layout_st **out, flow_exp_client_st *client, flow_def_st *record_def,
                                uint32_t option);
int flow_exp_delete_data_layout(flow_exp_layout_st **layout);
flow_exp_layout_st *flow_exp_client_layout_walk(const flow_exp_client_st *client, const flow_exp_layout_st *previous);
flow_exp_layout_st *flow_exp_layout_walk(const flow_exp *exp, const flow_exp_layout_st *previous);
int flow_exp_send_client_data(flow_exp_layout_st *layout, const uint8_t *record);

int fnf_mon_add_exporter(flow_exp_monitor_st *monitor, flow_exp *exp, fnf_mon_exporter_st **out);
int fnf_mon_remove_exporter(fnf_mon_exporter_st *attachment);
void fnf_mon_show_exporter_errors(const flow_exp_monitor_st *monitor, const fnf_mon_exporter_st *attachment);
