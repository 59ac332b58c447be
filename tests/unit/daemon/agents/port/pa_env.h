// The port agent's test environment: the supervisor framework of
// tests/unit/daemon/framework (data-path calls on the recording call
// channel), the keyed lists, supervisor mode, and the port agent and the
// port-index map started.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../../framework/fw_env.h"
#include "agents/port/qk_portagent.h"

namespace pat {

// A notification as the data path fills it: a VM's vEth unless changed.
qk_attach_notify_t vnic(const std::string &uuid = "vm-uuid-1", const std::string &alias = "pg-web");
// A local vEth index (slot 5) and a host Ethernet index (module 5).
uint32_t lveth(uint16_t port, uint16_t slot = 5);
uint32_t eth(uint8_t port, uint16_t module = 5);
uint32_t veth(uint32_t number);
// The data path answers op 54 with this card number.
void card(uint32_t number);
// The log lines written since the test began (every agent's, at the levels
// their debug-flag bytes let through), and how many of them hold a text.
std::vector<std::string> &lines();
size_t lines_with(const std::string &text);

}  // namespace pat

class PaTest : public FwTest {
protected:
    bool started = false;
    void SetUp() override;
    void TearDown() override;
    // Starts both agents: false on a failed start.
    bool start();
};
