// Host data: the two requests of host configuration work deferred to the
// host's helper world, the
// iSCSI pinning map of the host profile and the list of uplink NICs of the
// maker's adapter family. (The host property calls are platform's,
// platform/qk_platform_hostdata.h.)
#pragma once
#include <cstdint>

#include <hsw/qvs_switch_hooks.h>

// The iSCSI pinning map (also the record of agent operation 607): pair i maps
// kernel NIC vmk[i] to uplink NIC vmnic[i].
inline constexpr uint32_t QK_ISCSI_PINN_MAX = 64;
struct qk_iscsi_pinn_info_t {
    uint32_t count;
    uint8_t vmk[QK_ISCSI_PINN_MAX];
    uint8_t vmnic[QK_ISCSI_PINN_MAX];
};
static_assert(sizeof(qk_iscsi_pinn_info_t) == 132);
extern qk_iscsi_pinn_info_t iscsi_pinn_info;

// The adapter-family list: uplink NIC names, empty slots start with 0.
inline constexpr uint32_t QK_KIVA_HNICS = 32;
inline constexpr uint32_t QK_KIVA_HNIC_NAME_LEN = 64;
extern char qk_kiva_hnics[QK_KIVA_HNICS][QK_KIVA_HNIC_NAME_LEN];

// What the two requests below run on the helper world (kind 0): read and
// apply the stored host configuration, or rebuild and save it. The host
// properties fill it whole at their start step (qk_host_data_ops_fill,
// hostprop/qk_hostprop.h); the load checks it.
struct qk_host_data_ops_t {
    uint32_t (*read_and_process)(uint32_t kind);
    uint32_t (*update)(uint32_t kind);
};
extern qk_host_data_ops_t qk_host_data_ops;

// On the helper world: read and apply the stored host configuration, or
// rebuild and save it. 0 when queued, else the submission's failure code.
int qkplatform_read_and_process_host_data(void);
int qkplatform_update_host_data(void);
// Those requests queued or running on the helper world; the drain returns
// once none is (not from the helper world).
uint32_t qk_host_data_pending(void);
void qk_host_data_drain(void);

// Agent operations 607, 583, 584.
uint32_t qk_set_hostprof_iscsipinning(uint32_t key, qk_iscsi_pinn_info_t *record);
uint32_t qk_set_port_kiva_hnic(uint32_t key, const char *nic_name, uint32_t *length);
uint32_t qk_clear_port_kiva_hnic(uint32_t key, const char *nic_name, uint32_t *length);
uint32_t qk_is_port_kiva_hnic(const char *nic_name);
uint32_t qk_phys_port_update_kiva_hnic(uint32_t ltl, const char *nic_name, uint32_t *mark);

// hostdata/'s rows of the operation table, registered at the module's start
// beside the agent-call interface's: 0 or 1 (nothing registered).
uint32_t qk_host_data_rows_init(void);
void qk_host_data_rows_exit(void);
