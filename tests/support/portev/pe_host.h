// A host in the test process for the port events: ctldev and trq from their
// static libraries, the data path's module (its life cycle, switch hooks,
// port tables and port events) loaded as "qssnet", the doubles of the data
// path's other subsystems, and a switch "dvs1" created through the
// framework's management plane. The clock is virtual.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dvs/dvs.h"
#include "pe_doubles.h"
#include "portev/qk_port_events.h"
#include "hostport/qk_hostport.h"
#include "qssnet_module.h"
#include "switch/qk_switch_hooks.h"
#include "test_host.h"
#include "vmk/vmk.h"


inline constexpr const char *PE_SWITCH = "dvs1";

class pe_host : public ::testing::Test {
protected:
    hsw_test_host modules;
    vmk_ModuleID ctldev_id = 0, trq_id = 0, qssnet_id = 0;
    bool up = false;

    void SetUp() override;
    void TearDown() override;

    // Loads the three modules and creates the switch.
    void start(uint32_t size = 1024);
    // Destroys the switch and unloads the modules.
    void stop();

    vmk_SwitchPortID add_vnic(const char *name, const uint8_t mac[6], const char *dvport = "17",
                              const char *pg = "pg-web");
    vmk_SwitchPortID add_uplink(const char *name, const uint8_t mac[6], const char *pg = "pg-up",
                                bool link_up = true);
    // The data path's LTL of a host port (0 when none).
    uint32_t ltl_of(vmk_SwitchPortID port);
    std::string hostlog();
    // The data path's event log, oldest first, one entry a line.
    std::string eventlog();
};
