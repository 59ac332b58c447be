// The L3 security mode: the master-key chunks and the master key, the key
// records, the session key and its key push, the key-push and heartbeat
// timers, and the mode's hooks (slots 11, 13, 14, 15, 19 and 20).
//
// Timers: every start of a timer takes a new generation number, which the
// callback gets as its data word; a cancel (never a waiting one under the
// key-push lock) moves the generation on, so a callback that was already
// running when its timer was cancelled finds its number stale under the
// lock and neither acts nor re-arms. The waiting cancels of the stop run
// without the lock. A cancel that replaced or cleared a handle leaves its
// callback running unwaited, so the stop also waits for every callback of
// the two timers in progress (the gate below) before the locks go.
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <hsw/ctldev.h>

#include "card/qk_card.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_timer.h"
#include "qkdebug.h"
#include "stun_security.h"
#include "stun_security_values.h"

// Holds the master key: it seals key pushes, broadcasts and frames sent before the card has a
// slot. The session record beside it serves the remaining traffic. Both are filled by
// l3sec_key_install, and each is read and changed under its own lock once the timers can run.
l3sec_key_info_t l3sec_mk_info;
l3sec_key_info_t l3sec_sk_info;
uint32_t qk_debug_print_l3sec = QKDEBUG_DEFAULT_FLAGS;

namespace {

// Generations of the two timers (guarded by the key-push lock).
uint64_t kpush_gen;
uint64_t hb_gen;

// Callbacks of the two timers in progress; the stop closes it.
qk_platform_timer_gate timer_gate;

// Decides what the timer callback does after a push. PUSH_SENT moves the state on and re-arms,
// PUSH_RETRY re-arms with the state unchanged, and PUSH_STOP leaves the timer off until some other
// event starts it.
enum push_outcome { PUSH_SENT, PUSH_RETRY, PUSH_STOP };

void kpush_timer_cb(uint64_t gen);
void hb_timer_cb(uint64_t gen);

bool stun_module_running(void)
{
    return __atomic_load_n(&stun_pltfm_info.run, __ATOMIC_ACQUIRE) != 0;
}

bool mode_on(void)
{
    return __atomic_load_n(&stun_info.enable_l3sec, __ATOMIC_RELAXED) != 0;
}

// Under the key-push lock.
void kpush_timer_start(uint32_t delay_us)
{
    // The number is taken before the start so the callback carries the current one. With a delay
    // of 0 the callback may run at once, but it blocks on the key-push lock until the handle and
    // the flag below are stored.
    uint64_t gen = ++kpush_gen;
    qk_platform_timer_t t = qk_platform_timer_start(kpush_timer_cb, gen, delay_us, "kPushTimer");
    bool ok = t != QK_PLATFORM_TIMER_INVALID;
    stun_info.kpush_timer = ok ? t : 0;
    // A failed start leaves handle 0 and flag 0, so callers can read the flag right after this
    // call to learn whether a timer is really waiting. pellam_update_hb_timer does that.
    __atomic_store_n(&stun_info.kpush_timer_pending, (uint8_t)ok, __ATOMIC_RELAXED);
}

void hb_timer_start(uint32_t delay_us)
{
    uint64_t gen = ++hb_gen;
    qk_platform_timer_t t = qk_platform_timer_start(hb_timer_cb, gen, delay_us, "hbTimer");
    bool ok = t != QK_PLATFORM_TIMER_INVALID;
    stun_info.hb_timer = ok ? t : 0;
    __atomic_store_n(&stun_info.hb_timer_running, (uint8_t)ok, __ATOMIC_RELAXED);
}

// Non-waiting cancels, under the key-push lock.
void kpush_timer_cancel(void)
{
    kpush_gen++;
    if (stun_info.kpush_timer)
        qk_platform_timer_cancel_from_timeout(stun_info.kpush_timer);
    stun_info.kpush_timer = 0;
    __atomic_store_n(&stun_info.kpush_timer_pending, (uint8_t)0, __ATOMIC_RELAXED);
}

void hb_timer_cancel(void)
{
    hb_gen++;
    if (stun_info.hb_timer)
        qk_platform_timer_cancel_from_timeout(stun_info.hb_timer);
    stun_info.hb_timer = 0;
    __atomic_store_n(&stun_info.hb_timer_running, (uint8_t)0, __ATOMIC_RELAXED);
}

int key_lock_create(vmk_Lock *lock)
{
    // Ranked above the key-push lock, which the key push holds around it.
    vmk_SpinlockCreateProps sp = {};
    sp.moduleID = stun_pltfm_info.module_id;
    sp.heapID = stun_pltfm_info.heap;
    vmk_NameInitialize(&sp.name, "stun_key");
    sp.type = VMK_SPINLOCK;
    sp.domain = stun_pltfm_info.lock_domain;
    sp.rank = 3;
    if (vmk_SpinlockCreate(&sp, lock) != VMK_OK) {
        *lock = VMK_LOCK_INVALID;
        STUN_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR Failed to create spin lock");
        return -1;
    }
    return 0;
}

// Invalidates the key and frees its cipher context under the lock. The lock handle is copied out
// first because the memset wipes it along with the record. Nobody may still be using the record,
// since the wipe itself runs unlocked.
void key_record_exit(l3sec_key_info_t *k)
{
    stun_lock(k->lock);
    k->k_valid = 0;
    stun_gcm_key_exit(&k->gcm);
    stun_unlock(k->lock);
    vmk_Lock lock = k->lock;
    memset(k, 0, sizeof *k);
    stun_destroy_lock(&lock);
}

void set_k_valid(l3sec_key_info_t *k, uint32_t v)
{
    stun_lock(k->lock);
    k->k_valid = v;
    stun_unlock(k->lock);
}

uint32_t k_valid(l3sec_key_info_t *k)
{
    stun_lock(k->lock);
    uint32_t v = k->k_valid;
    stun_unlock(k->lock);
    return v;
}

// One key push, entered with the key-push lock held; the lock is released
// before the socket send, in every case.
push_outcome pellam_dp_send_k_push(void)
{
    const char *fn = "pellam_dp_send_k_push";
    L3SEC_LOG(QKDEBUG_DEBUG, "%s: called", fn);
    // Without the mode or a master key a retry would fail the same way, so the timer is left off.
    // l3sec_de_obf_k starts it again once a master key is installed and asks for a new session key
    // then.
    if (!mode_on() || !k_valid(&l3sec_mk_info)) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: called but pellam not yet initialized", fn);
        stun_info.new_session_key = 0;
        stun_unlock(stun_info.kpush_lock);
        return PUSH_STOP;
    }
    // The packet is 20 bytes longer than this headroom: 4 for the message type and 16 for the key.
    // The 68 bytes cover the security header, its largest pad and the transport header, which
    // l3sec_send_process_pkt later writes in front of the message.
    const uint32_t hroom = STUN_L3_TUNNEL_HDR_LEN + 68;
    const uint32_t size = STUN_L3_TUNNEL_HDR_LEN + 88;
    push_outcome out = PUSH_RETRY;
    stun_pkt ctx;
    qk_platform_pkt_t pkt = qk_platform_packet_alloc(size);
    if (!pkt) {
        L3SEC_LOG(QKDEBUG_WARNING, "%s: Error in packet buffer allocation", fn);
        stun_info.new_session_key = 0;
        stun_unlock(stun_info.kpush_lock);
        return PUSH_RETRY;
    }
    qk_platform_set_pkt_len(pkt, size);
    stun_pkt_init(&ctx, pkt);
    ctx.headRoomLen = hroom;
    // After the push the remaining length must be exactly the message. A different length would
    // mean the message and the headers around it no longer line up.
    if (stun_push(&ctx) != 0 || ctx.length != sizeof(pellam_key_push_t)) {
        L3SEC_LOG(QKDEBUG_WARNING, "%s: could not push pkt headroom", fn);
    } else {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: packet size-%d, hroom-%d", fn, (int)size, (int)hroom);
        ctx.direction = TO_PEER;
        // This protocol number has two effects further down: it lets the frame through
        // l3sec_send_process_pkt before the peer has answered, and it makes
        // l3sec_send_process_transport choose the master key.
        ctx.protocol = STUN_GCM;
        pellam_key_push_t msg = {};
        uint32_t type = L3SEC_MSG_KEY_PUSH;
        memcpy(msg.type, &type, 4);
        out = PUSH_SENT;
        // A new session key is made only on request or when there is no valid one. Otherwise the
        // resend carries the stored key, so a peer that missed an earlier push gets the same key
        // and the local record stays as it is.
        if (stun_info.new_session_key == 1 || !k_valid(&l3sec_sk_info)) {
            uint8_t key[16];
            // The session key comes from the strong generator alone; the
            // nonce words come from the host's generator.
            if (RAND_bytes(key, sizeof key) != 1) {
                L3SEC_LOG(QKDEBUG_WARNING, "%s: Could not set ek for S_K", fn);
                out = PUSH_STOP;
            } else {
                memcpy(stun_info.session_key, key, 16);
                stun_info.session_key[16] = 0;
                // This word starts the nonce of the session record, and also seeds the next draw,
                // which becomes the master record's nonce word.
                uint32_t sk_word = vmk_Rand(vmk_GetRandSeed());
                if (l3sec_key_install(&l3sec_sk_info, key, sk_word) != 0) {
                    L3SEC_LOG(QKDEBUG_WARNING, "%s: Could not set ek for S_K", fn);
                    out = PUSH_STOP;
                } else {
                    stun_lock(l3sec_mk_info.lock);
                    l3sec_mk_info.nonce_word = vmk_Rand(sk_word);
                    stun_unlock(l3sec_mk_info.lock);
                }
            }
            // Wipes the stack copy in the failure cases too. OPENSSL_cleanse is used because a
            // compiler may drop a memset on a buffer that is not read again.
            OPENSSL_cleanse(key, sizeof key);
        }
        if (out == PUSH_SENT) {
            memcpy(msg.key, stun_info.session_key, 16);
            memcpy(ctx.frame, &msg, sizeof msg);
            // The frame now holds the only copy needed here, and l3sec_send_process_pkt encrypts
            // it in place before it leaves.
            OPENSSL_cleanse(&msg, sizeof msg);
            stun_port dst = {};
            // These three fields must have exactly these values, or l3sec_send_process_pkt drops
            // the frame.
            dst.index = STUN_PORT_SOCKET_EXT;
            dst.transport = L3_TUNNEL_TRANSPORT;
            dst.security_port = 1;
            if (l3sec_send_process_pkt(&ctx, &dst) != 0) {
                L3SEC_LOG(QKDEBUG_WARNING, "%s: could not process send pkt. Drop.", fn);
                out = PUSH_RETRY;
            }
        }
    }
    // The request counts as served even when the push failed. A retry then reuses the installed
    // session key, or makes one if the record is not valid.
    stun_info.new_session_key = 0;
    stun_unlock(stun_info.kpush_lock);
    if (out == PUSH_SENT) {
        // pellam_do_socket_send: to the primary supervisor.
        uint32_t dst = __atomic_load_n(&stun_arp_table[0].addr, __ATOMIC_RELAXED);
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: setting ipdaddr to 0x%x", "pellam_do_socket_send", dst);
        // Byte 16 is where an IPv4 header keeps its destination address, so the frame is taken to
        // start at its IP header by now. The address is loaded for each push, so a change in the
        // table takes effect with the next one.
        memcpy(ctx.frame + 16, &dst, 4);
        int rc = qk_socket_send_dont_wait(ctx.frame, ctx.length);
        if (rc < 0) {
            L3SEC_LOG(QKDEBUG_DEBUG, "%s: Error %d in socket send of size %d", "pellam_do_socket_send", rc,
                      (int)ctx.length);
            // A socket error is turned into a retry, so the caller neither counts this push nor
            // moves the state to L3SEC_PUSH_SENT.
            out = PUSH_RETRY;
        } else {
            L3SEC_LOG(QKDEBUG_DEBUG, "%s: Packet of size %d sent successfully", "pellam_do_socket_send",
                      (int)ctx.length);
        }
    }
    // ctx.frame points into this packet, so it is freed only after the socket call. Each path that
    // allocated a packet ends here.
    qk_platform_packet_free(pkt);
    return out;
}

// Runs one step of the push cycle: check that the timer is still current, push, then re-arm. The
// cycle repeats every L3SEC_KPUSH_DELAY_US until an answer arrives, a push returns PUSH_STOP, or
// the timer is cancelled.
void pellam_update_kpush_timer(uint64_t gen)
{
    const char *fn = "pellam_update_kpush_timer";
    L3SEC_LOG(QKDEBUG_DEBUG, "%s: timer clicked", fn);
    if (!mode_on()) {
        L3SEC_LOG(QKDEBUG_NOTICE, "%s: no l3s mode. exit", fn);
        stun_lock(stun_info.kpush_lock);
        // The flag may already belong to a newer timer. Clearing it from a stale callback would
        // make that timer look as if it were not waiting.
        if (gen == kpush_gen)
            __atomic_store_n(&stun_info.kpush_timer_pending, (uint8_t)0, __ATOMIC_RELAXED);
        stun_unlock(stun_info.kpush_lock);
        return;
    }
    if (!stun_module_running()) {
        L3SEC_LOG(QKDEBUG_NOTICE, "%s: stun cleanup initiated. Return", fn);
        return;
    }
    stun_lock(stun_info.kpush_lock);
    if (gen != kpush_gen) {
        stun_unlock(stun_info.kpush_lock);
        return;
    }
    // The handle stays while the push is out, so that a stop's waiting
    // cancel waits for this callback before the locks go.
    __atomic_store_n(&stun_info.kpush_timer_pending, (uint8_t)0, __ATOMIC_RELAXED);
    // L3SEC_ON means the peer has answered, so without a request for a new session key there is
    // nothing to push and the cycle ends here. The heartbeat timer can start it again later.
    if (stun_info.l3sec_state == L3SEC_ON) {
        if (!stun_info.new_session_key) {
            L3SEC_LOG(QKDEBUG_NOTICE, "%s: state is L3SEC_ON but no gen session k. Exit", fn);
            stun_unlock(stun_info.kpush_lock);
            return;
        }
        L3SEC_LOG(QKDEBUG_NOTICE, "%s: state is L3SEC_ON and new gen session k", fn);
        __atomic_store_n(&stun_info.l3sec_state, (uint32_t)L3SEC_PUSH_NOT_SENT, __ATOMIC_RELAXED);
    }
    L3SEC_LOG(QKDEBUG_DEBUG, "%s: no k resp recd. push again.", fn);
    // Called with the lock held and returns with it released. Everything checked above may have
    // changed by then, which is why the run flag and the generation are tested again before the
    // result is used.
    push_outcome out = pellam_dp_send_k_push();
    if (!stun_module_running()) {
        L3SEC_LOG(QKDEBUG_NOTICE, "%s: stun cleanup initiated. Return", fn);
        return;
    }
    stun_lock(stun_info.kpush_lock);
    // An answer, an install or a stop while the push was out took over.
    if (gen == kpush_gen) {
        if (out == PUSH_SENT) {
            L3SEC_LOG(QKDEBUG_DEBUG, "%s: K Push sent out", fn);
            // Counts pushes since the last master key install or the last accepted
            // pellam_dpa_send_key_push request, both of which set it to 0. A third unanswered push
            // leaves it at 3.
            stun_info.kpush_count++;
            __atomic_store_n(&stun_info.l3sec_state, (uint32_t)L3SEC_PUSH_SENT, __ATOMIC_RELAXED);
        }
        if (out != PUSH_STOP) {
            L3SEC_LOG(QKDEBUG_DEBUG, "%s: Restarting timer for the next k push", fn);
            kpush_timer_start(L3SEC_KPUSH_DELAY_US);
        } else {
            L3SEC_LOG(QKDEBUG_WARNING, "%s: Not restarting timer. Quit.", fn);
        }
    }
    stun_unlock(stun_info.kpush_lock);
}

// Checks one heartbeat interval after an answer. A silent peer makes it fall back to pushing the
// key again; with a heartbeat present it ends without re-arming, and the next answer starts it
// again.
void pellam_update_hb_timer(uint64_t gen)
{
    const char *fn = "pellam_update_hb_timer";
    uint32_t hb = 0;
    // Fetched before the lock is taken, so the call does not lengthen the time the lock is held.
    // If it leaves the value untouched, hb stays 0 and counts as no heartbeat.
    qk_get_dpa_heartbeat(0, &hb);
    stun_lock(stun_info.kpush_lock);
    L3SEC_LOG(QKDEBUG_DEBUG, "%s: timer clicked", fn);
    if (gen != hb_gen || !stun_module_running()) {
        stun_unlock(stun_info.kpush_lock);
        return;
    }
    __atomic_store_n(&stun_info.hb_timer_running, (uint8_t)0, __ATOMIC_RELAXED);
    stun_info.hb_timer = 0;
    if (!mode_on()) {
        L3SEC_LOG(QKDEBUG_NOTICE, "%s: no l3s mode. exit", fn);
    } else if (hb == 1) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: HB is set. Nothing to do", fn);
    } else if (stun_info.kpush_timer_pending) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: k timer running, pending k push. exit", fn);
    } else {
        // The state goes back so that the push is treated as unanswered, but new_session_key stays
        // 0: the peer is sent the session key already in use rather than a new one.
        __atomic_store_n(&stun_info.l3sec_state, (uint32_t)L3SEC_PUSH_NOT_SENT, __ATOMIC_RELAXED);
        stun_info.new_session_key = 0;
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Restarting k timer for the next k push", fn);
        kpush_timer_start(0);
        // Re-arms only if the push timer really started. If that push is still unanswered at the
        // next tick, the branch for a pending push ends the heartbeat cycle, and
        // pellam_key_push_answer begins a new one.
        if (stun_info.kpush_timer_pending) {
            L3SEC_LOG(QKDEBUG_DEBUG, "%s: restarting hb timer again", fn);
            hb_timer_start(L3SEC_HB_DELAY_US);
        }
    }
    stun_unlock(stun_info.kpush_lock);
}

void kpush_timer_cb(uint64_t gen)
{
    // Once the stop has closed the gate, a late callback returns here before it touches a lock.
    // The wrapper keeps enter and leave paired, whichever way the update function returns.
    if (!qk_platform_timer_gate_enter(&timer_gate))
        return;
    pellam_update_kpush_timer(gen);
    qk_platform_timer_gate_leave(&timer_gate);
}

void hb_timer_cb(uint64_t gen)
{
    if (!qk_platform_timer_gate_enter(&timer_gate))
        return;
    pellam_update_hb_timer(gen);
    qk_platform_timer_gate_leave(&timer_gate);
}

}  // namespace

// Decodes n characters into dst and returns the byte count, or -1. Each group of four gives three
// bytes: "QUJD" has the values 16, 20, 9 and 3, which join to 0x414243. Trailing '=' is cut off,
// not decoded, so "QUI=" leaves three characters and fails. Empty input returns 0.
int qk_base64_decode(uint8_t *dst, const char *src, uint32_t n)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!dst || !src)
        return -1;
    uint32_t b = 0, e = n;
    while (b < e && (src[b] == ' ' || src[b] == '\t'))
        b++;
    while (e > b && (src[e - 1] == ' ' || src[e - 1] == '\t' || src[e - 1] == '\n' || src[e - 1] == '\r' ||
                     src[e - 1] == '='))
        e--;
    if ((e - b) % 4 != 0)
        return -1;
    int out = 0;
    for (uint32_t i = b; i < e; i += 4) {
        uint32_t v = 0;
        for (uint32_t j = 0; j < 4; j++) {
            // strchr also matches the terminator of the alphabet, which would give a zero byte the
            // value 64. That is why a zero character is ruled out first.
            const char *p = src[i + j] ? strchr(alphabet, src[i + j]) : nullptr;
            if (!p)
                return -1;
            v = v << 6 | (uint32_t)(p - alphabet);
        }
        dst[out++] = (uint8_t)(v >> 16);
        dst[out++] = (uint8_t)(v >> 8);
        dst[out++] = (uint8_t)v;
    }
    return out;
}

// Replaces the key, its counter and its nonce word in one hold of the lock, so a frame is sealed
// with either the old set or the new one. If the cipher rejects the key, k_valid becomes 0 and the
// record stays unusable until the next install.
int l3sec_key_install(l3sec_key_info_t *k, const uint8_t key[16], uint32_t nonce_word)
{
    stun_lock(k->lock);
    int rc = stun_gcm_key_set(&k->gcm, key);
    k->k_valid = rc == 0;
    k->counter = 0;
    k->zero_word = 0;
    k->nonce_word = nonce_word;
    stun_unlock(k->lock);
    return rc;
}

void stun_l3sec_init(void)
{
    qkdebug_control_t row = {"l3sec", QKDEBUG_AVAILABLE_LEVELS, &qk_debug_print_l3sec};
    qkdebug_add_entry(&row);
    // The records are cleared before their locks are created, since the memset would wipe the
    // handles. l3sec_clear_mode comes last because it takes the master key's lock.
    memset(&l3sec_mk_info, 0, sizeof l3sec_mk_info);
    memset(&l3sec_sk_info, 0, sizeof l3sec_sk_info);
    key_lock_create(&l3sec_mk_info.lock);
    key_lock_create(&l3sec_sk_info.lock);
    stun_info.l3sec_state = L3SEC_PUSH_NOT_SENT;
    stun_info.kpush_count = 0;
    memset(stun_info.session_key, 0, sizeof stun_info.session_key);
    stun_info.mk_update_pending = 0;
    stun_info.kpush_timer_pending = 0;
    stun_info.hb_timer_running = 0;
    stun_info.new_session_key = 0;
    stun_info.kpush_timer = 0;
    stun_info.hb_timer = 0;
    qk_platform_timer_gate_open(&timer_gate);
    memset(stun_info.master_key, 0, sizeof stun_info.master_key);
    l3sec_clear_mode();
}

// Needs stun_l3sec_cancel_timers to have finished first: a running push callback takes both key
// locks, which are destroyed here. The key bytes and the three text chunks are wiped as well.
void stun_l3sec_exit(void)
{
    key_record_exit(&l3sec_mk_info);
    key_record_exit(&l3sec_sk_info);
    OPENSSL_cleanse(stun_info.session_key, sizeof stun_info.session_key);
    OPENSSL_cleanse(stun_info.master_key, sizeof stun_info.master_key);
    OPENSSL_cleanse(stun_info.m_k_c1, sizeof stun_info.m_k_c1);
    OPENSSL_cleanse(stun_info.m_k_c2, sizeof stun_info.m_k_c2);
    OPENSSL_cleanse(stun_info.m_k_c3, sizeof stun_info.m_k_c3);
}

void stun_l3sec_cancel_timers(void)
{
    stun_lock(stun_info.kpush_lock);
    // Handles are copied and cleared in one hold of the lock, so the cancels below work on local
    // values and no other path can cancel the same handles again.
    qk_platform_timer_t k = stun_info.kpush_timer, h = stun_info.hb_timer;
    kpush_gen++;
    hb_gen++;
    stun_info.kpush_timer = 0;
    stun_info.hb_timer = 0;
    __atomic_store_n(&stun_info.kpush_timer_pending, (uint8_t)0, __ATOMIC_RELAXED);
    __atomic_store_n(&stun_info.hb_timer_running, (uint8_t)0, __ATOMIC_RELAXED);
    stun_unlock(stun_info.kpush_lock);
    // Waiting cancels, outside the lock that the callbacks take.
    if (k)
        qk_platform_timer_cancel(k);
    if (h)
        qk_platform_timer_cancel(h);
    // Also the callbacks of handles replaced before: their stale numbers
    // keep them from re-arming.
    qk_platform_timer_gate_close(&timer_gate);
}

// Turns the mode off and makes the master key unusable. Clearing the chunks makes the next
// non-empty text for each differ from the stored one, so setting the same chunks again derives the
// key anew. Timers are left alone; their callbacks see the mode off and end.
void l3sec_clear_mode(void)
{
    __atomic_store_n(&stun_info.enable_l3sec, 0u, __ATOMIC_RELAXED);
    // The lock may not exist yet, and without it there is no record to invalidate.
    if (l3sec_mk_info.lock)
        set_k_valid(&l3sec_mk_info, 0);
    memset(stun_info.m_k_c1, 0, sizeof stun_info.m_k_c1);
    memset(stun_info.m_k_c2, 0, sizeof stun_info.m_k_c2);
    memset(stun_info.m_k_c3, 0, sizeof stun_info.m_k_c3);
}

uint32_t stun_get_enable_l3sec(void)
{
    return __atomic_load_n(&stun_info.enable_l3sec, __ATOMIC_RELAXED);
}

uint32_t stun_set_enable_l3sec(const char *value)
{
    const char *fn = "stun_set_enable_l3sec";
    if (!value)
        return (uint32_t)-1;
    // Only the first four characters count, so "TRUE1" also enables the mode. Other text, "true"
    // included, disables it and clears the chunks. Enabling pushes nothing by itself; that waits
    // for the master key.
    if (strncmp(value, "TRUE", 4) == 0) {
        L3SEC_LOG(QKDEBUG_WARNING, "%s: enabling l3sec mode", fn);
        __atomic_store_n(&stun_info.enable_l3sec, 1u, __ATOMIC_RELAXED);
    } else {
        L3SEC_LOG(QKDEBUG_WARNING, "%s: disabling l3sec mode", fn);
        l3sec_clear_mode();
    }
    return 0;
}

// Stores one of three text chunks; chunk 3 triggers the derivation. If chunk 1 changes and chunks
// 2 and 3 come in unchanged, the pending flag set by chunk 1 still makes chunk 3 derive a new key.
// A change to chunk 1 or 2 alone has no effect until chunk 3 is set again.
uint32_t stun_set_master_k(uint32_t chunk, const char *text)
{
    const char *fn = "stun_set_master_k";
    char *stored[3] = {stun_info.m_k_c1, stun_info.m_k_c2, stun_info.m_k_c3};
    if (chunk < 1 || chunk > 3) {
        L3SEC_LOG(QKDEBUG_WARNING, "%s: This should have never been called with id-%d", fn, (int)chunk);
        return (uint32_t)-1;
    }
    if (!text)
        return (uint32_t)-1;
    char *c = stored[chunk - 1];
    if (strncmp(c, text, 16) != 0) {
        L3SEC_LOG(QKDEBUG_NOTICE, "%s: m_k_c%d mismatch, set to update", fn, (int)chunk);
        stun_info.mk_update_pending = 1;
        // Text of 16 characters or more fills the field without a terminator, so readers must
        // bound their length. Anything past the 16th character is ignored, in the comparison too.
        strncpy(c, text, 16);
    } else {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: m_k_c%d update, same as earlier", fn, (int)chunk);
    }
    if (chunk != 3 || stun_info.mk_update_pending != 1)
        return 0;
    stun_info.mk_update_pending = 0;
    // The old key is invalidated before the new chunks are decoded, so a chunk that fails to
    // decode leaves no master key in force.
    set_k_valid(&l3sec_mk_info, 0);
    uint32_t domain = __atomic_load_n(&stun_info.domain_id, __ATOMIC_RELAXED);
    return (uint32_t)l3sec_de_obf_k(stun_info.m_k_c1, stun_info.m_k_c2, stun_info.m_k_c3, domain,
                                    stun_info.master_key);
}

// Decodes the three chunks, joins selected runs of their bytes into the 16-byte master key,
// installs it and schedules a push with a new session key. Any failure returns -1 before the
// timers are touched.
int l3sec_de_obf_k(const char *c1, const char *c2, const char *c3, uint32_t domain, uint8_t *master_key)
{
    const char *fn = "l3sec_de_obf_k";
    L3SEC_LOG(QKDEBUG_DEBUG, "%s: called with domainId-%d", fn, (int)(domain & 0xFF));
    const char *chunks[3] = {c1, c2, c3};
    uint8_t dec[3][12];
    int rc = 0;
    for (int i = 0; i < 3 && rc == 0; i++) {
        // Each stored chunk holds at most 16 characters, not always ended.
        uint32_t n = (uint32_t)strnlen(chunks[i], 16);
        uint8_t buf[16];
        int got = qk_base64_decode(buf, chunks[i], n);
        // 16 characters decode to 12 bytes, so a short or padded chunk is refused. This also keeps
        // the decoder within buf.
        if (got != 12) {
            L3SEC_LOG(QKDEBUG_WARNING, "%s: chunk %d does not decode to 12 bytes. No master key.", fn, i + 1);
            rc = -1;
        } else {
            memcpy(dec[i], buf, 12);
        }
        OPENSSL_cleanse(buf, sizeof buf);
    }
    if (rc == 0) {
        uint32_t at = 0;
        // Takes one run of bytes from each decoded chunk and XORs it with the low byte of the
        // domain id. With domain 0x123 the mask is 0x23, so 0x5A becomes 0x79. The run lengths
        // must add up to 16, and no run may pass the end of its 12 bytes.
        for (int i = 0; i < 3; i++)
            for (uint32_t j = 0; j < L3SEC_MK_RUNS[i].len; j++)
                master_key[at++] = (uint8_t)(dec[i][L3SEC_MK_RUNS[i].offset + j] ^ (domain & 0xFF));
        master_key[16] = 0;
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: Got master.", fn);
        if (l3sec_key_install(&l3sec_mk_info, master_key, vmk_Rand(vmk_GetRandSeed())) != 0) {
            L3SEC_LOG(QKDEBUG_WARNING, "%s: Could not set ek for MKEY", fn);
            rc = -1;
        }
    }
    OPENSSL_cleanse(dec, sizeof dec);
    if (rc != 0)
        return -1;
    L3SEC_LOG(QKDEBUG_DEBUG, "%s: Now attempting to send k push", fn);
    stun_lock(stun_info.kpush_lock);
    __atomic_store_n(&stun_info.l3sec_state, (uint32_t)L3SEC_PUSH_NOT_SENT, __ATOMIC_RELAXED);
    if (stun_info.kpush_timer_pending) {
        L3SEC_LOG(QKDEBUG_NOTICE, "%s: cancel running k timer", fn);
    }
    // Done even when no timer is pending: a callback whose push is still out has already cleared
    // the flag. Moving the generation on makes it discard its result instead of overwriting the
    // state set here.
    kpush_timer_cancel();
    if (stun_info.hb_timer_running) {
        L3SEC_LOG(QKDEBUG_NOTICE, "%s: cancel running hb timer", fn);
        hb_timer_cancel();
    }
    stun_info.new_session_key = 1;
    stun_info.kpush_count = 0;
    // With a delay of 0 the push runs in the timer callback, not in the caller, and can begin only
    // after this lock is released.
    kpush_timer_start(0);
    stun_unlock(stun_info.kpush_lock);
    return 0;
}

// Ends the push cycle after an answer has been verified. The cancel is unconditional, so a push
// still in flight cannot set the state back to L3SEC_PUSH_SENT afterwards.
void pellam_key_push_answer(void)
{
    const char *fn = "pellam_key_push_answer";
    stun_lock(stun_info.kpush_lock);
    if (stun_info.kpush_timer_pending)
        L3SEC_LOG(QKDEBUG_DEBUG, "%s: cancel running timer", fn);
    kpush_timer_cancel();
    stun_info.new_session_key = 0;
    __atomic_store_n(&stun_info.l3sec_state, (uint32_t)L3SEC_ON, __ATOMIC_RELAXED);
    // If a heartbeat timer is still waiting, its generation goes stale here, so only the newest
    // one acts.
    hb_timer_start(L3SEC_HB_DELAY_US);
    stun_unlock(stun_info.kpush_lock);
}

// Reports a heartbeat value of 1 or its absence. With 1 it just stops the heartbeat timer and
// returns 0. Otherwise it starts a push of the current session key, or returns -1 if one is
// already waiting or unanswered.
uint32_t pellam_dpa_send_key_push(uint32_t heartbeat)
{
    const char *fn = "pellam_dpa_send_key_push";
    if (!mode_on()) {
        L3SEC_LOG(QKDEBUG_NOTICE, "%s: not in l3s mode. Quit", fn);
        return (uint32_t)-1;
    }
    stun_lock(stun_info.kpush_lock);
    if (stun_info.hb_timer_running) {
        L3SEC_LOG(QKDEBUG_NOTICE, "%s: cancel running hb timer", fn);
        hb_timer_cancel();
    }
    if (heartbeat == 1) {
        L3SEC_LOG(QKDEBUG_NOTICE, "%s: HB is set. returning", fn);
        stun_unlock(stun_info.kpush_lock);
        return 0;
    }
    L3SEC_LOG(QKDEBUG_DEBUG, "%s: Now attempting to send k push", fn);
    if (stun_info.kpush_timer_pending || stun_info.l3sec_state == L3SEC_PUSH_SENT) {
        L3SEC_LOG(QKDEBUG_NOTICE, "%s: pending k push. returning", fn);
        stun_unlock(stun_info.kpush_lock);
        return (uint32_t)-1;
    }
    __atomic_store_n(&stun_info.l3sec_state, (uint32_t)L3SEC_PUSH_NOT_SENT, __ATOMIC_RELAXED);
    stun_info.new_session_key = 0;
    stun_info.kpush_count = 0;
    kpush_timer_start(0);
    stun_unlock(stun_info.kpush_lock);
    return 0;
}

uint32_t stun_get_l3sec_hswcmd_info(void *record)
{
    if (!mode_on())
        L3SEC_LOG(QKDEBUG_DEBUG, "%s invoked but not in L3Sec Mode.", "stun_get_l3sec_hswcmd_info");
    if (record) {
        // State and count are read in one hold of the lock so that they belong together. The
        // record needs 8 bytes: the state in byte 0, the count in bytes 4 to 7 in host order, and
        // bytes 1 to 3 left as they were.
        stun_lock(stun_info.kpush_lock);
        uint8_t state = (uint8_t)stun_info.l3sec_state;
        uint32_t count = stun_info.kpush_count;
        stun_unlock(stun_info.kpush_lock);
        uint8_t *r = static_cast<uint8_t *>(record);
        r[0] = state;
        memcpy(r + 4, &count, 4);
    }
    return 0;
}

uint32_t stun_get_l3sec_hswdebug_info(void *record)
{
    // Never key material: five zero-filled fields of 17 bytes.
    if (record)
        memset(record, 0, 5 * 17);
    // Tested after the memset, so the caller's record is cleared even when -1 is returned.
    if (!mode_on()) {
        L3SEC_LOG(QKDEBUG_DEBUG, "%s invoked but not in L3Sec Mode. Doing nothing.", "stun_get_l3sec_hswdebug_info");
        return (uint32_t)-1;
    }
    return 0;
}
