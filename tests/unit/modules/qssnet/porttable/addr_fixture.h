// The port table with the real bridge-domain and MAC tables on the data-path
// heap, the card record doubled and the reverse-ARP announcements recorded.
#pragma once
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "card_double.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable_ops.h"

namespace pa {

struct rarp {
    uint32_t ltl;
    uint8_t mac[6];
    uint32_t vlan;
    uint32_t host_tag;
};
std::vector<rarp> &sent();

class PortAddr : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    static qk_port_entry_t *create(uint32_t ltl, uint32_t type, uint8_t last_mac_byte = 0);
    static qk_port_entry_t *entry(uint32_t ltl) { return qk_get_ltl_port_entry(ltl); }
    // A VLAN domain (software BD = the VLAN) and a segment domain: the HWBD.
    static uint32_t vlan_bd(uint16_t vlan);
    static uint32_t segment_bd(uint32_t seg, uint32_t swbd, const char *name = nullptr);
    // The LTL the MAC table holds for (hwbd, mac), 0 when none.
    static uint32_t learned(uint32_t hwbd, const uint8_t *mac);
    static bool listed(uint32_t ltl);  // pending MAC-move announcements
    static void mac_of(uint8_t last, uint8_t *mac);
    // Frames sent for an LTL: (VLAN, host tag).
    static std::vector<std::pair<uint32_t, uint32_t>> frames(uint32_t ltl);
    static uint32_t heap_used();
};

}  // namespace pa
