// The agent-call interface of the data path: the operation table that every
// call of the agent and the tools reaches through the data path's character
// device, the dispatcher that serves it, the notification registry and its
// senders. (The port attach table is attach/'s.)
//
// A subsystem adds its operations by registering its rows (a static array
// of qk_dpa_op_impl in its own file) from its _init and removes them in its
// _exit. The table itself (opcode -> name, mode) is fixed data: a row
// without a handler answers status 2.
#pragma once
#include <cstdint>

#include <hsw/qk_dpa_indirect.h>

// ---------------------------------------------------------------------------
// Start and stop of the whole interface (registry, handler slots) and of the
// platform layer's operations: 0 or 1 (nothing left).
// ---------------------------------------------------------------------------

uint32_t qk_dpa_module_init(void);
void qk_dpa_module_exit(void);

// ---------------------------------------------------------------------------
// Operation table
// ---------------------------------------------------------------------------

// One operation's handler in the calling form of its row's mode.
struct qk_dpa_op_impl {
    uint16_t opcode;
    const char *name;                                                 // must equal the table's name for the opcode
    uint32_t (*fn_key)(uint32_t key);                                 // mode 16
    uint32_t (*fn_buf)(uint32_t key, void *buf1);                     // modes 1, 2, 3
    uint32_t (*fn_count)(uint32_t key, void *buf1, uint32_t *count);  // modes 5, 6, 7
    uint32_t (*fn_buf2)(uint32_t key, void *buf1, void *buf2);        // mode 11
    uint32_t size1;   // least L1 in bytes the handler reads or writes (0: no fixed record)
    uint32_t size2;   // least L2 in bytes (mode 11)
};
// Registers n rows: 0, or -1 and nothing registered (an opcode not in the
// table, a name that differs, a handler member that does not match the
// mode, or a row that already has a handler; each refusal is logged).
int  qk_dpa_op_register(const qk_dpa_op_impl *ops, uint32_t n);
// Empties the rows that hold exactly these entries.
void qk_dpa_op_unregister(const qk_dpa_op_impl *ops, uint32_t n);

// Rows of the table: opcodes 0-1133 (1133 lies beyond every lookup).
inline constexpr uint32_t QK_DPA_OP_TABLE_ROWS = 1134;

// A row of the table as data: its handler's name and its mode, or null and
// 0 for an opcode without an operation.
const char *qk_dpa_op_name(uint32_t opcode);
uint32_t qk_dpa_op_mode(uint32_t opcode);

// The registered entry of a valid opcode (counting the call), or null when
// the opcode is 1133 or more or the row has no handler (logged).
const qk_dpa_op_impl *qk_dpa_op_table_lookup(uint32_t opcode);

// ---------------------------------------------------------------------------
// Dispatcher
// ---------------------------------------------------------------------------

// Call kinds: a call from inside the kernel (no buffers) and from the user
// world (the request and its buffers are user addresses).
enum : uint32_t {
    QK_DPA_CALL_KERNEL = 1,
    QK_DPA_CALL_USER = 2,
};

// Serves one call request at the user address: the status, also left in the
// request's status field.
uint32_t qk_handle_dpa_call(uint32_t address, uint32_t kind);
uint32_t qk_handle_dpa_call_simple(void);
// The length of buffer 1 of the call this thread is serving (0 outside a
// call): for handlers of fixed-mode rows whose records carry their own
// counts.
uint32_t qk_dpa_call_len1(void);

// Per-opcode call counters (opcodes 0-1132): the table counts every look-up
// of a valid opcode.
uint32_t qk_dpa_op_stats_get(uint32_t opcode);
void qk_dpa_op_stats_clear(void);
// Operations 844, 845 and 846 on the counters.
uint32_t qk_get_dpaop_stats(uint32_t key, void *request, void *answer);
uint32_t qk_get_tot_dpaop_stats(uint32_t key, void *buffer, uint32_t *count);
uint32_t qk_clear_dpaop_stats(uint32_t key);
// Registers and removes the rows of operations 844-846.
uint32_t qk_dpa_op_stats_init(void);
void qk_dpa_op_stats_exit(void);

// ---------------------------------------------------------------------------
// Notification registry and delivery
// ---------------------------------------------------------------------------

inline constexpr uint32_t QK_DP_NOTIFY_TYPES = 51;       // types 0-50
inline constexpr uint32_t QK_DP_NOTIFY_LISTENERS = 16;   // per type

typedef void (*qk_dp_notify_listener_t)(const void *payload);

uint32_t qk_notify_init(void);
uint32_t qk_notify_exit(void);
int qk_dp_register_notification(uint32_t type, qk_dp_notify_listener_t listener, uint32_t value);
// Removes the most recent registration of this listener for the type: 0,
// or -1 when it is not registered.
int qk_dp_unregister_notification(uint32_t type, qk_dp_notify_listener_t listener);
// Calls the type's listeners, then sends the notification to the agent
// (qk_notify_transport): 0, or -1 for a missing payload, a payload above
// 1024 bytes or a type above 50.
int qk_dp_send_notify(uint32_t type, const void *data, uint32_t length);
// The notifications' way to the agent: send frames one and writes it into
// the first control-packet device (a frame that cannot go is dropped there
// after a warning; the answer is 0). ctlframes/ fills it whole when the
// agent-call interface starts (qk_notify_frame_init); the load checks it.
struct qk_notify_transport_t {
    int (*send)(uint32_t type, const void *data, uint32_t length);
};
extern qk_notify_transport_t qk_notify_transport;
// The registry's counts of a type (for the operations and their tests).
uint32_t qk_dp_notify_listener_count(uint32_t type);
uint32_t qk_dp_notify_dpa_count(uint32_t type);
// Operations 138 and 139: buffer 1 holds the u32 type.
uint32_t qk_register_notification(uint32_t key, void *type);
uint32_t qk_deregister_notification(uint32_t key, void *type);

// ---------------------------------------------------------------------------
// Notification senders
// ---------------------------------------------------------------------------

void qk_datapath_link_state_update(uint32_t ltl, uint32_t duplex, uint32_t speed, uint32_t state);
void qk_datapath_card_domain_id_changed(uint32_t domain);
void qk_datapath_smac_aged_notfn(const void *record);
void qk_datapath_syslog_print(uint32_t severity, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void qk_dvs_status_changed(uint32_t up);
void qk_datapath_smac_new_learn_notif(const void *record);
void qk_datapath_batched_smac_new_learn_notif(const void *batch);
void qk_datapath_card_type_changed(uint32_t type);
void qk_datapath_vxlan_mac_aged_notfn(const void *record);
void qk_datapath_vsn_port_up(void);
void qk_datapath_dr_port_change_notif(const void *record);

typedef void (*qk_notify_handler_t)(void);
uint32_t qk_port_notify_init(void);
void qk_port_notify_exit(void);
int qk_install_port_notify_handler(qk_notify_handler_t handler);
int qk_uninstall_port_notify_handler(qk_notify_handler_t handler);
uint32_t qk_card_notify_init(void);
void qk_card_notify_exit(void);
int qk_install_card_notify_handler(qk_notify_handler_t handler);
int qk_uninstall_card_notify_handler(qk_notify_handler_t handler);
uint32_t qk_attach_notify_init(void);
void qk_attach_notify_exit(void);
int qk_install_attach_notify_handler(qk_notify_handler_t handler);
int qk_uninstall_attach_notify_handler(qk_notify_handler_t handler);
