// The configuration apply on the real port table, bridge-domain tables and
// configuration store: the port table's bridge-domain calls reach the real
// bridge tables, so memberships, native VLANs and forwarding states can be
// read back from both.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bridge_env.h"
#include "config/qk_cfg_apply.h"
#include "pt_fixture.h"

namespace ca {

// A stored profile or interface configuration with the buffers it points to.
struct cfg {
    qk_intf_cfg_t c;
    bmp4096 allowed, pvlan;
    uint16_t map[4095];
    explicit cfg(bool profile = true, uint32_t key = 0);
    cfg(const cfg &) = delete;
    cfg &operator=(const cfg &) = delete;
    cfg &mode(uint8_t m, uint8_t pvlan_mode = 0);
    cfg &access(uint16_t v);
    cfg &native(uint16_t v);
    cfg &pvlan_native(uint16_t v);
    cfg &allow(std::initializer_list<uint16_t> vlans);
    cfg &pvlan_allow(std::initializer_list<uint16_t> vlans);
    cfg &host(uint16_t primary, uint16_t secondary);
    cfg &promiscuous(uint16_t primary, std::initializer_list<uint16_t> secondaries);
    cfg &trunk_map(std::initializer_list<std::pair<uint16_t, uint16_t>> secondary_to_primary);
    cfg &vxlan(uint32_t swbd);
    cfg &vsn();
    qk_intf_cfg_t *operator&() { return &c; }
};

class Apply : public pt::PortTable {
protected:
    void SetUp() override;
    void TearDown() override;

    // A port (type 1 uplink, 2 virtual, 3 channel) known to the bridge too.
    static qk_port_entry_t *port(uint32_t ltl, uint32_t type = 2);
    // A VLAN domain (software BD = the VLAN unless given) with a private-VLAN
    // type (0, 3 primary, 4 isolated, 5 community): its HWBD.
    static uint32_t vlan(uint16_t v, uint8_t pvlan_type = 0, uint32_t swbd = 0);
    // The private-VLAN table entry of a secondary VLAN.
    static void pvlan(uint16_t secondary, uint16_t primary, uint32_t type);
    static uint32_t hw(uint16_t v) { return qk_vlan_hwbd_table[v]; }
    static bool member(uint32_t hwbd, uint32_t ltl);
    // The VLANs 1..4094 whose domain holds the port.
    static std::vector<uint16_t> domains_of(uint32_t ltl);
    // The resolved forwarding state of a VLAN (1 forwarding), -1 when unreadable.
    static int fwd(uint32_t ltl, uint16_t v) { return view(ltl | QK_PORT_KEY_ACTUAL, v); }
    // A stored network (op 826) with the given attributes set.
    static void network(const char *guid, int mode = -1, int access = -1, int vxlan = -1, bool pp_override = false,
                        std::initializer_list<uint16_t> allowed = {});
    static void guid(uint32_t ltl, const char *g);
    static uint32_t native_of(uint32_t ltl);
    static uint32_t mode_of(uint32_t ltl);

    // Notifications 46 since the last clear.
    static std::vector<qk_vlan_change_notify_t> &notes();
};

}  // namespace ca
