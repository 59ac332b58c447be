// Destruction and the whole-port configuration on the real bridge-domain
// tables, with the calls into absent subsystems (and the domain leaves)
// recorded in order.
#pragma once
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "addr_fixture.h"
#include "porttable/qk_port_config.h"

namespace pc22 {

struct rec_state {
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> requests;  // feature requests as handed over
    uint32_t fail_rate = 0;                      // status of the DHCP rate call
    uint32_t (*remove_bd_port)(uint32_t, uint32_t *) = nullptr;
    void (*cleanup_dr)(uint32_t) = nullptr;
};
rec_state &rs();

class PortCfg : public pa::PortAddr {
  protected:
    void SetUp() override;
    void TearDown() override;
    static uint32_t in_bd(uint32_t hwbd, uint32_t ltl)
    {
        uint32_t l = ltl;
        return qk_bd_check_port(hwbd, &l) == 0;
    }
    static std::unique_ptr<qk_port_config_t> record(uint32_t ltl)
    {
        auto r = std::make_unique<qk_port_config_t>();
        memset(r.get(), 0, sizeof *r);
        r->ltl = ltl;
        return r;
    }
    static void trunk_port(uint32_t ltl, uint32_t mode = QK_PORT_MODE_TRUNK)
    {
        ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
    }
    // A trunk VLAN: forwarding and the VLAN's domain joined.
    static uint32_t add_trunk_vlan(uint32_t ltl, uint32_t vlan)
    {
        qk_cbl_req_t r{(uint16_t)vlan, QK_CBL_FORWARDING, 0, 0};
        uint32_t rc = qk_set_port_cbl_state(ltl, &r);
        return rc ? rc : qk_add_trunk_vlan(ltl, &vlan);
    }
    static int actual(uint32_t ltl, uint32_t vlan)
    {
        uint32_t present = 0;
        uint32_t on = qk_get_trunk_cbl_state(ltl, vlan, &present);
        return present ? (int)on : -1;
    }
    // Position of a recorded call, -1 when not recorded.
    static int at(const std::string &call);
};

}  // namespace pc22
