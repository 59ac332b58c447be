// The EVB agent in a running hswdpa: hswhost with the four real modules,
// the test supervisor on vmnic0 and the adjacent bridge on vmnic1's far end
// (a namespace where scapy speaks ECP). The supervisor's EVB status (285697)
// turns EVB on in the daemon: ECP runs on every uplink, the data path hands
// the bridge's ECP frames up and the daemon acks each request by its
// sequence through the data path; EVB off stops both. Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "hostproc.h"
#include "syshost.h"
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

    void evb_status(int on)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string ev = hostproc::sh_out("ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " +
                                          wire.there + " --mac " + syshost::SUP_MAC + " --pcap " + pcap +
                                          " -D HOST=0x0602 -D HOST_MAC=" + syshost::HOST_MAC + " -D ON=" +
                                          std::to_string(on) + " " + dir + "/scenarios/evbstatus.scn 2>&1");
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
        std::string out;
        for (const char *gap : {"0.3", "1", "2"}) {
            out = hostproc::sh_out("timeout 20 bash " DPAFIFO_SH " '" + std::string(hsw_host_root()) + "' '" + cmd +
                                   "' " + gap);
            if (out.find(head) != std::string::npos)
                break;
        }
        return out;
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
    std::string ack = "@" + std::string(BRIDGE_UPLINK_MAC);
    EXPECT_EQ(requests("7 7 8"), "7" + ack + " 7" + ack + " 8" + ack);
    std::string info = dpa_cmd("show ecp info", "ECP Session");
    EXPECT_NE(info.find("ECP Session 1 information\n\t SEQUENCE Tx:1, Rx:8 "), std::string::npos) << info;

    // EVB off again: no session, no ack.
    ASSERT_NO_FATAL_FAILURE(evb_status(0));
    EXPECT_EQ(requests("9"), "-");
    EXPECT_EQ(dpa_cmd("show ecp info", "#byeBye#").find("ECP Session"), std::string::npos);
}

}  // namespace
