// The switch-state hook and the async-event bracket (slots 1 and 12 of the
// host switch hooks table, which is the module root's): the switch comes and
// goes with the host's distributed switch, its configuration text is
// applied, and the table of physical NICs is built when it is created.
#pragma once
#include <cstdint>

#include <hsw/qvs_switch_hooks.h>

// Slot 1.
int32_t qvs_switch_state(uint32_t event, qvs_switchstate_t *record);
// Slot 12: the card's async event state, 1 while a host event is handled.
int32_t qssnet_async_event_hook(uint32_t state);
