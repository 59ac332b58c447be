// The port features on the channel fixture: a host whose device names,
// enabled ports, link states and property changes the test sets and reads,
// a bridge domain per VLAN with its member order, and the notifications
// (syslog, IGMP, error-disable) the features send.
#pragma once
#include <array>
#include <map>
#include <string>
#include <vector>

#include "pc_fixture.h"
#include "porttable/qk_port_features.h"

namespace ft {

struct host {
    std::map<uint32_t, std::string> names;           // LTL -> host device name
    std::map<uint32_t, uint32_t> enabled;            // LTL -> 1 enabled
    std::map<uint32_t, uint32_t> link;               // uplink LTL -> link state
    std::vector<uint32_t> pod_changes;               // LTLs
    std::map<uint32_t, std::vector<uint32_t>> bd;    // hardware BD -> members in walk order
    std::vector<std::string> syslogs;                // "tag|text"
    std::vector<std::array<uint32_t, 3>> igmp;       // operation, group, interface address
    std::vector<std::array<uint8_t, 12>> errdis;     // notification 43 payloads
    int vtep_rc = 0;
    std::vector<std::array<uint32_t, 4>> vtep;       // LTL, address, mask, gateway
    uint32_t notify_all = 0;
    std::vector<std::pair<uint32_t, uint32_t>> headroom;  // LTL, bytes
};
host &h();

class Features : public pc::Channels {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A port of the type with a host device (named when name is given).
    static qk_port_entry_t *port(uint32_t ltl, uint32_t type, const char *name = nullptr);
    // Puts the ports into VLAN's bridge domain (hardware BD 100 + VLAN), in order.
    static void bd(uint32_t vlan, std::vector<uint32_t> members);
};

}  // namespace ft
