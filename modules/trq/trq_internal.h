// Module state and internal calls of the host binding module, shared by its
// units. Everything here stays inside the module; hsw/qvs_trq.h lists what
// it exports.
#pragma once
#include <cstdarg>
#include <cstdint>

#include <hsw/qvs_call_count.h>
#include <hsw/qvs_log_registration.h>
#include <hsw/qvs_switch_hooks.h>
#include <hsw/qvs_trq.h>

#include "dvs/vmk_portset.h"
#include "vmk/vmk.h"

namespace trq {

inline constexpr const char *TRQ_VERSION = "1.0.0";
inline constexpr const char *TRQ_PS_CLASS_NAME = "orvalis_tarrow_480q";
inline constexpr uint32_t TRQ_DEBUG_MODULE_ID = 223;
inline constexpr uint32_t TRQ_HELPER_MAX_REQUESTS = 8192;
inline constexpr uint64_t TRQ_HELPER_GRACE_US = 3000000;     // unload: the wait for a running request
inline constexpr uint64_t TRQ_HELPER_GRACE_STEP_US = 10000;

// Statuses the module answers the host with.
inline constexpr VMK_ReturnStatus TRQ_FAILURE = 0xbad0001;
inline constexpr VMK_ReturnStatus TRQ_NOT_FOUND = 0xbad0003;
inline constexpr VMK_ReturnStatus TRQ_EXISTS = 0xbad0005;
inline constexpr VMK_ReturnStatus TRQ_REFUSED = 0xbad0006;

// --- Module (trq_module.cpp) ---------------------------------------------------

extern vmk_HeapID trqHeap;
extern vmk_LogComponent quokka_log;
extern uint32_t qk_debug_print_qvs_portset;
extern uint32_t qk_debug_log_file;

int init_module(void);
void cleanup_module(void);
int qvs_module_exit(int code);
// The module's print routine: into the data path's log once it registered,
// to the host log component before that.
int qk_log_print(uint32_t module, uint32_t level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// A message site: the level bit must be set in flags; the line is also
// copied to the host log under the data path's rate limit.
void qvs_log_msg(uint32_t flags, uint32_t module, uint32_t level, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// flags: the unit's debug-flag word, which the data path's debug operations
// store while other threads log.
#define TRQ_LOG(flags, level, ...) \
    ::trq::qvs_log_msg(__atomic_load_n(&(flags), __ATOMIC_RELAXED), 1, (level), __VA_ARGS__)
#define TRQ_ERR(flags, ...) TRQ_LOG((flags), 0x80, __VA_ARGS__)
#define TRQ_DBG(flags, ...) TRQ_LOG((flags), 0x10, __VA_ARGS__)
#define TRQ_INFO(flags, ...) TRQ_LOG((flags), 0x08, __VA_ARGS__)
#define TRQ_L1(flags, ...) TRQ_LOG((flags), 0x01, __VA_ARGS__)

// --- Switch hooks (trq_hooks.cpp) ------------------------------------------------

int32_t qvs_call_switch_state_hook(uint32_t event, qvs_switchstate_t *rec);
int32_t qvs_call_host_state_hook(uint32_t event, qvs_hoststate_t *rec);
int32_t qvs_call_port_state_hook(uint32_t event, qvs_portstate_t *rec);
int32_t qvs_call_port_data_hook(uint32_t code, uint32_t port_id, void *data, uint32_t *len);
void qvs_call_link_change_hook(qvs_linkchange_t *rec);
int32_t qvs_call_mac_update_hook(qvs_machook_t *rec);
int32_t qvs_call_packet_receive_hook(uint32_t port_id, vmk_PktHandle *pkt, uint32_t hdl_type);
int32_t qvs_call_packetlist_receive_hook(uint32_t port_id, vmk_PktList list, uint32_t hdl_type);
int32_t qvs_call_send_syslog_hook(uint32_t severity, const char *tag, const char *msg);
int32_t qvs_call_port_query_hook(uint32_t port_id, qk_port_query_t *query, uint32_t len);
void qvs_call_event_hook(uint32_t state);
int32_t qvs_call_zero_mac_received_hook(uint32_t port_id);
int32_t qvs_call_non_zero_mac_received_hook(uint32_t port_id);
int32_t qvs_call_set_max_ports_hook(uint32_t max_ports);
int qvs_packet_receive_hook_registered(void);
// The port-status slot's call: false (nothing written) while it is not set.
bool qvs_call_port_status_hook(uint32_t port_id, uint32_t *admin_state, uint32_t *link_state);

// --- Portset class operations (trq_portset.cpp) ------------------------------------

extern uint8_t vswitch_created;
VMK_ReturnStatus qk_netif_init(vmk_Portset *ps);
VMK_ReturnStatus qk_netif_fini(vmk_Portset *ps);
VMK_ReturnStatus qk_netif_port_reserve(vmk_Portset *ps, vmk_SwitchPortID port);
VMK_ReturnStatus qk_netif_port_unreserve(vmk_Portset *ps, vmk_SwitchPortID port);
VMK_ReturnStatus qk_netif_query(vmk_Portset *ps, uint32_t query_id, void *query_data);
VMK_ReturnStatus qk_netif_pkt_sched(vmk_Portset *ps, vmk_PktList list, vmk_SwitchPortID port);
void qvs_portset_state_reset(void);

// --- Portset handles, port map and per-CPU records (trq_portmap.cpp) ----------------

extern vmk_Lock qvs_cpuinfo_lock;
extern vmk_Lock qvs_portmap_lock;
extern vmk_PCPUStorageHandle qvs_cpuinfo_handle;

struct qvs_lock_slot {
    char fn[30];
    uint32_t line;
};

// One per host CPU ("HSW-CPU-INFO").
struct qvs_cpuinfo {
    uintptr_t pcpu;
    uint32_t cpu_index;
    uint32_t lock_count;
    vmk_Portset *ps;
    uint32_t hdl_type;
    qvs_lock_slot locks[10];
};
static_assert(sizeof(qvs_cpuinfo) == 392);

void qvs_cpuid_stack_init(void);
// The per-CPU storage's constructor and destructor: a record takes the index
// on top of the index stack and gives it back there.
void qvs_cpuinfo_ctor(vmk_PCPUID pcpu, void *object);
void qvs_cpuinfo_dtor(vmk_PCPUID pcpu, void *object);
VMK_ReturnStatus qvs_alloc_cpuinfo(void);
VMK_ReturnStatus qvs_free_cpuinfo(void);
void qvs_portmap_init(void);
// Frees the records still mapped (unload).
void qvs_portmap_clear(void);
VMK_ReturnStatus qvs_portmap_add(uint32_t port_id, uint8_t uplink, const char *client_name, const char *dvport);
void qvs_portmap_remove(uint32_t port_id);
int qvs_lock_port(uint32_t port_id, qvs_pshdl_type type);
void qvs_unlock_port(uint32_t port_id);
void qvs_set_pcpu_pshandle(vmk_Portset *ps, qvs_pshdl_type type, const char *caller);
vmk_Portset *qvs_get_pcpu_pshandle(qvs_pshdl_type *type, const char *caller);
VMK_ReturnStatus qvs_get_port_client_name(uint32_t port_id, char *buf, uint32_t len);
VMK_ReturnStatus qvs_set_vlan_group(uint32_t port_id, void *group);
int qvs_is_uplink(uint32_t port_id);
uint32_t qvs_get_mgmt_port_id(void);
uint64_t qvs_get_pcpuid(void);
void qvs_log_tql_locks(void);
uint32_t qvs_portmap_count(void);

// --- Helper world (trq_helper.cpp) -----------------------------------------------------

extern vmk_Helper helper;
VMK_ReturnStatus qvs_create_helper_world(void);
VMK_ReturnStatus qvs_remove_helper_world(void);
vmk_Bool qvs_helper_key_equal(vmk_AddrCookie a, vmk_AddrCookie b);
// Arguments of the module's own requests: allocated from the module heap
// with a link the helper removal uses to free those of cancelled requests.
// The request function (or the submitter, when submission fails) frees the
// argument with qvs_helper_arg_free.
void *qvs_helper_arg_alloc(uint32_t size, const void *ra);
void qvs_helper_arg_free(void *arg);
VMK_ReturnStatus qvs_helper_submit_owned(vmk_HelperRequestFunc fn, void *arg, const vmk_HelperRequestProps *props);
// qvs_submit_helper_request for an argument from qvs_helper_arg_alloc.
int qvs_submit_owned_helper_request(qvs_helper_fn fn, void *arg, const char *caller);

// --- Internal and control-packet device ports (trq_l2port.cpp) --------------------------

struct qvs_ctldev_map {
    uint32_t port_id;
    char client_name[64];
    char pg_name[64];
};
static_assert(sizeof(qvs_ctldev_map) == 132);

extern qvs_ctldev_map ctldev_map[QK_NUM_L2_DEVICES];
extern uint32_t qk_vns_l2dev_port;
// qk_l2_devices is read by other modules without a lock: written atomically.
void qvs_clear_l2_devices(void);
VMK_ReturnStatus qvs_add_l2_port(vmk_Portset *ps);
VMK_ReturnStatus qvs_remove_l2_port(vmk_Portset *ps);
VMK_ReturnStatus qvs_add_vns_l2dev_port(vmk_Portset *ps);
VMK_ReturnStatus qvs_remove_vns_l2_port(void);
int qvs_is_old_ctldev(const char *client_name);
int qvs_is_internal_port(const char *client_name);
void qvs_get_port_pgname(char *pg_name, uint32_t port_id);
// The control-packet device map entry of a port: by port ID, else by name.
const qvs_ctldev_map *qvs_find_ctldev(uint32_t port_id, const char *client_name);

// --- Port operations (trq_port.cpp) -------------------------------------------------------

VMK_ReturnStatus qk_netif_port_connect(vmk_Portset *ps, vmk_SwitchPortID port);
VMK_ReturnStatus qk_netif_port_disconnect(vmk_Portset *ps, vmk_SwitchPortID port);
VMK_ReturnStatus qk_netif_port_linkup(vmk_Portset *ps, vmk_SwitchPortID port);
VMK_ReturnStatus qk_netif_port_linkdown(vmk_Portset *ps, vmk_SwitchPortID port);
VMK_ReturnStatus qk_netif_port_update(vmk_Portset *ps, vmk_SwitchPortID port, uint32_t code, void *data);
void help_vmw_disconnect_port(void *req);
int qvs_trim_port_cname(const char *name, char *field, uint32_t n);

// --- Transmit and input (trq_intf.cpp) -------------------------------------------------------

extern uint32_t qk_debug_print_qvs_intf;
void help_input_packet_fn(void *req);
int help_input_packet(qvs_input_packet_t *req);
void qvs_count_tx_failure(VMK_ReturnStatus status, int32_t count);

// Debug entries of the units, added when the data path registers its log.
void qvs_add_debug_entries(qvs_debug_add_entry_fn add);

}  // namespace trq
