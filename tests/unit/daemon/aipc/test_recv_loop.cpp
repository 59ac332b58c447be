// The receive loop and the device layer: bring-up after the domain id, the
// wait set and its time-out, events between timer runs, the L3 address tick
// and the node address.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "aipc_test_env.h"
#include "core/dpa_fifo.h"
#include "dpa_doubles.h"
#include "framework/aipc_recv_loop.h"

using namespace aipct;

namespace {

int set_domain(void *)
{
    dp().domain = 5;
    push_frame(frame(hdr(0, SUP_NODE, HOST_NODE, 1, 0, 3), pattern(3)));
    return 0;
}

int counted;
int count_run(void *)
{
    counted++;
    return 0;
}

}  // namespace

TEST_F(AipcTest, TheChannelComesUpOnlyOnceTheDataPathGivesADomainId)
{
    aipc_domain_id = 0;
    dp().domain = 0;
    dpa_timer_add(set_domain, nullptr, 0, "set_domain", 0);
    aipc_process_recv_queue();
    EXPECT_GE(dp_calls(QK_OP_GET_CARD_DOMAIN), 2u);  // asked, then asked again after the timer
    EXPECT_EQ(aipc_domain_id, 5u);
    EXPECT_GE(aipc_socket, 0);
    EXPECT_EQ(dbl().module_inits, 1);
    EXPECT_EQ(dbl().dvs_added, 1);
    ASSERT_EQ(clnt().messages.size(), 1u);
    auto w = take_written();
    ASSERT_EQ(w.size(), 2u);  // the address announcement, then the membership
    EXPECT_EQ(hdr_of(w[0]).daddr, AIPC_BCAST_ADDR);
    EXPECT_EQ(aipc_get32(w[0].data() + 62), 1u);  // bitmap: address 0
    EXPECT_EQ(hdr_of(w[1]).offset, AIPC_MCAST_JOIN);
    // The device got the control MAC (ioctl 1) and the routing MAC (ioctl 5).
    ASSERT_EQ(ctl().ioctls.size(), 2u);
    EXPECT_EQ(ctl().ioctls[0].first, 1u);
    EXPECT_EQ(ctl().ioctls[1].first, 5u);
    EXPECT_EQ(ctl().ioctls[0].second, bytes(HOST_MAC, HOST_MAC + 6));
    EXPECT_EQ(dbl().bound_node, 0x0602);
    EXPECT_EQ(dp_calls(QK_OP_SET_PORT_ADMIN_STATE), 1u);
    EXPECT_EQ(dp().last_in[QK_OP_SET_PORT_MAC_ADDR], dp().card_macs[1]);
    // Later passes only watch the device: no second announcement or start.
    push_frame(frame(hdr(0, SUP_NODE, HOST_NODE, 2, 0, 3), pattern(3)));
    aipc_process_recv_queue();
    EXPECT_EQ(clnt().messages.size(), 2u);
    EXPECT_TRUE(take_written().empty());
    EXPECT_EQ(dbl().module_inits, 1);
    // A forgotten domain id is read again; with it back the switch is checked
    // again and the agents are not started again.
    aipc_domain_id = 0;
    push_frame(frame(hdr(0, SUP_NODE, HOST_NODE, 3, 0, 3), pattern(3)));
    aipc_process_recv_queue();
    EXPECT_EQ(aipc_domain_id, 5u);
    EXPECT_EQ(dbl().dvs_added, 2);
    EXPECT_EQ(dbl().module_inits, 1);
}

TEST_F(AipcTest, AFailedPlatformInitIsRetriedAndLeavesNothingOpen)
{
    aipc_domain_id = 5;
    dp().fail[QK_OP_GET_CARD_MAC_ADDRESS] = 1;
    EXPECT_EQ(qk_dpa_platform_aipc_init(), -1);
    EXPECT_EQ(aipc_socket, -1);
    EXPECT_EQ(platform_fd, -1);
    dp().fail.clear();
    EXPECT_EQ(qk_dpa_platform_aipc_init(), 0);
    EXPECT_GE(aipc_socket, 0);
}

TEST_F(AipcTest, TheTimeOutFollowsTheFirstTimer)
{
    timeval tv;
    aipc_recv_timeout(&tv);
    EXPECT_EQ(tv.tv_sec, 1);
    struct {
        uint32_t us;
        long sec, usec;
    } cases[] = {{500, 0, 0}, {500000, 0, 488281}, {3000000, 1, 0}};
    for (auto &c : cases) {
        o_init(&dpa_timer_q);
        dpa_timer_t *t = dpa_timer_add(count_run, nullptr, c.us, "t", 0);
        aipc_recv_timeout(&tv);
        EXPECT_EQ(tv.tv_sec, c.sec) << c.us;
        EXPECT_EQ(tv.tv_usec, c.usec) << c.us;
        dpa_timer_del(t, 1);
    }
}

TEST_F(AipcTest, FiftyEventsThenTheTimersRun)
{
    open_channel();
    counted = 0;
    for (int i = 0; i < 60; i++)
        push_frame(frame(hdr(0, SUP_NODE, HOST_NODE, 100 + i, 0, 1), pattern(1)));
    dpa_timer_add(count_run, nullptr, 0, "due", 0);
    for (int i = 0; i < 50; i++)
        aipc_process_recv_queue();
    EXPECT_EQ(clnt().messages.size(), 50u);
    EXPECT_EQ(counted, 0);
    aipc_process_recv_queue();
    EXPECT_EQ(counted, 1);
    EXPECT_EQ(clnt().messages.size(), 51u);
}

TEST_F(AipcTest, AReadableFifoIsServedBeforeAFrame)
{
    open_channel();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    dpa_fifo_fd = p[0];
    dpadbl::hook().fifo_read = [] {
        char c;
        EXPECT_EQ(read(dpa_fifo_fd, &c, 1), 1);
        return 7;
    };
    push_frame(frame(hdr(0, SUP_NODE, HOST_NODE, 1, 0, 1), pattern(1)));
    EXPECT_EQ(aipc_process_recv_queue(), 7);
    EXPECT_TRUE(clnt().messages.empty());
    EXPECT_EQ(aipc_process_recv_queue(), 0);  // then the frame
    EXPECT_EQ(clnt().messages.size(), 1u);
    dpadbl::hook().fifo_read = nullptr;
    dpa_fifo_fd = -1;
    close(p[0]);
    close(p[1]);
}

TEST_F(AipcTest, OtherFramesGoToTheHelpersOrAreFreed)
{
    open_channel();
    bytes helper(272, 0);
    aipc_put16(helper.data() + 14, 8209);
    push_frame(helper);
    push_frame(bytes(80, 0x42));
    push_frame(frame(hdr(0, SUP_NODE, HOST_NODE, 1, 0, 1), pattern(1)));
    aipc_process_recv_queue();  // returns on the AIPC frame
    EXPECT_EQ(dbl().helper_takes, 1);
    EXPECT_EQ(clnt().messages.size(), 1u);
}

TEST_F(AipcTest, PollReadsOneFrameWithoutWaiting)
{
    EXPECT_EQ(aipc_poll(), 0);  // no device
    // The policy-controller start: the domain from its caller, the devices
    // open, and the group membership counted as announced.
    aipc_domain_id = 0;
    EXPECT_EQ(aipc_poll_init(5), 1);
    EXPECT_EQ(aipc_domain_id, 5u);
    EXPECT_GE(aipc_socket, 0);
    take_written();
    EXPECT_EQ(aipc_poll(), 0);  // nothing waiting: the descriptor is kept
    push_frame(frame(hdr(0, SUP_NODE, HOST_NODE, 1, 0, 2), pattern(2)));
    EXPECT_EQ(aipc_poll(), 1);
    EXPECT_EQ(clnt().messages.size(), 1u);
    EXPECT_TRUE(take_written().empty()) << "no membership announcement";
    push_frame(bytes(70, 0x11));
    EXPECT_EQ(aipc_poll(), 0);
}

TEST(DpaPlatform, NodeAddressesOfCardNumbers)
{
    EXPECT_EQ(qk_dpa_node_addr_of_card(0), 0xFFC2u);
    EXPECT_EQ(qk_dpa_node_addr_of_card(5), 0x0602u);
    EXPECT_EQ(qk_dpa_node_addr_of_card(255), 0x0042u);
    const uint8_t u[16] = {0x50, 0x1a, 0x2b, 0x3c, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xab, 0xcd};
    char t[48];
    qk_dpa_uuid_text(u, t);
    EXPECT_STREQ(t, "50 1a 2b 3c 00 01 02 03-04 05 06 07 08 09 ab cd");
}

// The initialisation's programming: the control device's port up, the
// host MAC in the device record, the data path and both device ioctls, the
// internal AIPC port's MAC, and the HZQ queue bound anew on a MAC change.
TEST_F(AipcTest, TheInitialisationProgramsTheDeviceTheDataPathAndTheHzqQueue)
{
    memset(dev.mac, 0, sizeof dev.mac);
    open_channel();
    const bytes host(HOST_MAC, HOST_MAC + 6);
    EXPECT_EQ(bytes(dev.mac, dev.mac + 6), host);
    auto called = [](uint16_t op, uint32_t key) {
        for (const auto &c : dp().calls)
            if (c.first == op && c.second == key)
                return true;
        return false;
    };
    EXPECT_TRUE(called(QK_OP_SET_PORT_ADMIN_STATE, 8));
    EXPECT_EQ(dp().last_in[QK_OP_SET_PORT_ADMIN_STATE], (bytes{1, 0, 0, 0}));
    EXPECT_TRUE(called(QK_OP_SET_USER_DPA_MAC, 0));
    EXPECT_EQ(dp().last_in[QK_OP_SET_USER_DPA_MAC], host);
    EXPECT_TRUE(called(QK_OP_GET_CARD_MAC_ADDRESS, 1));
    EXPECT_TRUE(called(QK_OP_SET_PORT_MAC_ADDR, 2));
    ASSERT_EQ(ctl().ioctls.size(), 2u);
    EXPECT_EQ(ctl().ioctls[1].second, host);
    EXPECT_EQ(dbl().binds, 1);
    // A card address change: the bound queue is unbound, then bound again.
    int unbinds = dbl().unbinds;
    dp().card = 255;
    EXPECT_EQ(qk_dpa_platform_aipc_set_mac(), 0);
    EXPECT_EQ(dbl().unbinds, unbinds + 1);
    EXPECT_EQ(dbl().binds, 2);
    EXPECT_EQ(dbl().bound_node, 0x0042);
}

// Host events: an arrival notifies kind 2, a departure kind 1, with the
// switch port and the switch's UUID text; another type only is logged. The
// exit unregisters the events once.
TEST_F(AipcTest, HostPortEventsBecomeMigrationNoticesAndTheExitUnregistersThem)
{
    open_channel();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    if (platform_fd >= 0)
        close(platform_fd);
    platform_fd = sv[0];
    const std::string uuid = "501a2b3c4d5e6f708192a3b4c5d6e7f8";
    for (const char *ev : {"1005 40", "1001 12", "1002 17"}) {
        std::string line = std::string("event ") + ev + " " + uuid + "\n";
        ASSERT_EQ(write(sv[1], line.data(), line.size()), (ssize_t)line.size());
        EXPECT_EQ(qk_dpa_platform_read(), 0);
    }
    const std::string text = "50 1a 2b 3c 4d 5e 6f 70-81 92 a3 b4 c5 d6 e7 f8";
    const std::vector<std::vector<std::string>> want = {{"2", "12", text}, {"1", "17", text}};
    EXPECT_EQ(dbl().vmotion, want);
    EXPECT_EQ(qk_dpa_platform_aipc_exit(), 0);
    EXPECT_EQ(platform_fd, -1);
    EXPECT_EQ(send(sv[1], "x", 1, MSG_NOSIGNAL), -1) << "the event descriptor is closed";
    EXPECT_EQ(qk_dpa_platform_aipc_exit(), -1);
    close(sv[1]);
}

TEST_F(AipcTest, ClearingTheControlMacsTakesThoseOfCardNumberZero)
{
    open_channel();
    dp().calls.clear();
    dp().last_in.clear();
    // The fake data path derives the host MAC's last byte 0xFF from card 0.
    EXPECT_EQ(qk_dpa_platform_clear_aipc_mac(), 0);
    EXPECT_EQ(dp().card, 0u);
    const std::vector<std::pair<uint16_t, uint32_t>> order = {
        {QK_OP_SET_CARD_NUMBER, 0}, {QK_OP_GET_CARD_MAC_ADDRESS, 4}, {QK_OP_SET_USER_DPA_MAC, 0}};
    EXPECT_EQ(dp().calls, order);
    bytes mac(HOST_MAC, HOST_MAC + 6);
    mac[5] = 0xFF;
    EXPECT_EQ(dp().last_in[QK_OP_SET_USER_DPA_MAC], mac);
    EXPECT_EQ(dp().last_in[QK_OP_SET_CARD_NUMBER], bytes(4, 0));
    // The first failing call ends it.
    for (uint16_t op : {QK_OP_SET_CARD_NUMBER, QK_OP_GET_CARD_MAC_ADDRESS, QK_OP_SET_USER_DPA_MAC}) {
        dp().calls.clear();
        dp().fail = {{op, 1}};
        EXPECT_EQ(qk_dpa_platform_clear_aipc_mac(), -1) << op;
        ASSERT_FALSE(dp().calls.empty());
        EXPECT_EQ(dp().calls.back().first, op);
    }
    dp().fail.clear();
}

TEST_F(AipcTest, TheL3AddressReachesTheTunnelDeviceEveryTwoSeconds)
{
    set_stun_present(true);
    dp().l3.ltl = 77;
    snprintf(dp().l3.nic, sizeof(dp().l3.nic), "lo");
    open_channel();
    EXPECT_EQ(find_timer_by_name("qk_l3_ip_timer"), 1);
    for (int i = 0; i < 3; i++) {
        clock_advance_us(2000000);
        run_timers();
    }
    auto s = stun_writes();
    ASSERT_EQ(s.size(), 3u);
    bytes rec(98, 0);
    memcpy(rec.data(), "L3IP 127.0.0.1", 14);
    EXPECT_EQ(s[0], rec);
    EXPECT_EQ(dbl().heartbeats, 3);
    // No L3 control port: nothing written; op 956 failing skips the heartbeat too.
    dp().l3.ltl = 0;
    clock_advance_us(2000000);
    run_timers();
    dp().fail[QK_OP_GET_L3_CAP_CONTROL_LTL] = 1;
    clock_advance_us(2000000);
    run_timers();
    EXPECT_EQ(stun_writes().size(), 3u);
    EXPECT_EQ(dbl().heartbeats, 4);
    // Exit and a new start: one timer again, the tunnel reopened.
    qk_dpa_platform_aipc_exit();
    EXPECT_EQ(find_timer_by_name("qk_l3_ip_timer"), 0);
    qk_dpa_platform_aipc_close();
    EXPECT_EQ(qk_dpa_platform_aipc_init(), 0);
    int timers = 0;
    for (dpa_timer_t *t = dpa_timer_q.next; t != &dpa_timer_q; t = t->next)
        timers += strcmp(t->name, "qk_l3_ip_timer") == 0;
    EXPECT_EQ(timers, 1);
}

TEST_F(AipcTest, WithoutATunnelDeviceTheHostRunsWithoutTheTimer)
{
    open_channel();
    EXPECT_EQ(find_timer_by_name("qk_l3_ip_timer"), 0);
}

namespace {
void on_usr1(int) {}
// As the daemon's SIGTERM handler: the flag, then select() returns EINTR.
void on_usr1_shut_down(int) { dbl().shutdown = 1; }
}  // namespace

TEST_F(AipcTest, ASignalDuringTheWaitEndsItAndShutdownIsReported)
{
    struct sigaction sa = {}, old = {};
    sa.sa_handler = on_usr1_shut_down;  // no SA_RESTART: select() returns EINTR
    sigaction(SIGUSR1, &sa, &old);
    aipc_domain_id = 0;
    dp().domain = 0;
    std::atomic<bool> done{false};
    pthread_t self = pthread_self();
    std::thread poker([&] {
        while (!done) {
            pthread_kill(self, SIGUSR1);
            std::this_thread::yield();
        }
    });
    testing::internal::CaptureStdout();
    aipc_process_recv_queue();
    done = true;
    poker.join();
    std::string out = testing::internal::GetCapturedStdout();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_NE(out.find("aipc_process_recv_queue: DPA was interrupted"), std::string::npos) << out;
}

// A signal that ends the wait before the shutdown flag is set (another
// signal, or SIGTERM whose handler has not run yet) does not end the loop:
// it waits again until the flag is set, and then reports the shutdown.
TEST_F(AipcTest, AWaitEndedBeforeTheFlagIsSetGoesOnUntilTheShutdown)
{
    struct sigaction sa = {}, old1 = {}, old2 = {};
    sa.sa_handler = on_usr1;
    sigaction(SIGUSR1, &sa, &old1);
    sa.sa_handler = on_usr1_shut_down;
    sigaction(SIGUSR2, &sa, &old2);
    aipc_domain_id = 0;
    dp().domain = 0;
    std::atomic<bool> done{false};
    pthread_t self = pthread_self();
    std::thread poker([&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (!done && std::chrono::steady_clock::now() < until) {
            pthread_kill(self, SIGUSR1);
            std::this_thread::yield();
        }
        while (!done) {
            pthread_kill(self, SIGUSR2);
            std::this_thread::yield();
        }
    });
    testing::internal::CaptureStdout();
    aipc_process_recv_queue();
    done = true;
    poker.join();
    std::string out = testing::internal::GetCapturedStdout();
    sigaction(SIGUSR1, &old1, nullptr);
    sigaction(SIGUSR2, &old2, nullptr);
    EXPECT_NE(out.find("aipc_process_recv_queue: DPA was interrupted"), std::string::npos) << out;
    dbl().shutdown = 0;
}

namespace {
int shut_down(void *)
{
    dbl().shutdown = 1;
    return 0;
}
}  // namespace

// SIGTERM handled while the loop was not waiting in select() (before the
// call, or while a timer ran) leaves only the flag: the loop still ends and
// reports it. Should it not, a helper interrupts the wait after 10 s so that
// the test fails instead of hanging.
TEST_F(AipcTest, AShutdownFlaggedOutsideTheWaitEndsTheLoop)
{
    struct sigaction sa = {}, old = {};
    sa.sa_handler = on_usr1;
    sigaction(SIGUSR1, &sa, &old);
    for (bool by_timer : {false, true}) {
        aipc_domain_id = 0;
        dp().domain = 0;
        o_init(&dpa_timer_q);
        dbl().shutdown = by_timer ? 0 : 1;
        if (by_timer)
            dpa_timer_add(shut_down, nullptr, 0, "shut_down", 0);
        std::mutex m;
        std::condition_variable cv;
        bool done = false, poked = false;
        pthread_t self = pthread_self();
        std::thread rescue([&] {
            std::unique_lock<std::mutex> l(m);
            if (cv.wait_for(l, std::chrono::seconds(10), [&] { return done; }))
                return;
            poked = true;
            while (!done) {
                pthread_kill(self, SIGUSR1);
                cv.wait_for(l, std::chrono::milliseconds(10), [&] { return done; });
            }
        });
        testing::internal::CaptureStdout();
        aipc_process_recv_queue();
        {
            std::lock_guard<std::mutex> l(m);
            done = true;
        }
        cv.notify_all();
        rescue.join();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(poked) << (by_timer ? "flag set by a timer" : "flag set before the call");
        EXPECT_NE(out.find("aipc_process_recv_queue: DPA was interrupted"), std::string::npos) << out;
    }
    dbl().shutdown = 0;
    sigaction(SIGUSR1, &old, nullptr);
}

// The stop frees the link record, every client record and the timers their
// owners left queued (each named) before the heap goes: nothing is left in
// it.
TEST_F(AipcTest, TheStopLeavesTheAipcHeapEmpty)
{
    ASSERT_NE(register_aipc_client(3, [](qk_upacket_queue_t *, aipc_rcp_list_t *) { return 0; }), nullptr);
    o_init(&dpa_timer_q);
    ASSERT_NE(dpa_timer_add([](void *) { return 0; }, nullptr, 5000000, "left_queued", 1), nullptr);
    testing::internal::CaptureStdout();
    aipc_exit();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("unfreed"), std::string::npos) << out;
    EXPECT_NE(out.find("dpa_timer: timer left_queued still queued at the stop: released\n"), std::string::npos) << out;
    EXPECT_EQ(dpa_timer_first(), nullptr);
    ASSERT_EQ(aipc_init(), 0);  // for the fixture's own stop
}
