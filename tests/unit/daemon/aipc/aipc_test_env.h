// The AIPC transport's test environment: in-process stand-ins of the
// control-packet device "_$none$l20" and the tunnel device "stun" (host
// character devices reached through the device client, as the daemon reaches
// the real ones), a fake data path for the operations the transport calls, a
// virtual clock for the timer queue, the doubles of the other daemon
// subsystems answering and recording, and a client at index 0 that records
// what it is given.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aipc.h"
#include "aipc_qk.h"
#include "aipc_recv.h"
#include "aipc_send.h"
#include "dpa_aipc_platform.h"
#include "dpa_timer.h"

namespace aipct {

using bytes = std::vector<uint8_t>;

// The control-packet device double: frames queued for the daemon to read,
// frames the daemon wrote, MACs set by ioctl 1 and 5.
struct ctl_device {
    std::mutex lock;
    std::deque<bytes> to_read;
    std::vector<bytes> written;
    std::vector<std::pair<uint32_t, bytes>> ioctls;
    int write_result = -1;   // -1: accept every byte; else the count reported
    bool refuse_open = false;
};
ctl_device &ctl();
// Frames written since the last call, decoded-free copies.
std::vector<bytes> take_written();
void push_frame(const bytes &f);
// The tunnel device double's writes.
std::vector<bytes> stun_writes();
void set_stun_present(bool present);

// Fake data path.
struct data_path {
    uint32_t domain = 5;
    uint32_t card = 5;
    std::map<uint32_t, bytes> card_macs;   // op 75 key -> MAC
    qk_l3_cap_ctrl_t l3 = {};
    std::map<uint16_t, uint32_t> fail;     // opcode -> status to answer
    std::vector<std::pair<uint16_t, uint32_t>> calls;  // opcode, key
    std::map<uint16_t, bytes> last_in;     // opcode -> bytes given
};
data_path &dp();
size_t dp_calls(uint16_t opcode);

// Virtual clock.
void clock_set(int32_t sec, int32_t nsec);
void clock_advance_us(uint64_t us);

// What the doubles of the other subsystems (tests/support/doubles/daemon)
// were asked.
struct doubles {
    int module_inits = 0;
    int module_init_result = 0;
    int helper_takes = 0;       // frames the helper double took
    int bound_node = -1;
    int binds = 0, unbinds = 0;
    int hsw_resets = 0;
    int heartbeats = 0;
    int dvs_added = 0;
    std::vector<std::vector<std::string>> vmotion;  // kind, port, uuid
    int shutdown = 0;
};
doubles &dbl();

// The recording client at index 0.
struct client {
    std::vector<bytes> messages;   // each message's data, fragments joined
    std::vector<uint32_t> fragments;
    int result = 0;                // what receive answers
    int32_t status = 0;            // recipient 0's status
    uint32_t accept_addr = 0x0602;
};
client &clnt();

// Host MAC of card 5 (last byte 5: slot 6 - 1) and the supervisor's.
extern const uint8_t HOST_MAC[6];
extern const uint8_t SUP_MAC[6];
inline constexpr uint32_t HOST_NODE = 0x0602;
inline constexpr uint32_t SUP_NODE = 0x0501;

// One AIPC frame toward the host, as a supervisor sends it.
bytes frame(const aipc_hdr_t &h, const bytes &data, const uint8_t *dst = HOST_MAC, const uint8_t *src = SUP_MAC);
aipc_hdr_t hdr(uint8_t flags, uint32_t saddr, uint32_t daddr, uint32_t msg_id, uint32_t offset, uint32_t data_len,
               uint16_t domain = 5, uint16_t type = 0);
// The AIPC header of a written frame.
aipc_hdr_t hdr_of(const bytes &f);
// A descriptor holding a frame as the receive loop sets it up.
qk_upacket_t *rx_pak(const bytes &f);
// A message descriptor for aipc_send: len bytes of pattern, 180 bytes of
// head room.
qk_upacket_t *msg_pak(uint32_t len, uint8_t seed = 1);
bytes pattern(uint32_t len, uint8_t seed = 1, uint32_t from = 0);

// Runs due timers as the receive loop does.
void run_timers();

}  // namespace aipct

// Brings up the utility library, the packet pool and heap, AIPC with the
// daemon's device (hard header 132, MTU 1382), the client and the local
// address HOST_NODE, with the test devices registered; tears everything down.
class AipcTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens the control channel as the receive loop does (domain known).
    void open_channel();
    aipc_dev_t dev{};
};
