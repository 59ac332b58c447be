// A card record double for the users of the card: every function of
// pipeline/qk_card.h, answering from the values below.
#pragma once
#include <cstdint>

#include "pipeline/qk_card.h"

struct hsw_card_double {
    uint32_t control_vlan = QK_CARD_NO_CONTROL_VLAN;
    uint32_t packet_vlan = 0;
    uint32_t tunnel_mode = QK_CARD_TUNNEL_MODE_NONE;
    uint32_t l3_ctrl_ltl = 0;
    uint32_t mgmt_vlan = QK_CARD_NO_CONTROL_VLAN;
    uint8_t mgmt_mac[6] = {};
    uint32_t mgmt_ltl = 0;
    uint32_t domain = 0;
    uint32_t slot = 0;
    uint32_t uufb = 0;
    bool slot_refused = false;  // the slot's getter answers QK_DPA_STATUS_INVALID
    uint8_t dpa_status = 0;     // 1: the agent is up
    uint32_t heartbeat = 0;
    char uuid[49] = {};         // the host UUID; empty: none
};
// The values the double answers; tests reset it with hsw_card() = {}.
hsw_card_double &hsw_card();
