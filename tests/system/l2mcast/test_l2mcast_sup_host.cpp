// The multicast agent in a running hswdpa, seen from the test supervisor
// (tests/support/supervisor/hswsup): after the host's module insertion the
// supervisor gets the complete group state (38919, kind 3), and its
// statistics (38921) and group (38920) requests are answered. Needs root.
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "codec/hsw_agents_composite.h"
#include "hostproc.h"
#include "qk_agent.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "syshost.h"
#include "tlvu.h"
#include "uw/host_root.h"

namespace {

std::vector<std::string> lines_with(const std::string &text, const std::string &part)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.find(part) != std::string::npos)
            out.push_back(l);
    return out;
}

std::vector<uint8_t> unhex(const std::string &h)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back((uint8_t)std::stoi(h.substr(i, 2), nullptr, 16));
    return b;
}

template <typename T, typename F>
std::string hex_of(const T &m, F to_tlv)
{
    void *buf = nullptr;
    uint32_t len = 0, enc = 0;
    EXPECT_EQ(to_tlv(&m, &buf, &len, 0, &enc, 0), 0);
    std::string s = syshost::hex(std::vector<uint8_t>((uint8_t *)buf, (uint8_t *)buf + enc));
    tlvu_free(buf);
    return s;
}

class l2mcast_sup_host : public syshost::sup_host_test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
        ASSERT_EQ(qk_agent_init(0), 0);  // the codec's heap
        ASSERT_NO_FATAL_FAILURE(sup_wire("ms", "mw"));
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:77", "l2mcast_sup.pcap"));
    }
    void TearDown() override
    {
        sup_host_test::TearDown();
        if (qk_agent_heap) {
            qk_agent_exit();
            qk_mempool_exit(1);
            qk_heap_exit(1);
        }
    }
    std::string sup(const std::string &scenario, const std::string &defines)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return hostproc::sh_out("ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " +
                                wire.there + " --mac " + syshost::SUP_MAC + " --pcap " + pcap + " -D READY=" + pcap +
                                ".ready " + defines + " " + dir + "/scenarios/" + scenario + ".scn 2>&1");
    }
    // The payload of the host's message of an opcode (the first one).
    static std::vector<uint8_t> payload(const std::string &ev, const std::string &opcode)
    {
        std::vector<std::string> l = lines_with(ev, "what=hzq version=4 flags=0 daddr=0x501 saddr=0x602");
        for (const std::string &x : l)
            if (x.find(" opcode=" + opcode + " ") != std::string::npos)
                return unhex(syshost::word_value(x, "payload"));
        ADD_FAILURE() << "no " << opcode << "\n" << ev;
        return {};
    }
};

TEST_F(l2mcast_sup_host, the_supervisor_gets_the_state_and_its_answers)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    hsw_agents_snoop_offload_stat_info_req_t st{};
    st.token = 0x61;
    hsw_agents_snoop_offload_info_req_t gr{};
    gr.token = 0x62;
    gr.vlan = 10;
    gr.oper = 1;
    std::string defs = "-D MODULE=5 -D TIMEOUT=15 -D HOST=0x0602 -D HOST_MAC=" + std::string(syshost::HOST_MAC) +
                       " -D STATS=" +
                       hex_of(st, hsw_agents_snoop_offload_stat_info_req_to_tlv) +
                       " -D GROUPS=" + hex_of(gr, hsw_agents_snoop_offload_info_req_to_tlv);
    // The host gets its module number; the one-time clean-up after it
    // resets the ports, so the control path comes again; then it goes
    // online and is asked.
    auto run = std::async(std::launch::async, [this, defs] { return sup("attach", defs); });
    ASSERT_TRUE(sup_ready()) << run.get();
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::string ev = run.get();
    ASSERT_EQ(lines_with(ev, "what=step name=answered").size(), 1u) << ev;
    ev = sup("igmp", defs);
    ASSERT_EQ(lines_with(ev, "what=step name=answered").size(), 1u) << ev << hostproc::hostlog();

    // The complete state after the insertion: kind 3, request 0, to SAP 312.
    std::vector<std::string> note = lines_with(ev, " opcode=38919 ");
    ASSERT_FALSE(note.empty()) << ev;
    EXPECT_EQ(syshost::word_value(note[0], "dsap"), "312");
    std::vector<uint8_t> b = payload(ev, "38919");
    hsw_agents_snoop_offload_group_payld_t *p = nullptr;
    ASSERT_EQ(hsw_agents_snoop_offload_group_payld_to_struct(&p, b.data(), (int)b.size(), 0), 0);
    EXPECT_EQ(p->hdr.oper, 3);
    EXPECT_EQ(p->hdr.f9, 0u);
    tlvu_free(p);

    // The statistics answer carries the request number and the global
    // counters; the group answer, for a domain the host has no record of,
    // kind 1 and no groups.
    b = payload(ev, "38921");
    hsw_agents_snoop_offload_stat_payld_t *s = nullptr;
    ASSERT_EQ(hsw_agents_snoop_offload_stat_payld_to_struct(&s, b.data(), (int)b.size(), 0), 0);
    EXPECT_EQ(s->token, 0x61u);
    tlvu_free(s);
    b = payload(ev, "38920");
    ASSERT_EQ(hsw_agents_snoop_offload_group_payld_to_struct(&p, b.data(), (int)b.size(), 0), 0);
    EXPECT_EQ(p->hdr.f9, 0x62u);
    EXPECT_EQ(p->hdr.oper, 1);
    EXPECT_EQ(p->hdr.num_groups, 0);
    tlvu_free(p);
}

}  // namespace
