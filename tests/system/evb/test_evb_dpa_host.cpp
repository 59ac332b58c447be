// The EVB agent in a running hswdpa: hswhost with the four real modules,
// the test supervisor on vmnic0 and the adjacent bridge on vmnic1's far end
// (a namespace where scapy speaks ECP). The supervisor's EVB status (285697)
// turns EVB on in the daemon: ECP runs on every uplink, the data path hands
// the bridge's ECP frames up and the daemon acks each request by its
// sequence through the data path, answers the supervisor's ECP query
// (285699) and takes its parameters (285698); EVB off stops both. Needs
// root.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>
#include <string>
#include <thread>

#include "codec/hsw_agents_switch_msgs.h"
#include "hostproc.h"
#include "qk_agent.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "syshost.h"
#include "tlvu.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t BRIDGE_UPLINK = 19;
const char *const BRIDGE_UPLINK_MAC = "00:1b:21:ee:b1:19";

// Sends ECP requests (VDP subtype, sequences argv[3..]) to the station's
// MAC argv[2] and prints, per request, the sequences of the acks that
// came back within 1 s ("-" for none).
const char *const ECP_PEER = R"PY(
import sys, struct, time
from scapy.all import Ether, sendp, AsyncSniffer, conf
conf.verb = 0
iface = sys.argv[1]
def acks(p):
    b = bytes(p)
    return len(b) >= 18 and b[12:14] == b"\x89\x40" and (b[14] >> 2) & 3 == 1
out = []
for seq in sys.argv[3:]:
    s = AsyncSniffer(iface=iface, lfilter=acks, store=True)
    s.start()
    time.sleep(0.2)
    # A VDP payload of one manager ID TLV (type 5, 16 bytes of zero) and the end.
    vdp = struct.pack("!H", 5 << 9 | 16) + bytes(16) + b"\0\0"
    ecp = struct.pack("!HH", 1 << 12 | 0 << 10 | 1, int(seq))
    sendp(Ether(dst=sys.argv[2], type=0x8940) / (ecp + vdp), iface=iface)
    time.sleep(1)
    got = s.stop()
    seen = [str(struct.unpack("!H", bytes(p)[16:18])[0]) + "@" + bytes(p)[6:12].hex(":") for p in got]
    out.append("+".join(seen) if seen else "-")
print(" ".join(out))
)PY";

class evb_dpa_host : public syshost::sup_host_test {
protected:
    std::string br_ns;
    netns::veth_pair bwire;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (netns::run("/usr/bin/python3 -c 'import scapy.all' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3-scapy is not installed";
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
        ASSERT_EQ(qk_agent_init(0), 0);  // the codec's heap
        ASSERT_NO_FATAL_FAILURE(sup_wire("es", "ew"));
        br_ns = net.add_namespace("eb");
        bwire = net.add_veth("ebw", br_ns);
        ASSERT_FALSE(br_ns.empty() || bwire.here.empty());
        ASSERT_EQ(net.in(br_ns, "ip link set " + bwire.there + " up"), 0);
        ASSERT_NO_FATAL_FAILURE(
            start_sup_host("00:1b:21:ee:b1:18", "evb_dpa.pcap", syshost::uplink("vmnic1", bwire.here, BRIDGE_UPLINK_MAC)));
        ASSERT_NO_FATAL_FAILURE(configure());
        calls(syshost::trunk_script(BRIDGE_UPLINK, {1}));
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        ASSERT_NE(dpa_cmd("show ecp info", "#byeBye#").find("#byeBye#"), std::string::npos)
            << hostproc::sh_out("tail -c 3000 " + hsw_host_path("/tmp/hswdpa.out"));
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

    template <typename T, typename F>
    static std::string tlv_hex(const T &m, F to_tlv)
    {
        void *buf = nullptr;
        uint32_t len = 0, enc = 0;
        EXPECT_EQ(to_tlv(&m, &buf, &len, 0, &enc, 0), 0);
        std::string h = syshost::hex(std::vector<uint8_t>((uint8_t *)buf, (uint8_t *)buf + enc));
        tlvu_free(buf);
        return h;
    }
    // A supervisor scenario with its defines: its events.
    std::string sup(const std::string &scenario, const std::string &defines)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return hostproc::sh_out("ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " +
                                wire.there + " --mac " + syshost::SUP_MAC + " --pcap " + pcap +
                                " -D HOST=0x0602 -D HOST_MAC=" + syshost::HOST_MAC + " " + defines + " " + dir +
                                "/scenarios/" + scenario + ".scn 2>&1");
    }
    // The payload of the host's answer to the supervisor's EVB query.
    std::vector<uint8_t> evb_query(const hsw_agents_evb_stn_cmd_data_t &q)
    {
        std::string ev = sup("evbshow", "-D CMD=" + tlv_hex(q, hsw_agents_evb_stn_cmd_data_to_tlv) + " -D TIMEOUT=10");
        std::istringstream in(ev);
        for (std::string l; std::getline(in, l);)
            if (l.find("what=hzq") != std::string::npos && l.find("saddr=0x602 ") != std::string::npos &&
                l.find(" opcode=285699 ") != std::string::npos) {
                std::string h = syshost::word_value(l, "payload");
                std::vector<uint8_t> b;
                for (size_t i = 0; i + 1 < h.size(); i += 2)
                    b.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
                return b;
            }
        ADD_FAILURE() << "no answer: " << ev;
        return {};
    }

    void evb_status(int on)
    {
        std::string ev = sup("evbstatus", "-D ON=" + std::to_string(on));
        ASSERT_EQ(ev.find("what=error"), std::string::npos) << ev;
    }
    // The acks the bridge got for requests of the sequences ("-" for none).
    std::string requests(const std::string &seqs)
    {
        hsw_host_mkdirs("/tmp/ecp_peer.py");
        std::string py = hsw_host_path("/tmp/ecp_peer.py");
        if (FILE *f = fopen(py.c_str(), "w")) {
            fputs(ECP_PEER, f);
            fclose(f);
        }
        std::string out = hostproc::sh_out("ip netns exec " + br_ns + " /usr/bin/python3 " + py + " " + bwire.there +
                                           " " + BRIDGE_UPLINK_MAC + " " + seqs + " 2>&1");
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    std::string dpa_cmd(const std::string &cmd, const std::string &head)
    {
        return syshost::dpa_fifo(DPAFIFO_SH, cmd, head);
    }
};

TEST_F(evb_dpa_host, the_supervisors_evb_status_runs_ecp_through_the_daemon_and_the_data_path)
{
    // EVB off: the bridge's requests go unanswered.
    EXPECT_EQ(requests("5"), "-");
    EXPECT_EQ(dpa_cmd("show ecp info", "#byeBye#").find("ECP Session"), std::string::npos);

    // EVB on: each request is acked with its own sequence from the uplink's
    // MAC, a repeat of the last one again; the uplink's session (slot 1)
    // holds the last sequence received.
    ASSERT_NO_FATAL_FAILURE(evb_status(1));
    std::string ack = std::string("@").append(BRIDGE_UPLINK_MAC);
    EXPECT_EQ(requests("7 7 8"), "7" + ack + " 7" + ack + " 8" + ack);
    std::string info = dpa_cmd("show ecp info", "ECP Session");
    EXPECT_NE(info.find("ECP Session 1 information\n\t SEQUENCE Tx:1, Rx:8 "), std::string::npos) << info;
    // The supervisor's ECP query (command 1): the ECP parameters (ack
    // timer exponent 14, 3 retries) and the first session, enabled.
    hsw_agents_evb_stn_cmd_data_t q{};
    q.cmd = 1;
    std::vector<uint8_t> b = evb_query(q);
    hsw_agents_evb_stn_ecp_sess_data_t *s = nullptr;
    ASSERT_EQ(hsw_agents_evb_stn_ecp_sess_data_to_struct(&s, b.data(), (int)b.size(), 0), 0);
    EXPECT_EQ(s->f301, 14);
    EXPECT_EQ(s->f302, 3);
    EXPECT_EQ(s->f306, 1u);
    tlvu_free(s);
    // The supervisor's EVB parameters (285698): ack timer exponent 12 and
    // 5 retries, as the next query reads them.
    hsw_agents_evb_stn_config_params_data_t prm{};
    prm.rwd = 20;
    prm.rka = 20;
    prm.rka2 = 12;
    prm.retries = 5;
    const uint8_t nearest_bridge[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x00};
    std::memcpy(prm.vdp_mac, nearest_bridge, 6);
    std::string ev = sup("evbparams", "-D PARAMS=" + tlv_hex(prm, hsw_agents_evb_stn_config_params_data_to_tlv));
    ASSERT_EQ(ev.find("what=error"), std::string::npos) << ev;
    b = evb_query(q);
    s = nullptr;
    ASSERT_EQ(hsw_agents_evb_stn_ecp_sess_data_to_struct(&s, b.data(), (int)b.size(), 0), 0);
    EXPECT_EQ(s->f301, 12);
    EXPECT_EQ(s->f302, 5);
    tlvu_free(s);

    // EVB off again: no session, no ack.
    ASSERT_NO_FATAL_FAILURE(evb_status(0));
    EXPECT_EQ(requests("9"), "-");
    EXPECT_EQ(dpa_cmd("show ecp info", "#byeBye#").find("ECP Session"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(evb_dpa_host, a_daemon_stopped_with_evb_on_stops_ecp_and_vdp_and_leaves_no_heap)
{
    ASSERT_NO_FATAL_FAILURE(evb_status(1));
    std::string ack = std::string("@").append(BRIDGE_UPLINK_MAC);
    ASSERT_EQ(requests("4"), "4" + ack);
    EXPECT_EQ(stop_hswdpa(), 0);
    std::string log = hostproc::sh_out("cat " + hsw_host_path("/scratch/log/hswdpa.log"));
    EXPECT_EQ(log.find("Heaps still exist"), std::string::npos) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_EQ(log.find("qk_heap_exit() failed"), std::string::npos);
    EXPECT_NE(log.find("Exit complete"), std::string::npos);
    EXPECT_EQ(log.find("unfreed"), std::string::npos) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

}  // namespace
