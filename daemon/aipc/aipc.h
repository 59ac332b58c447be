// AIPC: the reliable datagram transport between the daemon and the
// supervisor modules, one layer-2 control frame per packet:
//   0  802.3 header (14)   14  LLC/SNAP (8)   22  AIPC header (40)   62  data
// This header holds what the AIPC units share: the AIPC header and its
// codec, node addresses, the local address list and the multicast groups,
// the client table, the counters, the transport's heap and its start and
// teardown. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/aipc_frame.h>

#include "qk_byteorder.h"
#include "qk_heap.h"
#include "qk_upacket.h"

// ---------------------------------------------------------------------------
// Frame and header
// ---------------------------------------------------------------------------

inline constexpr uint32_t AIPC_MAX_PKT_LEN = 1492;    // AIPC header + data of one packet
inline constexpr uint32_t AIPC_MAX_CHUNK = 1452;      // data of one fragment
inline constexpr uint32_t AIPC_MAX_FRAME_LEN = 1514;  // what the device write takes

enum aipc_flags : uint8_t {
    AIPC_FLAG_ACK_REQ = 0x01,  // acknowledgement requested
    AIPC_FLAG_ACK = 0x02,
    AIPC_FLAG_NACK = 0x04,
    AIPC_FLAG_MORE = 0x20,     // more fragments follow
};

inline constexpr uint16_t AIPC_TYPE_CFG = 16;  // configuration packets (MAX_PROTOCOLS)
inline constexpr uint32_t AIPC_MAX_CLIENTS = 16;

// The AIPC header in host order. Bytes 16-23 are opaque acknowledgement data
// (the sender's packet counter, big-endian, and a zero word in a data
// packet); they travel unconverted.
struct aipc_hdr_t {
    uint8_t reserved0;
    uint8_t flags;
    uint16_t type;
    uint32_t total_len;    // 40 + data bytes of this packet
    uint32_t saddr;
    uint32_t daddr;
    uint8_t ack_data[8];
    uint32_t msg_id;
    uint32_t offset;       // sum of total_len of the fragments before; membership command
    int8_t status;
    uint8_t remote_mac_learning;
    uint16_t domain_id;
    uint8_t reserved36[4];
};
static_assert(sizeof(aipc_hdr_t) == AIPC_HDR_LEN);
static_assert(offsetof(aipc_hdr_t, ack_data) == 16);
static_assert(offsetof(aipc_hdr_t, msg_id) == 24);
static_assert(offsetof(aipc_hdr_t, status) == 32);
static_assert(offsetof(aipc_hdr_t, domain_id) == 34);

// Decodes the 40 wire bytes into h (big-endian fields at 2, 4, 8, 12, 24,
// 28, 34; the rest copied as they are); returns h.
aipc_hdr_t *ntoh_aipc_hdr(aipc_hdr_t *h, const uint8_t *wire);
// Encodes h into 40 wire bytes; returns wire.
uint8_t *hton_aipc_hdr(uint8_t *wire, const aipc_hdr_t *h);
// The packet counter as it is written into bytes 16-19.
void aipc_hdr_set_seq(aipc_hdr_t *h, uint32_t seq);

// Big-endian frame fields.
inline uint16_t aipc_get16(const uint8_t *p) { return qk_get_be16(p); }
inline uint32_t aipc_get32(const uint8_t *p) { return qk_get_be32(p); }
inline void aipc_put16(uint8_t *p, uint16_t v) { qk_put_be16(p, v); }
inline void aipc_put32(uint8_t *p, uint32_t v) { qk_put_be32(p, v); }

// ---------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------

inline constexpr uint32_t AIPC_BCAST_ADDR = 0xFFFFFFFF;
inline constexpr uint32_t AIPC_ANY_LOCAL_ADDR = 0xFFFF;  // accepted as local by every receiver
inline constexpr uint32_t AIPC_SUP1_ADDR = 0x0501;
inline constexpr uint32_t AIPC_SUP2_ADDR = 0x0601;
inline constexpr uint32_t AIPC_MCAST_BASE = 0xFF000000;
inline constexpr uint32_t AIPC_NUM_MCAST_GROUPS = 256;
inline constexpr uint32_t AIPC_NUM_NAMED_GROUPS = 17;   // 0xFF000000..0xFF000010
inline constexpr uint32_t AIPC_MAX_MCAST_MEMBERS = 232;
inline constexpr uint32_t AIPC_MAX_LCL_ADDRS = 3;
inline constexpr uint32_t AIPC_HZQ_NODE_ALL_LC = 0xFF000001;

// The 10-bit slot: bits 8-15 its low eight bits, bits 6-7 its high two.
inline uint32_t aipc_addr_slot(uint32_t a) { return ((a >> 8) & 0xFF) | (((a >> 6) & 3) << 8); }
// Group addresses: nonzero top byte, not broadcast.
inline bool aipc_is_group_addr(uint32_t a) { return (a >> 24) != 0 && a != AIPC_BCAST_ADDR; }
// A group address that names one of the groups (low 24 bits at most 0x100).
inline bool aipc_names_group(uint32_t a) { return aipc_is_group_addr(a) && (a & 0xFFFFFF) <= 0x100; }

struct aipc_my_addr_t {
    uint32_t bitm;
    uint32_t aipc_addrs[AIPC_MAX_LCL_ADDRS];
};
static_assert(sizeof(aipc_my_addr_t) == 16);

struct aipc_mcast_group_t {
    uint8_t num_mcast_members;
    uint32_t group;
    uint32_t members[AIPC_MAX_MCAST_MEMBERS];
};

struct aipc_mcast_arg_t {
    uint32_t group;
    uint32_t member;
};

extern aipc_my_addr_t aipc_my_addr;
extern aipc_mcast_group_t aipc_mcast_groups[AIPC_NUM_MCAST_GROUPS];

void aipc_my_addr_add(uint32_t addr);
int aipc_my_addr_rem(uint32_t addr);
int aipc_my_addr_srch(uint32_t addr);
uint32_t aipc_my_addr_first(void);
int aipc_add_mcast_member(const aipc_mcast_arg_t *arg);
int aipc_remove_mcast_member(const aipc_mcast_arg_t *arg);
// The group entry an address selects, or null.
aipc_mcast_group_t *aipc_mcast_group_of(uint32_t group);
int aipc_dump_mcast_info(void);
void dump_aipc_mcast(uint32_t group);

// ---------------------------------------------------------------------------
// Devices, clients and recipients
// ---------------------------------------------------------------------------

// The AIPC device record.
struct aipc_dev_t {
    char name[16];
    uint16_t hard_header_len;  // room in front of a frame: 132
    uint32_t mtu;              // bytes after that room: 1382
    uint8_t mac[6];            // source MAC of every frame sent
};

// The datalink-layer descriptor.
struct aipc_dll_t {
    uint32_t hdr_len;  // 8: the LLC/SNAP header
};

// One recipient: the send side's recipient list and the receive side's
// verdicts.
struct aipc_rcp_t {
    uint32_t addr;
    uint32_t state;       // AIPC_RCP_*
    uint32_t ack_data[2]; // opaque header bytes 16-23
    uint8_t ack_type;     // AIPC_FLAG_ACK or AIPC_FLAG_NACK
    int32_t status;       // negative refuses
};

enum aipc_rcp_state : uint32_t {
    AIPC_RCP_WAITING = 0,
    AIPC_RCP_ACKED = 1,
    AIPC_RCP_NACKED = 2,
    AIPC_RCP_TIMED_OUT = 3,
    AIPC_RCP_NOTHING_LEFT = 4,
};

inline constexpr uint32_t AIPC_RX_MAX_RCP = 3;

struct aipc_rcp_list_t {
    uint32_t count;
    aipc_rcp_t *recepients;
};

struct aipc_clnt_t;
typedef int (*aipc_send_fn)(uint32_t type, uint32_t saddr, uint32_t daddr, qk_upacket_t *pak,
                            aipc_rcp_list_t *list, int reliable);
typedef int (*aipc_receive_fn)(qk_upacket_queue_t *q, aipc_rcp_list_t *rcv);
typedef int (*aipc_ioctl_fn)(uint32_t code, uint32_t unused, void *arg);

struct aipc_clnt_t {
    uint32_t index;
    uint32_t max_msg_len;
    uint32_t datalink_hdr_len;   // 8 + hard_header_len + 40
    uint32_t max_retries;        // 6
    uint32_t retrans_interval_us;// 1,000,000
    uint32_t hold_time_us;       // 12,000,000
    aipc_send_fn send;
    aipc_receive_fn receive;
    aipc_ioctl_fn ioctl;
};

inline constexpr uint32_t AIPC_MAX_RETRIES = 6;
inline constexpr uint32_t AIPC_RETRANS_INTERVAL_US = 1000000;
inline constexpr uint32_t AIPC_HOLD_TIME_US = 12000000;
inline constexpr uint32_t AIPC_MIN_MTU = 576;

extern aipc_clnt_t *aipc_services[AIPC_MAX_CLIENTS];
extern aipc_dll_t *aipc_dll_new;
extern aipc_dev_t *aipc_physical_dev;
extern aipc_dev_t *aipc_lb_dev;
extern uint32_t aipc_domain_id;

// max_msg_len and datalink_hdr_len of a client for a device.
uint32_t aipc_clnt_overhead(const aipc_dev_t *dev);
uint32_t aipc_clnt_max_msg_len(const aipc_dev_t *dev);

aipc_clnt_t *register_aipc_client(uint32_t index, aipc_receive_fn receive);
int unregister_aipc_client(uint32_t index);

// aipc_ioctl codes.
enum aipc_ioctl_code : uint32_t {
    HZQIOC_AIPC_SETADDR = 0x40044132,
    HZQIOC_AIPC_CLRSTATS = 0x4004413C,
    HZQIOC_AIPC_REMADDR = 0x40044143,
    HZQIOC_AIPC_GETADDR = 0x80044133,
    HZQIOC_AIPC_REFUSED1 = 0x40044144,
    HZQIOC_AIPC_REFUSED2 = 0x40044145,
    HZQIOC_AIPC_ADD_MCAST = 0x40084134,
    HZQIOC_AIPC_DEL_MCAST = 0x40084135,
};
int aipc_ioctl(uint32_t code, uint32_t unused, void *arg);

// ---------------------------------------------------------------------------
// Counters
// ---------------------------------------------------------------------------

enum aipc_stat : uint32_t {
    AIPC_RX_PKTS = 0,
    AIPC_TX_PKTS,
    AIPC_TX_MCAST_PKTS,
    AIPC_RX_MCAST_PKTS,
    AIPC_TX_RETRANS,
    AIPC_TX_UCAST_RETRANS,
    AIPC_TX_MCAST_RETRANS,
    AIPC_RX_DUP_PKTS,
    AIPC_TX_FRAGS,
    AIPC_RX_FRAGS,
    AIPC_TX_BYTES,
    AIPC_RX_BYTES,
    AIPC_TX_ACKS,
    AIPC_RX_ACKS,
    AIPC_TX_NACKS,
    AIPC_RX_NACKS,
    AIPC_RX_ERRORS,
    AIPC_TX_ERRORS,
    AIPC_TX_UCAST_ERRORS,
    AIPC_TX_MCAST_ERRORS,
    AIPC_FRAG_CLEANUP_TOS,
    AIPC_FRAG_CLEANUP_ERRORS,
    AIPC_TX_TIMEOUT_ERRORS,
    AIPC_TX_ENOTCONN_ERRORS,
    AIPC_TX_ENOMEM_ERRORS,
    AIPC_RX_WRONG_DOMAIN,
    AIPC_NUM_STATS,
};
static_assert(AIPC_NUM_STATS == 26);
extern uint32_t aipc_stats[AIPC_NUM_STATS];
extern const char *const aipc_stat_labels[AIPC_NUM_STATS];

// ---------------------------------------------------------------------------
// Heap, start and teardown
// ---------------------------------------------------------------------------

inline constexpr uint32_t QK_AIPC_HEAP_INITIAL = 204800;
inline constexpr uint32_t QK_AIPC_HEAP_MAX = 4096000;
extern qk_heap_t *qk_aipc_heap;

int qk_aipc_heap_init(void);
void qk_aipc_heap_exit(void);
void *aipc_kmalloc(size_t size);
void aipc_kfree(void *p);

int aipc_init(void);
void aipc_exit(void);

// The AIPC receive queue (messages for the HZQ layer).
extern qk_upacket_queue_t aipc_rcv_queue;
