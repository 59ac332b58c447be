// The port tables of the platform layer: the binding between the host's
// 32-bit port ids and the data path's LTLs for every port the host connects
// to the switch (uplinks LTL 18-49, virtual ports 50-1039, the ten
// control-packet devices 8-17 and the service-path device 6), what the host
// tells about each port, the identity lookups over them, and the table of
// physical NICs. (Adding and removing entries is portev/'s, qk_port_bind.h.)
#pragma once
#include <cstdint>

#include <hsw/export.h>
#include <hsw/qk_ltl.h>

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

inline constexpr uint32_t QK_NUM_PHYS_PORTS = 32;
inline constexpr uint32_t QK_NUM_VETH_PORTS = 990;
inline constexpr uint32_t QK_NUM_CTLDEVS = 10;
inline constexpr uint32_t QK_PORT_NAME_LEN = 64;
inline constexpr uint32_t QK_PG_NAME_LEN = 81;
inline constexpr uint32_t QK_VM_UUID_LEN = 48;
inline constexpr uint32_t QK_NUM_PROP_FLAGS = 5;
inline constexpr int32_t QK_DV_PORT_NONE = -1;
inline constexpr int32_t QK_ATTACH_STATUS_NONE = -1;
inline constexpr uint32_t QK_NO_LOCATION = 0xFFFFFFFF;
inline constexpr uint32_t QK_UPLINK_DEFAULT_SPEED = 1000;
inline constexpr uint32_t QK_CTLDEV_ARP_INDEX = 8;  // LTL 16

// Enabled byte of a virtual entry.
enum : uint8_t {
    QK_VETH_ENABLED = 1,
    QK_VETH_NOT_ENABLED = 2,
};

// Attach status of a port (the port connect handling's values).
enum : int32_t {
    QK_ATTACH_STATUS_SENT = 0,
    QK_ATTACH_STATUS_DPA_DOWN = 1,
    QK_ATTACH_STATUS_NO_MAC = 2,
    QK_ATTACH_STATUS_MAC_REFUSED = 3,
    QK_ATTACH_STATUS_ZERO_MAC = 4,
    QK_ATTACH_STATUS_NO_PROFILE = 5,
    QK_ATTACH_STATUS_SEND_FAILED = 6,
};

// The record header shared by the virtual ports, the control devices and the
// service-path and ARP devices. A port device argument is a pointer to such a
// record (or to an uplink entry): its first word is the host port id.
struct qk_dev_rec_hdr_t {
    uint32_t port_id;       // 0: no port bound
    uint32_t ltl;           // while bound, else 0
    uint32_t in_use;        // 1: live
    uint16_t attached;      // 1 once the port's attach was sent
    uint16_t mac_wait;      // 1 while the port waits for its attach
    char client_name[QK_PORT_NAME_LEN];
    char pg_name[QK_PG_NAME_LEN];
    char vm_name[81];
    char vm_uuid[QK_VM_UUID_LEN];
    int32_t dv_port;        // -1: none
};
static_assert(sizeof(qk_dev_rec_hdr_t) == 296);

struct qk_veth_port_entry_t {
    qk_dev_rec_hdr_t hdr;
    uint32_t prop_flags[QK_NUM_PROP_FLAGS];  // by property kind: 1 announced, not yet read
    int32_t attach_status;                    // -1: none
    uint8_t enabled;                          // QK_VETH_*
    uint8_t zero_mac;                         // 1 while the VM reports an all-zero MAC
    uint8_t reserved[6];
};
static_assert(sizeof(qk_veth_port_entry_t) == 328);

struct qk_veth_ctldev_t {
    qk_dev_rec_hdr_t hdr;
    uint32_t fixed_ltl;     // the device's LTL (8 + index; 6 for the service-path device)
    uint32_t vlan;          // the VLAN the device uses
};

struct qk_phys_port_entry_t {
    uint32_t port_id;       // 0: none
    uint32_t ltl;           // 18 + slot while in use, 0 when free
    uint32_t in_use;
    uint32_t link_known;
    uint32_t duplex;
    uint32_t speed;         // Mb/s
    uint32_t link_state;    // 0 unknown, 1 up, 2 down
    uint16_t attach_sent;   // 1 once an attach of this slot was tried
    char nic_name[QK_PORT_NAME_LEN];
    char pg_name[QK_PG_NAME_LEN];
    int32_t dv_port;        // -1: none
    uint32_t kiva_hnic;     // 1 when the NIC is in the adapter-family list
    uint32_t prop_flags[QK_NUM_PROP_FLAGS];
    uint32_t netq_filter_pending;
    uint32_t link_event_pending;
    int32_t attach_status;  // -1: none
};
static_assert(sizeof(qk_phys_port_entry_t) == 216);
static_assert(sizeof(qk_veth_ctldev_t) == 304);

// The table of physical NICs built at switch creation.
inline constexpr uint32_t QK_PNIC_NAME_LEN = 33;
inline constexpr uint32_t QK_PNIC_NO_SLOT = 0xFFFF;
struct qk_pnic_entry_t {
    char name[QK_PNIC_NAME_LEN];
    uint32_t phys_slot;     // QK_PNIC_NO_SLOT: none chosen yet
};
struct qk_pnic_array_t {
    qk_pnic_entry_t entry[QK_NUM_PHYS_PORTS];
    uint32_t count;
};

// The creation record of qk_create_port: only its first word is read.
enum : uint32_t {
    QK_PORT_TYPE_UPLINK = 1,
    QK_PORT_TYPE_VETH = 2,
};
struct qk_port_create_t {
    uint32_t type;
};
inline constexpr uint32_t QK_PORT_KEY_HOST = 1u << 24;   // the host-given settings copy

// ---------------------------------------------------------------------------
// Tables (module state)
// ---------------------------------------------------------------------------

// Allocated by the host binding module at its load (990 entries of 328
// bytes); the entries are the data path's.
extern QK_EXPORT void *qk_veth_port_table;
inline qk_veth_port_entry_t *qk_veth_entry(uint32_t slot)
{
    return static_cast<qk_veth_port_entry_t *>(qk_veth_port_table) + slot;
}

extern qk_phys_port_entry_t qk_phys_port_table[QK_NUM_PHYS_PORTS];
extern qk_veth_ctldev_t qk_veth_ctldev_table[QK_NUM_CTLDEVS];
extern qk_veth_ctldev_t qk_veth_vns_ctldev;
extern qk_veth_ctldev_t qk_veth_arp_ctldev;
// Virtual slots 0 up to the limit minus one are in use (990 at load).
extern int32_t qk_veth_port_limit;
// The limit, read on its own.
int32_t qk_veth_limit(void);
// One byte per virtual port (LTL - 50).
extern uint8_t qvs_pod_seq_flag[QK_NUM_VETH_PORTS];
extern qk_pnic_array_t pnic_array;
extern qk_pnic_array_t pnic_array_hd;
extern uint32_t use_pnic_host_opaque_data;

// ---------------------------------------------------------------------------
// Port tables
// ---------------------------------------------------------------------------

// Module load: every slot of both tables free, no NIC map.
void qk_port_tables_reset(void);

// The in-use uplink entry of an LTL, or null.
qk_phys_port_entry_t *qk_phys_port_by_ltl(uint32_t ltl);
void qk_phys_port_update_vm_info(uint32_t port_id, const char *nic_name, const char *pg_name);
int qk_copy_if_changed(char *dst, const char *src, uint32_t size);
void qk_get_pg_name(uint32_t ltl, char *buf, uint32_t size);
void qk_get_vm_name(uint32_t ltl, char *buf, uint32_t size);
uint32_t qk_get_uplink_link_state(uint32_t ltl);
// The port property store's kinds and the ids of the features that write
// records in it, as the change notice takes them.
enum qkpod_prop_kind : uint32_t {
    QKPOD_PROP_CONFIG = 1,
    QKPOD_PROP_STATE = 2,
    QKPOD_PROP_UPLINK_CONFIG = 3,
};

enum qkpod_feature_id : uint32_t {
    QKPOD_TYPE_GLOBAL = 0,
    QKPOD_TYPE_FEATURE_INFRA = 1,
    QKPOD_TYPE_FEATURE_IP_DB = 2,
    QKPOD_TYPE_FEATURE_RESERVED = 3,
    QKPOD_TYPE_FEATURE_ISCSI = 4,
    QKPOD_TYPE_FEATURE_VXLAN = 5,
    QKPOD_TYPE_FEATURE_INTF_CFG = 6,
    QKPOD_TYPE_FEATURE_DHCPS = 7,
    QKPOD_TYPE_FEATURE_IP_QUERY = 8,
    QKPOD_TYPE_POD_VERSION = 9,
};
int qk_platform_notify_pod_change(uint32_t ltl, uint32_t feature, uint32_t kind);

// ---------------------------------------------------------------------------
// Port identity
// ---------------------------------------------------------------------------

uint32_t qk_phys_ltl_to_port_dev(uint32_t ltl);
uint32_t qk_veth_ltl_to_port_dev(uint32_t ltl);
uint32_t qk_veth_ctldev_to_port_dev(uint32_t ltl);
uint32_t qk_veth_ltl_to_dvport(uint32_t ltl);
uint32_t qk_get_dv_port_id(uint32_t ltl);
uint32_t qk_platform_is_veth_enabled(uint32_t ltl);
uint32_t qk_is_physical_port(uint32_t port_id);
uint32_t qk_is_virtual_port(uint32_t port_id);
uint32_t qk_phys_port_dev_to_ltl(uint32_t port_id);
uint32_t qk_veth_port_dev_to_ltl(uint32_t port_id);
uint32_t qk_port_dev_to_ltl(uint32_t port_id);
uint32_t qk_veth_dvport_to_ltl(uint32_t dv_port);
// kind 1: physical table, other kinds: virtual table.
uint32_t qk_get_port_location(uint32_t port_id, uint32_t kind);
uint32_t qk_get_unused_port_number(uint32_t port_id, uint32_t kind);
void qvs_update_dv_port_id(uint32_t port_id, uint32_t dv_port);
uint32_t qk_phys_port_get_dv_port(uint32_t port_id);
uint32_t qk_veth_port_get_dv_port(uint32_t port_id);
uint32_t qk_update_attach_status(uint32_t port_id, int32_t status);
void qvs_set_pod_seq_flag(uint32_t ltl, uint32_t value);
void qvs_clear_pod_seq_flag(uint32_t ltl);
