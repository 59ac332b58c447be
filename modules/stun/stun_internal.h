// The control tunnel module's state shared by its units: the platform
// record, the configuration record, the ports and the logging.
#pragma once
#include <cstdint>

#include <hsw/qk_stun.h>
#include <hsw/qkdebug_level.h>

#include "vmk/vmk.h"
#include "vmk/vmk_chardev.h"

inline constexpr uint32_t STUN_FAILURE = 0xBAD0001;

// The module's start (0 or STUN_FAILURE) and stop.
uint32_t stun_init_module(void);
void stun_cleanup_module(void);

// --- Logging -------------------------------------------------------------------------------

extern uint32_t qk_debug_print_stun;
extern uint32_t qk_debug_print_qkstun;

void stun_log(uint32_t word, uint32_t level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// The words are stored by the data path's debug operations while other
// threads log: each call reads its word atomically.
#define STUN_LOG(level, ...) \
    stun_log(__atomic_load_n(&qk_debug_print_stun, __ATOMIC_RELAXED), (level), __VA_ARGS__)
#define QKSTUN_LOG(level, ...) \
    stun_log(__atomic_load_n(&qk_debug_print_qkstun, __ATOMIC_RELAXED), (level), __VA_ARGS__)

// --- Platform record -------------------------------------------------------------------------

struct stun_pltfm_info_t {
    uint32_t run;             // the thread is to keep running
    uint32_t thread_running;  // from the loop's start until its queues are emptied
    vmk_ModuleID module_id;
    vmk_WorldID thread_id;    // 0: no thread; its address is the thread's wake-up event
    vmk_LockDomainID lock_domain;
    vmk_HeapID heap;
    vmk_CharDev device;
};
extern stun_pltfm_info_t stun_pltfm_info;

// Plain spin locks "stun" of the domain "stun_lock", rank 2.
int stun_create_lock(vmk_Lock *lock);
void stun_destroy_lock(vmk_Lock *lock);
void stun_lock(vmk_Lock lock);
void stun_unlock(vmk_Lock lock);
// Packet queues from the module heap.
int stun_pktlist_init(vmk_PktList *list);
void stun_pktlist_free(vmk_PktList list);

// Wakes the thread (pending mark set under the wake-up lock).
void stun_wake_thread(void);

// Text of four decimal numbers 0-255 separated by one character each (the
// rest of the text after the fourth is ignored): 0 with *addr in network
// order; -1 for any other text, *addr untouched.
int stun_parse_ip_addr(const char *text, uint32_t *addr);
// Runs one command text of the device.
void stun_run_command(const char *text);

// --- Configuration ---------------------------------------------------------------------------

enum : uint32_t {
    L2_SNAP_TRANSPORT = 1,
    L2_TUNNEL_TRANSPORT = 2,
    L3_TUNNEL_TRANSPORT = 3,
};

struct stun_info_t {
    uint32_t domain_id;
    uint32_t udp_socket_ready;
    uint32_t security_headroom;
    uint32_t transport_headroom;
    uint32_t eth_headroom;
    uint32_t ip_headroom;
    uint32_t dp_ip_addr;  // network order in memory
    uint32_t tunnel_mode;
    char l3control_if[20];
    uint32_t gre_socket_ready;
    uint64_t addr_timer;
    // L3 security mode. The key-push lock guards the state, the count, the
    // session key, the flags and the timer handles; enable_l3sec is read
    // without it, the chunks and the master key are the configuration's.
    vmk_Lock kpush_lock;
    uint32_t enable_l3sec;
    uint32_t l3sec_state;
    uint32_t kpush_count;
    uint8_t session_key[17];
    uint8_t mk_update_pending;
    uint8_t kpush_timer_pending;
    uint8_t hb_timer_running;
    uint8_t new_session_key;
    uint64_t kpush_timer;  // qk_platform_timer_t "kPushTimer"
    uint64_t hb_timer;     // "hbTimer"
    char m_k_c1[16];
    char m_k_c2[16];
    char m_k_c3[16];
    uint8_t master_key[17];
};
extern stun_info_t stun_info;

struct stun_arp_entry_t {
    uint16_t valid;
    uint32_t addr;  // network order in memory
};
extern stun_arp_entry_t stun_arp_table[3];
extern uint8_t stun_cp_mac_info[4][6];

int stun_init_info(void);
void stun_cleanup_info(void);
void stun_set_self_ip_addr(uint32_t addr);
void stun_update_dp_ip_addr(void);
void l3sec_clear_mode(void);
uint32_t stun_resolve_mac_to_ip(const uint8_t *mac);
uint32_t stun_set_transport_type(uint32_t mode);

// --- Security layer --------------------------------------------------------------------------

uint32_t stun_get_security_head_room(void);
void stun_security_init(void);
void stun_security_cleanup(void);
void stun_l3sec_init(void);
// The security layer's hooks (slots 11, 13, 14, 15, 19, 20).
uint32_t stun_set_master_k(uint32_t chunk, const char *text);
uint32_t stun_get_enable_l3sec(void);
uint32_t stun_set_enable_l3sec(const char *value);
uint32_t pellam_dpa_send_key_push(uint32_t heartbeat);
uint32_t stun_get_l3sec_hswcmd_info(void *record);
uint32_t stun_get_l3sec_hswdebug_info(void *record);
void stun_l3sec_cancel_timers(void);
// Releases the key records (after the timers are cancelled).
void stun_l3sec_exit(void);

// --- Ports and thread ------------------------------------------------------------------------

struct stun_port_hook_t {
    uint32_t hooked;
    uint32_t index;
};
extern stun_port_hook_t stun_port_hooks[QK_STUN_NUM_PORTS];

typedef uint32_t (*stun_send_fn)(uint32_t index, vmk_PktList queue, vmk_Lock lock);

struct stun_port {
    uint32_t index;
    uint32_t initialised;
    uint32_t hooked;
    uint32_t security_port;
    uint32_t headroom;
    uint32_t side;
    uint32_t transport;
    uint32_t protocol;
    stun_send_fn send;
    vmk_Lock lock;
    stun_port_hook_t *hook;
    vmk_PktList rx_queue;
    vmk_PktList tx_queue;
};
extern stun_port stun_ports[QK_STUN_NUM_PORTS];
// The send function of each port (none for port 4).
extern const stun_send_fn stun_port_send_fns[QK_STUN_NUM_PORTS];
extern uint32_t stun_freed_pkts;

uint32_t stun_callback_pkt(uint32_t index, vmk_PktHandle *pkt);
uint32_t stun_callback(uint32_t index, vmk_PktList list);
int stun_init_ports(void);
void stun_cleanup_ports(void);
// The wake-up lock and pending mark of the thread.
int stun_thread_sync_init(void);
void stun_thread_sync_exit(void);
VMK_ReturnStatus stun_thread(void *data);

// --- Pipeline and headers --------------------------------------------------------------------

enum : uint32_t {
    STUN_AIPC = 0,
    STUN_INBAND = 1,
    STUN_SPAN = 2,
    STUN_FTP = 3,
    STUN_HA_HB_1 = 4,
    STUN_HA_HB_2 = 5,
    STUN_ANY = 6,
    STUN_BEACON = 7,
    STUN_GCM = 8,
    STUN_NUM_PROTOCOLS = 9,
};
enum : uint32_t { STUN_PAYLOAD_RAW = 0, STUN_PAYLOAD_ENCRYPTED = 1 };
enum : uint32_t { FROM_DP = 0, FROM_CP = 1 };
enum : uint32_t { TO_PEER = 0, FROM_PEER = 1 };
enum : uint32_t { L2_TRANSPORT = 0, RAW_TRANSPORT = 4 };
enum : uint32_t {
    STUN_PORT_AIPC_INT = 0,
    STUN_PORT_AIPC_EXT = 1,
    STUN_PORT_INBD_INT = 2,
    STUN_PORT_INBD_EXT = 3,
    STUN_PORT_SPAN_INT = 4,
    STUN_PORT_SOCKET_GRE_EXT = 5,
    STUN_PORT_SOCKET_EXT = 6,
    STUN_PORT_INVALID = 7,
};

// The names of the enumerations as the messages print them; the port names
// have one more row, STUN_PORT_INVALID for "no port".
extern const char *const protocol_string[STUN_NUM_PROTOCOLS];
extern const char *const payload_string[2];
extern const char *const source_string[2];
extern const char *const direction_string[2];
extern const char *const transport_string[5];
extern const char *const stun_port_names[QK_STUN_NUM_PORTS + 1];
// A transport kind's or tunnel mode's name ("UNKNOWN" past the table).
const char *stun_transport_name(uint32_t transport);

inline constexpr uint32_t STUN_TRANSPORT_HDR_LEN = 4;
inline constexpr uint32_t STUN_L2_TUNNEL_HDR_LEN = 22;
inline constexpr uint32_t STUN_ETH_HDR_LEN = 14;
inline constexpr uint32_t STUN_L3_TUNNEL_HDR_LEN = 28;
inline constexpr uint16_t STUN_UDP_PORT = 4785;
inline constexpr uint16_t STUN_SNAP_PID_TUNNEL = 0x0132;
inline constexpr uint16_t STUN_SNAP_PID_AIPC = 0x0115;
inline constexpr uint16_t STUN_SNAP_PID_INBAND = 0x0120;
inline constexpr uint32_t STUN_SPAN_QUEUE_MAX = 1000;

// The 4-byte transport header: protocol, source bit and payload, domain
// (least significant byte first).
struct stun_transport_hdr_t {
    uint8_t protocol;
    uint8_t source_payload;
    uint8_t domain[2];
};
static_assert(sizeof(stun_transport_hdr_t) == 4);

struct stun_pkt {
    vmk_PktHandle *packet;
    uint8_t *frame;
    uint32_t length;
    uint32_t headRoomLen;
    uint32_t source;
    uint32_t header_version;
    uint32_t direction;
    uint32_t protocol;
    uint32_t payload;
    uint32_t transport;
    uint32_t tunnel_mode;
    stun_port *port;
    uint8_t eth_hdr[14];
    uint8_t snap_hdr[8];
    uint8_t ip_hdr[20];
    uint8_t udp_hdr[8];
};

void stun_pkt_init(stun_pkt *ctx, vmk_PktHandle *pkt);
int stun_pull(stun_pkt *ctx);
int stun_push(stun_pkt *ctx);

int stun_process_transport(stun_pkt *ctx);
int stun_process_ethernet_snap(stun_pkt *ctx);
int stun_process_ethernet(stun_pkt *ctx);
int stun_process_ip(stun_pkt *ctx);
void stun_parse_ethernet(stun_pkt *ctx);
void stun_parse_ethernet_snap(stun_pkt *ctx);

// Statistics: per protocol and side, twelve counters.
enum : uint32_t {
    STUN_STAT_TX = 0,
    STUN_STAT_RX = 1,
    STUN_STAT_WRNG_DOMAIN = 2,
    STUN_STAT_WRNG_AUTHEN = 3,
    STUN_STAT_WRNG_PKTS = 4,
    STUN_STAT_OTHER_DROPS = 5,
    STUN_STAT_UCAST_SEND_ERR = 6,
    STUN_STAT_BCAST_SENDS = 9,
    STUN_NUM_STATS = 12,
};
extern uint64_t stun_protos[STUN_NUM_PROTOCOLS][2][STUN_NUM_STATS];
void stun_init_stats(void);
void stun_count(uint32_t protocol, uint32_t side, uint32_t counter);

// The packet security layer on a frame: 1 header added or removed, 2
// nothing changed, 3 failure.
uint32_t stun_security_process(stun_pkt *ctx);
// Whether the packet security layer protects the security ports' traffic.
bool stun_security_on(void);
int stun_process_security(stun_pkt *ctx);

// One received frame through the pipeline: 0 when it went into a send
// queue, -1 when it was released.
int stun_process_pkt_rx(stun_pkt *ctx);

uint32_t stun_send_ethernet_int(uint32_t index, vmk_PktList queue, vmk_Lock lock);
uint32_t stun_send_ethernet_ext(uint32_t index, vmk_PktList queue, vmk_Lock lock);
uint32_t stun_send_gre_list(uint32_t index, vmk_PktList queue, vmk_Lock lock);
uint32_t stun_send_ip_list(uint32_t index, vmk_PktList queue, vmk_Lock lock);
