// VDP in a running hswdpa: hswhost with the four real modules, the test
// supervisor on vmnic0 and the adjacent bridge (tests/support/vdp_bridge,
// scapy) on vmnic1's far end, in a namespace. The supervisor downloads VLAN
// 100 as a VDP VLAN (the VFF object's VDP VLAN set), the VM's profile on it
// and the trunk profile of vmnic1; a VM attaches. Once the supervisor's EVB
// status turns EVB on, the daemon associates the VM's port with the bridge
// over ECP through the data path, keeps it alive and de-associates it when
// the VM leaves; a VM on a segment in encapsulation mode 1 is associated on
// the uplink relay port and its segment is given the VLAN the bridge
// answers with. The bridge reads the frames by their byte layout, tshark
// decodes them with its ECP and VDP dissectors; the daemon's VSI shows are
// read through the debug FIFO and the supervisor's query. Needs root; every
// namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "child.h"
#include "codec/hsw_agents_switch_msgs.h"
#include "hostproc.h"
#include "if_index.h"
#include "qk_agent.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "syshost.h"
#include "tlvu.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using syshost::HOST_MAC;
using syshost::SUP_MAC;

constexpr uint32_t BRIDGE_UPLINK = 19, VM_LTL = 50, VLAN = 100;
const char *const BRIDGE_UPLINK_MAC = "00:1b:21:ee:b2:19";
const char *const VM_MAC = "00:50:56:75:00:01";
const char *const WEB = "pp=1,name=web,alias=web,mode=2,admin=1,access=100";
// The segment bdS's profile.
const char *const SEG = "pp=2,name=seg,alias=seg,admin=1,seg=bdS";
// vmnic1's trunk: VLAN 100.
const char *const UP = "pp=3,name=up,alias=up,mode=1,admin=1,allowed=100";

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

template <typename T, typename F>
std::string tlv_hex(const T &m, F to_tlv)
{
    void *buf = nullptr;
    uint32_t len = 0, enc = 0;
    EXPECT_EQ(to_tlv(&m, &buf, &len, 0, &enc, 0), 0);
    std::string h = syshost::hex(std::vector<uint8_t>((uint8_t *)buf, (uint8_t *)buf + enc));
    tlvu_free(buf);
    return h;
}

}  // namespace

class vdp_dpa_host : public syshost::sup_host_test {
protected:
    std::string br_ns, vm_ns, tap, outdir, ev_path, base;
    netns::veth_pair bwire;
    std::thread sup;
    FILE *bridge = nullptr;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a tap and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (netns::run("/usr/bin/python3 -c 'import scapy.all' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3-scapy is not installed";
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
        ASSERT_EQ(qk_agent_init(0), 0);  // the codec's heap
        ASSERT_NO_FATAL_FAILURE(sup_wire("vs", "vw"));
        br_ns = net.add_namespace("vb");
        vm_ns = net.add_namespace("vv");
        bwire = net.add_veth("vbw", br_ns);
        tap = net.name("vt");
        ASSERT_FALSE(br_ns.empty() || vm_ns.empty() || bwire.here.empty());
        ASSERT_EQ(net.in(br_ns, "ip link set " + bwire.there + " up"), 0);
        net.in(br_ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:ee:b2:18", "vdp_dpa.pcap",
                                               syshost::uplink("vmnic1", bwire.here, BRIDGE_UPLINK_MAC, " pg=up")));
        ASSERT_NO_FATAL_FAILURE(configure("qk_set_port_mac_addr key=1 mac@0=02:11:22:33:44:55\n"));
        base = pcap;
        ev_path = pcap + ".events";
        for (const char *f : {".next1", ".next2", ".next3", ".next4", ".next5", ".next6", ".done", ".events",
                              ".nodeid"})
            unlink((base + f).c_str());
        outdir = hsw_host_path("/tmp/vdp");
        netns::run("rm -rf " + outdir);
        hsw_host_mkdirs("/tmp/vdp/x");
    }
    void TearDown() override
    {
        if (!base.empty())
            for (const char *f : {".next1", ".next2", ".next3", ".next4", ".next5", ".next6", ".done"})
                std::ofstream(base + f).put('\n');
        if (sup.joinable())
            sup.join();
        if (bridge)
            pclose(bridge);  // its standard input closes: it stops
        if (HasFailure() && !outdir.empty())
            fprintf(stderr, "bridge.log:\n%s\nsupervisor:\n%s\nhswdpa:\n%s\n",
                    read_file(outdir + "/bridge.log").c_str(), read_file(ev_path).c_str(),
                    hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 200 2>&1").c_str());
        sup_host_test::TearDown();
        if (qk_agent_heap) {
            qk_agent_exit();
            qk_mempool_exit(1);
            qk_heap_exit(1);
        }
    }

    std::string sup_cmd(const std::string &defines, const std::string &scenario, const std::string &out)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there + " --mac " +
               SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC +
               " -D MODULE=5 -D SLOT=5 -D TIMEOUT=20 -D READY=" + pcap + ".ready " + defines + " " + dir +
               "/scenarios/" + scenario + " > " + out + " 2>&1";
    }
    // hswdpa online through a node-id answer, then the supervisor that
    // downloads config and later runs the actions, its events into ev_path.
    // hswdpa asks for its identity once it has started its agents: their
    // start makes some 3,500 data-path calls (the QoS agent clears every
    // policy and node row a daemon before it may have left), each a round
    // trip to hswhost that a loaded machine makes slow (30 s seen at load
    // 45). The supervisor goes on as soon as the request comes; its limit
    // for it covers that start.
    void supervise(const std::string &config, const std::vector<std::string> &acts)
    {
        std::string nodeid_out = pcap + ".nodeid";
        std::thread nodeid([cmd = sup_cmd("-D TIMEOUT=120", "attach.scn", nodeid_out)] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(sup_ready());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        nodeid.join();
        ASSERT_NE(read_file(nodeid_out).find("what=step name=answered"), std::string::npos) << read_file(nodeid_out);
        std::string defs = "-D LONG=120 -D 'CONFIG=" + config + "'";
        for (size_t i = 0; i < 6; i++)
            defs += " -D 'ACT" + std::to_string(i + 1) + "=" + (i < acts.size() ? acts[i] : "wait 0") + "' -D NEXT" +
                    std::to_string(i + 1) + "=" + base + ".next" + std::to_string(i + 1);
        defs += " -D DONE=" + base + ".done";
        sup = std::thread([cmd = sup_cmd(defs, "evbhost.scn", ev_path)] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(until("EVENT what=step name=paged\n")) << read_file(ev_path);
    }
    bool until(const std::string &text, std::chrono::seconds within = 40s)
    {
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms)) {
            std::string ev = read_file(ev_path);
            if (ev.find(text) != std::string::npos)
                return true;
            if (ev.find("EVENT what=error") != std::string::npos)
                return false;
        }
        return false;
    }
    // The supervisor's action n, once it has run.
    void act(int n)
    {
        std::ofstream(base + ".next" + std::to_string(n)).put('\n');
        ASSERT_TRUE(until("EVENT what=step name=act" + std::to_string(n) + "\n")) << read_file(ev_path);
    }
    void start_bridge(const std::string &opts)
    {
        std::string cmd = "ip netns exec " + br_ns + " /usr/bin/python3 " + HSW_SOURCE_DIR +
                          "/tests/support/vdp_bridge/vdp_bridge.py " + bwire.there + " " + outdir + " " + opts +
                          " > " + outdir + "/bridge.out 2>&1";
        bridge = popen(cmd.c_str(), "w");
        ASSERT_NE(bridge, nullptr);
        // "ready" appears once the sniffer's socket is bound.
        ASSERT_TRUE(netns::wait_file(outdir + "/ready")) << read_file(outdir + "/bridge.out");
    }
    // The VM NAME on port group pg at distributed port dvport (each test its
    // own: the host keeps a port's group).
    void add_vm(const std::string &name, const std::string &pg, int dvport)
    {
        add_vm_on(name, pg, dvport, tap, vm_ns, VM_MAC);
    }
    // A VM of its own namespace ns, tap t and MAC mac.
    void add_vm_on(const std::string &name, const std::string &pg, int dvport, const std::string &t,
                   const std::string &ns, const std::string &mac)
    {
        std::string v = syshost::vnic(name, t, ns, mac)[1];
        ASSERT_NE(hostproc::ctl("vnic add " + v + " dvport=" + std::to_string(dvport) + " pg=" + pg).find("ok\n"),
                  std::string::npos);
        net.in(ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_NO_FATAL_FAILURE(tap_up(ns, t, mac));
    }
    uint16_t port_status(uint32_t ltl)
    {
        dpcall::result r = call("qk_get_port_info key=" + std::to_string(ltl) + " out=1148");
        uint16_t s = 0;
        if (r.status == 0 && r.buf1.size() >= 598)
            memcpy(&s, r.buf1.data() + 596, 2);
        return s;
    }
    bool wait_for(const std::function<bool()> &pred, std::chrono::milliseconds limit)
    {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(100ms))
            if (pred())
                return true;
        return pred();
    }
    // The forwarding state of a VLAN on a port (-1 when unreadable).
    int cbl(uint32_t ltl, uint32_t vlan)
    {
        dpcall::result r = call("qk_get_port_cbl_state key=" + std::to_string(ltl) + " u16@0=" + std::to_string(vlan) +
                                " u8@2=0 u8@3=0 u16@4=0 out=6");
        return r.status == 0 && r.buf1.size() >= 3 ? r.buf1[2] : -1;
    }
    // The designated receiver of a domain.
    uint32_t dr_port(uint32_t bd)
    {
        dpcall::result r = call("qk_get_bd_info key=" + std::to_string(bd) + " out=180");
        uint32_t dr = 0;
        if (r.status == 0 && r.buf1.size() >= 12)
            memcpy(&dr, r.buf1.data() + 8, 4);
        return dr;
    }
    // What tshark on vmnic1's far end saw of the frames matching filter
    // ("VLAN,SOURCE" lines) while the VM ran cmd.
    std::string capture_while(const std::string &cmd, const std::string &filter)
    {
        std::string out = outdir + "/tagged.txt";
        std::string ts = "ip netns exec " + br_ns + " sh -c \"exec tshark -l -i " + bwire.there +
                         " -a duration:5 -Y '" + filter + "' -T fields -E separator=, -e vlan.id -e eth.src > " + out +
                         " 2>/dev/null\"";
        std::thread cap([ts] { netns::run(ts); });
        std::this_thread::sleep_for(1500ms);
        net.in(vm_ns, cmd + " >/dev/null 2>&1");
        cap.join();
        return read_file(out);
    }
    // The bridge's lines for the station's requests (ECP operation 0).
    std::vector<std::string> requests()
    {
        std::vector<std::string> out;
        for (const std::string &l : lines(read_file(outdir + "/bridge.log")))
            if (l.find("\"op\": 0") != std::string::npos)
                out.push_back(l);
        return out;
    }
    bool wait_requests(size_t n, std::chrono::milliseconds t)
    {
        return wait_for([&] { return requests().size() >= n; }, t);
    }
    // The index of the first request from index `from` on that holds text,
    // waiting at most t for it; -1 when none came.
    int wait_request_with(const std::string &text, size_t from, std::chrono::milliseconds t)
    {
        int found = -1;
        wait_for(
            [&] {
                std::vector<std::string> r = requests();
                for (size_t i = from; i < r.size(); i++)
                    if (r[i].find(text) != std::string::npos) {
                        found = (int)i;
                        return true;
                    }
                return false;
            },
            t);
        return found;
    }
    // The capture times of the bridge's requests, in seconds.
    std::vector<double> request_times()
    {
        std::vector<double> out;
        for (const std::string &l : lines(tshark("frame.time_epoch")))
            if (!l.empty())
                out.push_back(std::stod(l));
        return out;
    }
    // hswdpa's log and output (its syslog events while no syslog agent
    // runs).
    std::string dpa_out()
    {
        return read_file(hsw_host_path("/scratch/log/hswdpa.log")) + read_file(hsw_host_path("/tmp/hswdpa.out"));
    }
    // The supervisor's events holding text.
    size_t events_with(const std::string &text)
    {
        size_t n = 0;
        for (const std::string &l : lines(read_file(ev_path)))
            n += l.find(text) != std::string::npos;
        return n;
    }
    // The domain VLAN 300 maps to, 0 when none.
    uint32_t vlan300_bd()
    {
        dpcall::result r = call("qk_vlan_lookup_hwbd u16@4=300 u16@6=1 out=180");
        uint32_t bd = 0;
        if (r.status == 0 && r.buf1.size() >= 4)
            memcpy(&bd, r.buf1.data(), 4);
        return bd;
    }
    // The supervisor's EVB parameters (285698) with the response wait
    // exponent rwd, the defaults otherwise.
    static std::string params(uint8_t rwd, uint8_t ack_exponent = 14)
    {
        hsw_agents_evb_stn_config_params_data_t prm{};
        prm.rwd = rwd;
        prm.rka = 20;
        prm.rka2 = ack_exponent;
        prm.retries = 3;
        const uint8_t nearest_bridge[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x00};
        memcpy(prm.vdp_mac, nearest_bridge, 6);
        return "send 285698 body=" + tlv_hex(prm, hsw_agents_evb_stn_config_params_data_to_tlv);
    }
    std::string tshark(const std::string &fields, const std::string &filter = "ecp.op == 0")
    {
        std::string f;
        std::istringstream in(fields);
        for (std::string one; in >> one;)
            f += " -e " + one;
        return netns::output("TMPDIR=" + hsw_host_path("/tmp") + " tshark -r " + outdir + "/bridge.pcap -Y '" +
                             filter + "' -T fields -E 'separator=|'" + f + " 2>/dev/null");
    }
    std::string dpa_cmd(const std::string &cmd, const std::string &head)
    {
        return syshost::dpa_fifo(DPAFIFO_SH, cmd, head);
    }
    // "VSI_STATE MACHINE_STATE" of the VM's VSI from "show vdp vsi", "none"
    // when there is none.
    std::string vsi_state()
    {
        std::string out = dpa_cmd("show vdp vsi " + std::to_string(VM_LTL), "#byeBye#");
        std::smatch m;
        if (std::regex_search(out, m, std::regex("VSI State (\\d+) State Machine State (\\d+)")))
            return m[1].str() + " " + m[2].str();
        return out.find("No Such VSI") != std::string::npos ? "none" : "?";
    }
    bool wait_vsi(const std::string &want, std::chrono::milliseconds t)
    {
        return wait_for([&] { return vsi_state() == want; }, t);
    }
    void back_within_the_delay(bool ack_held);
    // The payload of the host's latest answer to the supervisor's EVB query.
    std::vector<uint8_t> query_answer()
    {
        std::vector<uint8_t> b;
        for (const std::string &l : lines(read_file(ev_path)))
            if (l.find("what=hzq") != std::string::npos && l.find("saddr=0x602 ") != std::string::npos &&
                l.find(" opcode=285699 ") != std::string::npos) {
                std::string h = syshost::word_value(l, "payload");
                b.clear();
                for (size_t i = 0; i + 1 < h.size(); i += 2)
                    b.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
            }
        return b;
    }
};

TEST_F(vdp_dpa_host, a_vm_on_a_vdp_vlan_is_associated_kept_alive_and_deassociated_when_it_leaves)
{
    uint32_t vm_index = 0;
    if_index_lveth_init(&vm_index, 5, VM_LTL - 50, 0);
    hsw_agents_evb_stn_cmd_data_t q{};
    q.cmd = 0;
    q.if_index = vm_index;
    ASSERT_NO_FATAL_FAILURE(supervise(std::string("vlan=100;vff=100;") + WEB + ";" + UP,
                                      {"send 285697 ints=1",
                                       "send 285699 body=" + tlv_hex(q, hsw_agents_evb_stn_cmd_data_to_tlv),
                                       "send 285697 ints=0"}));
    ASSERT_NO_FATAL_FAILURE(start_bridge("--mode respond"));
    ASSERT_NO_FATAL_FAILURE(add_vm("web1", "web", 30));
    ASSERT_TRUE(wait_for([&] { return port_status(VM_LTL) == 1; }, 20s)) << dpa_cmd("dump attach", "#byeBye#");
    // EVB off: nothing goes to the bridge.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(requests().empty()) << requests()[0];

    // EVB on: the VM's port is associated through vmnic1, the DR port of
    // VLAN 100. The bridge's reader: a version 1 request of subtype 1,
    // sequence 1, to the VDP address from vmnic1's MAC, the manager ID, a
    // 35-byte MACVID associate with one entry, the VM's MAC on VLAN 100, and
    // the VM-name TLV with the name from the port's attach record.
    ASSERT_NO_FATAL_FAILURE(act(1));
    ASSERT_TRUE(wait_requests(1, 5s)) << vsi_state();
    std::string first = requests()[0];
    for (const char *want :
         {"\"ver\": 1", "\"sub\": 1", "\"seq\": 1,", "\"dst\": \"01:80:c2:00:00:00\"", "\"src\": \"00:1b:21:ee:b2:19\"",
          "\"type\": 5, \"len\": 16", "\"type\": 3, \"len\": 33", "\"status\": 0,", "\"id_fmt\": 4",
          "\"vsi_id\": \"00000000000000000064005056750001\"", "\"fmt\": 2", "\"count\": 1",
          "\"entries\": [{\"mac\": \"00:50:56:75:00:01\", \"ps\": 0, \"pcp\": 0, \"vid\": 100}]",
          "\"type\": 127, \"len\": 42", "\"oui\": \"025a3c\", \"subtype\": 241", "\"name\": \"web1\""})
        EXPECT_NE(first.find(want), std::string::npos) << want << "\n" << first;
    // tshark's ECP and VDP dissectors read the frame the same way.
    std::string ts = tshark("ecp.ver ecp.op ecp.subtype ecp.seqno vdp21.tlvtype vdp21.tlvlen "
                            "vdp21.assoc.flags.req_rsp vdp21.vsiidformat vdp21.VSIID vdp21.filterformat");
    EXPECT_EQ(ts.substr(0, ts.find('\n')),
              "1|0x0000|0x0001|1|5,3,127|16,33,42|0|0x04|00:00:00:00:00:00:00:00:00:64:00:50:56:75:00:01|0x02")
        << ts;
    // The bridge's ack and response (0x40): associated, as the debug show
    // and the supervisor's query (command 0) tell: VSI state 3, machine
    // state 7.
    EXPECT_TRUE(wait_vsi("3 7", 5s)) << dpa_cmd("show vdp vsi 50", "#byeBye#");
    // Each line of the dump behind the daemon's time stamp.
    std::string shown = dpa_cmd("show vdp vsi 50", "#byeBye#");
    EXPECT_TRUE(std::regex_search(shown, std::regex("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: "
                                                    "\t VSI State 3 State Machine State 7\n")))
        << shown;
    ASSERT_NO_FATAL_FAILURE(act(2));
    ASSERT_TRUE(until("opcode=285699 ", 10s)) << read_file(ev_path);
    std::vector<uint8_t> b = query_answer();
    hsw_agents_evb_stn_vsi_info_data_t *info = nullptr;
    ASSERT_EQ(hsw_agents_evb_stn_vsi_info_data_to_struct(&info, b.data(), (int)b.size(), 0), 0);
    EXPECT_EQ(info->f287, VM_LTL);
    EXPECT_EQ(info->f288, VLAN);
    EXPECT_EQ(info->f291, 7);
    EXPECT_EQ(info->f292, 3);
    EXPECT_EQ(info->f296, 3u);   // the associate
    EXPECT_EQ(info->f298, 3u);   // its response
    tlvu_free(info);

    // A keep-alive 10.49 s after the associate (the times the bridge
    // captured them): the operational associate again, the next sequence,
    // answered.
    // (A request whose ack comes late is sent, and logged, again.)
    int ka_at = wait_request_with("\"seq\": 2,", 1, 13s);
    ASSERT_GE(ka_at, 0) << read_file(outdir + "/bridge.log");
    std::vector<double> t = request_times();
    ASSERT_GT(t.size(), (size_t)ka_at);
    EXPECT_NEAR(t[ka_at] - t[0], 10.49, 1.0);
    std::string ka = requests()[ka_at];
    EXPECT_NE(ka.find("\"type\": 3, \"len\": 33"), std::string::npos) << ka;
    EXPECT_TRUE(wait_vsi("3 7", 3s)) << vsi_state();

    // The VM leaves: the de-associate 5 s later, answered; the VSI is gone.
    size_t before = requests().size();
    double left_at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_NE(hostproc::ctl("port remove web1").find("ok"), std::string::npos);
    int de_at = wait_request_with("\"type\": 4,", before, 8s);
    ASSERT_GE(de_at, 0) << read_file(outdir + "/bridge.log");
    t = request_times();
    ASSERT_GT(t.size(), (size_t)de_at);
    EXPECT_NEAR(t[de_at] - left_at, 5.0, 0.8);
    std::string de = requests()[de_at];
    EXPECT_NE(de.find("\"type\": 4, \"len\": 33"), std::string::npos) << de;
    EXPECT_TRUE(wait_vsi("none", 3s)) << vsi_state();
    ts = tshark("vdp21.tlvtype", "vdp21.tlvtype == 4 && ecp.op == 0");
    EXPECT_NE(ts.find("5,4"), std::string::npos) << ts;

    // EVB off: ECP stops.
    ASSERT_NO_FATAL_FAILURE(act(3));
    EXPECT_NE(dpa_cmd("show vdp vsi 50", "#byeBye#").find("EVB is not enabled"), std::string::npos);
}

// A VM on a segment whose bridge domain runs encapsulation mode 1 (the
// supervisor's global segment settings), behind vmnic1 on a trunk profile
// with the URP role (trunk dynamic 2, given while EVB is still off): once
// EVB comes on its port is associated with the bridge on the URP with a
// GRPMACVID associate and the bridge's VLAN 300 is provisioned for the
// segment on vmnic1, so the VM's broadcasts leave vmnic1 tagged 300; the VM
// leaving de-associates it.
// The supervisor's VDP VLAN set (VLAN 100) reaches the data path through the
// L2 agent as the bitset the data path reads: the address of a VM on VLAN
// 100 is learnt from its own traffic, that of a VM on VLAN 132 (the VLAN a
// set read 32 VLANs off would name) is not. LISP is off and neither port is
// on a segment, so the VDP VLAN set alone decides.
TEST_F(vdp_dpa_host, the_supervisors_vdp_vlans_decide_which_vms_addresses_the_data_path_learns)
{
    if (std::string tool = syshost::missing_tool({"arping"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    const std::string other_ns = net.add_namespace("vo"), other_tap = net.name("vo");
    ASSERT_FALSE(other_ns.empty());
    ASSERT_NO_FATAL_FAILURE(supervise(std::string("vlan=100;vlan=132;vff=100;") + WEB + ";" + UP +
                                          ";pp=4,name=other,alias=other,mode=2,admin=1,access=132",
                                      {}));
    ASSERT_NO_FATAL_FAILURE(add_vm("web1", "web", 30));
    ASSERT_NO_FATAL_FAILURE(add_vm_on("other1", "other", 31, other_tap, other_ns, "00:50:56:75:00:02"));
    ASSERT_TRUE(wait_for([&] { return port_status(VM_LTL) == 1 && port_status(VM_LTL + 1) == 1; }, 20s))
        << dpa_cmd("dump attach", "#byeBye#");
    struct {
        std::string ns, tap, ip, gw;
        uint32_t ip_n;
    } vms[] = {{vm_ns, tap, "10.100.0.1", "10.100.0.254", 0x0a640001},
               {other_ns, other_tap, "10.132.0.1", "10.132.0.254", 0x0a840001}};
    for (auto &v : vms)
        ASSERT_EQ(net.in(v.ns, "ip addr add " + v.ip + "/24 dev " + v.tap), 0);
    // The IP table (operation 433) holds the address.
    auto learnt = [&](uint32_t ip) {
        std::string cursor = "u32@0=0 u32@12=0 u8@21=0";
        for (int n = 0; n < 100; n++) {
            dpcall::result r = call("qk_ipdb_get_next_ip_table_entry " + cursor);
            if (r.status != 0 || r.buf1.size() < 22)
                return false;
            uint32_t at = 0, bd = 0;
            memcpy(&at, r.buf1.data(), 4);
            memcpy(&bd, r.buf1.data() + 12, 4);
            if (at == ip)
                return true;
            cursor = "u32@0=" + std::to_string(at) + " u32@12=" + std::to_string(bd) + " u8@21=0";
        }
        return false;
    };
    // Each VM asks for its gateway (nobody answers): its ARP requests carry
    // its address.
    auto talk = [&] {
        for (auto &v : vms)
            net.in(v.ns, "arping -c1 -w1 -I " + v.tap + " " + v.gw + " >/dev/null 2>&1");
    };
    EXPECT_TRUE(wait_for([&] { talk(); return learnt(vms[0].ip_n); }, 10s)) << "VLAN 100 is a VDP VLAN";
    talk();
    EXPECT_FALSE(learnt(vms[1].ip_n)) << "VLAN 132 is not";
}

TEST_F(vdp_dpa_host, a_segment_vm_is_associated_on_the_urp_and_its_segment_takes_the_bridges_vlan)
{
    ASSERT_NO_FATAL_FAILURE(supervise(std::string("gcfg=9,mode=1;bd=bdS,swbd=5000,segid=5000,flags=1;") + SEG + ";" +
                                          UP + ",trunkdyn=2",
                                      {"send 285697 ints=1"}));
    ASSERT_NO_FATAL_FAILURE(start_bridge("--mode respond --vid 300"));
    ASSERT_NO_FATAL_FAILURE(add_vm("seg1", "seg", 31));
    ASSERT_TRUE(wait_for([&] { return port_status(VM_LTL) == 1; }, 20s)) << dpa_cmd("dump attach", "#byeBye#");
    ASSERT_NO_FATAL_FAILURE(act(1));
    ASSERT_TRUE(wait_requests(1, 5s)) << vsi_state() << dpa_cmd("show evb urp", "#byeBye#");
    std::string first = requests()[0];
    for (const char *want : {"\"src\": \"00:1b:21:ee:b2:19\"", "\"type\": 3, \"len\": 37", "\"fmt\": 4", "\"count\": 1",
                             "\"entries\": [{\"group\": 5000, \"mac\": \"00:50:56:75:00:01\", \"ps\": 0, \"pcp\": 0, "
                             "\"vid\": 0}]"})
        EXPECT_NE(first.find(want), std::string::npos) << want << "\n" << first;
    EXPECT_TRUE(wait_vsi("3 7", 5s)) << dpa_cmd("show vdp vsi 50", "#byeBye#");
    EXPECT_NE(dpa_cmd("show evb urp", "is active").find("LTL 19(is active)"), std::string::npos)
        << dpa_cmd("show evb urp", "#byeBye#");
    // VLAN 300 is provisioned (operation 981): it maps to the segment's
    // domain, which has vmnic1 as its designated receiver, and vmnic1
    // forwards it as a trunk VLAN.
    uint32_t segbd = 0;
    dpcall::result r = call("qk_get_hwbd_for_segid u32@16=5000 out=180");
    ASSERT_EQ(r.status, 0u);
    memcpy(&segbd, r.buf1.data(), 4);
    EXPECT_NE(segbd, 0u);
    EXPECT_EQ(hwbd_of(300), segbd);
    EXPECT_EQ(dr_port(segbd), BRIDGE_UPLINK);
    EXPECT_TRUE(wait_for([&] { return cbl(BRIDGE_UPLINK, 300) == 1; }, 3s)) << cbl(BRIDGE_UPLINK, 300);
    // The VM's port is in VLAN 300: its broadcasts leave vmnic1 tagged 300.
    ASSERT_EQ(net.in(vm_ns, "ip addr add 10.75.0.1/24 dev " + tap), 0);
    std::string tagged = capture_while("ping -c 3 -i 0.3 -W 1 10.75.0.99", "arp");
    EXPECT_NE(tagged.find("300," + std::string(VM_MAC)), std::string::npos) << "[" << tagged << "]";
    // The ping taught the data path the VM's address: the VSI is associated
    // again with it (and VLAN 300).
    ASSERT_GE(wait_request_with("\"vid\": 300, \"ip\": \"10.75.0.1\"", 1, 5s), 0)
        << read_file(outdir + "/bridge.log");

    // The VM leaves: the de-associate 5 s later, with the address; the VSI
    // is gone.
    size_t before = requests().size();
    ASSERT_NE(hostproc::ctl("port remove seg1").find("ok"), std::string::npos);
    int de = wait_request_with("\"type\": 4,", before, 8s);
    ASSERT_GE(de, 0) << read_file(outdir + "/bridge.log");
    EXPECT_NE(requests()[de].find("\"type\": 4, \"len\": 44"), std::string::npos) << requests()[de];
    EXPECT_NE(requests()[de].find("\"ip\": \"10.75.0.1\""), std::string::npos) << requests()[de];
    EXPECT_TRUE(wait_vsi("none", 3s)) << vsi_state();
    // VLAN 300 is withdrawn: no longer bound to the segment's domain nor
    // forwarding on vmnic1.
    EXPECT_TRUE(wait_for([&] { return vlan300_bd() == 0 && cbl(BRIDGE_UPLINK, 300) != 1; }, 3s))
        << "hwbd " << vlan300_bd() << " cbl " << cbl(BRIDGE_UPLINK, 300);
}

// EVB off while a segment VM is associated: its de-associate reaches the
// bridge (sent right as ECP stops) and the bridge's VLAN is withdrawn from
// vmnic1 while the VM stays.
TEST_F(vdp_dpa_host, evb_off_deassociates_a_segment_vm_and_withdraws_its_vlan)
{
    ASSERT_NO_FATAL_FAILURE(supervise(std::string("gcfg=9,mode=1;bd=bdS,swbd=5000,segid=5000,flags=1;") + SEG + ";" +
                                          UP + ",trunkdyn=2",
                                      {"send 285697 ints=1", "send 285697 ints=0"}));
    ASSERT_NO_FATAL_FAILURE(start_bridge("--mode respond --vid 300"));
    ASSERT_NO_FATAL_FAILURE(add_vm("seg2", "seg", 32));
    ASSERT_TRUE(wait_for([&] { return port_status(VM_LTL) == 1; }, 20s)) << dpa_cmd("dump attach", "#byeBye#");
    ASSERT_NO_FATAL_FAILURE(act(1));
    ASSERT_TRUE(wait_requests(1, 5s)) << vsi_state() << dpa_cmd("show evb urp", "#byeBye#");
    ASSERT_TRUE(wait_vsi("3 7", 5s)) << dpa_cmd("show vdp vsi 50", "#byeBye#");
    ASSERT_TRUE(wait_for([&] { return cbl(BRIDGE_UPLINK, 300) == 1; }, 3s)) << cbl(BRIDGE_UPLINK, 300);
    size_t before = requests().size();
    ASSERT_NO_FATAL_FAILURE(act(2));
    int de = wait_request_with("\"type\": 4, \"len\": 37", before, 5s);
    ASSERT_GE(de, 0) << read_file(outdir + "/bridge.log");
    EXPECT_NE(requests()[de].find("\"group\": 5000, \"mac\": \"00:50:56:75:00:01\""), std::string::npos)
        << requests()[de];
    EXPECT_TRUE(wait_for([&] { return vlan300_bd() == 0 && cbl(BRIDGE_UPLINK, 300) != 1; }, 3s))
        << "hwbd " << vlan300_bd() << " cbl " << cbl(BRIDGE_UPLINK, 300);
    EXPECT_EQ(port_status(VM_LTL), 1);
    EXPECT_NE(dpa_cmd("show vdp vsi 50", "#byeBye#").find("EVB is not enabled"), std::string::npos);
    EXPECT_EQ(dpa_cmd("show ecp info", "#byeBye#").find("ECP Session"), std::string::npos);
}

// EVB off while ECP still waits for the ack of another VM's associate: the
// associated VM's de-associate is queued behind it and goes out as ECP stops
// (after the data path's relay was switched off), and reaches the bridge.
// ECP ack exponent 17: the unacked associate is retried 1.31 s apart.
TEST_F(vdp_dpa_host, evb_off_sends_a_deassociate_queued_behind_an_unacked_pdu)
{
    ASSERT_NO_FATAL_FAILURE(supervise(std::string("vlan=100;vff=100;") + WEB + ";" + UP,
                                      {"send 285697 ints=1", params(20, 17), "send 285697 ints=0"}));
    ASSERT_NO_FATAL_FAILURE(start_bridge("--mode respond --acks 1"));
    ASSERT_NO_FATAL_FAILURE(act(1));
    ASSERT_NO_FATAL_FAILURE(act(2));
    ASSERT_NO_FATAL_FAILURE(add_vm("web4", "web", 35));
    ASSERT_TRUE(wait_requests(1, 10s)) << vsi_state();
    ASSERT_TRUE(wait_vsi("3 7", 5s)) << dpa_cmd("show vdp vsi 50", "#byeBye#");
    // A second VM: its associate stays unacked.
    std::string ns2 = net.add_namespace("vv2"), tap2 = net.name("vt2");
    const char *const mac2 = "00:50:56:75:00:02";
    ASSERT_FALSE(ns2.empty());
    ASSERT_NO_FATAL_FAILURE(add_vm_on("web5", "web", 36, tap2, ns2, mac2));
    ASSERT_GE(wait_request_with("\"mac\": \"00:50:56:75:00:02\"", 1, 10s), 0) << read_file(outdir + "/bridge.log");
    size_t before = requests().size();
    ASSERT_NO_FATAL_FAILURE(act(3));
    int de = wait_request_with("\"type\": 4, \"len\": 33", before, 5s);
    ASSERT_GE(de, 0) << read_file(outdir + "/bridge.log");
    EXPECT_NE(requests()[de].find("\"mac\": \"00:50:56:75:00:01\""), std::string::npos) << requests()[de];
    EXPECT_NE(dpa_cmd("show vdp vsi 50", "#byeBye#").find("EVB is not enabled"), std::string::npos);
}

// Response wait exponent 14, ack exponent 15: an ack wait of 327,680 us
// and a response wait of 1.5 x (10 x 2^14 + 7 x 10 x 2^15) us = 3.69 s
// (instead of 17.4 s). The bridge leaves the first three requests unacked
// and answers only the first one it acks: the associate goes three times an
// ack wait apart, ECP gives it up and the VSI's restart sends the next PDU
// with the next sequence, which is answered; the first keep-alive is acked
// but never answered, so the VSI times out with the "VDP_STATION" syslog and
// restarts.
// The wire shows each wait plus the daemon's and the host's delays, which a
// loaded machine makes long (over 100 ms seen): a wait may end a little
// early (the delays differ frame to frame) and later up to the bound that
// still tells it from the next longer one.
TEST_F(vdp_dpa_host, unacked_and_unanswered_requests_are_retried_restarted_and_reported)
{
    constexpr double ACK_WAIT = 0.32768, RESPONSE_WAIT = 3.6864;
    auto waited = [](double gap, double from, double below) {
        return ::testing::AssertionResult(gap >= from && gap < below) << "waited " << gap << " s";
    };
    ASSERT_NO_FATAL_FAILURE(
        supervise(std::string("vlan=100;vff=100;") + WEB + ";" + UP, {"send 285697 ints=1", params(14, 15)}));
    ASSERT_NO_FATAL_FAILURE(start_bridge("--mode respond --drop-acks 3 --responses 1"));
    ASSERT_NO_FATAL_FAILURE(act(1));
    ASSERT_NO_FATAL_FAILURE(act(2));
    ASSERT_NO_FATAL_FAILURE(add_vm("web2", "web", 33));
    ASSERT_TRUE(wait_requests(4, 20s)) << vsi_state() << read_file(outdir + "/bridge.log");
    std::vector<std::string> r = requests();
    for (int i = 0; i < 4; i++) {
        EXPECT_NE(r[i].find("\"type\": 3, \"len\": 33"), std::string::npos) << r[i];
        EXPECT_NE(r[i].find(i < 3 ? "\"seq\": 1," : "\"seq\": 2,"), std::string::npos) << r[i];
    }
    std::vector<double> t = request_times();
    ASSERT_GE(t.size(), 4u);
    // Ack waits: below the midpoint to the next exponent's.
    EXPECT_TRUE(waited(t[1] - t[0], ACK_WAIT - 0.05, ACK_WAIT * 1.5));
    EXPECT_TRUE(waited(t[2] - t[1], ACK_WAIT - 0.05, ACK_WAIT * 1.5));
    EXPECT_TRUE(waited(t[3] - t[0], RESPONSE_WAIT - 0.25, RESPONSE_WAIT * 1.25));
    EXPECT_TRUE(wait_vsi("3 7", 10s)) << dpa_cmd("show vdp vsi 50", "#byeBye#");

    // The keep-alive at the next sweep (every 10.49 s): acked, unanswered.
    int ka = wait_request_with("\"seq\": 3,", 4, 25s);
    ASSERT_GE(ka, 0) << read_file(outdir + "/bridge.log");
    EXPECT_NE(requests()[ka].find("\"type\": 3, \"len\": 33"), std::string::npos) << requests()[ka];
    // Its syslog event reaches the supervisor's log service (the event's
    // text with its blanks as underscores).
    const std::string timed_out = "-4-HSW_SYSLOG_WARNING>>_VDP_STATION_:_VSI_with_LTL_50_Segment_100_has_timed_out:"
                                  "_No_Valid_Response_from_Leaf_on_URP_19";
    EXPECT_TRUE(wait_for([&] { return events_with(timed_out) == 1; }, 15s)) << read_file(ev_path);
    // The restart: the associate again, with the next sequence.
    int again = wait_request_with("\"seq\": 4,", (size_t)ka + 1, 15s);
    ASSERT_GE(again, 0) << read_file(outdir + "/bridge.log");
    EXPECT_NE(requests()[again].find("\"type\": 3, \"len\": 33"), std::string::npos) << requests()[again];
    t = request_times();
    ASSERT_GT(t.size(), (size_t)again);
    EXPECT_TRUE(waited(t[again] - t[ka], RESPONSE_WAIT - 0.25, RESPONSE_WAIT * 1.25));
    std::smatch m;
    std::string show = dpa_cmd("show vdp vsi 50", "#byeBye#");
    ASSERT_TRUE(std::regex_search(show, m, std::regex("Rwd Expiry Count (\\d+)"))) << show;
    EXPECT_GE(std::stoi(m[1].str()), 2) << show;
}

// A VM that leaves and comes back within the 5 s de-associate delay keeps
// its VSI: no de-associate is sent, the VSI is associated again. It comes
// back once the daemon has handled the supervisor's detach ack, or while the
// supervisor still holds that ack (its new attach record waits behind the
// old one).
void vdp_dpa_host::back_within_the_delay(bool ack_held)
{
    std::vector<std::string> acts = {"send 285697 ints=1"};
    if (ack_held)
        acts.insert(acts.end(), {"vim detach-acks hold", "vim detach-acks release"});
    ASSERT_NO_FATAL_FAILURE(supervise(std::string("vlan=100;vff=100;") + WEB + ";" + UP, acts));
    ASSERT_NO_FATAL_FAILURE(start_bridge("--mode respond"));
    ASSERT_NO_FATAL_FAILURE(act(1));
    ASSERT_NO_FATAL_FAILURE(add_vm("web3", "web", 34));
    ASSERT_TRUE(wait_requests(1, 10s)) << vsi_state();
    ASSERT_TRUE(wait_vsi("3 7", 5s)) << dpa_cmd("show vdp vsi 50", "#byeBye#");
    if (ack_held) {
        ASSERT_NO_FATAL_FAILURE(act(2));
    }
    size_t before = requests().size();
    auto left_at = std::chrono::steady_clock::now();
    ASSERT_NE(hostproc::ctl("port remove web3").find("ok"), std::string::npos);
    if (ack_held) {
        ASSERT_TRUE(wait_for([&] { return events_with("what=vim-detach-held") >= 1; }, 3s)) << read_file(ev_path);
    } else {
        // The daemon answers the supervisor's detach ack once it has freed
        // the port's record.
        ASSERT_TRUE(wait_for([&] { return events_with("what=vim-answer opcode=141348 ") >= 1; }, 3s))
            << read_file(ev_path);
    }
    ASSERT_NO_FATAL_FAILURE(add_vm("web3", "web", 34));
    if (ack_held) {
        // The new record waits behind the old one (the dump's pending
        // column), then the supervisor acks the detach.
        const std::regex pending("\\d+ Y +\\d+ ");
        ASSERT_TRUE(wait_for([&] { return std::regex_search(dpa_cmd("dump attach", "#byeBye#"), pending); }, 4s))
            << dpa_cmd("dump attach", "#byeBye#");
        ASSERT_NO_FATAL_FAILURE(act(3));
    }
    ASSERT_TRUE(wait_for([&] { return events_with("name=web3 dsport=34") >= 2 && port_status(VM_LTL) == 1; }, 4s))
        << read_file(ev_path) << dpa_cmd("dump attach", "#byeBye#");
    ASSERT_LT(std::chrono::steady_clock::now() - left_at, 5s) << "the VM came back too late";
    // Its associate again, and no de-associate past the delay.
    EXPECT_GE(wait_request_with("\"type\": 3, \"len\": 33", before, 5s), 0) << read_file(outdir + "/bridge.log");
    EXPECT_TRUE(wait_vsi("3 7", 5s)) << vsi_state();
    std::this_thread::sleep_until(left_at + 7s);
    EXPECT_EQ(wait_request_with("\"type\": 4,", before, 0ms), -1) << read_file(outdir + "/bridge.log");
    // Associated and waiting for the next sweep (a keep-alive may just wait
    // for its answer: machine state 8).
    EXPECT_TRUE(wait_vsi("3 7", 3s)) << vsi_state();
}

TEST_F(vdp_dpa_host, a_vm_back_within_the_deassociate_delay_keeps_its_vsi)
{
    back_within_the_delay(false);
}

TEST_F(vdp_dpa_host, a_vm_back_before_the_supervisor_acks_its_detach_keeps_its_vsi)
{
    back_within_the_delay(true);
}
