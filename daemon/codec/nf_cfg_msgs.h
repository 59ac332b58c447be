// NetFlow configuration items (monitor and flow-record node wrappers,
// exporter table, timers) and the NetFlow manager and show requests.
#pragma once
#include "tlvu_msg.h"

// Exporter address: family 1 (IPv4, the first four bytes) or 2 (IPv6).
struct __attribute__((packed)) qk_nf_flow_export_addr_t {
    uint8_t family;
    uint8_t addr[16];
};
// Interface of an attachment message: kind 0 or 1, the value; kind 2, its
// low 16 bits; other kinds, no value.
struct qk_nf_flow_mon_intf_t {
    uint32_t value;
    uint8_t kind;
};

enum : uint32_t { QK_NF_FLOW_MON_MAX_NODES = 7 };

#define TLVU_CATALOGUE "nf_cfg_msgs.def"
#include "tlvu_msg_declare.h"

// Converters.
int qk_nf_flow_mon_data_struct_to_tlv(const void *structure, int net, void **value, uint32_t *length,
                                      int *must_free);
int qk_nf_flow_mon_data_tlv_to_struct(void *structure, const void *value, uint32_t length, int net);
uint32_t qk_nf_flow_mon_get_data_size(const void *structure);
int qk_nf_flow_export_addr_struct_to_tlv(const qk_nf_flow_export_addr_t *address, int net, void **value,
                                         uint32_t *length, int *must_free);
int qk_nf_flow_export_addr_tlv_to_struct(qk_nf_flow_export_addr_t *address, const void *value, uint32_t length,
                                         int net);
#define QK_NF_CONV_DECL(prefix)                                                                           \
    int prefix##_struct_to_tlv(const void *structure, int net, void **value, uint32_t *length,             \
                               int *must_free);                                                           \
    int prefix##_tlv_to_struct(void *structure, const void *value, uint32_t length, int net);              \
    uint32_t prefix##_get_tlv_data_sz(const void *structure);
QK_NF_CONV_DECL(qk_nf_flow_export_saddr)
QK_NF_CONV_DECL(qk_nf_flow_export_daddr)
QK_NF_CONV_DECL(qk_nf_flow_mon_if_config_intf)
QK_NF_CONV_DECL(qk_nf_flow_mon_if_config_back_compatable_intf)

// List counts: the count member unchanged.
int qk_nf_flow_export_table_get_sz(const void *structure);
int qk_nf_hsw_msg_data_get_sz(const void *structure);
int qk_nf_show_rsp_data_get_sz(const void *structure);

// Receive a node wrapper: size the block by its data record (offsetof data +
// the record), decode in place within length. 0 with *out on the agent heap
// (tlvu_free), else the failing code and *out null.
int qk_nf_flow_mon_nodes_from_tlv(const void *tlv, int length, qk_nf_flow_mon_nodes_t **out);
// Node k of a decoded wrapper, bounded by the node count (at most 7) and by
// the data that arrived: 0 with the node's bytes; 71 for an absent node (size
// 0 or k beyond the count); 72 when the sizes run past the data; 73 bad args.
int qk_nf_flow_mon_nodes_get_node(const qk_nf_flow_mon_nodes_t *wrapper, uint32_t k, const void **node,
                                  uint32_t *size);
