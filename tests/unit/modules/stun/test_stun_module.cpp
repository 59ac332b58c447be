// The control tunnel module loaded after the data path in the in-process
// test host: its commands, its hooks as the data path calls them, the mode
// text, the room its copies of the data path's frames get, the yield of a
// long burst, a start whose port cannot be set up, its thread's stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <hsw/ctldev.h>
#include <hsw/qvs_trq.h>

#include "card/qk_card.h"
#include "pipeline/qk_packet.h"
#include "tunnel/qk_stun_glue.h"
#include "stun_internal.h"
#include "test_host.h"
#include "vmk/vmk_fault.h"
#include "qk_log.h"

using namespace std::chrono_literals;

namespace {

uint32_t addr_of(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    memcpy(&v, bytes, 4);
    return v;
}

bool wait_for(uint32_t *word, uint32_t value)
{
    for (int i = 0; i < 500; i++) {
        if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == value)
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

class StunModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.start());
        id = hsw_module_create("stun");
        hsw_module_scope s(id);
        ASSERT_EQ(stun_init_module(), 0u);
        ASSERT_TRUE(wait_for(&stun_pltfm_info.thread_running, 1));
    }
    void TearDown() override
    {
        {
            hsw_module_scope s(id);
            stun_run_command("quit");
        }
        EXPECT_TRUE(wait_for(&stun_pltfm_info.thread_running, 0));
        for (int i = 0; i < 500 && hsw_module_use_count(id) > 0; i++)
            std::this_thread::sleep_for(2ms);
        {
            hsw_module_scope s(id);
            stun_cleanup_module();
        }
        std::string left;
        auto report = [](const char *kind, uint32_t n, void *ctx) {
            *static_cast<std::string *>(ctx) += std::string(kind) + "=" + std::to_string(n) + " ";
        };
        EXPECT_EQ(hsw_module_release_all(id, 1, report, &left), 0u) << left;
        hsw_module_destroy(id);
        host.stop();
    }
    hsw_test_host host;
    vmk_ModuleID id = 0;
};

TEST(StunParse, OnlyFourNumbersUpTo255AreAnAddress)
{
    struct {
        const char *text;
        int rc;
        uint32_t addr;
    } cases[] = {
        {"10.1.2.3", 0, addr_of(10, 1, 2, 3)},
        {"255.255.255.0\n", 0, addr_of(255, 255, 255, 0)},
        {"0.0.0.0", 0, 0},
        {"10.1.2", -1, 0},
        {"10.1.2.", -1, 0},
        {"", -1, 0},
        {"256.1.2.3", -1, 0},
        {"10.1.2.300", -1, 0},
        {"10..2.3", -1, 0},
        {"0010.1.2.3", -1, 0},
    };
    for (auto &c : cases) {
        uint32_t addr = 0xA5A5A5A5u;
        EXPECT_EQ(stun_parse_ip_addr(c.text, &addr), c.rc) << c.text;
        EXPECT_EQ(addr, c.rc == 0 ? c.addr : 0xA5A5A5A5u) << c.text;
    }
}

TEST_F(StunModule, TheDataPathReadsModeTwoAndSecurityOffThroughTheHooks)
{
    uint32_t ltl = 77;
    EXPECT_EQ(switch_cmd_get_stun_mode(&ltl), 2u);
    EXPECT_EQ(ltl, 77u);
    EXPECT_EQ(switch_cmd_get_l3sec_enable(), 0u);
    EXPECT_EQ(qssnet_stun_set_domain_id(5), 0u);
    EXPECT_EQ(stun_info.domain_id, 5u);
    const uint8_t mac[6] = {0, 2, 3, 4, 5, 6};
    EXPECT_EQ(switch_cmd_stun_set_cp_aipc_mac(mac), 0u);
    EXPECT_EQ(memcmp(stun_cp_mac_info[0], mac, 6), 0);
}

TEST_F(StunModule, L3ipSetsTheTunnelAddressAndABadTextChangesNothing)
{
    hsw_module_scope s(id);
    stun_run_command("L3IP 10.1.2.3");
    EXPECT_EQ(qk_stun_l3_ip, addr_of(10, 1, 2, 3));
    EXPECT_EQ(stun_info.dp_ip_addr, addr_of(10, 1, 2, 3));
    for (const char *bad : {"L3IP 10.1.2", "L3IP 10.1.2.300", "L3IP", "L3IP 300.1.2.3"}) {
        stun_run_command(bad);
        EXPECT_EQ(qk_stun_l3_ip, addr_of(10, 1, 2, 3)) << bad;
    }
    stun_run_command("L3IP:192.168.0.9");
    EXPECT_EQ(qk_stun_l3_ip, addr_of(192, 168, 0, 9));
}

TEST_F(StunModule, FramesAfterQuitStayWithTheDataPathAndABadPortIsRefused)
{
    vmk_PktHandle *pkt = nullptr;
    ASSERT_EQ(vmk_PktAlloc(64, &pkt), VMK_OK);
    EXPECT_EQ(stun_callback_pkt(7, pkt), 0xFFFFFFFFu);
    ASSERT_EQ(vmk_PktAlloc(64, &pkt), VMK_OK);
    EXPECT_EQ(stun_callback_pkt(0, pkt), 0u);
    {
        hsw_module_scope s(id);
        stun_run_command("quitting");
    }
    ASSERT_TRUE(wait_for(&stun_pltfm_info.thread_running, 0));
    ASSERT_EQ(vmk_PktAlloc(64, &pkt), VMK_OK);
    EXPECT_EQ(stun_callback_pkt(0, pkt), QK_STUN_STOPPED);
    vmk_PktRelease(pkt);
}

// The mode text as the data path hands it on (its "qvs-mode" line): the
// mode, and the layer-3 security flag that "L3SEC" sets, "L3" keeps and
// every other text clears with the master key's chunks.
TEST_F(StunModule, TheModeTextSetsTheModeAndTheLayer3SecurityFlag)
{
    auto set_mode = qk_stun_slot(&qk_stun_hooks::set_tunnel_mode);
    auto set_chunk = qk_stun_slot(&qk_stun_hooks::set_master_k);
    ASSERT_TRUE(set_mode && set_chunk);
    struct {
        const char *text;
        uint32_t mode, l3sec;
    } steps[] = {
        {" L3SEC", 3, 1}, {"L3", 3, 1},   {"L2", 2, 0},        {"\tL3SEC", 3, 1}, {"", 1, 0},
        {"L3SEC", 3, 1},  {nullptr, 3, 1}, {"L2SNAP", 2, 0},    {"L3SEC", 3, 1},   {"XL3SEC", 1, 0},
        {"L3", 3, 0},     {"L3SE", 3, 0},  {"l3sec", 1, 0},
    };
    for (auto &st : steps) {
        set_chunk(1, "EBESExQVFhcYGRob");
        set_mode(st.text);
        std::string what = st.text ? std::string("\"") + st.text + "\"" : "null";
        uint32_t ltl = 0;
        EXPECT_EQ(switch_cmd_get_stun_mode(&ltl), st.mode) << what;
        EXPECT_EQ(switch_cmd_get_l3sec_enable(), st.l3sec) << what;
        // The chunks go with the flag.
        bool cleared = st.text && strncmp(st.text + strspn(st.text, " \t"), "L3", 2) != 0;
        EXPECT_EQ(stun_info.m_k_c1[0] == 0, cleared) << what;
    }
}

// The port's receive copies the data path's frames with room in front for
// every header the tunnel may add: 96 bytes while the layer-3 security mode
// is on, 88 otherwise. The thread is held at port 3 (its lock) while the
// copy waits in port 4's queue.
TEST_F(StunModule, FramesGetNinetySixBytesOfRoomInLayer3SecurityModeAndEightyEightOtherwise)
{
    auto set_mode = qk_stun_slot(&qk_stun_hooks::set_tunnel_mode);
    ASSERT_TRUE(set_mode);
    struct {
        const char *mode;
        uint32_t room;
    } steps[] = {{"L2", 88}, {"L3SEC", 96}, {"L3", 96}, {"L2", 88}, {"L3", 88}};
    stun_port &held = stun_ports[STUN_PORT_INBD_EXT], &span = stun_ports[STUN_PORT_SPAN_INT];
    auto queued = [&] {
        stun_lock(span.lock);
        uint32_t n = vmk_PktListGetCount(span.rx_queue);
        stun_unlock(span.lock);
        return n;
    };
    for (auto &st : steps) {
        set_mode(st.mode);
        // A thread still in the pass of the step before, past port 3, may
        // take the copy before it is looked at; the frame is sent again then.
        uint32_t room = 0, len = 0;
        for (int attempt = 0; attempt < 20 && !room; attempt++) {
            for (int i = 0; i < 500 && queued() > 0; i++)
                std::this_thread::sleep_for(2ms);
            ASSERT_EQ(queued(), 0u);
            if (attempt)
                std::this_thread::sleep_for(10ms);
            vmk_PktHandle *pkt = nullptr;
            ASSERT_EQ(vmk_PktAllocWithHeadroom(60, 8, &pkt), VMK_OK);
            stun_lock(held.lock);
            EXPECT_EQ(stun_callback_pkt(STUN_PORT_SPAN_INT, pkt), 0u);
            stun_lock(span.lock);
            vmk_PktHandle *copy = vmk_PktListGetFirstPkt(span.rx_queue);
            room = copy ? vmk_PktHeadroomLenGet(copy) : 0;
            len = copy ? vmk_PktFrameLenGet(copy) : 0;
            stun_unlock(span.lock);
            stun_unlock(held.lock);
        }
        EXPECT_EQ(room, st.room) << st.mode;
        EXPECT_EQ(len, 60u) << st.mode;
    }
}

// A burst on one port: 2,100 frames queued while the thread is held before
// them in its pass are taken in that one pass with two yields of the CPU,
// before the 1002nd and the 2004th frame; 2,003 frames yield once.
TEST_F(StunModule, ABurstOf2100FramesOnOnePortYieldsTwiceInOnePass)
{
    for (auto [frames, yields] : {std::pair<int, uint32_t>{2100, 2}, {2003, 1}}) {
        ASSERT_EQ(hsw_fault_arm("vmk_WorldYield@stun", 1000000), VMK_OK);
        stun_port &held = stun_ports[STUN_PORT_AIPC_INT], &burst = stun_ports[STUN_PORT_INBD_INT];
        stun_lock(held.lock);
        for (int i = 0; i < frames; i++) {
            vmk_PktHandle *pkt = nullptr;
            ASSERT_EQ(vmk_PktAlloc(64, &pkt), VMK_OK);
            ASSERT_EQ(stun_callback_pkt(STUN_PORT_INBD_INT, pkt), 0u);
        }
        stun_lock(burst.lock);
        EXPECT_EQ(vmk_PktListGetCount(burst.rx_queue), (uint32_t)frames);
        stun_unlock(burst.lock);
        stun_unlock(held.lock);
        auto left = [&] {
            stun_lock(burst.lock);
            uint32_t n = vmk_PktListGetCount(burst.rx_queue);
            stun_unlock(burst.lock);
            return n;
        };
        for (int i = 0; i < 2500 && (left() > 0 || hsw_fault_fired("vmk_WorldYield@stun") < yields); i++)
            std::this_thread::sleep_for(2ms);
        EXPECT_EQ(left(), 0u) << frames;
        EXPECT_EQ(hsw_fault_fired("vmk_WorldYield@stun"), yields) << frames;
        hsw_fault_clear();
    }
}

// A host that hands the data path one frame at a time: the tunnel's frames
// for its internal ports each get a context from the data path's pool and
// run the per-packet scheduler (the queue empties though LTL 9 has no host
// port here). With the pool empty the pass ends with -1 after one frame is
// taken and released; the rest wait for the next pass.
TEST_F(StunModule, PerPacketDeliveryRunsEachFrameThroughTheSchedulerAndAnEmptyPoolKeepsTheRest)
{
    qvs_scheduler_per_packet();
    vmk_PktList queue = nullptr;
    std::vector<qk_packet_context *> taken;
    auto fill = [&](int n) {
        hsw_module_scope s(id);
        for (int i = 0; i < n; i++) {
            vmk_PktHandle *pkt = nullptr;
            ASSERT_EQ(vmk_PktAlloc(64, &pkt), VMK_OK);
            vmk_PktListAppendPkt(queue, pkt);
        }
    };
    {
        hsw_module_scope s(id);
        ASSERT_EQ(vmk_PktListAlloc(&queue), VMK_OK);
        vmk_PktListInit(queue);
    }
    ASSERT_NO_FATAL_FAILURE(fill(3));
    EXPECT_EQ(stun_send_ethernet_int(STUN_PORT_AIPC_INT, queue, nullptr), 0u);
    EXPECT_EQ(vmk_PktListGetCount(queue), 0u);

    ASSERT_NO_FATAL_FAILURE(fill(3));
    while (qk_packet_context *ctx = qk_alloc_packet())
        taken.push_back(ctx);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(stun_send_ethernet_ext(STUN_PORT_AIPC_EXT, queue, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(vmk_PktListGetCount(queue), 2u);
    for (qk_packet_context *ctx : taken)
        qk_free_packet(ctx);
    EXPECT_EQ(stun_send_ethernet_ext(STUN_PORT_AIPC_EXT, queue, nullptr), 0u);
    EXPECT_EQ(vmk_PktListGetCount(queue), 0u);
    qvs_scheduler_per_packetlist();
    hsw_module_scope s(id);
    vmk_PktListFree(queue);
}

bool event_logged(const std::string &text)
{
    qk_log_entry_rec_t r{};
    r.cursor = ~0ull;
    while (qk_get_log_entry(0, &r) == 0)
        if (text == r.text)
            return true;
    return false;
}

// A start whose fourth port cannot get its send queue: the three ports set
// up before it are torn down and unhooked, the fourth tears itself down,
// the data path loses the hooks again, and the failed start leaves nothing
// of the module behind; a second start comes up.
TEST(StunStart, APortThatCannotBeSetUpUnwindsTheEarlierPortsAndFailsTheStart)
{
    hsw_test_host host;
    ASSERT_TRUE(host.start());
    vmk_ModuleID id = hsw_module_create("stun");
    {
        hsw_module_scope s(host.qssnet_id());
        qk_log_clear();
    }
    // Each port allocates its receive queue, then its send queue.
    ASSERT_EQ(hsw_fault_arm_after("vmk_PktListAlloc@stun", 7, 1), VMK_OK);
    {
        hsw_module_scope s(id);
        EXPECT_EQ(stun_init_module(), STUN_FAILURE);
    }
    EXPECT_EQ(hsw_fault_fired("vmk_PktListAlloc@stun"), 1u);
    hsw_fault_clear();
    EXPECT_TRUE(event_logged("Failed to initialize port 3"));
    for (uint32_t i = 0; i < QK_STUN_NUM_PORTS; i++) {
        EXPECT_EQ(stun_port_hooks[i].hooked, i < 3 ? 0u : 1u) << i;
        EXPECT_EQ(stun_ports[i].initialised, 0u) << i;
        EXPECT_EQ(stun_ports[i].rx_queue, nullptr) << i;
        EXPECT_EQ(stun_ports[i].tx_queue, nullptr) << i;
        EXPECT_EQ(stun_ports[i].hook, nullptr) << i;
    }
    EXPECT_EQ(stun_hooks_registered, 0u);
    EXPECT_EQ(stun_pltfm_info.run, 0u);
    std::string left;
    auto report = [](const char *kind, uint32_t n, void *ctx) {
        *static_cast<std::string *>(ctx) += std::string(kind) + "=" + std::to_string(n) + " ";
    };
    EXPECT_EQ(hsw_module_release_all(id, 1, report, &left), 0u) << left;
    hsw_module_destroy(id);

    id = hsw_module_create("stun");
    {
        hsw_module_scope s(id);
        ASSERT_EQ(stun_init_module(), 0u);
    }
    EXPECT_TRUE(wait_for(&stun_pltfm_info.thread_running, 1));
    for (uint32_t i = 0; i < QK_STUN_NUM_PORTS; i++)
        EXPECT_EQ(stun_ports[i].initialised, 1u) << i;
    {
        hsw_module_scope s(id);
        stun_run_command("quit");
    }
    EXPECT_TRUE(wait_for(&stun_pltfm_info.thread_running, 0));
    for (int i = 0; i < 500 && hsw_module_use_count(id) > 0; i++)
        std::this_thread::sleep_for(2ms);
    {
        hsw_module_scope s(id);
        stun_cleanup_module();
    }
    EXPECT_EQ(hsw_module_release_all(id, 1, report, &left), 0u) << left;
    hsw_module_destroy(id);
}

}  // namespace

// The L3 control interface's name: leading blanks skipped, cut at a blank,
// a newline or 19 characters; the refresh takes the address last set by
// "L3IP" while a name is stored, and 0 once none is.
TEST_F(StunModule, TheControlInterfaceNameIsCutAndWithoutOneTheRefreshClearsTheAddress)
{
    auto set_if = qk_stun_slot(&qk_stun_hooks::set_l3control_if);
    ASSERT_TRUE(set_if);
    {
        hsw_module_scope s(id);
        stun_run_command("L3IP 10.1.2.3");
    }
    struct {
        const char *given;
        const char *stored;
        uint32_t addr;
    } cases[] = {
        {"  abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrs", addr_of(10, 1, 2, 3)},
        {"vmk1 vmk2", "vmk1", addr_of(10, 1, 2, 3)},
        {"vmk3\nx", "vmk3", addr_of(10, 1, 2, 3)},
        {nullptr, "", 0},
    };
    for (auto &c : cases) {
        set_if(c.given);
        EXPECT_STREQ(stun_info.l3control_if, c.stored) << (c.given ? c.given : "null");
        EXPECT_EQ(stun_info.dp_ip_addr, c.addr) << (c.given ? c.given : "null");
    }
    // The timer's refresh keeps clearing it, also after "L3IP".
    {
        hsw_module_scope s(id);
        stun_run_command("L3IP 10.1.2.3");
    }
    EXPECT_EQ(stun_info.dp_ip_addr, addr_of(10, 1, 2, 3));
    stun_update_dp_ip_addr();
    EXPECT_EQ(stun_info.dp_ip_addr, 0u);
}

// The L3 control interface is named and unnamed while the address timer's
// refresh runs on another thread: the refresh sees a name or none, and the
// address it stores is the interface's or 0.
TEST_F(StunModule, TheControlInterfaceChangesWhileTheAddressRefreshRuns)
{
    {
        hsw_module_scope s(id);
        stun_run_command("L3IP 10.1.2.3");
    }
    auto set_if = qk_stun_slot(&qk_stun_hooks::set_l3control_if);
    ASSERT_TRUE(set_if);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> named{0};
    std::thread timer([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            stun_update_dp_ip_addr();
            uint32_t a = __atomic_load_n(&stun_info.dp_ip_addr, __ATOMIC_RELAXED);
            EXPECT_TRUE(a == 0 || a == addr_of(10, 1, 2, 3)) << a;
            named += a != 0;
        }
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 400 || (named.load() == 0 && std::chrono::steady_clock::now() < until); i++) {
        set_if(" vmk1\n");
        set_if(nullptr);
    }
    stop = true;
    timer.join();
    EXPECT_GT(named.load(), 0u);
}
