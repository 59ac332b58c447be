// The L3 security mode in the in-process test host, driven through the
// hook slots the data path calls (11, 13, 14, 15, 19, 20): the master key
// from the chunks, the key push and its answer, the AES-128-GCM frames both
// ways with their key choice, and every receive fault dropped and counted.
// The key pushes themselves are read off a UDP socket on loopback (root).
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <atomic>

#include "tunnel/qk_stun_glue.h"
#include "card/card_record.h"
#include "platform/qk_platform_timer.h"
#include "stun_fixture.h"
#include "stun_security.h"

namespace {

using namespace stun_test;
using namespace std::chrono_literals;

// Sets of byte strings order them with lexicographical_compare: GCC 12 at -O3
// takes the bound of the vectors' three-way comparison to be past any object.
struct bytes_less {
    bool operator()(const bytes &a, const bytes &b) const
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
};

// base64 -d of the chunks (coreutils): 101112..1b, a0a1..ab, 5a5b58595e5f5c5d52535051.
const char *const CHUNKS[3] = {"EBESExQVFhcYGRob", "oKGio6Slpqeoqaqr", "WltYWV5fXF1SU1BR"};
const char *const CHUNK1_B = "MDEyMzQ1Njc4OTo7";  // 303132..3b
// Runs 1:6, 4:5, 7:5 of the decoded chunks, each byte ^ 5 (domain 5).
const char *const MASTER_KEY = "141716111013a1a0a3a2ad5857565554";

template <typename P>
bool wait_until(P p, int ms = 2000)
{
    for (int i = 0; i < ms / 2; i++) {
        if (p())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return p();
}

TEST(StunBase64, SixteenCharactersGiveTwelveBytesAndAnythingElseIsRefusedOrShorter)
{
    struct {
        const char *text;
        int n;
        const char *want;
    } cases[] = {
        {"EBESExQVFhcYGRob", 12, "101112131415161718191a1b"},
        {"  oKGio6Slpqeoqaqr \t", 12, "a0a1a2a3a4a5a6a7a8a9aaab"},
        {"MDEy", 3, "303132"},
        {"EBESExQVFhcYGRo", -1, ""},
        {"EBESExQVFhcYGR*b", -1, ""},
        {"", 0, ""},
    };
    for (auto &c : cases) {
        uint8_t out[32] = {};
        EXPECT_EQ(qk_base64_decode(out, c.text, (uint32_t)strlen(c.text)), c.n) << c.text;
        if (c.n > 0) {
            EXPECT_EQ(bytes(out, out + c.n), hex(c.want)) << c.text;
        }
    }
}

uint32_t slot_enable(const char *text)
{
    return qk_stun_slot(&qk_stun_hooks::set_enable_l3sec)(text);
}
uint32_t slot_chunk(uint32_t n, const char *text)
{
    return qk_stun_slot(&qk_stun_hooks::set_master_k)(n, text);
}
uint8_t slot_state(uint32_t *count = nullptr)
{
    uint8_t rec[8] = {};
    EXPECT_EQ(qk_stun_slot(&qk_stun_hooks::get_l3sec_hswcmd_info)(rec), 0u);
    if (count)
        memcpy(count, rec + 4, 4);
    return rec[0];
}

// A frame of the L3 security mode: transport header of version 1, security
// header, pad and the frame, with the given fields and faults.
struct gcm_opts {
    uint8_t protocol = STUN_AIPC;
    uint8_t source = FROM_CP;
    uint16_t domain = 5;
    bool emk = false;
    uint16_t slot = 1;
    uint8_t version = 1;
    uint8_t sec_version = 0x11;
    uint16_t magic = ISEC_MAGIC;
    bool flip_last_tag_byte = false;
    uint32_t nonce = 0x1234;
};

bytes gcm_protect(const uint8_t key[16], const bytes &frame, const gcm_opts &o)
{
    uint32_t c = (uint32_t)(frame.size() + 2) % 16, pad = 16 - c;
    bytes f(52 + pad, 0);
    f[0] = (uint8_t)(o.version << 5 | o.protocol);
    f[1] = (uint8_t)(o.source << 7 | 1);
    uint16_t d = (uint16_t)((o.domain & 0xFFF) | (o.emk ? 0x8000 : 0));
    f[2] = (uint8_t)d;
    f[3] = (uint8_t)(d >> 8);
    f[4] = (uint8_t)o.slot;
    f[5] = (uint8_t)(o.slot >> 8);
    f[16] = o.sec_version;
    f[17] = 3;
    f[20] = (uint8_t)pad;
    memcpy(f.data() + 22, &o.nonce, 4);
    f[50] = (uint8_t)o.magic;
    f[51] = (uint8_t)(o.magic >> 8);
    f.insert(f.end(), frame.begin(), frame.end());
    stun_gcm_key k = {};
    EXPECT_EQ(stun_gcm_key_set(&k, key), 0);
    uint8_t tag[16];
    EXPECT_EQ(stun_gcm_seal(&k, f.data() + 22, f.data(), 50, f.data() + 50, (uint32_t)f.size() - 50, tag), 0);
    stun_gcm_key_exit(&k);
    if (o.flip_last_tag_byte)
        tag[15] ^= 1;
    memcpy(f.data() + 34, tag, 16);
    return f;
}

// Opens a frame the host sent (from its transport header on): the frame,
// or nothing when it does not open under key.
bytes gcm_open(const uint8_t key[16], bytes f)
{
    if (f.size() < 52)
        return {};
    uint8_t tag[16];
    memcpy(tag, f.data() + 34, 16);
    memset(f.data() + 34, 0, 16);
    stun_gcm_key k = {};
    EXPECT_EQ(stun_gcm_key_set(&k, key), 0);
    bool ok = stun_gcm_open_start(&k, f.data() + 22, f.data(), 50, f.data() + 50, (uint32_t)f.size() - 50) == 0 &&
              stun_gcm_open_finish(&k, tag) == 0;
    stun_gcm_key_exit(&k);
    uint32_t pad = f[20];
    if (!ok || f[50] != (uint8_t)ISEC_MAGIC || f[51] != (uint8_t)(ISEC_MAGIC >> 8) || f.size() < 52 + pad)
        return {};
    return bytes(f.begin() + 52 + pad, f.end());
}

class StunL3sec : public StunFixture {
protected:
    void SetUp() override
    {
        StunFixture::SetUp();
        stun_set_transport_type(L3_TUNNEL_TRANSPORT);
        qk_card.slot = 7;
    }
    void TearDown() override
    {
        qk_card.slot = 0;
        StunFixture::TearDown();
    }
    void install(const char *c1 = CHUNKS[0])
    {
        ASSERT_EQ(slot_enable("TRUE"), 0u);
        slot_chunk(1, c1);
        slot_chunk(2, CHUNKS[1]);
        ASSERT_EQ(slot_chunk(3, CHUNKS[2]), 0u);
    }
    bytes master() { return bytes(stun_info.master_key, stun_info.master_key + 16); }
    // What the key push writes, read under the locks it holds.
    bytes session()
    {
        stun_lock(stun_info.kpush_lock);
        bytes b(stun_info.session_key, stun_info.session_key + 16);
        stun_unlock(stun_info.kpush_lock);
        return b;
    }
    static uint32_t sk_valid()
    {
        stun_lock(l3sec_sk_info.lock);
        uint32_t v = l3sec_sk_info.k_valid;
        stun_unlock(l3sec_sk_info.lock);
        return v;
    }
    static uint64_t mk_frames()
    {
        stun_lock(l3sec_mk_info.lock);
        uint64_t v = l3sec_mk_info.counter;
        stun_unlock(l3sec_mk_info.lock);
        return v;
    }
    // A supervisor frame as port 6 receives it: outer Ethernet, IPv4/UDP.
    bytes on_wire(const bytes &payload)
    {
        bytes f(14 + 28, 0);
        f[12] = 0x08;
        uint8_t *ip = f.data() + 14;
        uint16_t total = (uint16_t)(28 + payload.size());
        ip[0] = 0x45;
        ip[2] = (uint8_t)(total >> 8);
        ip[3] = (uint8_t)total;
        ip[8] = 64;
        ip[9] = 17;
        memcpy(ip + 12, &sup_ip, 4);
        memcpy(ip + 16, &self_ip, 4);
        ip[20] = ip[22] = 0x12;
        ip[21] = ip[23] = 0xB1;
        f.reserve(f.size() + payload.size());
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    }
    // Master key installed, session key made by the first push, answered.
    void answered()
    {
        install();
        ASSERT_TRUE(wait_until([] { return sk_valid() == 1; }));
        bytes answer = gcm_protect(stun_info.master_key, bytes(20, 0), [] {
            gcm_opts o;
            o.protocol = STUN_GCM;
            o.emk = true;
            return o;
        }());
        EXPECT_EQ(run(STUN_PORT_SOCKET_EXT, on_wire(answer), 3), -1);  // consumed
        ASSERT_EQ(slot_state(), L3SEC_ON);
    }
};

TEST_F(StunL3sec, TheChunksInstallTheMasterKeyWhenChunkThreeArrivesAfterAChange)
{
    EXPECT_EQ(qk_stun_slot(&qk_stun_hooks::get_enable_l3sec)(), 0u);
    uint8_t dbg[85];
    memset(dbg, 0xAA, sizeof dbg);
    EXPECT_EQ(qk_stun_slot(&qk_stun_hooks::get_l3sec_hswdebug_info)(dbg), (uint32_t)-1);
    EXPECT_EQ(bytes(dbg, dbg + 85), bytes(85, 0));

    install();
    EXPECT_EQ(qk_stun_slot(&qk_stun_hooks::get_enable_l3sec)(), 1u);
    EXPECT_EQ(master(), hex(MASTER_KEY));
    EXPECT_EQ(l3sec_mk_info.k_valid, 1u);
    memset(dbg, 0xAA, sizeof dbg);
    EXPECT_EQ(qk_stun_slot(&qk_stun_hooks::get_l3sec_hswdebug_info)(dbg), 0u);
    EXPECT_EQ(bytes(dbg, dbg + 85), bytes(85, 0));  // never key material

    // Chunk 1 changed: nothing until chunk 3 arrives, even unchanged.
    EXPECT_EQ(slot_chunk(1, CHUNK1_B), 0u);
    EXPECT_EQ(master(), hex(MASTER_KEY));
    EXPECT_EQ(slot_chunk(2, CHUNKS[1]), 0u);
    EXPECT_EQ(master(), hex(MASTER_KEY));
    EXPECT_EQ(slot_chunk(3, CHUNKS[2]), 0u);
    bytes changed = master();
    EXPECT_NE(changed, hex(MASTER_KEY));
    EXPECT_EQ(changed[0], 0x31 ^ 5);
    // The same three texts again install nothing.
    for (uint32_t n = 1; n <= 3; n++)
        slot_chunk(n, n == 1 ? CHUNK1_B : CHUNKS[n - 1]);
    EXPECT_EQ(stun_info.mk_update_pending, 0u);
    EXPECT_EQ(master(), changed);

    // A chunk that is no 12 bytes of base64 installs nothing.
    slot_chunk(2, "oKGio6Slpqeoqa*r");
    EXPECT_EQ(slot_chunk(3, CHUNKS[2]), (uint32_t)-1);
    EXPECT_EQ(l3sec_mk_info.k_valid, 0u);
    EXPECT_EQ(slot_chunk(4, CHUNKS[2]), (uint32_t)-1);

    // "true" in lower case turns the mode off and forgets the chunks;
    // TRUE followed by anything turns it on.
    install();
    EXPECT_EQ(l3sec_mk_info.k_valid, 1u);
    EXPECT_EQ(slot_enable("true"), 0u);
    EXPECT_EQ(qk_stun_slot(&qk_stun_hooks::get_enable_l3sec)(), 0u);
    EXPECT_EQ(l3sec_mk_info.k_valid, 0u);
    EXPECT_EQ(std::string(stun_info.m_k_c1, 16), std::string(16, '\0'));
    EXPECT_EQ(slot_enable("TRUE, of course"), 0u);
    EXPECT_EQ(qk_stun_slot(&qk_stun_hooks::get_enable_l3sec)(), 1u);
}

TEST_F(StunL3sec, AfterTheAnswerFramesLeaveUnderTheSessionKeyExceptBroadcastsAndSlotZero)
{
    install();
    ASSERT_TRUE(wait_until([] { return sk_valid() == 1; }));
    // Before the answer only key pushes leave, also once one has gone out.
    EXPECT_EQ(run(STUN_PORT_AIPC_INT, inner_frame(100), 3), -1);
    EXPECT_TRUE(sent(STUN_PORT_SOCKET_EXT).empty());
    stun_lock(stun_info.kpush_lock);
    stun_info.l3sec_state = L3SEC_PUSH_SENT;
    stun_unlock(stun_info.kpush_lock);
    EXPECT_EQ(run(STUN_PORT_AIPC_INT, inner_frame(100), 3), -1);
    EXPECT_TRUE(sent(STUN_PORT_SOCKET_EXT).empty());
    answered();

    bytes bcast = inner_frame(100);
    memset(bcast.data(), 0xFF, 6);
    struct {
        const char *what;
        uint32_t port;
        bytes frame;
        uint32_t slot;
        bool emk;
        uint32_t pad;
    } cases[] = {
        {"unicast, L + 2 = 0 mod 16", STUN_PORT_AIPC_INT, inner_frame(94), 7, false, 16},
        {"unicast, L + 2 = 15 mod 16", STUN_PORT_AIPC_INT, inner_frame(93), 7, false, 1},
        {"in-band", STUN_PORT_INBD_INT, inner_frame(80, 0x0120), 7, false, 14},
        {"broadcast", STUN_PORT_AIPC_INT, bcast, 7, true, 10},
        {"no card number yet", STUN_PORT_AIPC_INT, inner_frame(100), 0, true, 10},
    };
    std::set<bytes, bytes_less> nonces;
    for (auto &c : cases) {
        qk_card.slot = c.slot;
        ASSERT_EQ(run(c.port, c.frame, 3), 0) << c.what;
        auto out = sent(STUN_PORT_SOCKET_EXT);
        ASSERT_EQ(out.size(), 1u) << c.what;
        bytes f(out[0].begin() + 28, out[0].end());
        bytes dst = c.frame == bcast ? bytes({255, 255, 255, 255}) : bytes({10, 9, 9, 1});
        EXPECT_EQ(bytes(out[0].begin() + 16, out[0].begin() + 20), dst) << c.what;
        uint8_t proto = c.port == STUN_PORT_INBD_INT ? STUN_INBAND : STUN_AIPC;
        EXPECT_EQ(f[0], 0x20 | proto) << c.what;
        EXPECT_EQ(f[1], 0x01) << c.what;  // from the data path, encrypted
        EXPECT_EQ(f[2] | f[3] << 8, 5 | (c.emk ? 0x8000 : 0)) << c.what;
        EXPECT_EQ(f[4] | f[5] << 8, (int)c.slot) << c.what;
        EXPECT_EQ(bytes(f.begin() + 16, f.begin() + 18), bytes({0x11, 0x03})) << c.what;
        EXPECT_EQ(f[20], c.pad) << c.what;
        EXPECT_EQ((f.size() - 50) % 16, 0u) << c.what;
        nonces.insert(bytes(f.begin() + 22, f.begin() + 34));
        bytes key = c.emk ? master() : session();
        EXPECT_EQ(gcm_open(key.data(), f), c.frame) << c.what;
        EXPECT_TRUE(gcm_open((c.emk ? session() : master()).data(), f).empty()) << c.what;
    }
    EXPECT_EQ(nonces.size(), 5u);
}

TEST_F(StunL3sec, SupervisorFramesAreCheckedAndEveryFaultIsDroppedAndCounted)
{
    answered();
    bytes aipc = inner_frame(100), inb = inner_frame(80, 0x0120);
    bytes sk = session(), mk = master();
    auto with = [](auto f) {
        gcm_opts o;
        f(o);
        return o;
    };
    // Counter of each fault: {protocol, counter}.
    struct {
        const char *what;
        bytes frame;
        int delivered_on;  // -1: dropped
        uint32_t proto, counter;
    } cases[] = {
        {"AIPC under the session key", gcm_protect(sk.data(), aipc, {}), STUN_PORT_AIPC_INT, 0, 0},
        {"in-band under the session key", gcm_protect(sk.data(), inb, with([](gcm_opts &o) { o.protocol = 1; })),
         STUN_PORT_INBD_INT, 0, 0},
        {"AIPC under the master key", gcm_protect(mk.data(), aipc, with([](gcm_opts &o) { o.emk = true; })),
         STUN_PORT_AIPC_INT, 0, 0},
        {"last tag byte changed", gcm_protect(sk.data(), aipc, with([](gcm_opts &o) { o.flip_last_tag_byte = true; })),
         -1, STUN_AIPC, STUN_STAT_WRNG_AUTHEN},
        {"wrong magic", gcm_protect(sk.data(), aipc, with([](gcm_opts &o) { o.magic = ISEC_MAGIC ^ 0x100; })), -1,
         STUN_AIPC, STUN_STAT_WRNG_AUTHEN},
        {"master key bit, session key", gcm_protect(sk.data(), aipc, with([](gcm_opts &o) { o.emk = true; })), -1,
         STUN_AIPC, STUN_STAT_WRNG_AUTHEN},
        {"security version 0x12", gcm_protect(sk.data(), aipc, with([](gcm_opts &o) { o.sec_version = 0x12; })), -1,
         STUN_AIPC, STUN_STAT_WRNG_AUTHEN},
        {"slot 2", gcm_protect(sk.data(), aipc, with([](gcm_opts &o) { o.slot = 2; })), -1, STUN_ANY,
         STUN_STAT_WRNG_PKTS},
        {"from the data path", gcm_protect(sk.data(), aipc, with([](gcm_opts &o) { o.source = FROM_DP; })), -1,
         STUN_ANY, STUN_STAT_WRNG_PKTS},
        {"protocol STUN_SPAN", gcm_protect(sk.data(), aipc, with([](gcm_opts &o) { o.protocol = STUN_SPAN; })), -1,
         STUN_ANY, STUN_STAT_WRNG_PKTS},
        {"domain one off", gcm_protect(sk.data(), aipc, with([](gcm_opts &o) { o.domain = 6; })), -1, STUN_ANY,
         STUN_STAT_WRNG_DOMAIN},
        {"51 bytes", bytes(51, 0x20), -1, STUN_ANY, STUN_STAT_WRNG_PKTS},
    };
    for (auto &c : cases) {
        uint64_t before = stun_protos[c.proto][1][c.counter];
        EXPECT_EQ(run(STUN_PORT_SOCKET_EXT, on_wire(c.frame), 3), c.delivered_on >= 0 ? 0 : -1) << c.what;
        for (uint32_t p : {STUN_PORT_AIPC_INT, STUN_PORT_INBD_INT}) {
            auto out = sent(p);
            if ((int)p == c.delivered_on) {
                ASSERT_EQ(out.size(), 1u) << c.what;
                EXPECT_EQ(out[0], p == STUN_PORT_AIPC_INT ? aipc : inb) << c.what;
            } else {
                EXPECT_TRUE(out.empty()) << c.what;
            }
        }
        if (c.delivered_on < 0) {
            EXPECT_EQ(stun_protos[c.proto][1][c.counter], before + 1) << c.what;
        }
    }

    // A plain frame in the mode is a mismatch; a second answer is dropped
    // before it is decrypted.
    bytes plain = {0x00, 0x80, 0x05, 0x00};
    plain.reserve(plain.size() + aipc.size());
    plain.insert(plain.end(), aipc.begin(), aipc.end());
    EXPECT_EQ(run(STUN_PORT_SOCKET_EXT, on_wire(plain), 3), -1);
    uint64_t authen = stun_protos[STUN_GCM][1][STUN_STAT_WRNG_AUTHEN];
    bytes again = gcm_protect(mk.data(), bytes(20, 0), with([](gcm_opts &o) {
                                  o.protocol = STUN_GCM;
                                  o.emk = true;
                                  o.flip_last_tag_byte = true;
                              }));
    EXPECT_EQ(run(STUN_PORT_SOCKET_EXT, on_wire(again), 3), -1);
    EXPECT_EQ(stun_protos[STUN_GCM][1][STUN_STAT_WRNG_AUTHEN], authen);
    EXPECT_EQ(slot_state(), L3SEC_ON);

    // A new master key makes a new session key: frames under the old one
    // no longer pass. With the mode off a secured frame is a mismatch.
    bytes old = gcm_protect(sk.data(), aipc, {});
    slot_chunk(1, CHUNK1_B);
    slot_chunk(3, CHUNKS[2]);
    ASSERT_TRUE(wait_until([&] { return session() != sk; }));
    EXPECT_EQ(run(STUN_PORT_SOCKET_EXT, on_wire(old), 3), -1);
    slot_enable("FALSE");
    EXPECT_EQ(run(STUN_PORT_SOCKET_EXT, on_wire(old), 3), -1);
    EXPECT_TRUE(sent(STUN_PORT_AIPC_INT).empty());
}

TEST_F(StunL3sec, ALostHeartbeatPushesAtOnceWithTheSameSessionKey)
{
    answered();
    bytes sk = session();
    auto push = qk_stun_slot(&qk_stun_hooks::send_key_push);
    EXPECT_EQ(push(1), 0u);
    EXPECT_EQ(slot_state(), L3SEC_ON);
    uint64_t pushes = mk_frames();
    EXPECT_EQ(push(0), 0u);
    // The push was made at once (its send fails here: no socket) and is retried in 2 s.
    ASSERT_TRUE(wait_until([&] { return mk_frames() > pushes; }));
    EXPECT_NE(slot_state(), L3SEC_ON);
    EXPECT_EQ(session(), sk);
    EXPECT_EQ(sk_valid(), 1u);
    // One is pending once its retry is armed (while a push is out the timer
    // is not armed, and a report then starts another): a second report
    // pushes nothing more.
    ASSERT_TRUE(wait_until([] { return __atomic_load_n(&stun_info.kpush_timer_pending, __ATOMIC_RELAXED) != 0; }));
    EXPECT_EQ(push(0), (uint32_t)-1);
    slot_enable("FALSE");
    EXPECT_EQ(push(0), (uint32_t)-1);
}

// Busy-waits (no sleep) for p, at most ms.
template <typename P>
bool spin_until(P p, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!p())
        if (std::chrono::steady_clock::now() > end)
            return false;
    return true;
}

std::atomic<pid_t> timer_thread_tid{0};

void note_timer_thread(uint64_t)
{
    timer_thread_tid = (pid_t)syscall(SYS_gettid);
}

// A heartbeat report starts a new push timer over the handle of a push that
// is under way; that push, back from its send, waits for the key-push lock
// while the module unloads. The timer thread shares one CPU with this thread
// and the reporter at idle priority, so that it runs only when they let it:
// the push gets the lock first, stops as soon as it lets the lock go (the
// reporter wakes and takes over its timer), waits for the lock the reporter
// holds, and cannot run again until the unload is through unless the unload
// waits for it (the reporter, real-time where allowed, keeps the CPU).
TEST_F(StunL3sec, AnUnloadWaitsForAPushWhoseTimerAHeartbeatReplacedWhileItWasOut)
{
    ASSERT_NE(qk_platform_timer_start(note_timer_thread, 0, 0, "tid"), QK_PLATFORM_TIMER_INVALID);
    ASSERT_TRUE(wait_until([] { return timer_thread_tid.load() != 0; }));
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(timer_thread_tid, sizeof one, &one), 0);
    sched_param prio = {};
    ASSERT_EQ(sched_setscheduler(timer_thread_tid, SCHED_IDLE, &prio), 0);

    uint64_t lock_errors = hsw_lock_errors();
    int replaced = 0;
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        // The push's callback waits for the lock first, the reporter next.
        install();
        stun_lock(stun_info.kpush_lock);
        std::this_thread::sleep_for(5ms);
        std::atomic<bool> holding{false}, done{false};
        std::thread reporter([&] {
            if (qk_stun_slot(&qk_stun_hooks::send_key_push)(0) == 0)
                replaced++;
            sched_param fifo = {};
            fifo.sched_priority = 1;
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo);  // not allowed: stays normal
            stun_lock(stun_info.kpush_lock);
            std::this_thread::sleep_for(5ms);  // the push sends and waits for the lock
            holding = true;
            spin_until([] { return __atomic_load_n(&stun_pltfm_info.run, __ATOMIC_ACQUIRE) == 0; }, 2000);
            stun_unlock(stun_info.kpush_lock);
            spin_until([&] { return done.load(); }, 50);
        });
        std::this_thread::sleep_for(5ms);
        stun_unlock(stun_info.kpush_lock);
        EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        EXPECT_TRUE(wait_until([&] { return holding.load(); })) << i;
        std::thread stop([&] {
            unload();
            done = true;
        });
        stop.join();
        reporter.join();
        load();
        stun_set_transport_type(L3_TUNNEL_TRANSPORT);
    }
    EXPECT_GT(replaced, 0);
    EXPECT_EQ(hsw_lock_errors(), lock_errors);
}

// The key pushes on loopback: a UDP socket where the supervisor would be.
class StunKeyPush : public StunL3sec {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the tunnel's socket is a raw IPv4 socket";
        uint32_t p = (uint32_t)getpid();
        self_ip = addr_of(127, 0, 0, 1);
        udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(udp, 0);
        // A loopback address of this process; another run may hold one.
        int rc = -1;
        for (uint32_t k = 0; k < 256 && rc != 0; k++) {
            sup_ip = addr_of(127, 91, (uint8_t)((p >> 8) + k), (uint8_t)(p | 1));
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(STUN_UDP_PORT);
            a.sin_addr.s_addr = sup_ip;
            rc = bind(udp, (sockaddr *)&a, sizeof a);
            if (rc != 0 && errno != EADDRINUSE)
                break;
        }
        ASSERT_EQ(rc, 0) << strerror(errno);
        StunL3sec::SetUp();
        hsw_module_scope s(id);
        ASSERT_EQ(qk_socket_init(), 0);
        stun_info.udp_socket_ready = 1;
    }
    void TearDown() override
    {
        if (udp >= 0)
            close(udp);
        if (geteuid() == 0)
            StunL3sec::TearDown();
    }
    void load_again()
    {
        load();
        stun_set_transport_type(L3_TUNNEL_TRANSPORT);
        hsw_module_scope s(id);
        ASSERT_EQ(qk_socket_init(), 0);
        stun_info.udp_socket_ready = 1;
    }
    // The next key push's frame (the UDP payload), or nothing within ms.
    bytes next_push(int ms = 3000)
    {
        pollfd p = {udp, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return {};
        bytes b(2048);
        ssize_t n = recv(udp, b.data(), b.size(), 0);
        b.resize(n > 0 ? (size_t)n : 0);
        return b;
    }
    int udp = -1;
};

TEST_F(StunKeyPush, PushesGoOutEveryTwoSecondsWithTheSameKeyUnderTheMasterKey)
{
    auto t0 = std::chrono::steady_clock::now();
    install();
    std::vector<bytes> keys;
    for (int i = 0; i < 3; i++) {
        bytes f = next_push();
        ASSERT_EQ(f.size(), 52u + 10 + 20) << i;  // pad 10
        EXPECT_EQ(f[0], 0x20 | STUN_GCM);
        EXPECT_EQ(f[3] & 0x80, 0x80);  // under the master key
        bytes msg = gcm_open(stun_info.master_key, f);
        ASSERT_EQ(msg.size(), 20u) << i;
        EXPECT_EQ(bytes(msg.begin(), msg.begin() + 4), bytes({1, 0, 0, 0}));
        keys.emplace_back(msg.begin() + 4, msg.end());
    }
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 3900ms);
    EXPECT_EQ(keys[0], session());
    EXPECT_EQ(keys[1], keys[0]);
    EXPECT_EQ(keys[2], keys[0]);
    // The count grows once the send has returned.
    uint32_t count = 0;
    EXPECT_TRUE(wait_until([&] { return slot_state(&count) == L3SEC_PUSH_SENT && count == 3; }, 1000)) << count;
}

TEST_F(StunKeyPush, AHundredPushesOverTwoLoadsNeverRepeatAKeyAndNonceAndReleaseTheirPackets)
{
    std::set<bytes, bytes_less> seen;
    for (int load = 0; load < 2; load++) {
        if (load == 1) {
            unload();
            load_again();
        }
        for (int i = 0; i < 50; i++) {
            // Each new master key pushes at once.
            install(i % 2 ? CHUNK1_B : CHUNKS[0]);
            bytes f = next_push();
            ASSERT_EQ(f.size(), 82u) << load << " " << i;
            bytes pair = master();
            pair.insert(pair.end(), f.begin() + 22, f.begin() + 34);
            EXPECT_TRUE(seen.insert(pair).second) << load << " " << i;
        }
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
