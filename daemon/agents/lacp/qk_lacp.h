// The LACP agent: its port and channel entries, the port state machine, the
// timers, the PDU exchange and channel selection.
#pragma once
#include <cstdint>

#include <hsw/qk_lacp_pdu.h>

#include "lacp_cfg.h"
#include "qk_fsm.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "agents/lacp/qk_lacp_log.h"

// Both ends count, so 18 to 49 gives 49 - 18 + 1 = 32 LTLs, the same number as QK_LACP_MAX_PORTS.
// The three constants have to move together, because lacp_port_table is sized by the last one.
inline constexpr uint32_t QK_LACP_FIRST_LTL = 18;
inline constexpr uint32_t QK_LACP_LAST_LTL = 49;
inline constexpr uint32_t QK_LACP_MAX_PORTS = 32;
inline constexpr uint32_t QK_LACP_MAX_CHANNELS = 8;
// Equal to QK_LACP_MAX_CHANNELS on purpose: valid indexes are 0 to 7, so a single test of
// channel_no < QK_LACP_MAX_CHANNELS rejects both "no channel" and an index outside
// lacp_channel_table.
inline constexpr uint32_t QK_LACP_NO_CHANNEL = 8;
// The middle of the 16-bit range. In LACP the numerically lower priority wins, so a port can be
// ranked either above or below the default.
inline constexpr uint16_t QK_LACP_DEFAULT_PRIORITY = 32768;
inline constexpr uint16_t QK_LACP_FSM_USER = 0;

inline bool qk_lacp_is_phy_ltl(uint32_t ltl) { return ltl >= QK_LACP_FIRST_LTL && ltl <= QK_LACP_LAST_LTL; }

// Data-path operations the agent calls.
enum : uint16_t {
    // These numbers go out as the op argument of qk_lacp_dp_set_u32 and qk_lacp_dp_get_u32. They
    // are a contract with the data path, so a value must not be renumbered on this side alone.
    QK_LACP_OP_GET_NEXT_VALID_PORT = 25,
    QK_LACP_OP_GET_PORT_IF_INDEX = 27,
    QK_LACP_OP_GET_PORT_LINK_STATE = 39,
    QK_LACP_OP_GET_CARD_NUMBER = 54,
    QK_LACP_OP_GET_PORT_MAC_ADDR = 68,
    QK_LACP_OP_GET_DPA_HEARTBEAT = 193,
    QK_LACP_OP_IS_PRIV_PORT = 209,
    QK_LACP_OP_GET_PCE_INDEX_FROM_CHANNEL = 255,
    QK_LACP_OP_GET_CHANNEL_NUMBER = 258,
    QK_LACP_OP_SET_PORT_IS_LACP = 393,
    QK_LACP_OP_GET_LACP_PORT_INFO = 484,
    QK_LACP_OP_TX_PDU = 529,
    QK_LACP_OP_SET_OFFLOAD_STATE = 530,
    QK_LACP_OP_SET_HOST_CONFIG = 535,
    QK_LACP_OP_GET_HOST_CONFIG = 536,
    QK_LACP_OP_SET_UPGRADE_NOTIFY = 544,
    QK_LACP_OP_INB_PHYS_GET_FIRST_PORT = 546,
    QK_LACP_OP_SET_PORT_CHANNEL_TYPE = 579,
    QK_LACP_OP_GET_PPID_FROM_LTL = 797,
    QK_LACP_OP_SET_PORT_LACP_STATE = 822,
    QK_LACP_OP_ADD_PORT_TO_LACP_CHANNEL = 1059,
    QK_LACP_OP_REM_PORT_FROM_LACP_CHANNEL = 1060,
};

// The port state machine's states and events.
enum : uint16_t {
    // States use 1 to 13 and events 15 to 38. The ranges don't overlap, so a bare number in a
    // trace can't be mistaken for the other kind.
    QK_FSM_ST_NO_CHANGE = 1,
    QK_FSM_ST_ANY = 2,
    QK_LACP_ST_PORT_DOWN_OR_LACP_DISABLED = 3,
    QK_LACP_ST_DETACHED_LAG_UNDETERMINED = 4,
    QK_LACP_ST_INDIVIDUAL_OR_DEFAULT = 5,
    QK_LACP_ST_WAIT_CHANNEL_SELECT = 6,
    QK_LACP_ST_SUSPENDED = 7,
    QK_LACP_ST_HOT_STANDBY = 8,
    QK_LACP_ST_ATTACHED_TO_AGGREGATOR = 9,
    QK_LACP_ST_WAIT_HW_PROGRAMMING_RX = 10,
    QK_LACP_ST_COLLECTING = 11,
    QK_LACP_ST_WAIT_HW_PROGRAMMING_TX = 12,
    QK_LACP_ST_COLLECTING_AND_DISTRIBUTING = 13,
    // An inclusive bound that shares its value with the last state: an array indexed directly by
    // state needs 13 + 1 = 14 slots. A state added at the end has to raise it.
    QK_LACP_ST_MAX = 13,
};
enum : uint16_t {
    QK_LACP_EV_LACP_ENABLED_AND_PORT_UP = 15,
    QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN = 16,
    QK_LACP_EV_PARTNER_TIMED_OUT = 17,
    QK_LACP_EV_TRANSMIT_TIMER_EXPIRED = 18,
    QK_LACP_EV_AGGREGATOR_UNSELECTED = 19,
    QK_LACP_EV_PARTNER_PORT_OR_LOCAL_PORT_NOT_AGGREGATABLE = 20,
    QK_LACP_EV_PARTNER_PDU_OUT_OF_SYNC = 21,
    QK_LACP_EV_PARTNER_PDU_IN_SYNC = 22,
    QK_LACP_EV_PARTNER_PDU_SYNC_COLL_ENABLED_DIST_DISABLED = 23,
    QK_LACP_EV_PARTNER_PDU_SYNC_COLL_DISABLED_DIST_ENABLED = 24,
    QK_LACP_EV_PARTNER_PDU_SYNC_COLL_ENABLED_DIST_ENABLED = 25,
    QK_LACP_EV_LOCAL_OR_PARTNER_MISCONFIGURATION = 26,
    QK_LACP_EV_PORT_SELECTED_MEMBER_FOR_AGGREGATION = 27,
    QK_LACP_EV_PORT_SELECTED_AS_HOT_STANDBY_FOR_AGGREGATION = 28,
    QK_LACP_EV_PORT_PRIORITY_CHANGED = 29,
    QK_LACP_EV_PARTNER_SYNC_TIMED_OUT = 30,
    // Value 31 is not assigned, so event numbers are not contiguous and a table indexed by event
    // has a hole here.
    QK_LACP_EV_PARTNER_HW_TIMED_OUT = 32,
    QK_LACP_EV_MISCONFIGURATION_CLEARED = 33,
    QK_LACP_EV_HW_PROGRAMMING_RX_DONE = 34,
    QK_LACP_EV_HW_PROGRAMMING_TX_DONE = 35,
    QK_LACP_EV_HW_DISABLE_TX_DONE = 36,
    QK_LACP_EV_HW_DISABLE_TX_FAILED = 37,
    QK_LACP_EV_HW_PROGRAMMING_TIMER_EXPIRED = 38,
    // Inclusive like QK_LACP_ST_MAX: direct indexing by event needs 39 slots.
    QK_LACP_EV_MAX = 38,
};

// Selection types of a port.
enum : uint16_t {
    // Zero is the invalid type, so a zero-filled sel_info reads as no selection and not as a real
    // choice.
    LACP_SEL_TYPE_INVALID = 0,
    LACP_SEL_TYPE_NOT_PROCESSED = 1,
    LACP_SEL_TYPE_INDIVIDUAL = 2,
    LACP_SEL_TYPE_SUSPENDED = 3,
    LACP_SEL_TYPE_HOT_STANDBY = 4,
    LACP_SEL_TYPE_SELECTED = 5,
};

// Port flags.
enum : uint8_t {
    // Single bits combined in the 8-bit flags field of the port entry; enabled and passive
    // together are 0x01 | 0x02 = 0x03. Only 0x80 is still free, so a second new flag would need a
    // wider field.
    QK_LACP_PF_ENABLED = 0x01,
    QK_LACP_PF_PASSIVE = 0x02,
    QK_LACP_PF_NTT = 0x04,
    QK_LACP_PF_MISCFG = 0x08,
    QK_LACP_PF_PA_SYNC_TO = 0x10,
    QK_LACP_PF_PA_SEEN = 0x20,
    QK_LACP_PF_NEW_PDU = 0x40,
};

// Receive decision bits.
enum : uint32_t {
    // Independent bits and not alternatives: one PDU can yield both, 0x3.
    QK_LACP_RX_PARTNER_CHANGED = 0x1,
    QK_LACP_RX_NOT_AGGREGATABLE = 0x2,
};

// Timer types.
enum : uint32_t {
    // Types 1 to 5 are kept per port, in the timers array at index type - 1. Type 6 belongs to a
    // channel and lives in its sel_timer, so it must not be looked up through a port.
    QK_LACP_TIMER_PERIODIC_TX = 1,
    QK_LACP_TIMER_PARTNER_RX = 2,
    QK_LACP_TIMER_PARTNER_SYNC = 3,
    QK_LACP_TIMER_PARTNER_HW_PROG = 4,
    QK_LACP_TIMER_HW_PROG = 5,
    QK_LACP_TIMER_PC_SELECTION = 6,
};

// These structs are embedded in the port and channel entries and not allocated apart, so a running
// timer has to be stopped before the entry that holds it is freed.
struct qk_lacp_timer_info_t {
    uint32_t type;
    void *ctx;
    // Signed 32-bit microseconds, so the longest interval that fits is about 2147 seconds; a value
    // computed from seconds must be checked against that before it is multiplied.
    int32_t duration_us;
    int (*handler)(void *ctx);
    uint64_t handle;  // 0 when not running
};

// One end of a link as LACP identifies it: system (priority and MAC), key, and port (priority and
// number).
struct qk_lacp_lag_side {
    uint16_t sys_priority;
    uint8_t sys_mac[6];
    uint16_t key;
    uint16_t port_priority;
    uint16_t port_number;
};
// 2 + 6 + 2 + 2 + 2 = 14: no member needs more than 2-byte alignment, so there is no padding. A
// wider member would break this.
static_assert(sizeof(qk_lacp_lag_side) == 14);
// The ends are ordered as low and high, not as local and partner. In LACP that ordering lets the
// two systems on a link arrive at the same ID whichever of them builds it.
struct qk_lacp_lag_id {
    qk_lacp_lag_side low;
    qk_lacp_lag_side high;
};
static_assert(sizeof(qk_lacp_lag_id) == 28);

// Declared ahead because port and channel entries point at each other.
struct qk_lacp_channel_entry_t;

struct qk_lacp_port_cfg_t {
    uint32_t channel_no;
    // Mode, priority, port state and compatibility result are 16 bits wide here but 32 in
    // qk_lacp_chan_cfg_t, so a value above 65535 would be cut when it is copied over.
    uint16_t mode;
    uint16_t priority;
    uint32_t ltl;
    uint16_t port_state;  // 1 up, 2 down
    uint16_t compat_chk_failed;
};

// Both fields hold LACP_SEL_TYPE values. Comparing them shows whether the latest choice moved the
// port: 4 followed by 5 is a hot standby that became selected.
struct qk_lacp_sel_info_t {
    uint16_t prev_sel;
    uint16_t curr_sel;
};

// Sizes the stats array. Only slots 0 and 1 have names below.
inline constexpr uint32_t QK_LACP_NUM_STATS = 7;
enum : uint32_t { QK_LACP_STAT_PDUS_SENT = 0, QK_LACP_STAT_PDUS_RCVD = 1 };

// An entry can be on two lists of its channel at once, members and selection order, hence the two
// pairs of links. Taking a port out of a channel means unlinking it from both and clearing
// channel_entry, or a list would still lead to an entry that may be freed.
struct qk_lacp_port_entry_t {
    qk_lacp_port_entry_t *prev;  // channel member list
    qk_lacp_port_entry_t *next;
    qk_lacp_port_entry_t *sel_prev;  // selection order
    qk_lacp_port_entry_t *sel_next;
    qk_lacp_channel_entry_t *channel_entry;
    qk_lacp_port_cfg_t config;
    uint64_t stats[QK_LACP_NUM_STATS];
    qk_lacp_pdu_info rx_pdu;
    uint32_t rx_decision;
    uint32_t pending_pa_state;
    qk_lacp_sel_info_t sel_info;
    qk_lacp_lag_id lag_id;
    qk_fsm_t fsm;
    qk_fsm_info_t fsm_ptr;
    // Five slots for timer types 1 to 5; qk_lacp_port_timer does the index arithmetic.
    qk_lacp_timer_info_t timers[5];  // by type - 1
    uint8_t flags;
    // Times of the last three transmissions. Because the oldest comes first, a new one shifts the
    // others down: 1000, 1400, 1900 becomes 1400, 1900, 2100 after a send at 2100.
    uint64_t tx_history[3];  // ms, oldest first
    uint64_t next_tx_allowed;
    qk_lacp_port_info actor;
    qk_lacp_port_info partner;
    uint32_t agg_sec;
    uint32_t agg_usec;
};

// Selection is decided for the channel as a whole, which is why sel_timer and the head of the
// selection order are here and not in the port entry. lag_id is what a port's own LAG is matched
// against.
struct qk_lacp_channel_entry_t {
    uint32_t channel_no;
    int32_t num_ifs;
    qk_lacp_lag_id lag_id;
    qk_lacp_port_entry_t *port_list;
    qk_lacp_port_entry_t *sel_list;
    qk_lacp_timer_info_t sel_timer;
};

// The chained-channel configuration the intake builds.
struct qk_lacp_chan_cfg_t {
    uint32_t ltl;
    uint32_t bitmap;  // bits 1-6
    uint32_t offload;
    uint32_t channel_no;
    uint32_t mode;
    uint32_t priority;
    uint32_t port_state;
    uint32_t compat_chk_failed;
};
enum : uint32_t {
    // Bit 0 is unused, so the mask starts at 0x2. A change of channel and mode together is 0x4 |
    // 0x8 = 0xc.
    QK_LACP_CFG_NEW_PORT = 1u << 1,
    QK_LACP_CFG_CHANNEL = 1u << 2,
    QK_LACP_CFG_MODE = 1u << 3,
    QK_LACP_CFG_PRIORITY = 1u << 4,
    QK_LACP_CFG_PORT_STATE = 1u << 5,
    QK_LACP_CFG_COMPAT = 1u << 6,
};

// Notification 19 and 20 payloads.
struct qk_lacp_pdu_notify_t {
    uint32_t ltl;
    qk_lacp_pdu_info pdu;
};
// 4 bytes of LTL plus a 32-byte qk_lacp_pdu_info. The agent registers for notification 19 with
// this size, so a change to the PDU struct stops the build here instead of shifting the payload.
static_assert(sizeof(qk_lacp_pdu_notify_t) == 36);
struct qk_lacp_host_cfg_rec_t {
    uint32_t ltl;
    uint32_t channel_no;
    uint32_t mode;
    uint32_t priority;
};
static_assert(sizeof(qk_lacp_host_cfg_rec_t) == 16);
struct qk_lacp_host_cfg_notify_t {
    // Number of records in use; the array has a fixed 32, one per uplink, so a reader must not go
    // past either limit.
    uint32_t count;
    qk_lacp_host_cfg_rec_t rec[32];
};
// 4 + 32 * 16 = 516 bytes, whatever count says.
static_assert(sizeof(qk_lacp_host_cfg_notify_t) == 516);

// Set first in qk_lacp_agent_init and given up last in qk_lacp_agent_do_exit; code that allocates
// from it may run only between the two.
extern qk_heap_t *qk_lacp_heap;
// Slots can be null, so a walk over the table has to test each one, as qk_lacp_get_num_offload
// does.
extern qk_lacp_port_entry_t *lacp_port_table[QK_LACP_MAX_PORTS];
extern qk_lacp_channel_entry_t *lacp_channel_table[QK_LACP_MAX_CHANNELS];
extern uint8_t lacp_sys_mac_hsw[6];
extern const qk_fsm_state_table_t qk_lacp_fsm_table;

// Agent (lifecycle, offload).
int qk_lacp_agent_do_exit(int code);
int qk_lacp_handle_offload_disable(void);
int qk_lacp_agent_send_state_change_notif(qk_lacp_port_entry_t *port);
int qk_lacp_get_num_offload(void);
void qk_lacp_sys_mac_init(void);

// Data-path calls of the agent.
uint32_t qk_lacp_dp_set_u32(uint16_t op, uint32_t key, uint32_t value);
// Returns 0 on success and hands the result back through value; callers check the return before
// they use it.
uint32_t qk_lacp_dp_get_u32(uint16_t op, uint32_t key, uint32_t *value);
int qk_lacp_set_dp_lacp_state(uint32_t ltl, uint32_t state);

// State machine.
int qk_lacp_fsm_init(void);
int qk_lacp_fsm_exit(void);
void qk_lacp_fsm_get_info(uint32_t ltl, qk_fsm_info_t **holder);
void qk_lacp_fsm_txn_complete(qk_fsm_txn_t *txn, int status);
int qk_lacp_raise_event(uint32_t ltl, uint16_t event, uint32_t flags);
uint16_t qk_lacp_port_cur_state(const qk_lacp_port_entry_t *port);
uint32_t qk_lacp_state_to_dp(uint16_t state);
const char *qk_lacp_state_name(uint16_t state);
const char *qk_lacp_event_name(uint16_t event);

// Database.
// (The data path has its own qk_lacp_db_init; the agent's carries the agent's name.)
int qk_lacp_agent_db_init(void);
// The agent passes 0 when it shuts down or unwinds a failed start, and 1 when offload is switched
// off while the agent keeps running.
int qk_lacp_db_exit(int flag);
qk_lacp_port_entry_t *qk_lacp_db_port_create(uint32_t ltl);
qk_lacp_port_entry_t *qk_lacp_db_get_port(uint32_t ltl);
qk_lacp_channel_entry_t *qk_lacp_db_pc_create(uint32_t channel_no);
int qk_lacp_db_pc_delete(uint32_t channel_no);
void qk_lacp_db_get_pc(uint32_t channel_no, qk_lacp_channel_entry_t **out);
int qk_lacp_proc_host_data_update(void *payload);

// Timers.
int qk_lacp_timer_create(qk_lacp_timer_info_t *t, uint32_t type, void *ctx);
int qk_lacp_timer_start(qk_lacp_timer_info_t *t);
int qk_lacp_timer_start_w_chgd_time(qk_lacp_timer_info_t *t, int32_t duration_us);
int qk_lacp_timer_stop(qk_lacp_timer_info_t *t);
int qk_lacp_timer_reset_value(qk_lacp_timer_info_t *t);
int qk_lacp_timer_start_periodic(void);
const char *qk_lacp_timer_name(uint32_t type);
// Takes types 1 to 5 only: type 5 gives timers[4], while 6 would point past the array and 0 would
// wrap to a huge index. Nothing is checked here.
inline qk_lacp_timer_info_t *qk_lacp_port_timer(qk_lacp_port_entry_t *p, uint32_t type) { return &p->timers[type - 1]; }

// PDU exchange.
int qk_lacp_proto_rx_pdu(void *payload);
void qk_lacp_proto_proc_pdu(qk_lacp_port_entry_t *port);
int qk_lacp_proto_set_ntt(qk_lacp_port_entry_t *port);
int qk_lacp_proto_transmit_pdu(qk_lacp_port_entry_t *port);
int qk_lacp_proto_restart_rx_timer(qk_lacp_port_entry_t *port);
int qk_lacp_proto_restart_tx_timer(qk_lacp_port_entry_t *port);
void qk_lacp_proto_set_detached_params(qk_lacp_port_entry_t *port);
void qk_lacp_proto_set_attached_params(qk_lacp_port_entry_t *port);
void qk_lacp_proto_set_collecting_params(qk_lacp_port_entry_t *port);
void qk_lacp_proto_set_coll_and_dist_params(qk_lacp_port_entry_t *port);
void qk_lacp_proto_set_standby_params(qk_lacp_port_entry_t *port);
void qk_lacp_proto_set_suspend_params(qk_lacp_port_entry_t *port);
void qk_lacp_proto_record_expiry(qk_lacp_port_entry_t *port);
void qk_lacp_proto_bring_port_down(qk_lacp_port_entry_t *port);
int qk_lacp_disaggregate_upstream(void);

// Port utilities.
int qk_lacp_utils_init_port(qk_lacp_port_entry_t *port);
void qk_lacp_utils_init_port_params(qk_lacp_port_entry_t *port);
int qk_lacp_utils_clear_port(qk_lacp_port_entry_t *port);
void qk_lacp_utils_reinit_port(qk_lacp_port_entry_t *port, qk_fsm_event_t *chained);
int qk_lacp_utils_simulate_hw_prog(uint16_t event, qk_lacp_port_entry_t *port, qk_fsm_event_t *chained);
uint64_t qk_lacp_utils_get_cur_time(void);
void qk_lacp_utils_now(uint32_t *sec, uint32_t *usec);

// Channel selection.
void qk_lacp_proto_set_sel_and_get_event(qk_lacp_port_entry_t *port, uint16_t sel, uint16_t *event);
void qk_lacp_proto_set_sel(qk_lacp_port_entry_t *port, uint16_t sel);
int qk_lacp_proto_init_pc_selection(qk_lacp_port_entry_t *port);
int qk_lacp_proto_proc_sel(qk_lacp_channel_entry_t *chan);
void qk_lacp_proto_set_pc_lag(qk_lacp_channel_entry_t *chan);
int qk_lacp_proto_does_pc_match_port_lag(const qk_lacp_channel_entry_t *chan, const qk_lacp_port_entry_t *port);
bool qk_lacp_proto_is_lag_set(const qk_lacp_lag_id *lag);
// The flag pointer is optional; the state-change notification passes null and uses just the
// returned bits.
uint32_t qk_lacp_proto_set_flags(const qk_lacp_port_entry_t *port, uint32_t *flag);
int qk_lacp_proto_cmp_sys_ids(uint16_t prio1, const uint8_t *mac1, uint16_t prio2, const uint8_t *mac2);
int qk_lacp_proto_cmp_port_ids(uint16_t prio1, uint16_t num1, uint16_t prio2, uint16_t num2);
int qk_lacp_proto_cmp_ports(const qk_lacp_port_entry_t *p1, const qk_lacp_port_entry_t *p2);
const char *qk_lacp_get_lag_id_str(const qk_lacp_lag_id *lag);
const char *qk_lacp_sel_name(uint16_t sel);

// Configuration intake.
int qk_lacp_trigger_event(int reinit, qk_lacp_port_entry_t *port, qk_fsm_txn_id_t *status,
                          const qk_lacp_chan_cfg_t *cfg);
void qk_lacp_update_port_config(const qk_lacp_chan_cfg_t *cfg, qk_lacp_port_entry_t *port);
int qk_lacp_agent_set_config(int clear, qk_lacp_port_entry_t *port);

// Debug and show commands.
int qk_lacp_show_channel(uint32_t channel);
int qk_lacp_show_ltl(uint32_t ltl);
int qk_lacp_debug_enable_disable_offload(uint32_t value);
int qk_lacp_debug_disable_lacp(uint32_t ltl);
