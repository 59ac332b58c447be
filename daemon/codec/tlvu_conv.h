// Field converters: members a plain row cannot carry (names sent without the
// rest of their member, MAC addresses, family-dependent IP addresses, the
// port-command parameter). Each has the engine's converter signatures
// (tlvu.h) so a converter row names it directly.
//
// Per-member wrappers are one line in a catalogue's .cpp (declare them in its
// .h with the _DECL form):
//   TLVU_STRING_CONV(fwm_get_vxlan_bd_name_, hsw_agents_vxlan_stats_req_t, bd_name, 1)
//       -> fwm_get_vxlan_bd_name_get_tlv_data_sz / _struct_to_tlv / _tlv_to_struct
//          (last argument: 1 = copy into an engine-freed buffer, 0 = point at the member)
//   TLVU_MAC_CONV(hsw_agents_mac_entry_mac_, hsw_agents_mac_entry_t, mac)
//       -> hsw_agents_mac_entry_mac_to_data_buf / _from_data_buf (size: hsw_agents_get_mac_tlv_sz)
#pragma once
#include <cstdint>

#include "tlvu.h"

// The agent message library's code for a string converter out of memory.
enum : uint32_t { HSW_AGENTS_ERR_STR_NOMEM = 0x41E80002 };

// Strings: a NUL-terminated member of capacity bytes (terminator included).
// Size: 0 for an empty string, else its length + 1 (the terminator travels).
uint32_t tlvu_str_tlv_size(const char *member, uint32_t capacity);
// Encode: an empty string gives an empty value; copy = 1 hands the engine a
// copy to free, 0 a pointer to the member.
int tlvu_str_to_tlv(const char *member, uint32_t capacity, int copy, void **value, uint32_t *length,
                    int *must_free);
// Decode: length 0 leaves the member; otherwise at most capacity - 1 bytes
// are copied and the member is always terminated.
int tlvu_str_from_tlv(char *member, uint32_t capacity, const void *value, uint32_t length);

#define TLVU_STRING_CONV_DECL(prefix)                                                              \
    uint32_t prefix##get_tlv_data_sz(const void *structure);                                        \
    int prefix##struct_to_tlv(const void *structure, int net, void **value, uint32_t *length,       \
                              int *must_free);                                                      \
    int prefix##tlv_to_struct(void *structure, const void *value, uint32_t length, int net);

#define TLVU_STRING_CONV(prefix, st, m, copy)                                                                \
    uint32_t prefix##get_tlv_data_sz(const void *structure)                                                  \
    {                                                                                                        \
        if (!structure)                                                                                      \
            return TLVU_ERR_BAD_ARG;                                                                         \
        return tlvu_str_tlv_size(static_cast<const st *>(structure)->m, sizeof(st::m));                      \
    }                                                                                                        \
    int prefix##struct_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)    \
    {                                                                                                        \
        if (!structure)                                                                                      \
            return TLVU_ERR_BAD_ARG;                                                                         \
        return tlvu_str_to_tlv(static_cast<const st *>(structure)->m, sizeof(st::m), copy, value, length,   \
                               must_free);                                                                   \
    }                                                                                                        \
    int prefix##tlv_to_struct(void *structure, const void *value, uint32_t length, int)                      \
    {                                                                                                        \
        if (!structure)                                                                                      \
            return TLVU_ERR_BAD_ARG;                                                                         \
        return tlvu_str_from_tlv(static_cast<st *>(structure)->m, sizeof(st::m), value, length);            \
    }

// MAC addresses: six bytes as stored.
int hsw_agents_mac_addr_to_data_buf(const void *mac, int net, void **value, uint32_t *length, int *must_free);
int hsw_agents_mac_addr_from_data_buf(void *mac, const void *value, uint32_t length, int net);
uint32_t hsw_agents_get_mac_tlv_sz(const void *structure);

#define TLVU_MAC_CONV_DECL(prefix)                                                                     \
    int prefix##to_data_buf(const void *structure, int net, void **value, uint32_t *length, int *must_free); \
    int prefix##from_data_buf(void *structure, const void *value, uint32_t length, int net);

#define TLVU_MAC_CONV(prefix, st, m)                                                                          \
    int prefix##to_data_buf(const void *structure, int net, void **value, uint32_t *length, int *must_free)  \
    {                                                                                                         \
        return hsw_agents_mac_addr_to_data_buf(structure ? static_cast<const st *>(structure)->m : nullptr,  \
                                               net, value, length, must_free);                               \
    }                                                                                                         \
    int prefix##from_data_buf(void *structure, const void *value, uint32_t length, int net)                   \
    {                                                                                                         \
        return hsw_agents_mac_addr_from_data_buf(structure ? static_cast<st *>(structure)->m : nullptr,      \
                                                 value, length, net);                                         \
    }

// IP address bytes of inet_addr_t (hsw_agents_conv_msgs.h).
uint32_t hsw_agents_inet_addr_a_get_tlv_sz(const void *address);
int hsw_agents_inet_addr_a_to_data_buf(const void *address, int net, void **value, uint32_t *length,
                                       int *must_free);
int hsw_agents_inet_addr_a_from_data_buf(void *address, const void *value, uint32_t length, int net);

// Port-command parameter of hsw_agents_port_cmd_t: one TLV16 item chosen by
// the command kind.
struct hsw_agents_port_cmd_t;
int hsw_agents_port_cmd_param_build(const hsw_agents_port_cmd_t *command, int *length, uint8_t *buffer);
uint32_t hsw_agents_port_cmd_param_get_tlv_sz(const void *command);
int hsw_agents_port_cmd_param_to_tlv(const void *command, int net, void **value, uint32_t *length,
                                     int *must_free);
int hsw_agents_port_cmd_param_to_struct(void *command, const void *value, uint32_t length, int net);
