// IGMP snooping against real hosts: a Linux host in a network namespace,
// joined to a group and forced to IGMPv2 or IGMPv3, answers the switch's
// general query; its report, fed to snooping, is notified to the agent
// (notification 36) and goes to the router port. A 130-record IGMPv3 report
// built by scapy is notified in two halves of 65 and forwarded whole.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_l2mcast.h"
#include "igmp/qk_igmp.h"
#include "bridge_env.h"
#include "netns.h"
#include "pipeline/qk_packet.h"
#include "pipeline_host.h"
#include "raw_socket.h"

namespace {

std::vector<std::vector<uint8_t>> g_notes;

void on36(const void *payload)
{
    const auto *p = static_cast<const uint8_t *>(payload);
    g_notes.emplace_back(p, p + 12 + (p[10] | p[11] << 8));
}

constexpr const char *GROUP = "239.1.2.3";

// The next IGMP frame (IPv4 protocol 2) other than a query the host sent, within ms.
std::vector<uint8_t> next_report(const netns::raw_socket &port, int ms)
{
    return port.next(ms, [](const uint8_t *b, size_t n) {
        if (n < 14 + 20 + 8 || b[12] != 0x08 || b[13] != 0x00 || b[14 + 9] != 2)
            return false;
        size_t off = 14 + (b[14] & 0x0f) * 4u;
        return n > off && b[off] != 0x11;
    });
}

class IgmpHosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root for network namespaces";
        bt::up();
        ASSERT_EQ(qk_packet_pool_init(), 0);
        ASSERT_EQ(qk_l2mcasttable_init(), 0u);
        g_notes.clear();
        qk_dp_register_notification(36, on36, 0);
        bd = bt::vlan_bd(10, 100);
        // The router port 20 is the default group's member.
        uint32_t req[4] = {0, 0, 1u << 16 | 10, 20};
        uint32_t count = sizeof(req);
        ASSERT_EQ(qk_l2mcast_set_group(100, req, &count), 0u);
        qk_group_ltl_req r{10, 0};
        ASSERT_EQ(qk_group_get_ltl(0, &r), 0u);
        router_ltl = r.ltl;
        up = true;
    }
    void TearDown() override
    {
        if (!up)
            return;
        qk_dp_unregister_notification(36, on36);
        for (auto *c : ctxs) {
            if (c->platform_pkt)
                qk_platform_free_packet(c->platform_pkt);
            qk_free_packet(c);
        }
        qk_l2mcasttable_exit();
        qk_packet_pool_exit();
        bt::down();
    }
    // Snooping of one frame arriving on LTL 60.
    uint32_t snoop(const std::vector<uint8_t> &f, qk_packet_context **out = nullptr)
    {
        qk_packet_context *c = qk_alloc_packet();
        qk_packet_set_platform_pkt(c, th::packet(f));
        memcpy(c->da, f.data(), 6);
        c->bd = (uint16_t)bd;
        c->src_ltl = 60;
        ctxs.push_back(c);
        if (out)
            *out = c;
        return qk_snoop_igmp_v4_pkt(c);
    }
    // A host forced to `version` and joined to GROUP answers our general
    // query; its report.
    std::vector<uint8_t> host_report(int version)
    {
        netns::scope s;
        std::string ns = s.add_namespace("ig");
        EXPECT_FALSE(ns.empty());
        netns::veth_pair v = s.add_veth("ig", ns);
        EXPECT_FALSE(v.here.empty());
        s.in(ns, "sysctl -w net.ipv4.conf." + v.there + ".force_igmp_version=" + std::to_string(version));
        s.in(ns, "ip addr add 10.77.0.2/24 dev " + v.there);
        netns::raw_socket port(v.here);
        EXPECT_GE(port.fd(), 0);
        EXPECT_EQ(s.in(ns, std::string("ip addr add ") + GROUP + "/32 dev " + v.there + " autojoin"), 0);
        // Let the unsolicited reports of the join pass first.
        for (int i = 0; i < 4 && !next_report(port, 400).empty();)
            i++;
        uint8_t q[QK_IGMP_QUERY_LEN];
        qk_igmp_build_query(q, (uint32_t)version, 0, 0);
        std::vector<uint8_t> frame(q + QK_IGMP_INJECT_HDR, q + QK_IGMP_QUERY_LEN);
        // The bus path delivers the query to the all-hosts MAC.
        const uint8_t all_hosts[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
        memcpy(frame.data(), all_hosts, 6);
        frame[6] = 0x02;  // a unicast source
        EXPECT_TRUE(port.send(frame.data(), frame.size()));
        return next_report(port, 7000);  // the host answers within the 5 s maximum response time
    }

    uint32_t bd = 0, router_ltl = 0;
    bool up = false;
    std::vector<qk_packet_context *> ctxs;
};

TEST_F(IgmpHosts, HostsAnswerOurGeneralQueriesAndTheirReportsGoToTheRouterPort)
{
    struct Case {
        int version;
        uint8_t type;
    } cases[] = {{2, 0x16}, {3, 0x22}};
    for (const Case &c : cases) {
        SCOPED_TRACE("IGMPv" + std::to_string(c.version));
        g_notes.clear();
        std::vector<uint8_t> rep = host_report(c.version);
        ASSERT_FALSE(rep.empty()) << "no report to the query";
        size_t off = 14 + (rep[14] & 0x0f) * 4u;
        EXPECT_EQ(rep[off], c.type);
        EXPECT_EQ(snoop(rep), router_ltl);
        ASSERT_EQ(g_notes.size(), 1u);
        EXPECT_EQ(std::vector<uint8_t>(g_notes[0].begin() + 12, g_notes[0].end()), rep);
    }
}

TEST_F(IgmpHosts, AScapyReportOf130RecordsIsNotifiedInTwoHalvesAndForwardedWhole)
{
    if (std::system("/usr/bin/python3 -c 'import scapy' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-scapy not installed";
    const char *script =
        "/usr/bin/python3 -c \""
        "from scapy.all import Ether, IP, raw;"
        "from scapy.contrib.igmpv3 import IGMPv3, IGMPv3mr, IGMPv3gr;"
        "recs=[IGMPv3gr(rtype=4, maddr='239.3.%d.%d' % (i // 250, i % 250)) for i in range(130)];"
        "p=Ether(dst='01:00:5e:00:00:16', src='02:00:00:00:00:05')/IP(src='10.77.0.2', dst='224.0.0.22', ttl=1,"
        " options=[b'\\\\x94\\\\x04\\\\x00\\\\x00'])/IGMPv3(type=0x22)/IGMPv3mr(records=recs);"
        "print(raw(p).hex())\"";
    FILE *p = popen(script, "r");
    ASSERT_NE(p, nullptr);
    char hex[8192] = {};
    size_t n = fread(hex, 1, sizeof(hex) - 1, p);
    pclose(p);
    std::vector<uint8_t> f;
    for (size_t i = 0; i + 1 < n && isxdigit((unsigned char)hex[i]); i += 2) {
        unsigned b = 0;
        sscanf(hex + i, "%2x", &b);
        f.push_back((uint8_t)b);
    }
    ASSERT_EQ(f.size(), 1086u);
    qk_packet_context *c = nullptr;
    EXPECT_EQ(snoop(f, &c), router_ltl);
    ASSERT_EQ(g_notes.size(), 2u);
    for (const auto &note : g_notes) {
        const uint8_t *ig = note.data() + 12 + 38;
        EXPECT_EQ(ig[6] << 8 | ig[7], 65);
        EXPECT_EQ(note.size(), 12u + 38 + 8 + 65 * 8);
    }
    EXPECT_EQ(th::bytes(c->platform_pkt), f);
}

}  // namespace
