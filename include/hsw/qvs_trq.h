// What the host binding module (trq) exports to the data path and the
// control tunnel module: its module id, lock domain, virtual-port table,
// control-packet device port IDs, delivery switch and services.
#pragma once
#include <cstdint>

#include <hsw/export.h>
#include <hsw/qvs_log_registration.h>
#include <hsw/qvs_switch_hooks.h>

#include "vmk/vmk_lock.h"
#include "vmk/vmk_pktlist.h"
#include "vmk/vmk_types.h"

// --- Data ---------------------------------------------------------------------

#define QK_VETH_PORT_TABLE_ENTRIES 990
#define QK_VETH_PORT_ENTRY_SIZE 328
#define QK_VETH_PORT_TABLE_SIZE (QK_VETH_PORT_TABLE_ENTRIES * QK_VETH_PORT_ENTRY_SIZE)
#define QK_NUM_L2_DEVICES 10

extern QK_EXPORT uint32_t quokka_module_id;
// The lock domain "TRQ Lock": every lock of the data path and the tunnel
// module is created in it.
extern QK_EXPORT vmk_LockDomainID qk_dp_lock_class;
// The virtual-port table (its contents are the data path's).
extern QK_EXPORT void *qk_veth_port_table;
// Host port IDs of the ten control-packet device ports (internal LTL 8 + i).
extern QK_EXPORT uint32_t qk_l2_devices[QK_NUM_L2_DEVICES];
// 1: received frames go to the data path as lists (hook 8); 0: one by one (hook 7).
extern QK_EXPORT uint32_t qvs_do_packet_list;

// --- Logging --------------------------------------------------------------------

QK_EXPORT void qvs_trq_log_registration(qvs_log_registration_t *reg);
QK_EXPORT void qvs_trq_log_deregistration(void);
QK_EXPORT int qvs_set_trq_logging(int on);
QK_EXPORT int qvs_trq_log_check(void);

// --- Switch hooks -----------------------------------------------------------------

QK_EXPORT int qvs_register_switch_hooks(const qvs_switch_hooks_t *hooks);
QK_EXPORT int qvs_unregister_switch_hooks(void);

// --- Portset ----------------------------------------------------------------------

QK_EXPORT void qvs_scheduler_per_packet(void);
QK_EXPORT void qvs_scheduler_per_packetlist(void);
// The switch's host portset name, null while no switch exists.
QK_EXPORT const char *qvs_get_portset_id(void);

// --- Portset handles, port map and per-CPU records ----------------------------------

typedef enum qvs_pshdl_type {
    QVS_PSHDL_NONE = 1,
    QVS_PSHDL_IMMUTABLE = 2,
    QVS_PSHDL_MUTABLE = 3,
} qvs_pshdl_type;

QK_EXPORT VMK_ReturnStatus qvs_acquire_pslock(uint32_t port_id, uint32_t host_type, vmk_Portset **hdl);
QK_EXPORT VMK_ReturnStatus qvs_release_pslock(vmk_Portset *hdl);
QK_EXPORT qvs_pshdl_type qvs_get_curr_hdl_type(uint32_t port_id);
QK_EXPORT qvs_pshdl_type qvs_get_curr_cpu_hdl_type(void);
QK_EXPORT void qvs_lock_all_ports(qvs_pshdl_type type);
QK_EXPORT void qvs_unlock_all_ports(void);
QK_EXPORT void qk_platform_assert_portmap_lock(void);
QK_EXPORT VMK_ReturnStatus qvs_get_cpuid(uint32_t *cpuid);
QK_EXPORT uint32_t qvs_get_cpucnt(void);
QK_EXPORT VMK_ReturnStatus qvs_get_port_type(uint32_t port_id, uint32_t *type);
QK_EXPORT const char *qvs_get_dvportid(uint32_t port_id);
QK_EXPORT void qvs_platform_incr_tql_lock_count(int32_t incr, const char *fn, uint32_t line);
QK_EXPORT uint32_t qvs_platform_get_tql_lock_count(void);
QK_EXPORT int qk_platform_lock_switch(void);
QK_EXPORT int qk_platform_unlock_switch(void);

// --- Helper world -------------------------------------------------------------------

typedef void (*qvs_helper_fn)(void *arg);
QK_EXPORT int qvs_submit_helper_request(qvs_helper_fn fn, void *arg, const char *caller);
QK_EXPORT int qvs_set_kiva_hnic_packet_filter(uint32_t port_id);

// --- Internal and control-packet device ports ------------------------------------------

QK_EXPORT uint32_t qvs_get_l2_device_portID(uint32_t ltl);
QK_EXPORT int qvs_is_ctldev(const char *client_name);

// --- Transmit and input ----------------------------------------------------------------

// The module's packet counters, copied to the data path as a whole.
typedef struct qvs_pkt_stats_rec {
    uint64_t tx_not_ready;      // 0xbad0030
    uint64_t tx_not_found;      // 0xbad0003
    uint64_t tx_not_supported;  // 0xbad0017
    uint64_t tx_port_inactive;  // 0xbad0025
    uint64_t tx_other;
    uint64_t input_not_ready;   // 0xbad0030
    uint64_t input_not_found;   // 0xbad0003
    uint64_t input_other;
    vmk_TimeVal last_clear;
    vmk_TimeVal last_tx_failure[5];
    vmk_TimeVal last_input_failure[3];
} qvs_pkt_stats_t;
static_assert(sizeof(qvs_pkt_stats_t) == 208);

#define QVS_INPUT_PACKET_MAX 2048
typedef struct qvs_input_packet_rec {
    uint8_t data[QVS_INPUT_PACKET_MAX];
    uint32_t length;
    uint32_t port;
    uint16_t vlan;
} qvs_input_packet_t;

QK_EXPORT int qvs_transmit_packet(uint32_t port_id, vmk_PktHandle *pkt);
// The packets not sent (refused by the host, or dropped because the port's
// output is not active); the list is empty on return.
QK_EXPORT uint32_t qvs_transmit_packet_list(uint32_t port_id, vmk_PktList list);
QK_EXPORT int qvs_transmit_platform_knp_packet(uint32_t src_port_id, vmk_PktHandle *pkt);
// 1 queued, 0 not (also for a frame longer than QVS_INPUT_PACKET_MAX).
QK_EXPORT int qvs_queue_input_packet(uint32_t port_id, const void *frame, uint32_t length, uint16_t vlan);
QK_EXPORT int qk_strip_packet(vmk_PktHandle *pkt, uint32_t n);
QK_EXPORT int qvs_get_pkt_stats(qvs_pkt_stats_t *stats);
QK_EXPORT int qvs_clear_pkt_stats(void);
QK_EXPORT int qvs_is_physical_port(uint32_t port_id);
