// Layer2 source learning (l2_learn.cpp): the MAC-table update a frame's
// source gets, the secure-MAC new-learn notification, and the start and stop
// of Layer2.
#pragma once
#include <cstdint>

struct qk_port_entry_t;

uint32_t qk_layer2_init(void);
void qk_layer2_exit(void);

uint32_t qk_l2_update(uint32_t bd, const uint8_t *mac, uint32_t ltl, uint32_t *svlan, bool secure, bool loop_exempt);
// qk_l2_update with the source's entry already looked up (null: none valid)
// in a domain below QK_MAX_HWBDS that the caller holds under its MAC-table
// lock and has found valid.
uint32_t qk_l2_update_port(qk_port_entry_t *e, uint32_t bd, const uint8_t *mac, uint32_t ltl, uint32_t *svlan,
                           bool secure, bool loop_exempt);
uint32_t qk_l2_seg_update(uint32_t bd, const uint8_t *mac, uint32_t ltl, uint32_t remote_ip, bool loop_exempt);
uint32_t qk_l2_qwpa_update(uint32_t bd, const uint8_t *mac, uint32_t ltl, uint32_t *svlan, uint32_t encap_id);
void qk_send_smac_new_learn_notif(uint32_t ltl, uint32_t bd, const uint8_t *mac);
