// Export layouts and packets: the workspace behind a data layout that turns
// a client's records into export records, the template describing them, and
// the packet collecting templates and records until it is full or its timer
// fires; with the NetFlow v9 format (headers, templates, flowsets, the NFM
// header of export mode 2) and the NetFlow v5 format that use it.
#pragma once
#include <cstdint>

#include "flow_exp.h"
#include "flow_transform.h"

// Declares the workspace shared by the NetFlow v9, NFM and v5 formats and the calls that work on
// it. A layout is created, fed with records and deleted through the common functions, while the
// format functions deal with the headers and lengths of the packet the workspace has open. The
// header, flowset and write pointers lead into that packet and have a meaning while one is open.
struct qk_upacket_t;

enum : uint32_t {
    // Header plus data of one packet; the encapsulation space is added on top of this.
    FLOW_EXP_PACKET_SIZE = 1400,
    // Largest record or template. With a 4-byte flowset header it makes 1372 bytes, within the
    // 1376 left behind a 23-byte NFM header after rounding down to 4.
    FLOW_EXP_RECORD_MAX = 1368,
    FLOW_EXP_V9_HEADER = 20,
    FLOW_EXP_NFM_HEADER = 23,
    FLOW_EXP_V5_HEADER = 24,
    FLOW_EXP_V5_RECORD = 48,
    // The resend interval doubles from 1 and stops here: 1, 2, 4 and so on up to 1024 packets.
    FLOW_EXP_RESEND_MAX = 1024,
    FLOW_EXP_OP_GET_CARD_NUMBER = 54,
    FLOW_EXP_OP_GET_CPM_UPTIME = 381,
    FLOW_EXP_OP_GET_CPM_TIME = 1011,
    FLOW_EXP_SCOPE_FIELD = 153,
    FLOW_EXP_SCOPE_SIZE = 4,
};

// Why a template is sent.
enum : uint32_t {
    FLOW_EXP_SEND_NONE = 0,
    FLOW_EXP_SEND_FIRST = 1,
    FLOW_EXP_SEND_TIMER = 2,
    FLOW_EXP_SEND_COUNT = 3,
};

// Owns its template, transforms, definitions, timers and open packet. The exporter and client are
// borrowed and must outlive it.
struct flow_common_workspace_st {
    flow_exp *exporter;
    uint8_t *template_;
    uint32_t template_length;
    uint32_t template_in_packet;
    // Set around a send made from the packet timer's callback, where the timer has to be stopped
    // by a different call.
    uint32_t from_timeout;
    uint32_t send_context;
    // Keeps flow_common_new_pak from adding a template of its own while one is being sent.
    uint32_t in_template_send;
    // Non-zero writes records back to back without flowset headers.
    uint32_t no_flowsets;
    // A copy of the caller's struct; what its pointers refer to is still shared.
    flow_exp_config_st config;
    flow_transform_st *data_transform;
    flow_def_st *export_def;
    flow_def_template_st *def_template;
    flow_exp_client_st *client;
    // Option layouts only: the line-card scope (field 153) of every record,
    // taken from the exporter's source address.
    flow_transform_st *scope_transform;
    flow_def_st *scope_def;
    flow_def_master_st *scope_master;
    // Points into the exporter, so a changed source address shows up in the next record.
    const flow_exp_addr_st *scope_record;
    qk_upacket_t *packet;
    uint8_t *header;
    // Start of the open data flowset, null when the next record has to open one.
    uint8_t *current_flowset;
    uint8_t *write_ptr;
    // Bytes left behind write_ptr; the two move together in flow_exp_common_adjust_length.
    uint32_t free_bytes;
    uint32_t record_size;
    // Data records alone; templates are not counted.
    uint32_t records_in_packet;
    flow_exp_timer_st *packet_timer;
    flow_exp_timer_st *template_timer;
    uint32_t resend_interval;
    // Records in packets the transport accepted, used as the v5 flow sequence.
    uint32_t records_sent;
    uint64_t packets_sent;
    // Kept in host order; the template and the flowset headers hold it big-endian.
    uint16_t template_id;
};

// Field id -> export type (0: not exportable).
extern uint32_t flow_common_types[178];
extern flow_def_alternate_group_st *flow_exp_common_alts_group;
extern flow_exp_protocol_st flow_exp_v9;
extern flow_exp_protocol_st flow_exp_v5;

void flow_common_init_configuration(flow_exp_config_st *config);
int flow_common_create_layout(flow_exp_config_st *config, flow_exp *exp, flow_exp_client_st *client,
                              flow_common_workspace_st **out);
int flow_common_delete_layout(flow_common_workspace_st **ws);
int flow_common_send_data(flow_common_workspace_st *ws, const uint8_t *record);
void flow_common_show_layout(const flow_common_workspace_st *ws);
void flow_common_clear_stats(flow_common_workspace_st *ws);
int flow_common_get_stats(flow_common_workspace_st *ws, flow_exp_stats_st *out);
int flow_common_set_template_resend_time(flow_common_workspace_st *ws, uint32_t seconds);
int flow_common_is_field_supported(uint32_t field);
int flow_common_new_pak(flow_common_workspace_st *ws, uint32_t size);
int flow_common_check_record_pak(flow_common_workspace_st *ws, uint32_t size);
int flow_common_send_pak(flow_common_workspace_st *ws);
int flow_common_send_template(flow_common_workspace_st *ws);
void flow_common_cleanup_pkt(flow_common_workspace_st *ws);
uint32_t flow_common_header_size(const flow_common_workspace_st *ws);
// Call after writing bytes at write_ptr, with count_record 0 for a flowset header and 1 for a
// record or template.
void flow_exp_common_adjust_length(flow_common_workspace_st *ws, uint32_t bytes, int count_record);
int flow_common_packet_send_timeout(void *ws);
int flow_common_template_send_timeout(void *ws);
flow_exp_layout_st *flow_exp_common_layout_lookup_by_id(const flow_exp *exp, uint16_t template_id);
int flow_common_resend_template(fnf_mon_exporter_st *attachment);
void flow_common_if_index_to_snmp_index(const uint8_t *if_index, uint8_t *snmp_index);
// Builds the template flowset of a workspace from its export definition.
int flow_common_build_template(flow_common_workspace_st *ws);
void flow_common_show_export_ids(void);

// NetFlow v9.
int flow_exp_v9_init(void);
void flow_exp_v9_exit(void);
void flow_exp_v9_show_export_ids(void);
void flow_exp_add_v9_header(uint8_t *header, uint32_t sequence);
int flow_exp_timestamp_v9_header(uint8_t *header);
void flow_exp_v9_adjust_length(flow_common_workspace_st *ws, uint32_t bytes, int count_record);
void flow_exp_v9_set_flowset_id(flow_common_workspace_st *ws, uint16_t template_id);
int flow_def_v9_opts_formatter(flow_def_st *def);
void flow_exp_nfm_add_header(uint8_t *header);
int flow_exp_nfm_set_header(uint8_t *header, const flow_exp_client_st *client);
void flow_exp_nfm_adjust_length(flow_common_workspace_st *ws, uint32_t bytes, int count_record);
void flow_exp_nfm_adjust_template_count(flow_common_workspace_st *ws);
uint16_t flow_exp_nfm_get_template_id(const flow_exp_client_st *client);
int flow_common_create_alternates(void);
void flow_common_delete_alternates(void);
void flow_common_copy_short_to_long(const uint8_t *src, uint8_t *dst);

// NetFlow v5.
int flow_exp_v5_init(void);
void flow_exp_v5_exit(void);
int flow_exp_v5_is_field_supported(uint32_t field);
uint32_t flow_exp_v5_walk_mandatory_field_list(uint32_t previous);
int flow_exp_v5_formatter(flow_def_st *def);
int flow_exp_v5_precheck_layout(flow_def_st *record_def);
int flow_exp_v5_create_layout(flow_exp_config_st *config, flow_exp *exp, flow_exp_client_st *client,
                              flow_common_workspace_st **out);
int flow_exp_v5_delete_layout(flow_common_workspace_st **ws);
void flow_exp_add_v5_header(uint8_t *header, uint32_t source_id);
void flow_exp_v5_header_flow_counts(uint8_t *header, uint16_t count, uint32_t sequence);
int flow_exp_timestamp_v5_header(uint8_t *header);
int flow_exp_v5_convert_check(uint32_t field, flow_convert_action_list_st *list, const flow_def_st *src,
                              const flow_def_st *dst);
void flow_common_if_index_to_snmp_index_short(const uint8_t *if_index, uint8_t *out);
