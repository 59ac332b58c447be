// The VDP station's store, its VSI records, their station machine, the VDP
// TLVs and payloads, the uplink relay port (URP) election and the keep-alive
// sweep. Main thread only.
#pragma once
#include <cstdint>
#include <ctime>

#include "qk_evb.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_evb_log.h"

inline constexpr uint32_t VDP_BUCKETS = 64;
inline constexpr uint32_t VDP_URP_ENTRIES = 40;
inline constexpr uint16_t VDP_MAX_PDU = 1492;
inline constexpr uint32_t VDP_MGR_ID_TLV_LEN = 18;
inline constexpr uint32_t VDP_VM_NAME_MAX = 63;
inline constexpr uint32_t VDP_RWD_CAP_US = 0x7FFFFFFF;
inline constexpr uint32_t VDP_RKA_TICK_US = 0xA00000;
inline constexpr const char *VDP_SYSLOG_MODULE = "VDP_STATION";

// TLV types.
enum : uint8_t {
    VDP_TLV_PREASSOC = 1,
    VDP_TLV_PREASSOC_RR = 2,
    VDP_TLV_ASSOC = 3,
    VDP_TLV_DEASSOC = 4,
    VDP_TLV_MGR_ID = 5,
    VDP_TLV_ORG = 127,
};
// Status bits as the station reads them.
enum : uint8_t {
    VDP_STATUS_ERROR = 0x0F,
    VDP_STATUS_KEEP = 0x08,
    VDP_STATUS_HARD = 0x10,
    VDP_STATUS_RESPONSE = 0x40,
};
// Filter info formats.
enum : uint8_t {
    VDP_FIF_VID = 1,
    VDP_FIF_MACVID = 2,
    VDP_FIF_GRPVID = 3,
    VDP_FIF_GRPMACVID = 4,
    VDP_FIF_VIDIP = 0xF1,
    VDP_FIF_MACVIDIP = 0xF2,
    VDP_FIF_GRPVIDIP = 0xF3,
    VDP_FIF_GRPMACVIDIP = 0xF4,
};
// Offsets in an association TLV.
enum : uint32_t {
    VDP_OFF_STATUS = 2,
    VDP_OFF_VSIID_FMT = 7,
    VDP_OFF_VSIID = 8,
    VDP_OFF_FIF = 24,
    VDP_OFF_COUNT = 25,
    VDP_OFF_ENTRY = 27,
    VDP_ASSOC_FIXED = 27,  // bytes before the first entry
};

// A TLV as a VSI keeps it: exactly its bytes, header first (big-endian).
struct qk_vdp_tlv {
    uint8_t hdr[2];
    uint8_t value[];
};
inline uint8_t vdp_tlv_type(const uint8_t *t) { return (uint8_t)(t[0] >> 1); }
inline uint16_t vdp_tlv_len(const uint8_t *t) { return (uint16_t)((t[0] & 1) << 8 | t[1]); }
inline uint32_t vdp_tlv_size(const uint8_t *t) { return vdp_tlv_len(t) + 2u; }
inline void vdp_tlv_set_hdr(uint8_t *t, uint8_t type, uint16_t len)
{
    t[0] = (uint8_t)(type << 1 | ((len >> 8) & 1));
    t[1] = (uint8_t)len;
}

// Station machine states.
enum : uint8_t {
    VDP_STATION_BEGIN = 0,
    VDP_STATION_END = 1,
    VDP_STATION_INIT = 2,
    VDP_STATION_PROCESSING = 3,
    VDP_STATION_PREASSOC_NEW = 4,
    VDP_STATION_ASSOC_NEW = 5,
    VDP_STATION_ASSOC_COMPLETE = 6,
    VDP_STATION_WAIT_SYS_CMD = 7,
    VDP_STATION_XMIT_KEEPALIVE = 8,
    VDP_STATION_XMIT_DEASSOC = 9,
    VDP_STATION_STATES = 10,
};
extern const char *const vdp_station_states[VDP_STATION_STATES];

struct vdp_urp_entry_t {
    uint32_t ltl;      // 0 when the role is off
    uint32_t enabled;  // 1: the port has the URP role
    uint32_t tx_count;
    uint32_t rx_count;
};

struct vdp_vsi_t;

struct vdp_store_t {
    uint32_t initialised;
    uint16_t max_pdu_size;
    vdp_vsi_t *vsi_table[VDP_BUCKETS];
    uint32_t rka_exp;
    uint32_t rwd_exp;
    uint32_t deassoc_delay;
    uint32_t urp_ltl;
    vdp_urp_entry_t urp_table[VDP_URP_ENTRIES];
    uint64_t rka_timer;
    int16_t reInitKeepAliveTime;
};

struct vdp_vsi_t {
    vdp_vsi_t *next;
    vdp_store_t *store;
    uint8_t vsi_id[16];
    uint8_t vm_uuid[16];
    char vm_name[VDP_VM_NAME_MAX + 1];
    uint8_t mgr_id[16];
    uint32_t vsi_ltl;
    uint32_t urp_ltl;
    uint32_t vsi_segment;
    uint8_t vsi_mac[6];
    uint16_t vsi_xport_vlan;
    uint32_t vsi_ip;
    uint32_t new_cmd_flag;
    uint32_t wait_flag;
    uint8_t machine_state;
    uint8_t vsi_state;
    uint8_t prev_machine_state;
    uint8_t prev_vsi_state;
    uint8_t invalid;
    qk_vdp_tlv *sys_cmd;
    qk_vdp_tlv *new_sys_cmd;
    qk_vdp_tlv *operCmd;
    qk_vdp_tlv *rxResp;
    uint64_t deassoc_delay_timer;
    uint64_t rwd_timer;
    timespec last_cmd_time;
    timespec last_rsp_time;
    uint32_t rwd_expiry_count;
};

extern qk_heap_t *vdp_heap;
// The VDP agent's start and stop report under their own debug-flag word
// (qkdebug_flags.h; no row in the debug-control table).
#define VDP_AGENT_LOG(level, ...) QK_LOG(qk_debug_print_qk_vdp_agent, (level), __VA_ARGS__)
extern uint8_t vdp_destination_mac[6];

// Heap helpers of the VSI's TLV buffers.
qk_vdp_tlv *vdp_tlv_dup(const uint8_t *bytes, uint32_t size);
void vdp_tlv_free(qk_vdp_tlv **t);
inline uint8_t *vdp_tlv_bytes(qk_vdp_tlv *t) { return reinterpret_cast<uint8_t *>(t); }
inline const uint8_t *vdp_tlv_bytes(const qk_vdp_tlv *t) { return reinterpret_cast<const uint8_t *>(t); }

// ---- store and VSIs ----
vdp_store_t *vdp_store_create(void);
int vdp_store_init(vdp_store_t *store);
int vdp_store_set_evb_parameters(vdp_store_t *store, uint8_t rwd, uint8_t rka);
int vdp_store_cleanup(vdp_store_t *store);
int vdp_store_destroy(vdp_store_t **store);
vdp_vsi_t *vdp_create_vsi_from_ltl(vdp_store_t *store, uint32_t ltl, const uint8_t *vm_uuid, const char *vm_name);
vdp_vsi_t *vdp_get_vsi_from_seg_mac(vdp_store_t *store, uint32_t segment, const uint8_t *mac);
vdp_vsi_t *vdp_get_vsi_from_veth_ltl(vdp_store_t *store, uint32_t ltl);
void vdp_add_vsi_to_table(vdp_store_t *store, vdp_vsi_t *vsi);
int vdp_del_vsi_from_table(vdp_store_t *store, vdp_vsi_t *vsi);
void vdp_store_delete_vsi(vdp_store_t *store, vdp_vsi_t *vsi);
void vdp_vsi_schedule_deassociate(vdp_vsi_t *vsi, int immediately);
int vdp_vsi_deassoc_delay_tmr_exp_hdlr(void *vsi);
void vdp_vsi_terminate(vdp_vsi_t *vsi, int deassoc_first);
void vdp_vsi_new_mac_ip_binding(vdp_store_t *store, uint32_t segment, uint32_t ip, const uint8_t *mac);
void vdp_vsi_del_mac_ip_binding(vdp_store_t *store, uint32_t segment, uint32_t ip, const uint8_t *mac);
void vdp_vsi_provision_resources(vdp_vsi_t *vsi);
void vdp_vsi_deprovision_resources(vdp_vsi_t *vsi);
void vdp_cancel_timer(uint64_t *handle);
vdp_urp_entry_t *vdp_urp_entry(vdp_store_t *store, uint32_t ltl);
// Port record reads of the data path (operations 44, 68).
inline constexpr uint32_t VDP_PORT_INFO_SIZE = 1148;
uint32_t vdp_read_port_info(uint32_t ltl, uint8_t *info);
uint32_t vdp_read_port_mac(uint32_t ltl, uint8_t mac[6]);
// Bridge-domain record reads (operation 48; 621 for a VLAN's domain).
inline constexpr uint32_t BD_INFO_SIZE = 180;
inline constexpr uint32_t BD_VLAN = 4, BD_DR_PORT = 8, BD_SEG = 16;
uint32_t vdp_read_bd_info(uint32_t bd, uint8_t *rec);
// The segment of a port record: its segment id, or its native VLAN.
uint32_t vdp_port_segment(const uint8_t *info);

// ---- station machine ----
int vdp_store_vsi_machine(vdp_store_t *store, vdp_vsi_t *vsi);
void vdp_store_vsi_station_machine(vdp_store_t *store, vdp_vsi_t *vsi);
int vdp_execute_state_action(vdp_vsi_t *vsi, uint8_t state);
int vdp_vsi_rwd_timer_exp_hdlr(void *vsi);
uint32_t vdp_get_rwd_timer_val(vdp_vsi_t *vsi);

// ---- TLVs and payloads ----
uint32_t vdp_prepare_vsi_manager_id_tlv(const vdp_vsi_t *vsi, uint8_t *out);
uint32_t vdp_prepare_vm_name_tlv(const vdp_vsi_t *vsi, uint8_t *out, uint32_t room);
int vdp_vsi_build_and_schedule_associate(vdp_vsi_t *vsi);
int vdp_vsi_xmit_new_sysCmd(vdp_vsi_t *vsi);
int vdp_vsi_build_and_xmit_deassoc(vdp_vsi_t *vsi);
int vdp_transmit_pdu_to_bridge(vdp_store_t *store, uint32_t urp_ltl, const uint8_t *payload, uint32_t length);
int qk_vdp_process_vdp_payload(const qk_ecp_rx_info *info, const uint8_t *payload);
int vdp_store_demux_vdpdu(vdp_store_t *store, uint32_t length, const uint8_t *payload);
int vdp_tlv_match_fields(const uint8_t *left, const uint8_t *right, int mode);
int vdp_tlv_match_exceptStatusVidPs(const qk_vdp_tlv *resp, const qk_vdp_tlv *sent);
int vdp_tlv_match_exceptStatus(const qk_vdp_tlv *resp, const qk_vdp_tlv *sent);
int qk_vdp_register_with_ecp(void);
int qk_vdp_deregister_with_ecp(void);
// The bytes a filter entry of a format takes (0 for an unknown format).
uint32_t vdp_fif_entry_size(uint8_t fif);
// The offset of the VID word in an entry of a format.
uint32_t vdp_fif_vid_offset(uint8_t fif);

// ---- URP election ----
int vdp_store_elect_urp(vdp_store_t *store);
int vdp_store_enable_urp(vdp_store_t *store, uint32_t ltl);
int vdp_store_disable_urp(vdp_store_t *store, uint32_t ltl);
int vdp_store_urp_state_change(vdp_store_t *store, uint32_t ltl);
int vdp_store_pc_urp_state_change(vdp_store_t *store, uint32_t ltl);
int vdp_store_urp_pc_member_change(vdp_store_t *store, uint32_t pc_ltl, uint32_t member, uint32_t operation);
void vdp_store_refresh_vsis(vdp_store_t *store);

// ---- keep-alive sweep and DR port changes ----
void vdp_store_start_rka_timer(vdp_store_t *store);
int vdp_vsi_rka_timer_exp_hdlr(void *store);
void vdp_store_cancel_rka_timer(vdp_store_t *store);
void vdp_store_vsi_urp_lost(vdp_store_t *store);
struct qk_dr_port_change_t {
    uint32_t vlan;
    uint32_t dr_port;
};
static_assert(sizeof(qk_dr_port_change_t) == 8);
void qk_process_dr_port_change_notif(const qk_dr_port_change_t *notif);
