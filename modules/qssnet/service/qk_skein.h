// The service-chaining header between the host and its service nodes
// (versions 0, 1 and 2), the control PDUs made of it, the decapsulation of
// frames back from nodes and the internal service port's stage.
#pragma once
#include <cstddef>
#include <cstdint>

struct qk_packet_context;
struct qk_vns_sdp_ctrl_dest;
struct qk_vns_sdp_ping_rec;

// The SNAP protocol of service frames and their outer header lengths.
inline constexpr uint16_t QK_SKEIN_SNAP_PID = 0x0136;
inline constexpr uint32_t QK_SKEIN_L2_OUTER = 22;
inline constexpr uint32_t QK_SKEIN_L3_OUTER = 42;
inline constexpr uint32_t QK_SKEIN_V0_LEN = 8;
inline constexpr uint32_t QK_SKEIN_V1_BASE = 20;
inline constexpr uint32_t QK_SKEIN_V2_EXT = 48;
inline constexpr uint32_t QK_SKEIN_V2_PATH = 12;

// The service-chaining header's first 8 bytes as they are on the wire:
// byte 0 holds the version in bits 0-2 (bit 3: a node reports a version
// mismatch), byte 1 the PDU type (versions 0 and 1) or the header length in
// words (version 2). In version 0 byte 2 is the sender's version bitmap and
// bytes 4-7 its identity; that is the whole header.
struct qk_skein_hdr {
    uint8_t ver;
    uint8_t type_or_len;
    uint8_t bitmap;
    uint8_t rsvd;
    uint32_t sender;  // network order
};
static_assert(sizeof(qk_skein_hdr) == QK_SKEIN_V0_LEN);

enum : uint8_t {
    QK_SKEIN_PDU_DATA = 1,
    QK_SKEIN_PDU_RESPONSE = 2,
    QK_SKEIN_PDU_NODEST = 3,
    QK_SKEIN_PDU_NOTIFY = 4,
    QK_SKEIN_PDU_PING = 5,
    QK_SKEIN_PDU_PING_RESP = 6,
    QK_SKEIN_PDU_VER_PROBE = 7,
    QK_SKEIN_PDU_VER_REPLY = 8,
    QK_SKEIN_PDU_DATA_V1 = 9,
    QK_SKEIN_PDU_ERROR = 10,
};

// Flags of the encapsulation parameters.
enum : uint16_t {
    QK_SKEIN_F_NEW = 0x01,
    QK_SKEIN_F_FINISH = 0x02,
    QK_SKEIN_F_L2FRAG = 0x04,
    QK_SKEIN_F_MOREFRAG = 0x10,
    QK_SKEIN_F_RETRIEVED = 0x20,
    QK_SKEIN_F_SRCMAC = 0x40,
    QK_SKEIN_F_MOREFRAG2 = 0x80,
};

// Service flags of a packet (qk_packet_context::service_flags).
enum : uint32_t {
    QK_SVC_F_INGRESS = 0x1,
    QK_SVC_F_EGRESS = 0x2,
    QK_SVC_F_DECAP = 0x4,
    QK_SVC_F_FRAG = 0x8,
    QK_SVC_F_LOCAL = 0x10,
    QK_SVC_F_V20 = 0x20,
    QK_SVC_F_TSO = 0x40,
    QK_SVC_F_INJECT_REV = 0x80,
    QK_SVC_F_IPFRAG_SZ = 0x100,
    QK_SVC_F_WSCALE = 0x200,
    QK_SVC_F_NEW_CONN = 0x400,
    QK_SVC_F_NOCACHE = 0x800,
    QK_SVC_F_FRAGLIST = 0x1000,
    QK_SVC_F_NONFIRST = 0x2000,
};

// The record every header is built from.
struct qk_skein_encap_params {
    uint8_t pdu_type;
    uint8_t overhead;
    uint8_t src_mac[6];
    uint32_t prev_loc;
    uint16_t flags;
    uint8_t version;
    uint32_t seqno;
    uint16_t frag_offset;
    uint16_t payload_len;
    uint32_t src_ltl;
    uint32_t dst_ltl;
    uint16_t frame_len;
    uint16_t profile_id;
    uint16_t svcpath_id;
    uint16_t vlan;
    uint16_t vsn_index;
    uint16_t bd;
    uint32_t ip;  // host order
    const void *pdu_data;
    qk_packet_context *ctx;
};

// The per-version header operations, each indexed by version 0, 1, 2.
struct vs_skeinencap_ops_t {
    int32_t (*retrieve[3])(const uint8_t *hdr, qk_skein_encap_params *p);
    void (*update[3])(qk_packet_context *ctx, uint8_t *frame, uint32_t l3, qk_skein_encap_params *p);
    int32_t (*add[3])(uint8_t *hdr, qk_skein_encap_params *p);
    int32_t (*overhead[3])(uint32_t pdu_type, uint32_t opt_len, uint32_t flags);
    int32_t (*decap[3])(qk_packet_context *ctx, uint32_t avail, uint8_t *hdr, uint8_t *pdu_type,
                        qk_vns_sdp_ping_rec *ping);
};
extern const vs_skeinencap_ops_t vs_skeinencap_ops;
extern uint16_t vns_tun_crc16_ctabl[256];
inline constexpr uint16_t vns_tun_crc16_poly = 0xA001;
extern uint32_t vns_encap_seqno;
extern uint8_t vns_tun_print_headers;

// Version 1 block sizes by PDU type (1..9) and version 2 sizes after the
// base word (1..10); 0 outside.
uint32_t vs1_block_size(uint32_t pdu_type);
uint32_t vs2_block_size(uint32_t pdu_type);
// The sender identity: (domain & 0xFFF) << 8 | card & 0xFF.
uint32_t vs_sender_id(void);
// CRC-16/MODBUS of the bytes of `words` 32-bit host-order words taken from
// the least significant byte up.
uint16_t vns_tun_crc16_words(const uint32_t *words, uint32_t nwords);

int32_t vs1_retrieve_preskeinencap(const uint8_t *hdr, qk_skein_encap_params *p);
int32_t vs2_retrieve_preskeinencap(const uint8_t *hdr, qk_skein_encap_params *p);
void vs1_updateheader(qk_packet_context *ctx, uint8_t *frame, uint32_t l3, qk_skein_encap_params *p);
void vs2_updateheader(qk_packet_context *ctx, uint8_t *frame, uint32_t l3, qk_skein_encap_params *p);
int32_t vs1_add_skeinencap(uint8_t *hdr, qk_skein_encap_params *p);
int32_t vs2_add_skeinencap(uint8_t *hdr, qk_skein_encap_params *p);
int32_t vs1_skeinencap_overhead(uint32_t pdu_type, uint32_t opt_len, uint32_t flags);
int32_t vs2_skeinencap_overhead(uint32_t pdu_type, uint32_t opt_len, uint32_t flags);
int32_t vs1_decap_skeinencap(qk_packet_context *ctx, uint32_t avail, uint8_t *hdr, uint8_t *pdu_type,
                             qk_vns_sdp_ping_rec *ping);
int32_t vs2_decap_skeinencap(qk_packet_context *ctx, uint32_t avail, uint8_t *hdr, uint8_t *pdu_type,
                             qk_vns_sdp_ping_rec *ping);
int32_t vs_add_skeinencap_version_probe(uint8_t *hdr, qk_skein_encap_params *p);
// Port identifiers of a version-1 data PDU and the source of a version-2
// path block: 0, or -1.
int32_t vns_tun_get_globalports(qk_packet_context *ctx, uint32_t *gsrc, uint32_t *gdst);
int32_t vs_tun_get_sourceindex(qk_packet_context *ctx, uint32_t *index);
// The outer layer-2 header at `frame`: 0, 1 no node MAC, 2 no source MAC.
int32_t vns_tun_add_l2_encap(uint8_t *frame, const qk_skein_encap_params *p);

// ---- Control PDUs ----
struct vns_ctrlpkt_buf {
    uint16_t max_len;
    uint16_t len;
    uint8_t hdr_room;
    uint8_t version;
    uint8_t *frame;
    uint8_t headroom[50];
    uint8_t area[2048 - 66];
};
static_assert(sizeof(vns_ctrlpkt_buf) == 2048);
static_assert(offsetof(vns_ctrlpkt_buf, area) == 66);
inline constexpr uint32_t QK_VNS_CTRLPKT_MTU_LESS = 36;

// A flow note of the TCP tracking (host order).
struct vns_flow_note {
    uint8_t layer;
    uint8_t proto;
    uint32_t seg_word;
    uint32_t dip, sip;
    uint16_t dport, sport;
    uint8_t wscale;
    uint8_t sack_ok;
    uint16_t mss;
    uint32_t unacked, next_seq;
    uint16_t rcv_window;
    uint16_t tcp_flags;
    uint16_t src_path, dst_path;
};
inline constexpr uint32_t QK_VNS_NOTE_V1 = 32;
inline constexpr uint32_t QK_VNS_NOTE_V2 = 36;
// A note's record as it goes out (bytes in network order).
void vns_flow_note_record(const vns_flow_note *n, uint32_t version, uint8_t *out);

// Takes a buffer and reserves the header room: null when none is left.
vns_ctrlpkt_buf *vns_tun_alloc_controlpkt(uint32_t l3, uint32_t pdu_type, uint8_t version);
void vns_tun_free_controlpkt(vns_ctrlpkt_buf *buf);
// Writes the headers and sends the buffer's PDU: 0, or 1 no node MAC, 2 no
// internal port MAC, 3 no layer-3 outer header, 4 bridge domain not valid.
int32_t vns_tun_controlpkt_encap_send(const qk_vns_sdp_ctrl_dest *dest, uint32_t pdu_type, vns_ctrlpkt_buf *buf,
                                      const void *pdu_data);
void vns_tun_controlpkt_send(vns_ctrlpkt_buf *buf, uint32_t vlan, uint32_t ltl);
// With the node's stripe lock held.
void vns_tun_flush_ctrlpdus(uint32_t node);
void vns_notify_app(const vns_flow_note *first, const vns_flow_note *second);
void vns_notify_app_locked(uint32_t node, const vns_flow_note *first, const vns_flow_note *second);

// ---- Decapsulation and the internal service port's stage ----
int32_t vs_tun_decap(qk_packet_context *ctx, uint8_t *pdu_type, qk_vns_sdp_ping_rec *ping);
uint32_t vns_sdp_process_response_pdu(qk_packet_context *ctx);
void vns_sdp_recirculate(qk_packet_context *ctx);
int32_t vns_tun_strip_tupledata(qk_packet_context *ctx);
// Whether a frame from (bd, source MAC) or, arrived over UDP (l3), from the
// IPv4 address (host order) is the node's own.
bool vns_sdp_sender_is_node(uint32_t node, bool l3, uint32_t bd, const uint8_t *sa, uint32_t ip);
// The node's negotiated version from a probe reply's bitmap, under the
// node's stripe lock.
void vs_update_vsn_version(uint32_t node, uint8_t peer_bitmap);
