// The port and host property stores: the text form of a port's
// configuration and state properties and of the host's configuration
// property, the registries of the features that contribute records, and
// the features themselves (IP database, iSCSI, VXLAN mapping, interface
// configuration, DHCP snooping for the ports; LACP for the host). The only
// place their functions are declared.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hostport/qk_hostport.h"
#include "porttable/qk_port_entry.h"
#include "qk_lock.h"
#include "qk_byteorder.h"

// ---------------------------------------------------------------------------
// Port property store
// ---------------------------------------------------------------------------

// The property kinds and feature ids (qkpod_prop_kind, qkpod_feature_id)
// are in hostport/qk_hostport.h, with the change notice that takes them.
inline constexpr uint32_t QKPOD_TYPE_END_MARKER = 0xffffffffu;

// Property records hold their words in the host's byte order.
inline constexpr uint32_t QKPOD_FEATURE_MAX = 8;

inline constexpr uint32_t QKPOD_VETH_FIRST = 50, QKPOD_VETH_LAST = 1039;
inline constexpr uint32_t QKPOD_UPLINK_FIRST = 18, QKPOD_UPLINK_LAST = 49;
inline constexpr uint32_t QKPOD_VETH_SLOTS = 990, QKPOD_UPLINK_SLOTS = 32;
inline constexpr uint32_t QKPOD_CONFIG_SLOT = 4096, QKPOD_STATE_SLOT = 1024, QKPOD_UPLINK_SLOT = 4096;
inline constexpr uint32_t QKPOD_CONFIG_LIMIT = 4096, QKPOD_STATE_LIMIT = 512, QKPOD_UPLINK_LIMIT = 512;
inline constexpr uint32_t QKPOD_DECODE_AREA = 4096;
inline constexpr uint32_t QKPOD_CONFIG_SLOTS_BYTES = QKPOD_VETH_SLOTS * QKPOD_CONFIG_SLOT;
inline constexpr uint32_t QKPOD_STATE_SLOTS_BYTES = QKPOD_VETH_SLOTS * QKPOD_STATE_SLOT;
inline constexpr uint32_t QKPOD_UPLINK_SLOTS_BYTES = QKPOD_UPLINK_SLOTS * QKPOD_UPLINK_SLOT;
static_assert(QKPOD_CONFIG_SLOTS_BYTES == 4055040);
static_assert(QKPOD_STATE_SLOTS_BYTES == 1013760);
static_assert(QKPOD_UPLINK_SLOTS_BYTES == 131072);
// The 12-character "len=%7d;" prefix of a port text.
inline constexpr uint32_t QKPOD_TEXT_PREFIX = 12;
inline constexpr uint32_t QKPOD_INFRA_CHUNK = 28;

// One feature's operations for one kind; any may be absent.
struct qkpod_prop_reg {
    // Applies one record: LTL, the record's 8-byte header, its value length.
    int32_t (*set)(uint32_t ltl, const uint8_t *record, uint32_t length);
    // Writes the feature's records: LTL, write position, allowance; the
    // bytes written (a multiple of 4) or a negative failure.
    int32_t (*get)(uint32_t ltl, uint8_t *write, uint32_t allowance);
    // 0 when the host should fetch the configuration now.
    uint32_t (*poll)(uint32_t ltl, uint32_t, uint32_t);
};

void qkpod_set_prop_buf_ptrs(void *config_slots, void *state_slots, void *uplink_slots);
// The slot array of a kind, null before the platform start hands it over.
uint8_t *qkpod_prop_buf(uint32_t kind);
int32_t qkpod_register_feature(uint32_t feature, uint32_t kind, const qkpod_prop_reg *reg);
// (qkpod_register_features is declared in qk_hostprop.h with the other
// entries the module start calls.)
int32_t qkpod_validate_data(uint32_t ltl, uint32_t kind, const uint8_t *image, uint32_t expected_type,
                            uint32_t max_length);
uint32_t qkpod_prop_get(uint32_t ltl, char *text, uint32_t length, uint32_t kind, uint32_t slot_size,
                        uint32_t limit, const qkpod_prop_reg *table);
uint32_t qkpod_prop_set(uint32_t ltl, const char *text, uint32_t length, uint32_t kind, uint32_t limit,
                        const qkpod_prop_reg *table);
uint32_t qkpod_uplink_prop_get(uint32_t ltl, char *text, uint32_t length);
uint32_t qkpod_uplink_prop_set(uint32_t ltl, const char *text, uint32_t length);
// The store lock's start and stop (made at the module start, before any
// property callback).
uint32_t qkpod_store_init(void);
void qkpod_store_exit(void);

// Infra (feature 1).
int32_t qkpod_infra_config_get(uint32_t ltl, uint8_t *write, uint32_t allowance);
int32_t qkpod_infra_state_get(uint32_t ltl, uint8_t *write, uint32_t allowance);
int32_t qkpod_infra_config_set(uint32_t ltl, const uint8_t *record, uint32_t length);
int32_t qkpod_infra_state_set(uint32_t ltl, const uint8_t *record, uint32_t length);
uint32_t qkpod_infra_config_poll(uint32_t ltl, uint32_t, uint32_t);

// ---------------------------------------------------------------------------
// IP database (feature 2) and DHCP snooping (feature 7)
// ---------------------------------------------------------------------------

int32_t qkpod_ipdb_state_get(uint32_t ltl, uint8_t *write, uint32_t allowance);
int32_t qkpod_ipdb_state_set(uint32_t ltl, const uint8_t *record, uint32_t length);
// show: log the entries without restoring them.
int32_t qkipdb_set_internal(uint32_t ltl, const uint8_t *record, uint32_t length, uint32_t show);
int32_t qkpod_dhcps_state_get(uint32_t ltl, uint8_t *write, uint32_t allowance);
int32_t qkpod_dhcps_state_set(uint32_t ltl, const uint8_t *record, uint32_t length);
// Operations 498-500 (key: LTL).
uint32_t qk_ipdb_pod_get(uint32_t ltl);
uint32_t qk_ipdb_pod_set(uint32_t ltl);
uint32_t qk_ipdb_pod_show(uint32_t ltl);

// ---------------------------------------------------------------------------
// iSCSI (feature 4)
// ---------------------------------------------------------------------------

int32_t qkpod_iscsi_state_get(uint32_t ltl, uint8_t *write, uint32_t allowance);
int32_t qkpod_iscsi_state_set(uint32_t ltl, const uint8_t *record, uint32_t length);

// ---------------------------------------------------------------------------
// VXLAN mapping (feature 5)
// ---------------------------------------------------------------------------

// Where a port came from: the old host's slot and VTEPs (network order).
using qk_vxlan_pod_info = qk_mmac_move_t;
static_assert(sizeof(qk_vxlan_pod_info) == 24);
inline constexpr uint32_t QK_VXLAN_POD_VTEPS_MAX = 4;

int32_t qkpod_vxlan_state_get(uint32_t ltl, uint8_t *write, uint32_t allowance);
int32_t qkpod_vxlan_state_set(uint32_t ltl, const uint8_t *record, uint32_t length);
int32_t qkvxlan_set_internal(uint32_t ltl, const uint8_t *record, uint32_t length, uint32_t show);
// Writes the record for n VTEPs (host-order numbers) and a card number at
// write: 52 + 4n, or -1 when the allowance cannot hold it.
int32_t qk_vxlan_to_tlv(uint8_t *write, uint32_t allowance, const uint32_t *vteps, uint32_t n, uint32_t card);
// Operations 749-751 (key: LTL).
uint32_t qk_vxlan_pod_get(uint32_t ltl);
uint32_t qk_vxlan_pod_set(uint32_t ltl);
uint32_t qk_vxlan_pod_show(uint32_t ltl);

// ---------------------------------------------------------------------------
// Interface configuration (feature 6) and operations 801-803
// ---------------------------------------------------------------------------

inline constexpr uint32_t QK_INTF_OD_DATA_MAX = 4096;
inline constexpr uint32_t QK_INTF_OD_SIGN = 16;
// The largest object a port's configuration text can carry: the text's
// 4,096 characters hold an image of 3,060 bytes, of which the outer
// framing takes 16, the infra chunk 28 and the record's own framing 76.
inline constexpr uint32_t QK_INTF_OD_IMAGE_MAX = 3060;
inline constexpr uint32_t QK_DP_NOTIFY_INTF_OVERRIDE_PUSH = 33;

struct qk_intf_od {
    uint8_t signature[QK_INTF_OD_SIGN];
    uint32_t data_length;
    uint8_t *data;
    uint8_t state;
};
enum : uint8_t {
    QK_INTF_OD_NONE = 0,
    QK_INTF_OD_STORED = 1,
    QK_INTF_OD_WRITTEN = 2,
    QK_INTF_OD_FAILED = 3,
};

struct qk_intf_override_push_t {
    uint32_t ltl;
    uint32_t if_index;
    uint32_t ppid;
    uint8_t signature[QK_INTF_OD_SIGN];
    uint32_t data_length;
};
static_assert(sizeof(qk_intf_override_push_t) == 32);

uint32_t qkpod_intf_cfg_init(void);
void qkpod_intf_cfg_exit(void);
uint32_t qk_push_interface_od_to_dp(uint32_t ltl, void *buf, uint32_t *count);   // 801
// (qk_remove_interface_od_from_dp, 802, is declared in qk_hostprop.h.)
uint32_t qk_get_interface_od_from_dp(uint32_t ltl, void *buf, uint32_t *count);  // 803
uint32_t qkpod_intf_config_poll(uint32_t ltl, uint32_t, uint32_t);
int32_t qkpod_intf_config_get(uint32_t ltl, uint8_t *write, uint32_t allowance);
int32_t qkpod_intf_config_set(uint32_t ltl, const uint8_t *record, uint32_t length);
int32_t qkpod_intf_set(uint32_t ltl, const uint8_t *record, uint32_t length);
uint32_t is_config_present(uint32_t ltl);
// The host took a configuration text that did not restore the port's
// record ("init=0" or a text without one): a record already written is
// written again at the next poll.
void qkpod_intf_config_text_replaced(uint32_t ltl);
// A copy of a port's record (data not copied), for shows and tests: 0, or
// -1 outside 50-1039.
int qk_intf_od_peek(uint32_t ltl, qk_intf_od *out);

// ---------------------------------------------------------------------------
// Host property store and its LACP feature
// ---------------------------------------------------------------------------

inline constexpr uint32_t QK_HOST_OD_BUF = 132096;
static_assert(QK_HOST_OD_BUF == 0x20400);
inline constexpr uint32_t QK_HOST_OD_LIMIT = 3072;
inline constexpr uint32_t QK_HOST_OD_TYPE_FEATURE_INFRA = 1;
inline constexpr uint32_t QK_HOST_OD_TYPE_FEATURE_LACP = 2;
inline constexpr uint32_t QK_HOST_OD_TYPE_VERSION = 1024;
inline constexpr uint32_t QK_HOST_OD_LOCK_RANK = 4;

struct qk_host_od_prop_reg {
    int32_t (*set)(const uint8_t *record, uint32_t length);
    int32_t (*get)(uint8_t *write, uint32_t room);
};

uint32_t qk_host_od_lock_init(void);
void qk_host_od_lock_exit(void);
void qk_host_od_set_prop_buf_ptrs(void *buffer);
// The work buffer (null when none); read under qk_host_od_lock.
uint8_t *qk_host_od_work_buffer(void);
extern qk_spinlock_t qk_host_od_lock;
int32_t qk_host_od_register_feature(uint32_t feature, const qk_host_od_prop_reg *reg);
int32_t qk_host_od_validate_data(const uint8_t *record, uint32_t expected_type, uint32_t max_length);
int32_t qk_host_od_config_get(char *text, uint32_t length);
int32_t qk_host_od_config_set(const char *text, uint32_t length);
int32_t qk_host_od_infra_config_get(uint8_t *write, uint32_t room);
int32_t qk_host_od_infra_config_set(const uint8_t *record, uint32_t length);

// LACP (host feature 2).
inline constexpr uint32_t QK_LACP_HOST_ENTRY_LEN = 72;
inline constexpr uint32_t QK_LACP_HOST_DEFAULT_PRIORITY = 32768;
struct qk_lacp_host_cfg_entry {
    uint32_t ltl;
    uint32_t channel_number;
    uint32_t channel_mode;
    uint32_t port_priority;
};
struct qk_lacp_host_cfg_notify {
    uint32_t count;
    qk_lacp_host_cfg_entry entries[32];
};
static_assert(sizeof(qk_lacp_host_cfg_notify) == 516);
// The host's stored LACP configuration restored on an uplink: the 516-byte
// record goes to the agent as notification 20, in supervisor mode only.
constexpr uint32_t QK_LACP_HOST_CFG_NOTIFY_LEN = 516;
int qk_datapath_lacp_host_data_update(const void *record, uint32_t length);

int32_t qk_host_od_lacp_config_get(uint8_t *write, uint32_t room);
int32_t qk_host_od_lacp_config_set(const uint8_t *record, uint32_t length);
// Parses one entry (within end) and restores the uplink when headless: the
// entry's length, or -1 for a malformed entry.
int32_t qk_lacp_host_data_parse_notify_entry(const uint8_t *entry, const uint8_t *end);
int32_t qkpod_lacp_state_get(uint32_t ltl, uint8_t *write, uint32_t room);
int32_t qkpod_lacp_state_set(uint32_t ltl, const uint8_t *record, uint32_t length);
// The per-port LACP state record's callbacks; no property kind carries it,
// so the port property store does not register it.
extern const qkpod_prop_reg qkpod_lacp_state_prop;

// The LACP chunk's words as written (host byte order): TLVs {type, length
// 4, value}, an entry per uplink in a channel, and the chunk itself in its
// largest form (32 entries; a chunk of n entries has its separator right
// after entries[n - 1]).
struct qk_lacp_host_tlv {
    uint32_t type;
    uint32_t length;
    uint32_t value;
};
static_assert(sizeof(qk_lacp_host_tlv) == 12);
struct qk_lacp_host_port_entry {
    qk_lacp_host_tlv num_port_tlvs;  // {2, 4, 5}
    qk_lacp_host_tlv ltl;            // {3, 4, LTL}
    qk_lacp_host_tlv port_id;        // {4, 4, 0}
    qk_lacp_host_tlv channel_number; // {5, 4, n}
    qk_lacp_host_tlv channel_mode;   // {6, 4, mode}
    qk_lacp_host_tlv port_priority;  // {7, 4, priority}
};
static_assert(sizeof(qk_lacp_host_port_entry) == QK_LACP_HOST_ENTRY_LEN);
struct qk_lacp_host_data {
    uint32_t feature;  // 2
    uint32_t length;   // 24 + 72n
    qk_lacp_host_tlv version;  // {0, 4, 0}
    qk_lacp_host_tlv num_tlv;  // {1, 4, n}
    qk_lacp_host_port_entry entries[32];
    uint32_t separator[2];  // {0xffffffff, 0}
};
static_assert(offsetof(qk_lacp_host_data, entries) == 32);
static_assert(sizeof(qk_lacp_host_data) == 2344);

// Operations 749-751 registered and removed.
uint32_t qkpod_vxlan_ops_init(void);
void qkpod_vxlan_ops_exit(void);
// Operations 498-500 registered and removed.
uint32_t qkpod_ipdb_ops_init(void);
void qkpod_ipdb_ops_exit(void);
// The store and its features started and stopped: 0, or 1 with nothing left.
uint32_t qkpod_stores_init(void);
void qkpod_stores_exit(void);
