// The OpFlex policy agent's control vmknic and VTEP table, its library start
// and platform callbacks, its channel status and its start and main loop, as
// the agent's own parts and its debug commands call them (the channel test,
// the control vmknic test, the usage flags and the transmit slots as others
// call them are qwpa_cfg.h's). Main thread only.
#pragma once
#include <cstdint>

struct qk_profile_cfg;
namespace opflex {
struct opflexDeviceParams;
}

// The control vmknic's record.
struct qk_qwpa_ctrl_vmk_info {
    uint32_t ltl;      // 0: none known
    uint8_t mac[6];
    uint8_t encap;     // 1 VLAN, 2 VXLAN
    uint8_t valid_ip;  // 1 once a usable address was read
    uint32_t ip;       // network byte order
    uint16_t vnid;
};

// ---- control vmknic and VTEPs ----------------------------------------------------
void qk_qwpa_ctrl_port_reset(void);
// 1 when the control vmknic has a usable address and the data path holds its
// control VTEP, else 0.
int qk_qwpa_set_ctrl_port_ipaddr(void);
int qk_qwpa_is_ctrl_port_ready(void);
int qk_qwpa_set_ctrl_port_ready(void);
void qk_qwpa_get_ctrl_vmk_info(qk_qwpa_ctrl_vmk_info *out);
// Completes the control vmknic's address and the further VTEPs.
void qk_qwpa_validate_ctrl_port(void);
int qk_dump_qwpa_ctrl_port_info(void);
// The debug FIFO's "dump opflex channel" and "dump opflex ctrl_port".
int qssdpa_cmd_dump_opflex_channel(char *args);
int qssdpa_cmd_dump_opflex_ctrl_port_info(char *args);
// "cancel opflex stats-timeout" and "dump opflex stats-status".
int qssdpa_cmd_cancel_opflex_stats_timeout(char *args);
int qssdpa_cmd_is_opflex_stats_timeout_running(char *args);

// ---- library start and platform callbacks ----------------------------------------
// The distributed-firewall flag (bit 1; bit 0, micro-segmentation, is
// qwpa_cfg.h's qk_opflex_is_useg_enabled).
int qk_opflex_is_dfw_enabled(void);
// The changed feature bits (old ^ new), 0 when the library gives no answer.
uint32_t qk_qwpa_update_features(void);
int qk_check_dfw_feature(void);
uint32_t qk_opflex_update_drop_mask(uint32_t mask);
uint32_t qk_opflex_get_drop_mask(void);
// A deferred call with a 632-byte copy of the record, run by a later
// sleeping pass of the main loop.
inline constexpr uint32_t QK_QWPA_INJECT_ARG = 632;
typedef void (*qk_qwpa_inject_fn)(void *arg);
// The pool "Qwpa Inject" (at most 64 elements): 0, or -1 when it cannot be
// made (calls are then dropped); _exit drops what is queued and the pool.
int qk_qwpa_inject_init(void);
void qk_qwpa_inject_exit(void);
// A call that finds no element (64 queued) is dropped with a message.
void qk_qwpa_inject_req(qk_qwpa_inject_fn fn, const void *record);
// Runs the queued calls present now; their count.
uint32_t qk_qwpa_inject_drain(void);
// The agent heap (null outside policy mode).
struct qk_heap_t;
// The agent-level start (the parameters record, the VMM domain name) and stop.
int qk_opflex_init(qk_heap_t *heap);
int qk_opflex_exit(void);
qk_heap_t *qk_opflex_agent_heap_get(void);
void qk_opflex_agent_heap_set(qk_heap_t *heap);
// The library handle (null before the first start).
void *qk_opflex_handle(void);
// The parameters last handed to the library.
const opflex::opflexDeviceParams *qk_opflex_params(void);
// The library's platform callbacks.
int qk_opflex_get_cert(const char *name, uint32_t *length, uint8_t *buf);

// ---- channel status ---------------------------------------------------------------
int quill_moss_status_callback(void *inst, uint32_t status);
const char *qk_qwpa_chan_status_to_str(uint32_t status);
void qk_qwpa_channel_connected(uint32_t channel);
void qk_qwpa_channel_disconnected(uint32_t channel);
void qk_qwpa_update_ports_need_resp(uint32_t channel, uint32_t value);
int qk_clear_all_stats(void);
int qk_opflex_dump_channel(void);
uint32_t qk_qwpa_get_opflex_status(void);
void qk_qwpa_chan_reset(void);

// ---- main loop --------------------------------------------------------------------
void qk_qwpa_set_xmit_slot_count(uint32_t count);
// Diagnostic: logs the chain of callers (from the caller's caller on).
void trace_this_call(void);
// The slot count itself (the request engine's reserve and release): take
// gives 1 when a slot was free, give never goes below 0.
int qk_qwpa_xmit_slot_take(void);
void qk_qwpa_xmit_slot_give(void);
void qk_qwpa_recover_xmit_slot(void);
// The busy flag of the current main-loop pass (a policy update arrived).
void qk_qwpa_set_busy(void);
void qk_qwpa_clear_busy(void);
int qk_qwpa_is_busy(void);
// The MAC text "xx:xx:xx:xx:xx:xx" in a 20-byte buffer (empty for null).
char *qk_util_print_mac(const uint8_t *mac, char *buf);
