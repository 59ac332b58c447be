// A card record double for the users of the card: every function of
// card/qk_card.h, answering from the values below or from a fixture's
// hooks.
#pragma once
#include <atomic>
#include <cstdint>

#include "card/qk_card.h"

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
    uint32_t vrrp_port_count = 0;
    uint8_t mcast = 0;          // multicast control byte
    bool qzu = false;           // the gateway card type
    bool slot_refused = false;  // the slot's getter answers QK_DPA_STATUS_INVALID
    uint8_t dpa_status = 0;     // 1: the agent is up
    uint32_t heartbeat = 0;
    char uuid[49] = {};         // the host UUID; empty: none
};
// The values the double answers; tests reset it with hsw_card() = {}.
hsw_card_double &hsw_card();

// The calls a fixture answers from card state of its own (none by default),
// kept apart from the values above, which tests reset. Set once, before the
// data path runs.
struct hsw_card_hooks {
    std::atomic<uint32_t (*)(uint32_t key, uint8_t *status)> get_dpa_status{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, uint8_t *mac)> get_user_dpa_mac{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, uint32_t *domain)> get_card_domain{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, uint32_t *domain)> set_card_domain{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, uint32_t *number)> get_card_number{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, uint32_t *ports)> get_card_max_ports{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, uint32_t *value)> set_card_max_ports{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, char *buffer, uint32_t *length)> get_card_name{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, char *buffer, uint32_t *length)> get_card_uuid{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, char *buffer, uint32_t *length)> get_card_switch_uuid{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, char *buffer, uint32_t *size)> get_card_switch_alias{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, const char *text, uint32_t *length)> set_card_switch_alias{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, const char *text, uint32_t *length)> set_card_switch_name{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, const char *text, uint32_t *length)> set_card_switch_uuid{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, const char *text, uint32_t *length)> set_card_version{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, uint8_t *state)> set_dp_init_state{nullptr};
    std::atomic<uint32_t (*)(void)> card_dvs_status{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, uint32_t *up)> set_card_dvs_status{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, uint32_t *state)> card_set_async_event_state{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, uint32_t *count)> get_port_pnic_count{nullptr};
    std::atomic<uint32_t (*)(uint32_t index, qk_pnic_record_t *record, uint32_t *length)> get_port_pnic_name{nullptr};
    std::atomic<void (*)(const uint8_t *mac, uint32_t lveth)> set_card_cpm_lveth{nullptr};
    std::atomic<uint32_t (*)(const uint8_t *mac)> unset_card_cpm_lveth{nullptr};
};
hsw_card_hooks &hsw_card_hook();
