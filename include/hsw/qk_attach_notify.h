// The attach record: one fixed record per port that the host connects to
// the switch or takes away from it, sent up to the agent as data-path
// notification 2 (attach, detach) or 31 (attach update). The agent runs on
// the same host, so multi-byte integers are in the host's byte order; the
// record has no padding.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint8_t {
    QK_ATTACH_OP_ATTACH_VM = 1,
    QK_ATTACH_OP_DETACH_VM = 2,
    QK_ATTACH_OP_UPDATE_VM = 3,
};

// What vm_uuid holds.
enum : uint8_t {
    QK_ATTACH_UUID_NONE = 0,
    QK_ATTACH_UUID_VM = 1,
    QK_ATTACH_UUID_HOST = 2,
};

inline constexpr uint8_t QK_ATTACH_ALIAS_PORT_GROUP = 2;
inline constexpr uint8_t QK_ATTACH_RECORD_KIND = 3;  // the kind byte of every record

// Connection types.
enum : uint8_t {
    QK_ATTACH_CONN_UPLINK = 1,   // physical NIC
    QK_ATTACH_CONN_VMK = 2,      // host kernel NIC ("vmk" client)
    QK_ATTACH_CONN_VSWIF = 3,    // service console NIC ("vswif" client)
    QK_ATTACH_CONN_VM = 4,       // virtual machine adapter
};

// Flags of a virtual port's attach.
enum : uint8_t {
    QK_ATTACH_FLAG_SYSTEM = 0x02,
    QK_ATTACH_FLAG_CONTROL_PROFILE = 0x04,
    QK_ATTACH_FLAG_VTEP = 0x08,
};

inline constexpr uint8_t QK_ATTACH_NIC_NONE = 255;
inline constexpr uint32_t QK_ATTACH_PORT_STATS_SIZE = 400;

#pragma pack(push, 1)
typedef struct qk_attach_notify {
    uint8_t attach_op;            // QK_ATTACH_OP_*
    uint8_t uuid_type;            // QK_ATTACH_UUID_*
    uint8_t alias_type;           // always 2: the profile alias is a port-group name
    uint8_t attached;             // 1 on attach and update, 0 on detach
    uint8_t kind;                 // always 3
    uint8_t flags;                // QK_ATTACH_FLAG_* (virtual-port attach only)
    uint8_t reserved6;
    uint8_t pc_type;              // uplink attach: channel type of the profile
    uint8_t reserved8[3];
    uint32_t uplink_mtu;          // uplink attach: MTU of the profile
    uint32_t ds_port;             // DV port number, 0xFFFFFFFF when none
    uint32_t port_index;          // LTL - 18 (uplink) or LTL - 50 (virtual port)
    uint32_t pc_ltl;              // uplink detach: its port channel, 0 when none
    uint8_t mac[6];
    uint8_t conn_type;            // QK_ATTACH_CONN_*
    uint8_t nic_num;              // adapter number, 255 for none
    char entity_name[96];
    char vm_uuid[48];
    char vm_name[64];
    char ds_uuid[48];
    char profile_alias[81];
    char text372[76];
    char text448[81];
    char text529[81];
    uint8_t port_stats[QK_ATTACH_PORT_STATS_SIZE];
    uint32_t reserved1010;
    uint32_t reserved1014;
    uint32_t port_segment;        // virtual-port detach: the port's segment id
} qk_attach_notify_t;
#pragma pack(pop)

static_assert(sizeof(qk_attach_notify_t) == 1022);
static_assert(offsetof(qk_attach_notify_t, pc_type) == 7);
static_assert(offsetof(qk_attach_notify_t, uplink_mtu) == 11);
static_assert(offsetof(qk_attach_notify_t, ds_port) == 15);
static_assert(offsetof(qk_attach_notify_t, port_index) == 19);
static_assert(offsetof(qk_attach_notify_t, pc_ltl) == 23);
static_assert(offsetof(qk_attach_notify_t, mac) == 27);
static_assert(offsetof(qk_attach_notify_t, conn_type) == 33);
static_assert(offsetof(qk_attach_notify_t, nic_num) == 34);
static_assert(offsetof(qk_attach_notify_t, entity_name) == 35);
static_assert(offsetof(qk_attach_notify_t, vm_uuid) == 131);
static_assert(offsetof(qk_attach_notify_t, vm_name) == 179);
static_assert(offsetof(qk_attach_notify_t, ds_uuid) == 243);
static_assert(offsetof(qk_attach_notify_t, profile_alias) == 291);
static_assert(offsetof(qk_attach_notify_t, text372) == 372);
static_assert(offsetof(qk_attach_notify_t, text448) == 448);
static_assert(offsetof(qk_attach_notify_t, text529) == 529);
static_assert(offsetof(qk_attach_notify_t, port_stats) == 610);
static_assert(offsetof(qk_attach_notify_t, reserved1010) == 1010);
static_assert(offsetof(qk_attach_notify_t, port_segment) == 1018);
