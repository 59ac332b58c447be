// Endpoint reporting beyond the port agent's requests (qk_qwpa_svc.h): the
// stale-endpoint update, the statistics report of one endpoint and the
// periodic statistics timer. Main thread only.
#pragma once
#include <cstdint>

#include "opflex/sdk/opflex_model.h"

struct qk_attach_data_t;
struct qk_epg_encap_t;

// The port statistics record of the data path (operation 45).
inline constexpr uint32_t QK_PORT_STATS_SIZE = 400;
inline constexpr uint32_t QK_PORT_STATS_CLEAR_IND = 256;

// Every endpoint of a stale-endpoint update to qk_handle_stale_ep.
void quill_moss_stale_ep_update(opflex::OpflexPolicyMe *me);

// 0 sent; 1 a bad argument or encapsulation; 2 no memory for a counter
// object; 3 channel not usable; 100 + the library's result.
int quill_moss_report_port_stats(uint32_t if_index, const qk_attach_data_t *data, const void *stats,
                                 const qk_epg_encap_t *encap);

inline constexpr uint32_t QK_OPFLEX_STATS_PERIOD_US = 60000000;
void qk_qwpa_start_stats_report_timer(void);
// Starts the periodic timer with that period (fn names the caller in the
// failure message).
void qk_qwpa_start_stats_report_period(uint32_t period_us, const char *fn);
void qk_qwpa_stop_stats_report_timer(void);
int qk_opflex_cancel_stats_timer(void);
int qk_opflex_is_stats_timer_running(void);
// The timer's handle, 0 when it does not run.
uint64_t qk_qwpa_stats_report_timer_handle(void);
// Forgets the handle (the agent's start: no timer runs yet).
void qk_qwpa_forget_stats_report_timer(void);
