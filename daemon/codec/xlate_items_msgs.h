// Translated configuration items: VIM port-profile settings, the pinned
// sub-group, the Ethernet port manager items, the VFF global configuration,
// the port-security items, the IP pool locator notification and the EVB
// station parameters. Every reader passes the received length (a blob is
// never decoded without a bound).
#pragma once
#include "tlvu_msg.h"

// Command keys.
enum : uint8_t {
    VIM_XLATE_PINNING = 1,
    VIM_XLATE_CAPABILITY = 2,
    VIM_XLATE_CUSTOM_RP = 3,
    VIM_XLATE_IP_ADDR = 4,
    VIM_XLATE_BPDU_CONFIG = 5,
};
enum : uint8_t {
    PORT_SEC_XLATE_ENABLE = 1,
    PORT_SEC_XLATE_MAX_VALUE = 2,
    PORT_SEC_XLATE_VIOL_MODE = 3,
    PORT_SEC_XLATE_IF_CFG = 4,
    PORT_SEC_XLATE_AGING_TYPE = 5,
    PORT_SEC_XLATE_AGING_TIME = 6,
    PORT_SEC_XLATE_STICKY_MAC = 7,
};

#define TLVU_CATALOGUE "xlate_items_msgs.def"
#include "tlvu_msg_declare.h"

// List counts: the count member unchanged (0 for a null structure).
int vim_xlate_pinning_bsg_get_num_entries(const void *structure);
int port_sec_cdm_if_cfg_get_addr_cnt(const void *structure);
int ippool_hsw_ip_map_rsp_get_num_entries(const void *structure);

// The value of the first type-1 record of a TLV16 payload within length
// bytes when that record is one byte long: 0 and *key, else -1.
int xlate_cmd_key_find(const void *payload, int length, uint8_t *key);

// Decodes a VIM item by its command key into a structure on the agent heap
// (*out, null on failure): the key (1..5), or 0 when the payload has no
// one-byte type-1 record, the key is unknown or the decode fails.
uint8_t vim_payload_to_struct(const void *payload, int length, void **out);
// The same for the port-security items (keys 1..7); 0 without decoding when
// *structure already holds a structure.
uint8_t port_sec_payload_to_struct(const void *payload, int length, void **structure);
