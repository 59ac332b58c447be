// The fabric gateway and the ageing switch of the L2 agent in a running
// hswdpa, seen through the data path's per-opcode call counters (operation
// 845): configuration updates from the test supervisor (hswsup) set or clear
// the gateway MAC and push the VDP VLAN set only when it changes; with the
// supervisor's ageing time 0 the agent's ageing tick makes no call. Needs
// root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t OP_AGE_BD = 21, OP_SET_GW = 983, OP_CLEAR_GW = 984, OP_VDP_VLANS = 1115, OP_COUNT = 1133;
constexpr auto AGE_TICK = 30s;

uint32_t be(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

std::vector<uint8_t> unhex(const std::string &s)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return b;
}

// The statuses of an update's answer (TLV16: records 15, each with TLV 3).
std::vector<uint32_t> statuses_of(const std::vector<uint8_t> &a)
{
    std::vector<uint32_t> out;
    size_t at = 4;
    for (uint32_t i = 0, n = a.size() >= 4 ? be(a.data(), 4) : 0; i < n && at + 4 <= a.size(); i++) {
        uint32_t t = be(&a[at], 2), l = be(&a[at + 2], 2);
        if (at + 4 + l > a.size())
            break;
        if (t == 15) {
            size_t r = at + 8;
            for (uint32_t k = 0, m = be(&a[at + 4], 4); k < m && r + 4 <= at + 4 + l; k++) {
                uint32_t rt = be(&a[r], 2), rl = be(&a[r + 2], 2);
                if (rt == 3 && rl == 4)
                    out.push_back(be(&a[r + 4], 4));
                r += 4 + rl;
            }
        }
        at += 4 + l;
    }
    return out;
}

}  // namespace

class l2agent_gw_host : public syshost::sup_host_test {
protected:
    int seq = 1;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("lg", "lgw"));
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:68", "l2gw.pcap"));
        ASSERT_NO_FATAL_FAILURE(configure());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        ASSERT_TRUE(hswdpa_ready()) << hostproc::hostlog();
    }
    void TearDown() override
    {
        if (dpa >= 0) {
            EXPECT_EQ(stop_hswdpa(), 0) << hostproc::sh_out("tail -c 6000 " + hsw_host_path("/tmp/hswdpa.out"));
        }
        sup_host_test::TearDown();
    }

    // One configuration update (cdmcfg.py operations): its statuses, empty
    // when no answer came.
    std::vector<uint32_t> update(const std::string &ops)
    {
        static int token = 0x70;
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string ev = hostproc::sh_out(
            "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there + " --mac " +
            syshost::SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + syshost::HOST_MAC +
            " -D TOKEN=" + std::to_string(++token) + " -D SEQ=" + std::to_string(seq) + " -D 'OPS=" + ops +
            "' -D TIMEOUT=10 " + dir + "/scenarios/vlancfg.scn 2>&1");
        seq += 8;
        std::istringstream in(ev);
        for (std::string l; std::getline(in, l);) {
            if (l.find("what=hzq") == std::string::npos || l.find("saddr=0x602 ") == std::string::npos ||
                l.find("opcode=235522 ") == std::string::npos || l.find("rr=0x8") == std::string::npos)
                continue;
            return statuses_of(unhex(syshost::word_value(l, "payload")));
        }
        ADD_FAILURE() << "no answer to " << ops << "\n" << ev;
        return {};
    }

    // The supervisor's VFF_SET_CONFIG message (no answer comes).
    void vff_message(const std::string &mac_hex, uint32_t flags)
    {
        char f[9];
        snprintf(f, sizeof f, "%08x", flags);
        std::string body = "00000002" "01150006" + mac_hex + "01160004" + f;  // TLV16: 277 the MAC, 278 the flags
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        hostproc::sh_out("ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there +
                         " --mac " + syshost::SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" +
                         syshost::HOST_MAC + " -D OPC=284674 -D TOKEN=1 -D BODY=" + body + " -D TIMEOUT=1 " + dir +
                         "/scenarios/l2agent.scn 2>&1");
    }

    // The data path's per-opcode call counters.
    std::vector<uint32_t> counters()
    {
        dpcall::result r = call("qk_get_tot_dpaop_stats out=" + std::to_string(OP_COUNT * 4));
        std::vector<uint32_t> c(OP_COUNT);
        EXPECT_EQ(r.status, 0u);
        EXPECT_GE(r.buf1.size(), OP_COUNT * 4u);
        if (r.buf1.size() >= OP_COUNT * 4u)
            memcpy(c.data(), r.buf1.data(), OP_COUNT * 4);
        return c;
    }
    uint32_t counter(uint32_t op) { return counters()[op]; }
};

// The VFF global object set, sent again, cleared, cleared again and its
// VLAN set changed: each set or clear calls the data path once, the VDP VLAN
// set goes down only when it differs from the last. Then one ageing tick
// with the default ageing time calls the data path's ageing; after the
// supervisor's ageing time 0 the next tick makes no call.
TEST_F(l2agent_gw_host, gateway_mac_and_vdp_vlans_on_change_and_no_ageing_at_zero)
{
    struct step {
        const char *ops;
        uint32_t set, clear, vdp;
    };
    const step steps[] = {
        {"vff=100:300-301,gw=00:1b:54:c2:33:01", 1, 0, 1},  // first set: the VLAN set changes
        {"vff=100:300-301,gw=00:1b:54:c2:33:01", 1, 0, 0},  // the same again
        {"vff=100:300-301", 0, 1, 0},                       // gateway cleared, same VLANs
        {"vff=100:300-301", 0, 1, 0},                       // cleared again
        {"vff=100,gw=00:1b:54:c2:33:02", 1, 0, 1},          // another gateway, fewer VLANs
        {"vff=", 0, 1, 1},                                  // both gone
    };
    // The agent's start pushes the empty set once.
    for (int i = 0; i < 100 && counter(OP_VDP_VLANS) == 0; i++)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(counter(OP_VDP_VLANS), 1u) << "the start's push";
    for (const step &s : steps) {
        std::vector<uint32_t> before = counters();
        EXPECT_EQ(update(s.ops), std::vector<uint32_t>{0}) << s.ops;
        std::vector<uint32_t> after = counters();
        EXPECT_EQ(after[OP_SET_GW] - before[OP_SET_GW], s.set) << s.ops;
        EXPECT_EQ(after[OP_CLEAR_GW] - before[OP_CLEAR_GW], s.clear) << s.ops;
        EXPECT_EQ(after[OP_VDP_VLANS] - before[OP_VDP_VLANS], s.vdp) << s.ops;
    }

    // The supervisor's message sets and clears the gateway the same way and
    // leaves the VLAN set alone.
    const struct {
        uint32_t flags, set, clear;
    } messages[] = {{1, 1, 0}, {1, 1, 0}, {0, 0, 1}};
    for (const auto &m : messages) {
        std::vector<uint32_t> before = counters(), after;
        vff_message("001b54c23303", m.flags);
        for (int i = 0; i < 30; i++) {
            after = counters();
            if (after[OP_SET_GW] != before[OP_SET_GW] || after[OP_CLEAR_GW] != before[OP_CLEAR_GW])
                break;
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(after[OP_SET_GW] - before[OP_SET_GW], m.set) << m.flags;
        EXPECT_EQ(after[OP_CLEAR_GW] - before[OP_CLEAR_GW], m.clear) << m.flags;
        EXPECT_EQ(after[OP_VDP_VLANS] - before[OP_VDP_VLANS], 0u) << m.flags;
    }

    // The agent's tick (every 30 s from its start) with the default ageing.
    uint32_t aged = counter(OP_AGE_BD);
    auto end = std::chrono::steady_clock::now() + AGE_TICK + 5s;
    while (counter(OP_AGE_BD) == aged && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    auto ticked = std::chrono::steady_clock::now();
    ASSERT_EQ(counter(OP_AGE_BD), aged + 1) << "one ageing tick";

    // Ageing time 0: over the next tick nothing calls the ageing.
    EXPECT_EQ(update("fwm=1,age=0"), std::vector<uint32_t>{0});
    aged = counter(OP_AGE_BD);
    std::this_thread::sleep_until(ticked + AGE_TICK + 2s);
    EXPECT_EQ(counter(OP_AGE_BD), aged) << "no ageing call with ageing time 0";
}
