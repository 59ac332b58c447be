// The tunnel's two security layers: the packet security header (isec) of
// the security ports, and the L3 security mode with its key records, key
// push, heartbeat and AES-128-GCM frames.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_stun.h>

#include "qk_platform.h"
#include "stun_crypto.h"
#include "stun_internal.h"

// --- Packet security header --------------------------------------------------------------------

inline constexpr uint32_t ISEC_KEY_VERSION = 1;
inline constexpr uint32_t ISEC_PROTO_VERSION = 1;
inline constexpr uint32_t ISEC_MAX_KEY_LEN = 32;
inline constexpr uint32_t ISEC_MAX_KEY_VERSIONS = 8;
inline constexpr uint32_t ISEC_HEADROOM = 34;
inline constexpr uint32_t ISEC_CORE_LEN = 4;
inline constexpr uint32_t ISEC_HDR_LEN = 18;
inline constexpr uint32_t ISEC_DIGEST_LEN = 10;
inline constexpr uint32_t ISEC_POLICY_PLAIN = 0;
inline constexpr uint32_t ISEC_POLICY_PROTECTED = 3;  // encrypt and digest
// The NetFlow exporter's notifications cross in plaintext.
inline constexpr uint32_t ISEC_PLAIN_OPCODE = 0xD803;

constexpr uint32_t ISEC_PROTO_VER(uint8_t core)
{
    return core & 0x0F;
}
constexpr uint32_t ISEC_KEY_VER(uint8_t core)
{
    return core >> 4;
}

// The header on the wire (policy 3; policy 0 has the first four bytes only).
struct isec_hdr_t {
    uint8_t version;  // key version << 4 | protocol version
    uint8_t policy;
    uint8_t reserved[2];
    uint8_t pad_len;
    uint8_t unused;
    uint8_t digest[10];
    uint8_t magic[2];  // little-endian
};
static_assert(sizeof(isec_hdr_t) == ISEC_HDR_LEN);
static_assert(offsetof(isec_hdr_t, digest) == 6 && offsetof(isec_hdr_t, magic) == 16);

// One part of a key version: a length and that many key and IV bytes.
struct isec_key_part_t {
    uint32_t len;
    uint8_t key[ISEC_MAX_KEY_LEN];
    uint8_t iv[ISEC_MAX_KEY_LEN];
};

extern uint32_t qk_debug_print_isecdp;
extern uint32_t qk_debug_print_isec;
extern uint32_t isec_got_num_keys;
extern uint32_t isec_send_key_idx;
extern uint32_t isec_enable;

void isec_init(void);
void isec_exit(void);
uint32_t isec_get_headroom(void);
// 1 done, 2 not applicable (nothing changed), 3 drop.
uint32_t isec(stun_pkt *ctx);
uint32_t isec_hsw_send_policy(const stun_pkt *ctx);
uint32_t isec_cpm_send_policy(const stun_pkt *ctx);
int isec_recv_policy_check(const stun_pkt *ctx, const uint8_t *hdr, uint32_t policy);
void isec_parse_hzq_msg(const stun_pkt *ctx, const uint8_t **hzq);
// Builds key version i from its three parts: 0, or -1 (the version stays unset).
int isec_gather_key_from_parts(uint32_t i, const isec_key_part_t parts[3]);
// Operations 269 and 270 (slots 0 and 1 of the data path's stun_funcs).
uint32_t isec_show(uint32_t ctx, uint32_t *value);
uint32_t isec_set(uint32_t ctx, uint32_t *value);

// --- L3 security mode --------------------------------------------------------------------------

enum : uint32_t {
    L3SEC_PUSH_NOT_SENT = 0,
    L3SEC_PUSH_SENT = 1,
    L3SEC_PUSH_RESP_RECD = 2,
    L3SEC_ON = 4,
};

inline constexpr uint32_t L3SEC_XPORT_HDR_LEN = 16;
inline constexpr uint32_t L3SEC_ISEC_HDR_LEN = 36;
inline constexpr uint32_t L3SEC_AAD_LEN = 50;
inline constexpr uint32_t L3SEC_HDR_ROOM = L3SEC_XPORT_HDR_LEN + L3SEC_ISEC_HDR_LEN;  // 52
inline constexpr uint32_t GCM_BLOCK_SIZE = 16;
inline constexpr uint32_t L3SEC_KPUSH_DELAY_US = 2000000;
inline constexpr uint32_t L3SEC_HB_DELAY_US = 10000000;
inline constexpr uint32_t L3SEC_MSG_KEY_PUSH = 1;

// The 16-byte transport header of version 1 (little-endian fields).
struct l3sec_transport_hdr_t {
    uint8_t version_protocol;  // bits 5-7 version, bits 0-4 protocol
    uint8_t source_payload;    // bit 7 source, bits 0-6 payload
    uint8_t domain_emk[2];     // bits 0-11 domain, bit 15 e_m_k
    uint8_t slot[2];
    uint8_t zero[10];
};
static_assert(sizeof(l3sec_transport_hdr_t) == L3SEC_XPORT_HDR_LEN);

// The 36-byte security header.
struct l3sec_hdr_t {
    uint8_t version;  // 0x11
    uint8_t policy;   // 3
    uint8_t zero1[2];
    uint8_t pad_len;  // 1 to 16
    uint8_t zero2;
    uint8_t nonce[12];
    uint8_t tag[16];
    uint8_t magic[2];  // encrypted
};
static_assert(sizeof(l3sec_hdr_t) == L3SEC_ISEC_HDR_LEN);
static_assert(offsetof(l3sec_hdr_t, nonce) == 6 && offsetof(l3sec_hdr_t, tag) == 18 &&
              offsetof(l3sec_hdr_t, magic) == 34);

// The key-push message.
struct pellam_key_push_t {
    uint8_t type[4];  // 1, host byte order
    uint8_t key[16];
};
static_assert(sizeof(pellam_key_push_t) == 20);

// A key record: its key's GCM contexts and the next nonce. The lock
// serialises taking a nonce, the GCM work of one frame and re-keying.
struct l3sec_key_info_t {
    uint32_t k_valid;
    stun_gcm_key gcm;
    uint32_t nonce_word;
    uint32_t zero_word;
    uint64_t counter;
    vmk_Lock lock;
};
extern l3sec_key_info_t l3sec_mk_info;
extern l3sec_key_info_t l3sec_sk_info;
extern uint32_t qk_debug_print_l3sec;

#define L3SEC_LOG(level, ...) \
    stun_log(__atomic_load_n(&qk_debug_print_l3sec, __ATOMIC_RELAXED), (level), __VA_ARGS__)

// Keys a record (under its lock): contexts, counter 0, the given nonce word: 0 or -1.
int l3sec_key_install(l3sec_key_info_t *k, const uint8_t key[16], uint32_t nonce_word);
// Master-key install from the three chunks: 0 or -1.
int l3sec_de_obf_k(const char *c1, const char *c2, const char *c3, uint32_t domain, uint8_t *master_key);
// Called by the receive path for a decrypted key-push answer.
void pellam_key_push_answer(void);
// Stun's own base64 decoder: bytes written, or -1.
int qk_base64_decode(uint8_t *dst, const char *src, uint32_t n);

// Frames: 1 plain, 0 L3 security frame, -1 mismatch.
int is_recv_pre_pellam(stun_pkt *ctx);
int l3sec_send_process_pkt(stun_pkt *ctx, const stun_port *dst);
int l3sec_recv_process_pkt(stun_pkt *ctx);
uint32_t isec_l3sec_recv_pkt_validate(const stun_pkt *ctx);
