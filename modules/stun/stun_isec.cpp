// The packet security header (isec) of the tunnel's security ports: the
// key versions, the send and receive policies, the header's layout and its
// AES-128-CBC protection with a truncated SHA-1 digest, and the on/off
// switch that the data path reads and writes (operations 269 and 270).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <hsw/aipc_frame.h>

#include "qkdebug.h"
#include "stun_crypto.h"
#include "stun_internal.h"
#include "stun_security.h"
#include "stun_security_values.h"
#include "uw/host_root.h"
#include "qk_byteorder.h"

// Adds a small header to outgoing frames of the first two protocols and checks and strips it on
// incoming ones, with encryption and a digest where the policy asks for them. isec_init loads one
// key from a settings file, and isec then sends each frame to isec_enc or isec_dec by its
// direction, provided the switch is on and a key is present. The two directions share the key
// slots and one digest context without a lock. Both work in place on the mapped frame and report
// where the payload or header starts through headRoomLen.
uint32_t qk_debug_print_isecdp = QKDEBUG_DEFAULT_FLAGS;
uint32_t qk_debug_print_isec = QKDEBUG_DEFAULT_FLAGS;
// Stays 0 until isec_init has joined and set up a key. While it is 0 and the switch is on, isec
// answers 3.
uint32_t isec_got_num_keys;
// Zero-based slot in isec_keys. The header carries this plus one, so slot 0 is sent as key version
// 1.
uint32_t isec_send_key_idx;
// Zero turns the layer off and any other value turns it on. It can change while packets are
// processed, hence the atomic access; relaxed order is enough because no other data is published
// with it.
uint32_t isec_enable = 1;

#define ISECDP_LOG(level, ...) \
    stun_log(__atomic_load_n(&qk_debug_print_isecdp, __ATOMIC_RELAXED), (level), __VA_ARGS__)
#define ISEC_LOG(level, ...) \
    stun_log(__atomic_load_n(&qk_debug_print_isec, __ATOMIC_RELAXED), (level), __VA_ARGS__)

namespace {

// One key version: its CBC contexts and IV (the IV slot's first 16 bytes).
struct isec_key_t {
    // Set once the CBC contexts were set up. isec_enc and isec_dec refuse a slot without it, and
    // isec_exit releases just the slots that have it.
    uint32_t valid;
    stun_cbc_key cbc;
};
isec_key_t isec_keys[ISEC_MAX_KEY_VERSIONS];
// The digest context of the packet thread.
stun_sha1_ctx isec_sha1_ctx;

int ISEC_SHA1(const uint8_t *data, uint32_t len, uint8_t out[STUN_SHA1_LEN])
{
    return stun_sha1(&isec_sha1_ctx, data, len, out);
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Exactly n bytes of hexadecimal at *p, then a blank or the end: 0 with *p
// past them, or -1.
int read_hex(const char **p, uint8_t *out, uint32_t n)
{
    const char *s = *p;
    while (*s == ' ' || *s == '\t')
        s++;
    for (uint32_t i = 0; i < n; i++) {
        // The second digit is looked at only after the first proved valid, so a text that ends
        // early is not read past its terminator.
        int hi = hex_digit(s[0]), lo = hi < 0 ? -1 : hex_digit(s[1]);
        if (hi < 0 || lo < 0)
            return -1;
        out[i] = (uint8_t)(hi << 4 | lo);
        s += 2;
    }
    // Rejects extra digits: a value longer than n bytes is an error and is not cut short.
    if (*s && *s != ' ' && *s != '\t')
        return -1;
    *p = s;
    return 0;
}

// The key parts of version 1 from the settings file: 0 when all three
// parts were read, else -1. The file must be a regular file of this
// process's user that nobody else may read or write.
int isec_read_key_parts(isec_key_part_t parts[3])
{
    const char *fn = "isec_read_key_parts";
    char path[512];
    if (hsw_host_path(ISEC_KEY_FILE, path, sizeof path) != 0)
        return -1;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ISECDP_LOG(QKDEBUG_ERROR, "%s: No key file %s: %s", fn, ISEC_KEY_FILE, strerror(errno));
        return -1;
    }
    struct stat st;
    char text[2048];
    ssize_t n = -1;
    // The checks use the open descriptor, so they apply to the same file that is read below. Mode
    // 0600 passes, 0640 does not.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        ISECDP_LOG(QKDEBUG_ERROR, "%s: Key file %s is not a private regular file", fn, ISEC_KEY_FILE);
    } else {
        n = read(fd, text, sizeof text - 1);
        // A completely filled buffer counts as too long, since the rest of the file could be
        // missing. The limit also leaves room for the terminator.
        if (n < 0 || n == (ssize_t)sizeof text - 1) {
            ISECDP_LOG(QKDEBUG_ERROR, "%s: Key file %s unreadable or too long", fn, ISEC_KEY_FILE);
            n = -1;
        }
    }
    close(fd);
    if (n < 0)
        return -1;
    text[n] = '\0';
    uint32_t seen = 0;
    int rc = 0;
    for (char *line = text, *next; line && rc == 0; line = next) {
        next = strchr(line, '\n');
        if (next)
            *next++ = '\0';
        // Everything from a # to the end of the line is a comment; lines left blank are skipped.
        if (char *hash = strchr(line, '#'))
            *hash = '\0';
        const char *s = line;
        while (*s == ' ' || *s == '\t' || *s == '\r')
            s++;
        if (!*s)
            continue;
        unsigned k = 0;
        int used = 0;
        // %n is not counted in sscanf's result, so used stays 0 when the text after the digit does
        // not match. For "part12 = ..." %1u takes the 1, the 2 fails against "=", and the line is
        // refused. A part given twice is refused through seen.
        if (sscanf(s, "part%1u = %n", &k, &used) != 1 || used == 0 || k < 1 || k > 3 || (seen & (1u << k))) {
            rc = -1;
            break;
        }
        const char *v = s + used;
        isec_key_part_t &p = parts[k - 1];
        p.len = ISEC_KEY_PART_LENS[k - 1];
        // The key bytes come first, then the same number of IV bytes. For part 1 that is 6 and 6,
        // so two groups of 12 hexadecimal digits.
        if (read_hex(&v, p.key, p.len) != 0 || read_hex(&v, p.iv, p.len) != 0) {
            rc = -1;
            break;
        }
        while (*v == ' ' || *v == '\t' || *v == '\r')
            v++;
        if (*v)
            rc = -1;
        seen |= 1u << k;
    }
    // The loop leaves by break, not return, so that a rejected line still reaches this wipe.
    OPENSSL_cleanse(text, sizeof text);
    // Parts 1, 2 and 3 set bits 1, 2 and 3: 2 + 4 + 8 = 0xE. A missing part leaves its bit clear.
    if (rc != 0 || seen != 0xE) {
        ISECDP_LOG(QKDEBUG_ERROR, "%s: Key file %s: three parts of 6, 5 and 5 bytes of key and IV expected", fn,
                   ISEC_KEY_FILE);
        return -1;
    }
    return 0;
}

void isec_dp_init(void)
{
    qkdebug_control_t row = {"isec", QKDEBUG_AVAILABLE_LEVELS, &qk_debug_print_isec};
    qkdebug_add_entry(&row);
}

// Send (direction TO_PEER): the frame follows the 34 reserved bytes.
uint32_t isec_enc(stun_pkt *ctx)
{
    const char *fn = "isec_enc";
    if (ctx->payload == STUN_PAYLOAD_ENCRYPTED) {
        qk_assert_bad_final("stun_pkt->payload != STUN_PAYLOAD_ENCRYPTED", __FILE__, __LINE__, fn);
        ISEC_LOG(QKDEBUG_WARNING, "%s: Dropping encrypted payload.", fn);
        return 3;
    }
    uint32_t hroom_len = ISEC_HEADROOM;
    if (ctx->headRoomLen != hroom_len || ctx->length < hroom_len) {
        // The safe choice: a frame without its room is not sent at all.
        qk_assert_bad_final("stun_pkt->headRoomLen == hroom_len", __FILE__, __LINE__, fn);
        ISEC_LOG(QKDEBUG_ERROR, "%s: Bad headroom. stun_pkt.headRoomLen=%d hroom_len=%d", fn, (int)ctx->headRoomLen,
                 (int)hroom_len);
        return 3;
    }
    // The header, digest and cipher below work through one flat pointer, so the whole frame must
    // be mapped first. The frame pointer is fetched again afterwards.
    if (vmk_PktPullHdrIntoMappedSpace(ctx->packet, ctx->length) != VMK_OK)
        return 3;
    ctx->frame = vmk_PktFrameMappedPointerGet(ctx->packet);
    // Must run before headRoomLen is changed below, because the policy looks for the message at
    // frame + headRoomLen, which is still the payload here.
    uint32_t policy = isec_hsw_send_policy(ctx);
    uint32_t key_ver = isec_send_key_idx + 1;
    uint32_t len = ctx->length - hroom_len;
    uint8_t *payload = ctx->frame + hroom_len;
    uint32_t pad = 0, enc_len = 0, start;
    if (policy == ISEC_POLICY_PROTECTED) {
        // The encrypted range is 12 bytes of digest and magic, the pad and the payload, and must
        // fill whole AES blocks. For len 101, 113 % 16 is 1, so pad is 15, enc_len is 128 and the
        // header starts at byte 1. For len 100, 112 is already a multiple, so pad is 0 and the
        // start is 16. In both cases start + pad is 16, which makes header and pad end exactly at
        // the payload.
        uint32_t u = (len + 12) % STUN_AES_BLOCK;
        if (u == 0) {
            pad = 0;
            u = 16;
        } else {
            pad = 16 - u;
        }
        enc_len = len + 12 + pad;
        start = u;
    } else {
        // A plain frame carries just the first 4 header bytes, placed directly before the payload
        // at byte 34.
        start = 30;
    }
    uint8_t *h = ctx->frame + start;
    // From here on headRoomLen counts the unused bytes ahead of the header, no longer the whole
    // reservation.
    ctx->headRoomLen = start;
    h[0] = (uint8_t)(key_ver << 4 | ISEC_PROTO_VERSION);
    h[1] = (uint8_t)policy;
    h[2] = h[3] = 0;
    ISEC_LOG(QKDEBUG_DEBUG, "%s: Policy=0x%x BufLen=%d PyldLen=%d Enclen=%d UnusedHroom=%d Pad=%d Buf=%p KeyVer=%d",
             fn, policy, (int)ctx->length, (int)len, (int)enc_len, (int)start, (int)pad, (void *)h, (int)key_ver);
    if (policy != ISEC_POLICY_PROTECTED)
        return 1;
    // The unused byte and the pad carry nothing, and no stale bytes either.
    h[4] = (uint8_t)pad;
    h[5] = 0;
    memset(h + ISEC_HDR_LEN, 0, pad);
    h[16] = (uint8_t)ISEC_MAGIC;
    h[17] = (uint8_t)(ISEC_MAGIC >> 8);
    uint8_t md[STUN_SHA1_LEN];
    // The digest covers the clear payload and lies inside the encrypted range, so it has to be
    // computed and stored before the encryption.
    if (ISEC_SHA1(payload, len, md) != 0)
        return 3;
    memcpy(h + 6, md, ISEC_DIGEST_LEN);
    isec_key_t &k = isec_keys[isec_send_key_idx];
    // Encryption starts at byte 6. The version, policy and pad bytes stay readable because
    // isec_dec needs them before it can decrypt.
    if (!k.valid || stun_cbc_encrypt(&k.cbc, h + 6, enc_len) != 0)
        return 3;
    return 1;
}

// Receive (direction FROM_PEER): the frame starts at the header.
uint32_t isec_dec(stun_pkt *ctx)
{
    const char *fn = "isec_dec";
    // The length test comes first because bytes 0 and 1 are read before the policy is known.
    if (ctx->length < ISEC_CORE_LEN || vmk_PktPullHdrIntoMappedSpace(ctx->packet, ctx->length) != VMK_OK)
        return 3;
    uint8_t *h = vmk_PktFrameMappedPointerGet(ctx->packet);
    ctx->frame = h;
    uint32_t len = ctx->length;
    if (ISEC_PROTO_VER(h[0]) != ISEC_PROTO_VERSION || ISEC_KEY_VER(h[0]) != ISEC_KEY_VERSION) {
        qk_assert_bad_final("ISEC_PROTO_VER(core) == ISEC_PROTO_VERSION && ISEC_KEY_VER(core) == ISEC_KEY_VERSION",
                            __FILE__, __LINE__, fn);
        ISEC_LOG(QKDEBUG_DEBUG, "%s: Bad Isec version. Version=0x%x Buf=%p", fn, h[0], (void *)h);
        return 3;
    }
    uint32_t idx = ISEC_KEY_VER(h[0]) - 1;
    // Bit 0 of the policy byte stands for encryption and bit 1 for the digest. The two go
    // together: a byte of 0x01 has one without the other and the frame is dropped.
    uint32_t do_dec = h[1] & 1, has_hmac = (h[1] >> 1) & 1;
    if (do_dec != has_hmac) {
        qk_assert_bad_final("do_dec == has_hmac", __FILE__, __LINE__, fn);
        ISEC_LOG(QKDEBUG_DEBUG, "%s: Drop pkt. Encryption & digest settings differ. Enc=%d Digest=%d", fn,
                 (int)do_dec, (int)has_hmac);
        return 3;
    }
    if (!isec_recv_policy_check(ctx, h, h[1])) {
        ISEC_LOG(QKDEBUG_DEBUG, "%s: Bad security policy: 0x%x", fn, h[1]);
        return 3;
    }
    // With no digest the header is just its core, and the payload follows it directly.
    if (!has_hmac) {
        ctx->headRoomLen += ISEC_CORE_LEN;
        ISEC_LOG(QKDEBUG_DEBUG, "%s: Policy=0x%x BufLen=%d hroom=%d Buf=%p", fn, h[1], (int)len,
                 (int)ctx->headRoomLen, (void *)h);
        return 1;
    }
    uint32_t pad = h[4];
    if (pad > 15) {
        ISEC_LOG(QKDEBUG_DEBUG, "%s: Drop pkt. Isec pad len is too large: %d", fn, (int)pad);
        return 3;
    }
    // The first cipher block ends at byte 22, and the bytes from 6 on must be whole blocks. A
    // 100-byte payload without pad arrives as 118 bytes, and 118 - 6 = 112 is seven blocks.
    if (len < 22 || len < ISEC_HDR_LEN + pad || (len - 6) % STUN_AES_BLOCK != 0) {
        ISEC_LOG(QKDEBUG_DEBUG, "%s: Drop pkt. Bad protected length %u pad %u", fn, len, pad);
        return 3;
    }
    isec_key_t &k = isec_keys[idx];
    if (!k.valid)
        return 3;
    uint32_t off = ISEC_HDR_LEN + pad;
    ctx->headRoomLen += off;
    // Decrypts one block in place, enough to uncover the magic in bytes 16 and 17. A wrong key or
    // foreign data is usually dropped here, before the rest is decrypted.
    if (stun_cbc_decrypt_start(&k.cbc, h + 6, 16) != 0)
        return 3;
    uint16_t magic = (uint16_t)(h[16] | h[17] << 8);
    if (magic != ISEC_MAGIC) {
        ISEC_LOG(QKDEBUG_DEBUG, "%s: Magic mismatch! Seeing magic 0x%x", fn, magic);
        return 3;
    }
    ISEC_LOG(QKDEBUG_DEBUG, "%s: Verified magic.", fn);
    // Continues the CBC chain from the block above, so it must follow that call on the same key
    // with no other decryption between them.
    if (stun_cbc_decrypt_more(&k.cbc, h + 22, len - 22) != 0)
        return 3;
    uint8_t md[STUN_SHA1_LEN];
    if (ISEC_SHA1(h + off, len - off, md) != 0)
        return 3;
    // The comparison takes the same time wherever the bytes differ. The loop below runs after the
    // decision and just finds the position for the log.
    if (CRYPTO_memcmp(md, h + 6, ISEC_DIGEST_LEN) != 0) {
        for (uint32_t i = 0; i < ISEC_DIGEST_LEN; i++)
            if (md[i] != h[6 + i]) {
                ISEC_LOG(QKDEBUG_DEBUG, "%s: Drop pkt. After dec, hashes differ at %d-th position 0x%x vs. 0x%x)", fn,
                         (int)i, h[6 + i], md[i]);
                break;
            }
        return 3;
    }
    ISEC_LOG(QKDEBUG_DEBUG, "%s: Verified SHA hash.", fn);
    return 1;
}

}  // namespace

uint32_t isec_show(uint32_t, uint32_t *value)
{
    // A null value is accepted as a call with nothing to do and still returns 0; isec_set does the
    // same.
    if (!value)
        return 0;
    *value = __atomic_load_n(&isec_enable, __ATOMIC_RELAXED);
    ISECDP_LOG(QKDEBUG_DEBUG, "%s: isec_enable is %d", "isec_show", (int)*value);
    return 0;
}

uint32_t isec_set(uint32_t, uint32_t *value)
{
    if (!value)
        return 0;
    ISECDP_LOG(QKDEBUG_DEBUG, "%s: Setting isec_enable to %d", "isec_set", (int)*value);
    __atomic_store_n(&isec_enable, *value, __ATOMIC_RELAXED);
    return 0;
}

// Joins key and IV in part order and sets up slot i, which is zero-based. Bad lengths or a bad
// slot return -1 before the slot is touched; a failed key setup leaves it marked invalid.
int isec_gather_key_from_parts(uint32_t i, const isec_key_part_t parts[3])
{
    const char *fn = "isec_gather_key_from_parts";
    uint32_t key_len = parts[0].len + parts[1].len + parts[2].len;
    // Checked before the copies, as both local buffers hold ISEC_MAX_KEY_LEN bytes.
    if (ISEC_MAX_KEY_LEN < key_len) {
        qk_assert_bad_final("ISEC_MAX_KEY_LEN >= key_len", __FILE__, __LINE__, fn);
        ISECDP_LOG(QKDEBUG_ERROR, "%s: Key version %d has length %d bigger than max (%d)\n!", fn, (int)(i + 1),
                   (int)key_len, (int)ISEC_MAX_KEY_LEN);
        return -1;
    }
    // AES-128: the three parts join to 16 bytes.
    if (key_len != 16 || i >= ISEC_MAX_KEY_VERSIONS)
        return -1;
    uint8_t key[ISEC_MAX_KEY_LEN], iv[ISEC_MAX_KEY_LEN];
    uint32_t at = 0;
    for (int p = 0; p < 3; p++) {
        memcpy(key + at, parts[p].key, parts[p].len);
        memcpy(iv + at, parts[p].iv, parts[p].len);
        at += parts[p].len;
    }
    int rc = stun_cbc_key_init(&isec_keys[i].cbc, key, iv);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    isec_keys[i].valid = rc == 0;
    return rc;
}

// Reports no failure to its caller. If the digest context or the key file fails, the switch stays
// on with no key, and isec refuses frames until the switch is turned off or a key is loaded.
void isec_init(void)
{
    qkdebug_control_t row = {"isecdp", QKDEBUG_AVAILABLE_LEVELS, &qk_debug_print_isecdp};
    qkdebug_add_entry(&row);
    // Index 0 reads the switch and index 1 writes it. The table is static, so it outlives this
    // call.
    static const qk_stun_isec_fn handlers[2] = {isec_show, isec_set};
    qk_stun_register(handlers);
    __atomic_store_n(&isec_enable, 1u, __ATOMIC_RELAXED);
    isec_send_key_idx = 0;
    isec_got_num_keys = 0;
    // Clears the slots without releasing their contexts, so isec_exit has to run before a second
    // isec_init.
    memset(isec_keys, 0, sizeof isec_keys);
    isec_key_part_t parts[3] = {};
    if (stun_sha1_init(&isec_sha1_ctx) != 0) {
        ISECDP_LOG(QKDEBUG_ERROR, "%s: No digest context", "isec_init");
    } else if (isec_read_key_parts(parts) == 0 && isec_gather_key_from_parts(0, parts) == 0) {
        isec_got_num_keys = 1;
    }
    // Runs on failure too, since a rejected file may already have filled some of the parts.
    OPENSSL_cleanse(parts, sizeof parts);
    isec_dp_init();
}

// Takes no lock against isec_enc and isec_dec, which use the same contexts, so packet processing
// must have ended before this call.
void isec_exit(void)
{
    for (auto &k : isec_keys)
        if (k.valid)
            stun_cbc_key_exit(&k.cbc);
    memset(isec_keys, 0, sizeof isec_keys);
    isec_got_num_keys = 0;
    stun_sha1_exit(&isec_sha1_ctx);
}

uint32_t isec_get_headroom(void)
{
    return ISEC_HEADROOM;
}

uint32_t isec_cpm_send_policy(const stun_pkt *ctx)
{
    return ctx->protocol == STUN_AIPC ? ISEC_POLICY_PROTECTED : ISEC_POLICY_PLAIN;
}

// Requires the exact policy byte for the protocol. The opcode exception of isec_hsw_send_policy
// does not apply here, so a received AIPC frame has to be protected.
int isec_recv_policy_check(const stun_pkt *ctx, const uint8_t *, uint32_t policy)
{
    return policy == isec_cpm_send_policy(ctx) ? 1 : 0;
}

// Leaves *hzq null when the protocol, size, framing or message type gives no HZQ header to look
// at. The caller reads null as "no exception".
void isec_parse_hzq_msg(const stun_pkt *ctx, const uint8_t **hzq)
{
    const char *fn = "isec_parse_hzq_msg";
    *hzq = nullptr;
    if (ctx->protocol != STUN_AIPC)
        return;
    if (ctx->length <= 105) {
        ISEC_LOG(QKDEBUG_DEBUG, "%s: Packet too small to parse the HZQ header,packet size is %u ", fn, ctx->length);
        return;
    }
    // 106 bytes must follow the headroom. On the send path, with 34 bytes reserved, the length has
    // to be at least 140.
    if (ctx->length < ctx->headRoomLen + 106) {
        ISEC_LOG(QKDEBUG_DEBUG,
                 "%s: Including the headroom the packet is found to be small to parse the HZQ header, size is %u ",
                 fn, ctx->length);
        return;
    }
    const uint8_t *f = ctx->frame + ctx->headRoomLen;
    uint16_t type = qk_get_be16(f + 12);
    if (type > 0x600) {
        ISEC_LOG(QKDEBUG_WARNING, "%s: AIPC frame is not in SNAP encap! Ethertype=0x%x", fn, type);
        return;
    }
    const uint8_t *aipc = f + AIPC_FRAME_HDR_OFF;
    // A length field equal to the header's own size means that nothing follows the AIPC header.
    if (qk_get_be32(aipc + 4) == AIPC_HDR_LEN) {
        ISEC_LOG(QKDEBUG_DEBUG, "%s: Pure config msg: %p", fn, (const void *)aipc);
        return;
    }
    *hzq = aipc + AIPC_HDR_LEN;
}

// Protected is the default for AIPC: just a frame whose opcode could be read and equals
// ISEC_PLAIN_OPCODE goes out plain.
uint32_t isec_hsw_send_policy(const stun_pkt *ctx)
{
    if (ctx->protocol != STUN_AIPC)
        return ISEC_POLICY_PLAIN;
    const uint8_t *hzq = nullptr;
    isec_parse_hzq_msg(ctx, &hzq);
    if (!hzq)
        return ISEC_POLICY_PROTECTED;
    // The opcode is the big-endian word in bytes 20 to 23 of the HZQ header.
    uint32_t opcode = qk_get_be32(hzq + 20);
    if (opcode == ISEC_PLAIN_OPCODE) {
        ISEC_LOG(QKDEBUG_DEBUG, "%s: Plaintext for opcode 0x%x", "isec_hsw_send_policy", opcode);
        return ISEC_POLICY_PLAIN;
    }
    return ISEC_POLICY_PROTECTED;
}

uint32_t isec(stun_pkt *ctx)
{
    if (!__atomic_load_n(&isec_enable, __ATOMIC_RELAXED)) {
        // Without a header, sending has to skip the whole reservation, while a received frame has
        // nothing to strip.
        ctx->headRoomLen = ctx->direction == TO_PEER ? ISEC_HEADROOM : 0;
        return 2;
    }
    // Tested before the protocol, so with the switch on and no key, even protocols that carry no
    // header get 3.
    if (isec_got_num_keys == 0) {
        ISEC_LOG(QKDEBUG_ERROR, "%s: No keys available yet!", "isec");
        return 3;
    }
    // Covers every protocol number above 1, so AIPC and in-band traffic are the two that go on to
    // get a header.
    if (ctx->protocol > STUN_INBAND) {
        ctx->headRoomLen = ctx->direction == TO_PEER ? ISEC_HEADROOM : 0;
        return 2;
    }
    return ctx->direction == TO_PEER ? isec_enc(ctx) : isec_dec(ctx);
}

// The tunnel's calls into the layer.
uint32_t stun_get_security_head_room(void)
{
    return isec_get_headroom();
}

void stun_security_init(void)
{
    isec_init();
}

void stun_security_cleanup(void)
{
    isec_exit();
}

uint32_t stun_security_process(stun_pkt *ctx)
{
    return isec(ctx);
}

// Reports the switch alone. It can be true while no key is loaded and isec returns 3.
bool stun_security_on(void)
{
    return __atomic_load_n(&isec_enable, __ATOMIC_RELAXED) != 0;
}
