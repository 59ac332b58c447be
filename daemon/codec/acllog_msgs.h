// ACL-logging messages: addresses, servers, the configuration record, the
// configuration and command requests and their answer; the address's union
// codec.
#pragma once
#include <cstdint>

#include "tlvu_msg.h"

// The address record's value (type 8): one nested record, type 9 with a
// big-endian IPv4 address for address types 0 and 1, type 10 with the 16
// IPv6 bytes for type 2; another type is refused (73).
int qk_acllog_ipaddr_u_to_tlv(const void *structure, int net, void **value, uint32_t *length, int *must_free);
int qk_acllog_ipaddr_u_to_struct(void *structure, const void *value, uint32_t length, int net);
uint32_t qk_acllog_ipaddr_u_get_tlv_sz(const void *structure);
// The nested record of an address (buf of size bytes): its length, 0 for an
// unknown type or too little room.
uint32_t qk_acllog_ipaddr_u_build(const void *structure, uint8_t *buf, uint32_t size);

#define TLVU_CATALOGUE "acllog_msgs.def"
#include "tlvu_msg_declare.h"

inline constexpr uint32_t QK_ACLLOG_SERVERS = 3;
inline constexpr uint16_t QK_ACLLOG_MAX_FLOWS = 5000;
