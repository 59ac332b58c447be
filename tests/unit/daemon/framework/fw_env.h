// The supervisor framework's test environment: the utility library, the
// packet pool and heap, AIPC with the daemon's device record (no device
// open), the framework started in phases 0 and 1 with the host's HZQ
// address, and client 0's send entry replaced by a recorder of the HZQ
// messages handed to AIPC. The data path and the neighbours are the
// doubles of tests/support/doubles/daemon.
#pragma once
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "aipc.h"
#include "dpa_doubles.h"
#include "qk_agent.h"
#include "qk_cpminfo_api.h"

namespace fwt {

using bytes = std::vector<uint8_t>;

struct sent {
    uint32_t saddr;
    uint32_t daddr;
    int reliable;
    bytes msg;  // HZQ header and payload
};
std::vector<sent> &sends();

inline constexpr uint32_t HOST_NODE = 0x0602;
inline constexpr uint32_t SUP_NODE = 0x0501;
inline constexpr uint32_t SUP_SAP = 744;
extern const uint8_t SUP_MAC[6];

// A supervisor's message to the host's agents (big-endian header).
bytes hzq(uint32_t opcode, uint32_t rr_word, const bytes &payload, uint8_t flags = 0, uint32_t seq = 7);
// A descriptor holding one message as AIPC delivers it: the frame from its
// start, the current pointer at the HZQ header.
qk_upacket_t *rx_frame(const bytes &msg, const uint8_t *src_mac = SUP_MAC);
qk_hzq_req_t req_of(qk_upacket_t *p);
uint32_t be32(const bytes &b, size_t off);
bytes le32(uint32_t v);
// The connection table's clock (seconds).
void set_now(uint32_t seconds);
// A connection record in a state, with a node id and role.
qk_cpm_info_t *cpm(const uint8_t *mac, uint32_t state, uint32_t node = 0, int32_t role = 0);

}  // namespace fwt

class FwTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    aipc_dev_t dev{};
};
