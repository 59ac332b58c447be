// The fixture of the NIC link and port query tests on a host in the test
// process (pe_host.h): a VM's NIC and an uplink added.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq_link.h>

#include "card_double.h"
#include "dvs/dvs_prop.h"
#include "dvs/vmk_uplink.h"
#include "hostport/qk_nic_link.h"
#include "hostport/qk_uplink_table.h"
#include "pe_host.h"
#include "qkdebug_flags.h"
#include "trq_internal.h"

inline constexpr uint8_t VM_MAC[6] = {0x00, 0x50, 0x56, 0x31, 0x32, 0x33};
inline constexpr uint8_t NIC_MAC[6] = {0x00, 0x1b, 0x21, 0x34, 0x35, 0x36};

class dp_link : public pe_host {
protected:
    vmk_SwitchPortID vnic = 0, uplink = 0;
    void SetUp() override
    {
        pe_host::SetUp();
        vnic = add_vnic("vm1.eth0", VM_MAC, "21");
        uplink = add_uplink("vmnic2", NIC_MAC);
    }
};
