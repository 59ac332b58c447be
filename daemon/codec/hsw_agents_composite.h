// Composite payloads: a header followed by entries that carry their own
// counted lists. Wire: one TLV16 array of a header item (the header's own
// TLV16 array) and one item per entry (the entry's own TLV16 array). Memory:
// one block, the header at its start, then the entries one after the other,
// each followed by its list (an entry starts at the next multiple of its
// alignment: only the LACP response has a gap, 4 bytes after its 12-byte
// header).
//
// For each composite X: X_get_struct_sz(payload, length) (0 for no payload),
// X_get_tlv_sz(structure), X_to_struct(&structure, payload, length, flags)
// and X_to_tlv(structure, &buffer, &length, headroom, &encoded, flags), with
// the flags of the generated operations. Decoding reads no record beyond
// length (72), places every entry within the block it sized from the
// records that arrived, and lowers a header count above the entries decoded
// (74 as for a table-driven list); a failed decode releases its block and
// leaves *structure unwritten. With flag bit 0 the structure is the caller's
// memory of length bytes (too short: 73).
#pragma once
#include <cstdint>

#include "hsw_agents_lacp_msgs.h"
#include "hsw_agents_port_msgs.h"
#include "hsw_agents_snoop_msgs.h"
#include "hsw_agents_switch_msgs.h"
#include "port_sec_msgs.h"

// Memory forms: the header; the entries follow it.
struct hsw_agents_vtracker_fabv_pc_pinning_info_t {
    hsw_agents_vtracker_fabv_pc_pinning_info_data_t hdr;   // then hdr.num_sgid sgid records
};
struct hsw_agents_vtracker_fabv_pcinfo_t {
    hsw_agents_vtracker_fabv_pcinfo_data_t hdr;   // then hdr.num_pc pinning composites
};
struct hsw_agents_snoop_offload_group_payld_t {
    hsw_agents_snoop_offload_data_t hdr;   // then hdr.num_groups group records
};
struct hsw_agents_snoop_v4_group_payld_t {
    hsw_agents_snoop_data_t hdr;   // then hdr.num_groups group records
};
struct hsw_agents_get_lacp_channel_info_rsp_t {
    hsw_agents_chann_lacp_info_rsp_data_t hdr;   // then hdr.num_entries channel records
};
struct hsw_agents_port_cmd_payld_t {
    hsw_agents_port_cmd_data_t hdr;   // then hdr.num_entries interface records
};
struct port_sec_mac_addr_mod_info_t {
    uint32_t intf_count;   // interface records that follow
    uint32_t word2;
};
// The set-CBL request: the head, then the solo data right behind these
// members, then the list data right behind the solo data's records.
struct hsw_agents_set_cbl_req_payld_t {
    hsw_agents_cbl_data_t data;
    hsw_agents_cbl_solo_data_t *solo;
    hsw_agents_cbl_list_data_t *list;
};

// Item types.
enum : uint16_t {
    HSW_AGENTS_PININFO_HDR_ITEM = 12, HSW_AGENTS_PININFO_ENTRY_ITEM = 7,
    HSW_AGENTS_PCINFO_HDR_ITEM = 13, HSW_AGENTS_PCINFO_ENTRY_ITEM = 3,
    HSW_AGENTS_SNOOP_HDR_ITEM = 32, HSW_AGENTS_SNOOP_ENTRY_ITEM = 30,
    HSW_AGENTS_LACP_CHAN_HDR_ITEM = 138, HSW_AGENTS_LACP_CHAN_ENTRY_ITEM = 139,
    HSW_AGENTS_PORT_CMD_HDR_ITEM = 58, HSW_AGENTS_PORT_CMD_ENTRY_ITEM = 59,
    PORT_SEC_MOD_INFO_COUNT_ITEM = 11, PORT_SEC_MOD_INFO_WORD2_ITEM = 12, PORT_SEC_MOD_INFO_ENTRY_ITEM = 13,
    HSW_AGENTS_CBL_DATA_ITEM = 144, HSW_AGENTS_CBL_SOLO_ITEM = 55, HSW_AGENTS_CBL_LIST_ITEM = 56,
};
// Encode failures of the pinning information.
enum : int { HSW_AGENTS_PININFO_ERR_HDR = 3000, HSW_AGENTS_PININFO_ERR_ENTRY = 4000 };

#define HSW_AGENTS_COMPOSITE_DECL(x)                                                                      \
    int x##_get_struct_sz(const void *payload, int length);                                              \
    int x##_get_tlv_sz(const x##_t *structure);                                                           \
    int x##_to_struct(x##_t **structure, const void *payload, int length, int flags);                    \
    int x##_to_tlv(const x##_t *structure, void **buffer, uint32_t *buffer_len, uint32_t headroom,        \
                   uint32_t *encoded_len, int flags);

HSW_AGENTS_COMPOSITE_DECL(hsw_agents_vtracker_fabv_pc_pinning_info)
HSW_AGENTS_COMPOSITE_DECL(hsw_agents_vtracker_fabv_pcinfo)
HSW_AGENTS_COMPOSITE_DECL(hsw_agents_snoop_offload_group_payld)
HSW_AGENTS_COMPOSITE_DECL(hsw_agents_snoop_v4_group_payld)
HSW_AGENTS_COMPOSITE_DECL(hsw_agents_get_lacp_channel_info_rsp)
HSW_AGENTS_COMPOSITE_DECL(hsw_agents_port_cmd_payld)
HSW_AGENTS_COMPOSITE_DECL(port_sec_mac_addr_mod_info)
HSW_AGENTS_COMPOSITE_DECL(hsw_agents_set_cbl_req_payld)

// Entry walking over a composite's memory form (caller-built or decoded).
uint8_t *hsw_agents_composite_first_entry(void *structure, uint32_t header_size, uint32_t align);
// Memory size of one entry from its counts.
uint32_t hsw_agents_vtracker_fabv_pc_pinning_info_size(const hsw_agents_vtracker_fabv_pc_pinning_info_t *p);

// 4 + header item + n items as large as the first entry's (a null payload:
// assertion, *size untouched).
int hsw_agents_port_cmd_get_tlv_size(const hsw_agents_port_cmd_payld_t *payload, int32_t *size, int n);
// The set-CBL request's encoded size into *size (null request: 0).
int hsw_agents_cbl_req_get_tlv_sz(const hsw_agents_set_cbl_req_payld_t *request, int32_t *size);
