// The L3 security frames: the 16-byte transport header of version 1, the
// 36-byte security header and AES-128-GCM over everything after the first
// 50 bytes, which are authenticated with it; telling them from plain
// frames on receive, and the send and receive processing.
#include <cstring>

#include "card/qk_card.h"
#include "stun_security.h"
#include "stun_security_values.h"
#include "qk_byteorder.h"

namespace {

// Makes the whole frame readable through one pointer. The mapping can move, so pointers into the
// frame taken before this call must not be used after it. It has to follow a stun_pull, which
// changes where the frame starts.
bool map_all(stun_pkt *ctx)
{
    if (vmk_PktPullHdrIntoMappedSpace(ctx->packet, ctx->length) != VMK_OK)
        return false;
    ctx->frame = vmk_PktFrameMappedPointerGet(ctx->packet);
    return true;
}

uint32_t card_number(void)
{
    // If the call stores nothing, the number stays 0, which l3sec_send_process_transport treats as
    // no slot assigned.
    uint32_t n = 0;
    qk_get_card_number(0, &n);
    return n;
}

int bad_headroom(stun_pkt *ctx, uint32_t hroom_len, const char *fn)
{
    qk_assert_bad_final("stun_pkt->headRoomLen == hroom_len", __FILE__, __LINE__, fn);
    L3SEC_LOG(QKDEBUG_ERROR, "%s: Bad headroom. stun_pkt.headRoomLen=%d hroom_len=%d", fn, (int)ctx->headRoomLen,
              (int)hroom_len);
    return -1;
}

// Security header and pad in front of the frame.
int l3sec_send_layout_isec_hdr(stun_pkt *ctx)
{
    const char *fn = "l3sec_send_layout_isec_hdr";
    uint32_t len = ctx->length;
    uint32_t hroom_len = L3SEC_HDR_ROOM;
    ctx->headRoomLen = hroom_len;
    uint32_t before = ctx->length;
    if (stun_pull(ctx) != 0 || ctx->length != before + hroom_len || !map_all(ctx))
        return bad_headroom(ctx, hroom_len, fn);
    // Pads so that the 2 magic bytes, the pad and the frame fill whole blocks. For a 20-byte
    // frame, c is 22 % 16 = 6 and pad is 10. The 6 unused bytes, the 36-byte header and the pad
    // make up the 52 bytes of room, and 2 + 10 + 20 = 32 bytes are encrypted. If c is 0, the pad
    // is a full 16 bytes.
    uint32_t c = (len + 2) % GCM_BLOCK_SIZE;
    uint32_t pad = GCM_BLOCK_SIZE - c;
    uint8_t *h = ctx->frame + c;
    memset(h, 0, L3SEC_ISEC_HDR_LEN + pad);
    h[0] = (uint8_t)(ISEC_KEY_VERSION << 4 | ISEC_PROTO_VERSION);
    h[1] = (uint8_t)ISEC_POLICY_PROTECTED;
    // The receiver needs the pad length to find where the frame begins. This byte lies in the
    // authenticated part, so it travels readable but cannot be changed unnoticed.
    h[4] = (uint8_t)pad;
    // Offset 34 here is byte 50 once the 16-byte transport header is in front, so the magic is the
    // first thing encrypted. l3sec_dec looks for it there.
    qk_put_le16(h + 34, ISEC_MAGIC);
    // Gives back the c unused bytes at the front, so the frame starts at the security header.
    ctx->headRoomLen = c;
    if (stun_push(ctx) != 0)
        return -1;
    uint32_t enc_len = 2 + pad + len;
    if (enc_len % GCM_BLOCK_SIZE != 0) {
        qk_assert_bad_final("(enc_len % GCM_BLOCK_SIZE) == 0", __FILE__, __LINE__, fn);
        return -1;
    }
    return 0;
}

// Writes the transport header and reports in emk which key must seal the frame: 1 for the master
// key, 0 for the session key. The same choice goes into the header so the receiver picks the
// matching key.
int l3sec_send_process_transport(stun_pkt *ctx, uint32_t *emk)
{
    const char *fn = "l3sec_send_process_transport";
    ctx->headRoomLen = L3SEC_XPORT_HDR_LEN;
    if (stun_pull(ctx) != 0 || !map_all(ctx))
        return -1;
    L3SEC_LOG(QKDEBUG_DEBUG, "packet_sent protocol %d", (int)ctx->protocol);
    if (ctx->direction != TO_PEER)
        return -1;
    // Larger values are refused because the protocol goes into the low five bits of the first byte
    // and also indexes protocol_string below.
    if (ctx->protocol > STUN_GCM) {
        L3SEC_LOG(QKDEBUG_WARNING, "%s: Bad protocol value %d", fn, (int)ctx->protocol);
        return -1;
    }
    static const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint32_t slot = card_number();
    *emk = 0;
    if (memcmp(ctx->eth_hdr, bcast, 6) == 0) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Processing broadcast packet", fn);
        *emk = 1;
    } else if (slot == 0) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: setting flag e_m_k for slot not assigned", fn);
        *emk = 1;
    } else if (ctx->protocol == STUN_GCM) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: setting flag e_m_k for stun_g proto", fn);
        *emk = 1;
    }
    uint32_t domain = __atomic_load_n(&stun_info.domain_id, __ATOMIC_RELAXED);
    uint8_t *t = ctx->frame;
    memset(t, 0, L3SEC_XPORT_HDR_LEN);
    // The version sits in the top three bits, so the first byte shifted right by five gives 1.
    // is_recv_pre_pellam uses this to tell secured frames from plain ones, which have 0 there.
    t[0] = (uint8_t)(1u << 5 | ctx->protocol);
    t[1] = (uint8_t)(FROM_DP << 7 | STUN_PAYLOAD_ENCRYPTED);
    // The low 12 bits carry the domain and bit 15 the key choice. Domain 0x123 under the master
    // key gives 0x8123, sent as the bytes 23 81.
    qk_put_le16(t + 2, (domain & 0x0FFF) | (*emk << 15));
    qk_put_le16(t + 4, slot);
    ctx->source = FROM_DP;
    ctx->payload = STUN_PAYLOAD_ENCRYPTED;
    ctx->header_version = 1;
    ctx->headRoomLen = 0;
    L3SEC_LOG(QKDEBUG_DEBUG, "THdr : domainId (%d) source (%s) payload (%s) protocol (%s),version (%d)",
              (int)(domain & 0x0FFF), source_string[FROM_DP], payload_string[STUN_PAYLOAD_ENCRYPTED],
              protocol_string[ctx->protocol], 1);
    return 0;
}

int l3sec_send_process_security(stun_pkt *ctx, uint32_t emk)
{
    const char *fn = "l3sec_send_process_security";
    l3sec_key_info_t *k = emk ? &l3sec_mk_info : &l3sec_sk_info;
    uint8_t *f = ctx->frame;
    int rc = -1;
    // The lock is held from the nonce to the end of the sealing, so two senders cannot take the
    // same counter value, and the key cannot be replaced halfway through.
    stun_lock(k->lock);
    if (k->k_valid) {
        // The 12 nonce bytes lie at 22 to 33 of the frame and the tag at 34 to 49, which is where
        // the authenticated part ends. The receiver takes the nonce from the frame, so the two
        // sides need not keep their counters in step.
        uint8_t *nonce = f + L3SEC_XPORT_HDR_LEN + 6;
        qk_put_le32(nonce, k->nonce_word);
        qk_put_le32(nonce + 4, k->zero_word);
        qk_put_le32(nonce + 8, (uint32_t)k->counter);
        // Nonce word and counter move on before the sealing, so a failed attempt does not leave
        // its nonce for the next frame.
        k->nonce_word = vmk_Rand(k->nonce_word);
        k->counter++;
        uint8_t *tag = f + L3SEC_XPORT_HDR_LEN + 18;
        // The tag field lies inside the authenticated bytes, so it must be zero while the tag is
        // computed. l3sec_dec zeroes it too, or the tags would not match.
        memset(tag, 0, STUN_GCM_TAG_LEN);
        rc = stun_gcm_seal(&k->gcm, nonce, f, L3SEC_AAD_LEN, f + L3SEC_AAD_LEN, ctx->length - L3SEC_AAD_LEN, tag);
        if (rc != 0)
            L3SEC_LOG(QKDEBUG_DEBUG, "%s: Encryption fails. Drop.", fn);
    }
    stun_unlock(k->lock);
    // Also reached when the key is not valid, since rc starts at -1, so such frames are counted
    // here as well.
    if (rc != 0)
        stun_count(ctx->protocol, 0, STUN_STAT_WRNG_AUTHEN);
    return rc;
}

// Checks the domain, the slot and the type fields before any decryption is spent on the frame. The
// context takes over the received protocol only when all checks pass, so the counts on failure use
// the value it had before.
int l3sec_recv_process_transport(stun_pkt *ctx)
{
    const char *fn = "l3sec_recv_process_transport";
    const uint8_t *t = ctx->frame;
    uint32_t domain = qk_get_le16(t + 2) & 0x0FFF;
    uint32_t own = __atomic_load_n(&stun_info.domain_id, __ATOMIC_RELAXED);
    if (domain != own) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Dropping packet with wrong domain id, received (%d), expected (%d)", fn,
                  (int)domain, (int)own);
        stun_count(STUN_ANY, 1, STUN_STAT_WRNG_DOMAIN);
        return -1;
    }
    uint32_t slot = qk_get_le16(t + 4);
    if (slot > 1) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Bad slot %d.", fn, (int)slot);
        stun_count(ctx->protocol, 1, STUN_STAT_WRNG_PKTS);
        return -1;
    }
    uint32_t protocol = t[0] & 0x1F, source = t[1] >> 7, payload = t[1] & 0x7F;
    // Only frames marked as coming from FROM_CP pass. The sending side here writes FROM_DP, so a
    // frame of our own that came back is dropped.
    if (payload > 1 || source != FROM_CP ||
        (protocol != STUN_AIPC && protocol != STUN_INBAND && protocol != STUN_GCM)) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Bad protocol/src/payload value 0x%x,%x,%x", fn, protocol, source, payload);
        stun_count(ctx->protocol, 1, STUN_STAT_WRNG_PKTS);
        return -1;
    }
    ctx->protocol = protocol;
    ctx->source = source;
    ctx->payload = payload;
    return 0;
}

// Decrypts in place and returns 0 only if both the magic and the tag match. On failure the payload
// may already be overwritten, so the caller has to drop the frame. The length must be at least
// L3SEC_AAD_LEN + 2, which l3sec_recv_process_pkt has checked.
int l3sec_dec(stun_pkt *ctx, l3sec_key_info_t *k)
{
    const char *fn = "l3sec_dec";
    uint8_t *f = ctx->frame;
    uint32_t len = ctx->length;
    L3SEC_LOG(QKDEBUG_DEBUG, "Dec: Buffer:%p PktLen=%u AadLen=%u DecLen=%u XportHdr=%lu IsecHdr=%lu", (void *)f, len,
              L3SEC_AAD_LEN, len - L3SEC_AAD_LEN, (unsigned long)L3SEC_XPORT_HDR_LEN,
              (unsigned long)L3SEC_ISEC_HDR_LEN);
    uint8_t *tag = f + L3SEC_XPORT_HDR_LEN + 18;
    uint8_t saved[STUN_GCM_TAG_LEN];
    memcpy(saved, tag, sizeof saved);
    memset(tag, 0, STUN_GCM_TAG_LEN);
    const uint8_t *nonce = f + L3SEC_XPORT_HDR_LEN + 6;
    int rc = -1;
    stun_lock(k->lock);
    if (!k->k_valid) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Failed to set AAD.", fn);
    } else if (stun_gcm_open_start(&k->gcm, nonce, f, L3SEC_AAD_LEN, f + L3SEC_AAD_LEN, len - L3SEC_AAD_LEN) != 0) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Decryption failed", fn);
    } else if (qk_get_le16(f + L3SEC_AAD_LEN) != ISEC_MAGIC) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Magic mismatch:got 0x%x at offset %d", fn, qk_get_le16(f + L3SEC_AAD_LEN),
                  (int)L3SEC_AAD_LEN);
    } else if (stun_gcm_open_finish(&k->gcm, saved) != 0) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Digest mismatch", fn);
    } else {
        rc = 0;
    }
    stun_unlock(k->lock);
    // Puts the received tag back whatever the result, so the header bytes are as they arrived.
    memcpy(tag, saved, sizeof saved);
    L3SEC_LOG(QKDEBUG_DEBUG, "%s: returning %d", fn, rc);
    return rc;
}

int l3sec_recv_process_security(stun_pkt *ctx)
{
    const char *fn = "l3sec_recv_process_security";
    L3SEC_LOG(QKDEBUG_DEBUG, "Dec packet length:%d", (int)ctx->length);
    L3SEC_LOG(QKDEBUG_DEBUG, "%s: Entered.", fn);
    if (isec_l3sec_recv_pkt_validate(ctx) != 1) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Dropping pkt that failed validation", fn);
        return -1;
    }
    // The two locks are taken one after the other, not nested. These values only select and log;
    // l3sec_dec tests k_valid again under the lock, because a key can change in between.
    stun_lock(l3sec_mk_info.lock);
    uint32_t mk = l3sec_mk_info.k_valid;
    stun_unlock(l3sec_mk_info.lock);
    stun_lock(l3sec_sk_info.lock);
    uint32_t sk = l3sec_sk_info.k_valid;
    stun_unlock(l3sec_sk_info.lock);
    if (mk != 1) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Mk: %d Sk: %d", fn, (int)mk, (int)sk);
        return -1;
    }
    l3sec_key_info_t *k = &l3sec_mk_info;
    // Bit 15 is the flag the sender sets for the master key. 0x8123 selects the master key and
    // 0x0123 the session key. A valid master key is required in either case.
    if (!(qk_get_le16(ctx->frame + 2) & 0x8000)) {
        if (sk != 1) {
            L3SEC_LOG(QKDEBUG_DEBUG, "%s: Sk: %d", fn, (int)sk);
            return -1;
        }
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Received per session key packet", fn);
        k = &l3sec_sk_info;
    }
    if (l3sec_dec(ctx, k) != 0) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Dropping pkt that failed decr/digest.", fn);
        return -1;
    }
    return 0;
}

}  // namespace

// Returns 0 for a secured frame, 1 for a plain one and -1 for a frame to drop. A first byte of
// 0x24 has version 1: with the mode on the result is 0, with it off -1. Only that one byte is
// mapped, so later steps must map what they read.
int is_recv_pre_pellam(stun_pkt *ctx)
{
    uint32_t mode = __atomic_load_n(&stun_info.enable_l3sec, __ATOMIC_RELAXED);
    if (ctx->length < 1 || vmk_PktPullHdrIntoMappedSpace(ctx->packet, 1) != VMK_OK)
        return -1;
    ctx->frame = vmk_PktFrameMappedPointerGet(ctx->packet);
    uint32_t version = ctx->frame[0] >> 5;
    if ((mode && version != 0) || (!mode && version == 0))
        return mode ? 0 : 1;
    L3SEC_LOG(QKDEBUG_DEBUG, "%s: Mismatch between l3sec_mode=%d and stun-hdr.version=%d", "is_recv_pre_pellam",
              (int)mode, (int)version);
    return -1;
}

// Returns 1 for a good header and 3 for a bad one, so callers must compare with 1, not test for
// zero. It reads bytes 16 and 17, which the caller must have mapped.
uint32_t isec_l3sec_recv_pkt_validate(const stun_pkt *ctx)
{
    const char *fn = "isec_l3sec_recv_pkt_validate";
    const uint8_t *h = ctx->frame + L3SEC_XPORT_HDR_LEN;
    if (ISEC_PROTO_VER(h[0]) != ISEC_PROTO_VERSION || ISEC_KEY_VER(h[0]) != ISEC_KEY_VERSION) {
        qk_assert_bad_final("ISEC_PROTO_VER(core) == ISEC_PROTO_VERSION && ISEC_KEY_VER(core) == ISEC_KEY_VERSION",
                            __FILE__, __LINE__, fn);
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Bad Isec version. Version=0x%x", fn, h[0]);
        return 3;
    }
    if (h[1] != ISEC_POLICY_PROTECTED) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Dropping packet with bad isec policy 0x%x.", fn, h[1]);
        return 3;
    }
    return 1;
}

int l3sec_send_process_pkt(stun_pkt *ctx, const stun_port *dst)
{
    const char *fn = "l3sec_send_process_pkt";
    if (!dst || !dst->security_port || dst->index != STUN_PORT_SOCKET_EXT || dst->transport != L3_TUNNEL_TRANSPORT) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: invalid dst port for l3sec pkt. Drop.", fn);
        return -1;
    }
    stun_lock(l3sec_mk_info.lock);
    uint32_t mk = l3sec_mk_info.k_valid;
    stun_unlock(l3sec_mk_info.lock);
    if (mk != 1) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: k_valid is not set. Packet Drop.", fn);
        return -1;
    }
    // Read without the key-push lock: a stale state only delays a frame.
    uint32_t state = __atomic_load_n(&stun_info.l3sec_state, __ATOMIC_RELAXED);
    // Before the first push has gone out a session key is not yet required, so only the master key
    // is checked. In the later states both must be valid.
    if (state != L3SEC_PUSH_NOT_SENT) {
        stun_lock(l3sec_sk_info.lock);
        uint32_t sk = l3sec_sk_info.k_valid;
        stun_unlock(l3sec_sk_info.lock);
        if (sk != 1) {
            L3SEC_LOG(QKDEBUG_DEBUG, "%s: k_valid is not set. Packet Drop.", fn);
            return -1;
        }
    }
    // Ordinary traffic waits until the peer has answered the push; only key pushes pass earlier.
    // The test relies on the numeric order of the states.
    if (state < L3SEC_PUSH_RESP_RECD && ctx->protocol != STUN_GCM) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: State Machine not initialized. Drop Packet.", fn);
        return -1;
    }
    if (l3sec_send_layout_isec_hdr(ctx) != 0)
        return -1;
    uint32_t emk = 0;
    // The order is fixed: the security header must be laid out first, and the transport header
    // must be complete before the sealing, because both are authenticated. A header byte changed
    // after that would make the receiver reject the frame.
    if (l3sec_send_process_transport(ctx, &emk) != 0)
        return -1;
    if (l3sec_send_process_security(ctx, emk) != 0)
        return -1;
    ctx->headRoomLen = STUN_L3_TUNNEL_HDR_LEN;
    if (stun_pull(ctx) != 0 || stun_process_ip(ctx) != 0 || stun_push(ctx) != 0) {
        stun_count(ctx->protocol, 0, STUN_STAT_WRNG_PKTS);
        return -1;
    }
    return 0;
}

int l3sec_recv_process_pkt(stun_pkt *ctx)
{
    const char *fn = "l3sec_recv_process_pkt";
    if (!ctx) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: NULL stun_pkt.", fn);
        return -1;
    }
    L3SEC_LOG(QKDEBUG_DEBUG, "packet_received protocol %d", (int)ctx->protocol);
    L3SEC_LOG(QKDEBUG_DEBUG, "%s: Entered.", fn);
    // The tests build on each other: the first ensures that byte 20, the pad length, exists, the
    // second maps it, and the third uses it. With a pad of 10 the frame needs at least 62 bytes.
    if (ctx->length < L3SEC_HDR_ROOM || !map_all(ctx) ||
        ctx->length < L3SEC_HDR_ROOM + ctx->frame[L3SEC_XPORT_HDR_LEN + 4]) {
        stun_count(ctx->protocol, 1, STUN_STAT_WRNG_PKTS);
        return -1;
    }
    int rc = l3sec_recv_process_transport(ctx);
    if (rc != 0) {
        L3SEC_LOG(QKDEBUG_WARNING, "%s: l3sec_recv_process_transport ret'd %d.", fn, rc);
        return -1;
    }
    stun_count(ctx->protocol, 1, STUN_STAT_RX);
    if (ctx->protocol == STUN_GCM) {
        stun_lock(stun_info.kpush_lock);
        uint32_t state = stun_info.l3sec_state;
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Processing k p resp pkt. State-%d", fn, (int)state);
        stun_unlock(stun_info.kpush_lock);
        // An answer that arrives after the mode is up is dropped, or it would cancel and restart
        // the timers again. The lock is already released here, since pellam_key_push_answer takes
        // it itself.
        if (state == L3SEC_ON) {
            L3SEC_LOG(QKDEBUG_WARNING, "%s: state is l3s on, invalid k p resp. Drop", fn);
            return -1;
        }
    }
    rc = l3sec_recv_process_security(ctx);
    if (rc != 0) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: l3sec_recv_process_security ret'd %d.", fn, rc);
        stun_count(ctx->protocol, 1, STUN_STAT_WRNG_AUTHEN);
        return -1;
    }
    uint32_t pad = ctx->frame[L3SEC_XPORT_HDR_LEN + 4];
    // Skips the transport header, the security header and the pad: 52 + 10 = 62 bytes for a pad of
    // 10. What remains is the frame the sender started with.
    ctx->headRoomLen = L3SEC_HDR_ROOM + pad;
    ctx->header_version = 1;
    L3SEC_LOG(QKDEBUG_DEBUG, "packet_received after decrypt protocol %d", (int)ctx->protocol);
    if (stun_push(ctx) != 0)
        return -1;
    // Comes after the tag check, so a frame that merely claims to be an answer cannot stop the
    // pushes or open the way for ordinary traffic.
    if (ctx->protocol == STUN_GCM)
        pellam_key_push_answer();
    return 0;
}
