// The L2 agent's secure-MAC notifications.
#pragma once
#include <cstdint>

void qk_send_smac_new_learn_notify(void *entry, uint32_t node);
void qk_send_smac_aged_notify(void *entry, uint32_t node);
