// The control tunnel module loaded after the data path in the in-process
// test host: its commands, its hooks as the data path calls them, its
// thread's stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <hsw/ctldev.h>

#include "card/qk_card.h"
#include "tunnel/qk_stun_glue.h"
#include "stun_internal.h"
#include "test_host.h"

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

}  // namespace
