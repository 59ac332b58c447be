// The switch hooks: the table of sixteen functions through which the host
// binding module (trq) hands every host event to the data path, and the
// records it passes through them. The data path registers the table with
// qvs_register_switch_hooks (hsw/qvs_trq.h).
#pragma once
#include <cstdint>

#include "dvs/vmk_portset.h"
#include "vmk/vmk_pktlist.h"

// Switch-state events (slot 1).
enum : uint32_t {
    QVS_SWITCH_CREATED = 0,
    QVS_SWITCH_DESTROYED = 1,
    QVS_SWITCH_CONFIG_CHANGED = 2,
    QVS_SWITCH_NAME_CHANGED = 3,
};

// Host-state events (slot 2).
enum : uint32_t {
    QVS_HOST_CONFIG = 1,
    QVS_HOST_DATA_CONFIG = 2,
};

// Port-state events (slot 3) and port kinds.
enum : uint32_t {
    QVS_PORT_EVENT_CONNECT = 0,
    QVS_PORT_EVENT_DISCONNECT = 1,
    QVS_PORT_EVENT_LINKUP = 2,
    QVS_PORT_EVENT_LINKDOWN = 3,
    QVS_PORT_EVENT_PGNAME = 4,
};
enum : uint32_t {
    QVS_PORT_TYPE_PHYSICAL = 0,
    QVS_PORT_TYPE_VIRTUAL = 1,
};

// Switch-state record (slot 1).
typedef struct qvs_switchstate {
    const char *name;        // the host portset name; event 3: the alias
    char uuid[64];           // event 3: the switch UUID
    const char *config;      // event 2: the configuration text; event 3: the switch name
    vmk_Portset *portset;    // event 0: the host portset
    uint32_t length;         // event 2: length of the configuration text
} qvs_switchstate_t;

// Host-state record (slot 2).
typedef struct qvs_hoststate {
    const char *ps_name;
    const char *text;
    uint32_t length;
} qvs_hoststate_t;

// Port-state record (slot 3), packed as the data path reads it.
#pragma pack(push, 1)
typedef struct qvs_portstate {
    uint32_t port_id;
    uint32_t type;            // QVS_PORT_TYPE_*
    char client_name[64];
    char pg_name[81];         // last byte always 0
    char vm_uuid[256];        // BIOS UUID, "_$none$l2", "_$none$L2VNS" or empty
    uint8_t mac[6];
    uint8_t reserved;
} qvs_portstate_t;
#pragma pack(pop)
static_assert(sizeof(qvs_portstate_t) == 416);

// Link-change record (slot 5).
typedef struct qvs_linkchange {
    uint32_t port_id;
    uint32_t zero;
    uint32_t duplex;          // 0 half, 1 full
    uint32_t speed;
    uint32_t link;            // 1 up, 2 down
} qvs_linkchange_t;
static_assert(sizeof(qvs_linkchange_t) == 20);

// MAC-update record (slot 6).
typedef struct qvs_machook {
    uint32_t port_id;
    uint8_t mac[6];
    int32_t dvport;           // -1 when unknown
    char client_name[64];
} qvs_machook_t;
static_assert(sizeof(qvs_machook_t) == 80);

// The host's uplink-policy query record (slot 11), 1064 bytes: the host port
// in; the data path fills the policy flags (1: a static port channel), the
// count and the names; room is the number of names the host has room for.
#define QVS_PORT_QUERY_LEN 1064
typedef vmk_PortsetQueryUplinkPolicy qk_port_query_t;

typedef int32_t (*qvs_switch_state_hook_t)(uint32_t event, qvs_switchstate_t *rec);
typedef int32_t (*qvs_host_state_hook_t)(uint32_t event, qvs_hoststate_t *rec);
typedef int32_t (*qvs_port_state_hook_t)(uint32_t event, qvs_portstate_t *rec);
typedef int32_t (*qvs_port_data_hook_t)(uint32_t code, uint32_t port_id, void *data, uint32_t *len);
typedef void (*qvs_link_change_hook_t)(qvs_linkchange_t *rec);
typedef int32_t (*qvs_mac_update_hook_t)(qvs_machook_t *rec);
typedef int32_t (*qvs_packet_receive_hook_t)(uint32_t port_id, vmk_PktHandle *pkt, uint32_t hdl_type);
typedef int32_t (*qvs_packetlist_receive_hook_t)(uint32_t port_id, vmk_PktList list, uint32_t hdl_type);
typedef void (*qvs_port_status_hook_t)(uint32_t port_id, uint32_t *admin_state, uint32_t *link_state);
typedef int32_t (*qvs_send_syslog_hook_t)(uint32_t severity, const char *tag, const char *msg);
typedef int32_t (*qvs_port_query_hook_t)(uint32_t port_id, qk_port_query_t *query, uint32_t len);
typedef int32_t (*qvs_event_hook_t)(uint32_t state);
typedef int32_t (*qvs_port_mac_hook_t)(uint32_t port_id);
typedef int32_t (*qvs_set_max_ports_hook_t)(uint32_t max_ports);

// Sixteen pointer-sized words. Word 0 is zero in the table the data path
// passes; trq keeps it as its registered flag in its own copy.
typedef struct qvs_switch_hooks_table {
    uintptr_t registered;                                // 0
    qvs_switch_state_hook_t switch_state;                // 1
    qvs_host_state_hook_t host_state;                    // 2
    qvs_port_state_hook_t port_state;                    // 3
    qvs_port_data_hook_t port_data;                      // 4
    qvs_link_change_hook_t link_change;                  // 5
    qvs_mac_update_hook_t mac_update;                    // 6
    qvs_packet_receive_hook_t packet_receive;            // 7
    qvs_packetlist_receive_hook_t packetlist_receive;    // 8
    qvs_port_status_hook_t port_status;                  // 9
    qvs_send_syslog_hook_t send_syslog;                  // 10
    qvs_port_query_hook_t port_query;                    // 11
    qvs_event_hook_t event;                              // 12
    qvs_port_mac_hook_t zero_mac_received;               // 13
    qvs_port_mac_hook_t non_zero_mac_received;           // 14
    qvs_set_max_ports_hook_t set_max_ports;              // 15
} qvs_switch_hooks_t;
static_assert(sizeof(qvs_switch_hooks_t) == 16 * sizeof(void *));
