// Link changes of ports (notification 1) and the uplinks' link-up debounce
// timers. Main thread only.
#pragma once
#include <cstdint>

inline constexpr uint32_t QK_PHY_LTL_COUNT = 32;  // uplinks, LTL 18..49
// The pending "port_timer" of each uplink (0: none), by LTL - 18.
extern uint64_t phy_ltl_db_timer[QK_PHY_LTL_COUNT];

// The debounce timer's callback: the port-info copy it owns.
int port_timer_hdlr(void *copy);
// Cancels every pending debounce timer and frees its copy.
void qk_port_link_timers_stop(void);
