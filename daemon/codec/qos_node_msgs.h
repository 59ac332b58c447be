// QoS policy nodes as the supervisor's QoS manager sends them (network-order
// TLV16 arrays with unions carried as one inner TLV; supervisors of the
// older release, opcode 9060, send flat arrays with members carried
// directly) and as the data path takes them (the packed records below, host
// byte order): the size a decoded node needs and its decoder; policy
// instances and statistics requests. Every decoder writes only inside the
// room it is given.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_qos_rec.h>

enum : uint8_t { QK_QOS_NODE_CLASSMAP = 0, QK_QOS_NODE_POLICER = 1, QK_QOS_NODE_POLICY = 2 };
enum : uint8_t {
    QK_QOS_MATCH_ACL = 1,
    QK_QOS_MATCH_CLASS = 7,
    QK_QOS_MATCH_PKTLEN = 8,
    QK_QOS_MATCH_RTP = 9,
    QK_QOS_MATCH_QUEUE = 10,
    QK_QOS_MATCH_PROTOCOL_Q = 12,
};

// Codec statuses besides the engine's (73 bad argument, 72 overrun).
inline constexpr uint32_t QK_QOS_CODEC_BAD = 73;
inline constexpr uint32_t QK_QOS_CODEC_OVERRUN = 72;
inline constexpr uint32_t QK_QOS_CODEC_MEMBER = 0x41980010;
inline constexpr uint32_t QK_QOS_CODEC_NOMEM = 0x4198000F;

// A node: its kind, three spare bytes, then the body (a class map's three
// bytes and filters, a policer, or a policy's class count and groups).
inline constexpr uint32_t QK_QOS_NODE_FIXED = 73;
inline constexpr uint32_t QK_QOS_NODE_BODY = 4;
inline constexpr uint32_t QK_QOS_CMAP_FILTERS = 3;

// The bytes a filter takes in a class map: 26, and 8 per range behind it for
// the range matches (the count at the start of its parameters).
uint32_t qk_qos_filter_stride(const uint8_t *filter);

// The decoded size of a node (current layout), or -1 when its array cannot
// be read.
int64_t qk_qos_policy_node_get_struct_sz_sup1qk(const void *tlv, uint32_t length);
// Decodes a node (current layout) into room zeroed bytes at out: 0, 73 for a
// malformed array or an unknown inner type, 72 when the node does not fit,
// 0x41980010 for a filter that cannot be decoded.
uint32_t qk_qos_policy_node_to_struct(void *out, uint32_t room, const void *tlv, uint32_t length);

// The older layout: the size (-1 for an array that cannot be read, an
// unknown node kind or a match type it cannot carry) and the decoder, as
// above.
int64_t qk_qos_policy_node_get_struct_sz_av(const void *tlv, uint32_t length);
uint32_t qk_qos_policy_node_to_struct_av(void *out, uint32_t room, const void *tlv, uint32_t length);

// The older layout's records one by one (class map, filter, policy, class
// in the fixed form and in the variable one, set action, access group,
// nested class map, range list): into *record with flag 1 (room bytes
// there, 0 for the record's own size), else into a new zeroed record of the
// record's size on the codec's allocator (0x4198000F when it cannot be had;
// freed again on failure). The statuses are the node decoder's.
uint32_t qk_qos_classmap_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag);
uint32_t qk_qos_filter_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag);
uint32_t qk_qos_policy_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag);
uint32_t qk_qos_action_group_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag);
uint32_t qk_qos_action_group2_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag);
uint32_t qk_qos_set_action_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag);
uint32_t qk_match_access_group_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room,
                                            int flag);
uint32_t qk_match_classmap_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag);
uint32_t qk_match_int_mrange_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag);

// A policy instance: u64 policy id, u32 instance id, u8 use flags, u8 target
// kind, u8 flags, u32 target. The current layout carries the target as an
// inner TLV 33 of four bytes; the older one directly, a u32 for target kind
// 0 and a u16 for kind 2, after the kind.
inline constexpr uint32_t QK_QOS_PINST_SIZE = 19;
uint32_t qk_qos_pinst_to_struct(void *out, uint32_t room, const void *tlv, uint32_t length);
uint32_t qk_qos_pinst_to_struct_av(void *out, uint32_t room, const void *tlv, uint32_t length);

// A statistics request {61: flag, 111: list {60 count, 62 entries}, 112:
// instance list {95 count, 104 entries {93 u8, 94 u32}}, in any order} in
// one block: u8 flag, u32 offset of the list and u32 offset of the instance
// list from the block's start, then the list {u32 count, u32 entries} and
// right behind it the instance list {u32 count, 8-byte entries {u8, three
// spare bytes, u32}}; each count lowered to the entries that came.
inline constexpr uint32_t QK_QOS_STATS_REQ_HEAD = 12;
int64_t qk_qos_stats_req_get_struct_sz(const void *tlv, uint32_t length);
uint32_t qk_qos_stats_req_to_struct(void *out, uint32_t room, const void *tlv, uint32_t length);
