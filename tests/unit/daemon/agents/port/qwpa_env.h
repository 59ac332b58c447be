// The port agent in policy-controller mode on the recording call channel:
// control-plane type 2, leaf mode, the configuration agent's tables and
// the fake OpFlex policy agent.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "agents/qwpa/qk_qwpa_port.h"
#include "pa_env.h"
#include "agents/port/qk_port_policy_sm.h"
#include "qwpa_fake.h"

namespace qwt {

inline constexpr uint8_t MAC[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x01};

enum kind { VETH, UPLINK, SYSPORT, CTRL };
// A notification of a port of that kind on local port number port.
qk_attach_notify_t notify(kind k, uint32_t port, const std::string &alias = "pg-web",
                          uint8_t op = QK_ATTACH_OP_ATTACH_VM);
uint32_t if_index_of(kind k, uint32_t port);
// A profile under the alias's ppid; its ppid.
uint32_t profile(const std::string &alias);
// The last attach status the data path was given for an LTL (-1, -1 when none).
std::pair<int, int> attach_status(uint32_t ltl);
// Delivers an event; the handler's result.
int deliver(qk_attach_info *info, uint32_t event, qk_qwpa_port_trans_resp_t *resp = nullptr, void *data = nullptr);
size_t dp_calls(uint16_t opcode);

}  // namespace qwt

class QwpaTest : public PaTest {
protected:
    void SetUp() override;
    void TearDown() override;
    bool cdm = false;
};
