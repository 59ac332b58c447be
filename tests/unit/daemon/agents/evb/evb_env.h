// The EVB tests' environment: a data path of ports, bridge domains and
// channels behind the recording call channel, the ECP frames the agent hands
// to operation 977, the bridge's frames as notification 47 pieces, and the
// daemon's timer queue on a virtual clock.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agents/evb/vdp.h"

namespace evbt {

using bytes = std::vector<uint8_t>;

struct port {
    uint32_t seg = 0;
    uint16_t vlan = 0;
    uint32_t pc_ltl = 0;
    uint8_t mode = 1;  // trunk
    uint8_t link = 1;
    uint8_t admin = 1;
    uint16_t status = 1;
    uint8_t mac[6] = {};
    uint32_t bd = 0;
    uint32_t swbd = 0;      // software bridge domain (op 980's key)
    uint32_t if_index = 0;  // op 27
};

struct world {
    std::map<uint32_t, port> ports;
    std::map<uint32_t, uint32_t> vlan_bd;   // VLAN -> hardware BD
    std::map<uint32_t, uint32_t> bd_dr;     // BD -> DR port
    std::map<uint32_t, std::vector<uint32_t>> channel;  // channel LTL -> members
    std::map<uint32_t, uint32_t> encap_mode;  // software BD -> encapsulation mode (op 980)
    uint32_t card = 5;                        // op 54
    std::vector<bytes> tx;                  // 977 records as handed over
    std::vector<bytes> provision;           // 981 records
    uint32_t ecp_status = 0;
    uint32_t tx_refuse = 0;                 // 977 status
};
world &w();

// A frame of the agent: its LTL, ECP header word, sequence (network order on
// the wire) and payload.
struct frame {
    uint32_t ltl;
    uint16_t vlan;
    uint16_t hdr;
    uint16_t seq;
    bytes dst;
    bytes payload;  // ULP payload, the trailer removed
};
frame decode(const bytes &rec);
std::vector<frame> frames();
std::vector<frame> requests();  // operation 0 only

// A received frame from the bridge as the data path's pieces (1015 frame
// bytes each but the last) and its delivery: the handler's calls.
bytes bridge_frame(uint16_t hdr, uint16_t seq, const bytes &payload, const bytes &dst = {});
void deliver(uint32_t ltl, const bytes &frame_bytes);
void ack(uint32_t ltl, uint16_t seq);
void request(uint32_t ltl, uint16_t seq, const bytes &payload);

// VDP: the manager ID TLV, a response to an association TLV (type, status
// with the response bit, optional VID in the first entry).
bytes mgr_id();
bytes response_to(const bytes &tlv, uint8_t status, int vid = -1, uint8_t type = 0);

// Virtual clock in microseconds since the test's start; runs every timer due
// up to it.
int64_t now_us();
void advance_us(int64_t us);
// The delay until the next timer, -1 when none runs.
int64_t next_timer_us();

void add_port(uint32_t ltl, const port &p);
const uint8_t *mac_of(uint32_t ltl);

}  // namespace evbt

class EvbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // EVB on through the supervisor's status word.
    void enable();
    void disable();
    vdp_store_t *store() { return evb_global.store; }
};
