// The fixture of the host port tables' and switch-state tests: the module
// loaded on doubles (qs_fixture.h), with the uplink table filled and the
// switch created and removed through the switch-state hook.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qs_fixture.h"
#include "hostport/qk_hostport.h"
#include "switchstate/qk_switch_state.h"

inline constexpr uint8_t MAC_A[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
inline constexpr uint8_t MAC_B[6] = {0x00, 0x50, 0x56, 0x0a, 0x0b, 0x0c};

class QssnetTables : public QssnetLoaded {
protected:
    // Fills every uplink slot with a live port (ids 1000 + slot).
    void fill_uplinks()
    {
        for (uint32_t s = 0; s < 32; s++) {
            qk_phys_port_entry_t *e = &qk_phys_port_table[s];
            e->port_id = 0x10000 + s;
            e->ltl = 18 + s;
            e->in_use = 1;
        }
    }

    void create_switch(const std::vector<std::string> &nics)
    {
        mr::st().pnics = nics;
        qvs_switchstate_t rec{};
        rec.name = "dvs-test";
        snprintf(rec.uuid, sizeof(rec.uuid), "%s", "50 1a 2b 3c 4d 5e 6f 70-81 92 a3 b4 c5 d6 e7 f8");
        ASSERT_EQ(qvs_switch_state(QVS_SWITCH_CREATED, &rec), 0);
    }

    void destroy_switch()
    {
        qvs_switchstate_t rec{};
        rec.name = "dvs-test";
        ASSERT_EQ(qvs_switch_state(QVS_SWITCH_DESTROYED, &rec), 0);
    }
};
