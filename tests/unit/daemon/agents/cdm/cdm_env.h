// The configuration agent's test environment: the supervisor framework of
// tests/unit/daemon/framework (HZQ sends recorded, data-path calls on the
// recording call channel), the keyed lists, and the agent started. Messages
// are built byte by byte here, not with the agent's codec.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../../framework/fw_env.h"

namespace cdmt {

using bytes = std::vector<uint8_t>;

struct rec {
    uint32_t type;
    bytes value;
};
// A TLV array: 32-bit count, then {type, length, value} records, 16- or
// 32-bit type and length, all big-endian.
bytes tlv16(const std::vector<rec> &recs);
bytes tlv32(const std::vector<rec> &recs);
bytes be32(uint32_t v);
bytes str0(const std::string &s);  // the characters and a NUL

// An object id (TLV16): numeric, or a byte-string id.
bytes oid(uint8_t type, uint32_t sap, uint32_t id, uint8_t user_type = 0);
bytes oid_str(uint8_t type, uint32_t sap, const std::string &id, uint8_t user_type = 0);
// A component blob, the blobs of an object, profile and interface data.
bytes blob(uint32_t sap, const bytes &data);
bytes app_info(const std::vector<bytes> &blobs);
bytes profile(const std::string &name, uint32_t pp_id, const std::vector<bytes> &blobs);
bytes intf(uint32_t if_index, const std::vector<bytes> &blobs);
// The profile-alias item of SAP 444 and a switch-info object.
bytes alias_item(uint8_t alias_type, const std::string &alias);
bytes switch_info(const std::string &uuid, const std::string &name, const std::string &alias);
// One object operation (data empty: no data record value) and a request.
bytes op(uint8_t cmd, const bytes &oid_tlv, const bytes &md5, const bytes &data);
bytes update(const std::vector<bytes> &ops, int count = -1);
bytes sync_req(const bytes &oid_tlv, uint32_t max);
bytes md5_of(uint8_t seed);  // 16 bytes seed, seed+1, ...

// Records of a decoded TLV16 array (top level only).
std::vector<rec> untlv16(const bytes &b);
uint32_t u32(const bytes &b);

struct answer {
    uint8_t cmd;
    bytes oid;
    uint32_t status;
};
struct sync_desc {
    uint8_t type, flags, user_type;
    uint32_t sap;
    bytes id;
    bytes md5;
};

}  // namespace cdmt

class CdmTest : public FwTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs a request through the agent loop: the payload of each answer sent.
    std::vector<cdmt::bytes> deliver(uint32_t opcode, const cdmt::bytes &payload);
    std::vector<cdmt::answer> update(const std::vector<cdmt::bytes> &ops);
    // CDM_SYNC: the descriptors answered and the more byte (-1: no answer).
    std::vector<cdmt::sync_desc> sync(const cdmt::bytes &oid_tlv, uint32_t max, int *more);
    std::string fifo(int (*cmd)(char *));
};
