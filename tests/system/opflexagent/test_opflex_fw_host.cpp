// The OpFlex framework inside a running hswdpa-fw (hswdpa whose policy mode
// runs control-plane version 3) on hswhost with the four real modules:
// the framework reaches policyctl's JSON-RPC face over TLS at the switch
// text's OpFlex address with the card's UUID and the VMM domain "prod" as
// its identity; the domain's platform configuration sets the switching mode
// and the BPDU filter; the peer table and the pool's health reach the data path;
// a VM attached on "web" is declared as a local endpoint whose mapping
// context names the controller's EPG mapping "web"; the controller's
// mapping, group, flood, bridge and routing domains and the domain's
// platform configuration resolve into the VM's profile, the VM is reported
// under its bridge domain, and leaving it withdraws both endpoints. On a
// leaf host (an uplink on the infrastructure profile, a veth to a peer
// namespace) the VM's frames leave VXLAN-encapsulated in its group's VNI.
// Needs root, openssl and libfaketime (the fixture's); tcpdump and tshark
// for the wire.
#include "dpcall.h"
#include "opflex_agent_env.h"
#include "opflex_ovs_peer.h"

#include <algorithm>

using namespace std::chrono_literals;
using namespace opflex_env;

namespace {

const char *const VM_MAC = "02:00:00:71:00:01";
const char *const VM_UUID = "42a1b2c3-0001-0002-0003-000000000001";
const char *const VM2_MAC = "02:00:00:71:00:02";
const char *const VM2_UUID = "42a1b2c3-0001-0002-0003-000000000002";
const char *const CARD_UUID = "4c4c4544-0042-3510-8052-b4c04f565331";

// The controller's policy universe for the domain prod (policyctl's form):
// the mapping web -> group web (VNI 8000) -> flood domain fd1 -> bridge
// domain bd1 (segment 9000) -> routing domain rd1, and the domain's
// platform configuration with its children (more of them in
// `platform_children`). `bd_encap` false leaves the bridge domain without its
// segment: the group's spec stays incomplete. `more` adds objects.
std::string universe(bool bd_encap = true, const std::string &platform_children = "", const std::string &more = "")
{
    std::string bd_ctx = bd_encap ? "\"GbpeInstContext\": {\"encapId\": 9000}, " : "";
    return R"([
  {"class": "GbpeEpgMapping", "name": "web",
   "children": {"GbpeEpgMappingToDefaultGroupRSrc": {"target": ["GbpEpGroup", "web"]}}},
  {"class": "GbpEpGroup", "name": "web",
   "children": {"GbpeInstContext": {"encapId": 8000, "multicastGroupIP": "239.1.1.8"},
                "GbpEpGroupToNetworkRSrc": {"target": ["GbpFloodDomain", "fd1"]}}},
  {"class": "GbpFloodDomain", "name": "fd1", "props": {"arpMode": "flood", "unknownFloodMode": "flood"},
   "children": {"GbpFloodDomainToNetworkRSrc": {"target": ["GbpBridgeDomain", "bd1"]}}},
  {"class": "GbpBridgeDomain", "name": "bd1",
   "children": {)" + bd_ctx + R"("GbpBridgeDomainToNetworkRSrc": {"target": ["GbpRoutingDomain", "rd1"]}}},
  {"class": "GbpRoutingDomain", "name": "rd1"},
  {"class": "PlatformConfig", "name": "prod",
   "props": {"encapType": "vxlan", "mode": "intra_epg", "multicastGroupIP": "239.1.1.1"},
   "children": {"StpConfig": {"bpduFilter": "on", "bpduGuard": "off"})" + platform_children + R"(}})" + more + R"(
])";
}

// The mapping db whose default group is `group`.
std::string db_mapping(const std::string &group)
{
    return R"(,
  {"class": "GbpeEpgMapping", "name": "db",
   "children": {"GbpeEpgMappingToDefaultGroupRSrc": {"target": ["GbpEpGroup", ")" + group + R"("]}}})";
}

class opflex_fw_host : public opflex_agent_host {
protected:
    pid_t face = -1;
    std::string face_record, face_control, universe_text = universe();
    std::string face_peers;  // the face's peer list ("host:port,..."; none: itself)
    std::string face_dns;    // a host name its certificate also holds
    std::string fab;
    netns::veth_pair wire;
    ovs_peer ovs;
    int pushes = 0;

    std::string dpa_program() override { return "hswdpa-fw"; }
    // The card's UUID, the framework's identity name.
    void before_dpa() override
    {
        int fd = dpcall::open_device();
        ASSERT_GE(fd, 0);
        dpcall::op o;
        std::string err;
        ASSERT_TRUE(dpcall::parse(std::string("51 key=1 str@0=") + CARD_UUID, &o, &err)) << err;
        dpcall::result r = dpcall::call(fd, o);
        dpcall::close_device(fd);
        ASSERT_EQ(r.status, 0u);
    }
    void TearDown() override
    {
        ovs.stop();
        opflex_agent_host::TearDown();
        if (face > 0) {
            kill(face, SIGTERM);
            waitpid(face, nullptr, 0);
        }
    }
    // policyctl's JSON-RPC face on TLS at the switch text's OpFlex address
    // (the library's discovery moves aside: its connection there fails),
    // with a certificate for that address signed by the host's CA.
    void start_face(const std::string &ca_dir_of_face)
    {
        std::string pki = "set -e; cd " + dir +
                          "; openssl ecparam -name prime256v1 -genkey -noout -out fw.key 2>/dev/null;"
                          "openssl req -new -key fw.key -subj /CN=fw-controller -out fw.csr;"
                          "printf 'subjectAltName=IP:" + ip1 + (face_dns.empty() ? "" : ",DNS:" + face_dns) +
                          "\\n' > fw.ext;"
                          "openssl x509 -req -in fw.csr -CA " + ca_dir_of_face + "/ca.crt -CAkey " + ca_dir_of_face +
                          "/ca.key -CAcreateserial -days 2 -extfile fw.ext -out fw.crt 2>/dev/null";
        ASSERT_EQ(netns::run(pki), 0);
        std::ofstream(dir + "/universe.json") << universe_text;
        face_record = dir + "/face.jsonl";
        face_control = dir + "/face.sock";
        std::string ready = dir + "/face.ready";
        std::vector<std::string> argv = {"python3",     POLICYCTL_PY,      "--jsonrpc",       "--record", face_record,
                                         "--ready",     ready,             "--tls",           ip1 + ":6633",
                                         "--cert",      dir + "/fw.crt",   "--key",           dir + "/fw.key",
                                         "--universe",  dir + "/universe.json", "--control", face_control};
        if (!face_peers.empty()) {
            argv.push_back("--peers");
            argv.push_back(face_peers);
        }
        face = fork();
        if (face == 0) {
            int fd = open((dir + "/face.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char *> a;
            for (auto &s : argv)
                a.push_back(const_cast<char *>(s.c_str()));
            a.push_back(nullptr);
            execvp(a[0], a.data());
            _exit(127);
        }
        ASSERT_TRUE(until([&] { return access(ready.c_str(), F_OK) == 0; }, 15)) << slurp(dir + "/face.log");
        disc = ip1 + ":6634";
    }
    // The face's received requests of one method, as python's json rendered them.
    std::vector<std::string> requests(const std::string &method, const std::string &text = "")
    {
        std::vector<std::string> out;
        for (const std::string &l : lines_of(slurp(face_record)))
            if (l.find("\"event\": \"frame\"") != std::string::npos &&
                l.find("\"method\": \"" + method + "\"") != std::string::npos && l.find(text) != std::string::npos)
                out.push_back(l);
        return out;
    }
    // hswdpa's logs with its standard output files.
    std::string logs()
    {
        std::string out = dpa_logs() + channel_dump() + fifo("dump opflex ctrl_port", "Opflex ctrl port info");
        std::string cmd = "cat " + hsw_host_path("/var/log") + "/dpaout.* 2>/dev/null";
        if (FILE *f = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                out.append(buf, n);
            pclose(f);
        }
        return out;
    }
    // The framework's road as an operator sets a leaf host up: the face
    // and hswdpa-fw, the control vmknic at its usable address, the uplink
    // on the infrastructure profile (a veth to the peer namespace), and the
    // domain's platform configuration taken (its switching mode shown).
    void start_leaf()
    {
        fab = net.add_namespace("ffb");
        ASSERT_FALSE(fab.empty());
        wire = net.add_veth("fwu", fab);
        ASSERT_FALSE(wire.here.empty());
        ASSERT_NO_FATAL_FAILURE(start_face(dir));
        ASSERT_NO_FATAL_FAILURE(start_agent({}, "profile opflex-up trunk\n"
                                                "profile opflex-up encap vlan 4093\n"
                                                "ftep ipaddr 10.0.58.2\n"));
        std::string up = hostproc::ctl("uplink add vmnic0 backend=afpacket:" + wire.here +
                                       " mac=00:1b:21:aa:bb:71 pg=opflex-up");
        ASSERT_EQ(up.find("error"), std::string::npos) << up;
        ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
        std::string show;
        ASSERT_TRUE(until([&] { return (show = hswcmd("show opflex")).find("Switching Mode: LS\n") != std::string::npos; },
                          60))
            << show << slurp(face_record) << logs();
    }
    // A VM on a port group: its tap up in its own namespace at ip/24.
    std::string add_vm(const std::string &name, const char *mac, const std::string &uuid, const std::string &pg,
                       int dvport, const std::string &ip)
    {
        std::string ns = net.add_namespace("fv" + std::to_string(dvport));
        EXPECT_FALSE(ns.empty());
        std::string t = net.name("ft" + std::to_string(dvport));
        std::string out = hostproc::ctl("vnic add " + name + ".eth0 backend=tap:" + t + "@" + ns + " mac=" + mac +
                                        " uuid=" + uuid + " pg=" + pg + " dvport=" + std::to_string(dvport));
        EXPECT_EQ(out.find("error"), std::string::npos) << out;
        // ARP for the pings only: no IPv6 chatter of the VM on the wire.
        EXPECT_EQ(net.in(ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1"), 0);
        EXPECT_EQ(net.in(ns, "sysctl -qw net.ipv6.conf." + t + ".disable_ipv6=1"), 0);
        tap_up(ns, t, mac);
        EXPECT_EQ(net.in(ns, "ip addr add " + ip + "/24 dev " + t), 0);
        return ns;
    }
    // The VM's line of the attach dump once it names the state (the last
    // line read when it never does).
    std::string vm_line(const std::string &name, const std::string &state, int secs = 60)
    {
        std::string line;
        until([&] {
            line.clear();
            for (const std::string &l : lines_of(fifo("dump attach", "Attach Statistics")))
                if (l.find(" " + name + " ") != std::string::npos)
                    line = l;
            return line.find(state) != std::string::npos;
        }, secs);
        return line;
    }
    // What the peer saw of the VXLAN frames (UDP 8472) carrying a frame from
    // mac while ns pinged ip: "VNI,outer source,outer destination,inner
    // source MAC" lines, as tshark decodes them.
    std::vector<std::string> vxlan_seen(const std::string &ns, const std::string &ip, const char *mac)
    {
        unsigned m[6] = {};
        EXPECT_EQ(sscanf(mac, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]), 6);
        // The inner frame follows the UDP and VXLAN headers: its source MAC at udp[22].
        char by_mac[96];
        snprintf(by_mac, sizeof by_mac, "udp[22:4] == 0x%02x%02x%02x%02x and udp[26:2] == 0x%02x%02x", m[0], m[1], m[2],
                 m[3], m[4], m[5]);
        std::string pcap = dir + "/wire.pcap", err = dir + "/tcpdump.err";
        netns::run("rm -f " + pcap + " " + err);
        EXPECT_EQ(netns::run("ip netns exec " + fab + " timeout 20 tcpdump -i " + wire.there + " -nn -U -c 2 -w " +
                             pcap + " 'udp dst port 8472 and " + by_mac + "' 2>" + err + " &"),
                  0);
        EXPECT_TRUE(until([&] { return slurp(err).find("listening on") != std::string::npos; }, 10)) << slurp(err);
        for (int i = 0; i < 10 && slurp(err).find("packets captured") == std::string::npos; i++)
            net.in(ns, "ping -c 1 -W 1 " + ip);
        until([&] { return slurp(err).find("packets captured") != std::string::npos; }, 25);
        std::string tshark = "tshark -n -r " + pcap + " -d udp.port==8472,vxlan -T fields -E separator=, ";
        std::vector<std::string> outer = lines_of(
            netns::output(tshark + "-E occurrence=f -e vxlan.vni -e ip.src -e ip.dst 2>/dev/null"));
        std::vector<std::string> inner = lines_of(netns::output(tshark + "-E occurrence=l -e eth.src 2>/dev/null"));
        std::vector<std::string> out;
        for (size_t i = 0; i < outer.size() && i < inner.size(); i++)
            out.push_back(outer[i] + "," + inner[i]);
        return out;
    }
    // The face's control socket: the universe replaced, the pushed objects
    // sent to the framework as one policy_update.
    void push_universe(const std::string &text, const std::string &pushed)
    {
        std::string one = text;
        std::replace(one.begin(), one.end(), '\n', ' ');
        ASSERT_NE(ctl_cmd("{\"cmd\":\"universe\",\"set\":" + one + ",\"push\":[" + pushed + "]}", face_control)
                      .find("true"),
                  std::string::npos);
        // Sent (a policy element answers no update): the test waits on its effects.
        std::string id = "\"event\": \"pushed\"";
        std::string n = "\"id\": " + std::to_string(++pushes) + ",";
        ASSERT_TRUE(until([&] {
            for (const std::string &l : lines_of(slurp(face_record)))
                if (l.find(id) != std::string::npos && l.find(n) != std::string::npos)
                    return true;
            return false;
        })) << slurp(face_record);
    }
    std::string hswcmd(const std::string &args)
    {
        return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd '" + args + "' 2>&1");
    }
    std::vector<uint8_t> read_named(const std::string &line)
    {
        int fd = dpcall::open_device();
        EXPECT_GE(fd, 0);
        dpcall::op o;
        std::string err;
        EXPECT_TRUE(dpcall::parse(line, &o, &err)) << err;
        dpcall::result r = dpcall::call(fd, o);
        dpcall::close_device(fd);
        return r.status == 0 ? r.buf1 : std::vector<uint8_t>();
    }
    std::vector<uint8_t> read_op(uint16_t opcode, uint32_t size)
    {
        int fd = dpcall::open_device();
        EXPECT_GE(fd, 0);
        dpcall::op o;
        std::string err;
        EXPECT_TRUE(dpcall::parse(std::to_string(opcode) + " out=" + std::to_string(size), &o, &err)) << err;
        dpcall::result r = dpcall::call(fd, o);
        dpcall::close_device(fd);
        EXPECT_EQ(r.status, 0u) << opcode;
        return r.buf1;
    }
};

TEST_F(opflex_fw_host, the_framework_declares_a_vm_resolves_its_group_and_reports_it)
{
    ASSERT_NO_FATAL_FAILURE(start_face(dir));
    ASSERT_NO_FATAL_FAILURE(start_agent({}));
    // The control vmknic's usable address ends the policy start's wait.
    ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
    // Identity: the card's UUID and the domain from "dvs1[prod]".
    ASSERT_TRUE(until([&] { return !requests("send_identity").empty(); }, 60)) << slurp(face_record) << logs();
    std::string id = requests("send_identity")[0];
    EXPECT_NE(id.find("\"domain\": \"prod\""), std::string::npos) << id;
    EXPECT_NE(id.find("\"my_role\": [\"policy_element\"]"), std::string::npos) << id;
    EXPECT_NE(id.find(std::string("\"name\": \"") + CARD_UUID + "\""), std::string::npos) << id;
    EXPECT_NE(slurp(face_record).find("\"event\": \"tls\""), std::string::npos);
    // The domain's platform configuration is resolved from the root.
    ASSERT_TRUE(until([&] { return !requests("policy_resolve", "/PolicyUniverse/PlatformConfig/prod/").empty(); }))
        << slurp(face_record);
    // The domain's configuration: intra_epg switches locally, the BPDU
    // filter is on, the guard off.
    std::string show;
    EXPECT_TRUE(until([&] { return (show = hswcmd("show opflex")).find("Switching Mode: LS\n") != std::string::npos; }))
        << show << logs();
    auto card = [&](const char *op) {
        std::vector<uint8_t> b = read_named(std::string(op) + " in=00 out=1");
        return b.empty() ? -1 : (int)b[0];
    };
    EXPECT_TRUE(until([&] { return card("qk_card_get_bpdu_filter_config") == 1; })) << logs();
    EXPECT_EQ(card("qk_card_get_bpdu_config"), 0);
    // Peer table (op 1111: the first slot) and health (op 1113).
    ASSERT_TRUE(until([&] {
        std::vector<uint8_t> t = read_op(1111, 156);
        int32_t status = 0;
        if (t.size() >= 156)
            memcpy(&status, t.data() + 72, 4);
        return status == 3;
    })) << logs();
    std::vector<uint8_t> t = read_op(1111, 156);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t.data())), ip1);
    int32_t port = 0;
    memcpy(&port, t.data() + 68, 4);
    EXPECT_EQ(port, 6633);
    std::vector<uint8_t> h = read_op(1113, 4);
    ASSERT_GE(h.size(), 4u);
    int32_t health = 0;
    memcpy(&health, h.data(), 4);
    EXPECT_EQ(health, 2);

    // vm1 on "web": its local endpoint declared with the mapping reference.
    std::string vm = net.add_namespace("fv1");
    ASSERT_FALSE(vm.empty());
    std::string tap1 = net.name("ft1");
    std::string out = hostproc::ctl("vnic add vm1.eth0 backend=tap:" + tap1 + "@" + vm + " mac=" + VM_MAC +
                                    " uuid=42a1b2c3-0001-0002-0003-000000000001 pg=web dvport=17");
    ASSERT_EQ(out.find("error"), std::string::npos) << out;
    ASSERT_TRUE(until([&] { return !requests("endpoint_declare", "EpdrLocalL2Ep").empty(); }, 60))
        << slurp(face_record) << logs();
    std::string decl = requests("endpoint_declare", "EpdrLocalL2Ep")[0];
    EXPECT_NE(decl.find(VM_MAC), std::string::npos) << decl;
    EXPECT_NE(decl.find("/PolicyUniverse/GbpeEpgMapping/web/"), std::string::npos) << decl;
    // The mapping, its group and the group's networks are resolved; the
    // spec completes, the VM's profile is made and the VM is reported under
    // its bridge domain.
    ASSERT_TRUE(until([&] { return !requests("policy_resolve", "/PolicyUniverse/GbpBridgeDomain/bd1/").empty(); }, 60))
        << slurp(face_record) << logs();
    ASSERT_TRUE(until([&] { return !requests("endpoint_declare", "EprL2Ep").empty(); }, 60))
        << slurp(face_record) << logs();
    std::string rep = requests("endpoint_declare", "EprL2Ep")[0];
    EXPECT_NE(rep.find("/PolicyUniverse/GbpBridgeDomain/bd1/"), std::string::npos) << rep;
    // Its counters: one GbpeEpCounter of its uuid, reported as an observable.
    EXPECT_NE(fifo("set opflex stats-timeout 1", "#byeBye#").find("opflex stats timeout is changed to 1 mins"),
              std::string::npos);
    for (int i = 0; i < 6 && requests("state_report", "GbpeEpCounter").empty(); i++) {
        tick();
        until([&] { return !requests("state_report", "GbpeEpCounter").empty(); }, 5);
    }
    ASSERT_FALSE(requests("state_report", "GbpeEpCounter").empty()) << slurp(face_record) << logs();
    std::string sr = requests("state_report", "GbpeEpCounter")[0];
    EXPECT_NE(sr.find("/ObserverEpStatUniverse/GbpeEpCounter/42a1b2c3-0001-0002-0003-000000000001/"),
              std::string::npos)
        << sr;
    for (const char *c : {"rxPackets", "txPackets", "rxDrop", "txDrop", "rxMulticast", "txMulticast", "rxBroadcast",
                          "txBroadcast", "rxUnicast", "txUnicast", "rxBytes", "txBytes"})
        EXPECT_NE(sr.find(std::string("\"") + c + "\""), std::string::npos) << c << " " << sr;
    // vm1 leaves: both endpoint objects withdrawn.
    out = hostproc::ctl("port remove vm1.eth0");
    ASSERT_EQ(out.find("error"), std::string::npos) << out;
    ASSERT_TRUE(until([&] {
        return !requests("endpoint_undeclare", "EpdrLocalL2Ep").empty() &&
               !requests("endpoint_undeclare", "EprL2Ep").empty();
    }, 60)) << slurp(face_record) << logs();
}

// A JSON-RPC peer whose certificate another CA signed is refused: the
// handshake fails, no identity is sent, the peer never becomes ready.
TEST_F(opflex_fw_host, a_controller_signed_by_another_ca_is_refused)
{
    std::string other = dir + "/other";
    ASSERT_EQ(netns::run("mkdir -p " + other + " && cd " + other +
                         " && openssl ecparam -name prime256v1 -genkey -noout -out ca.key 2>/dev/null &&"
                         " openssl req -x509 -new -key ca.key -subj /CN=other-ca -days 2 -out ca.crt"),
              0);
    ASSERT_NO_FATAL_FAILURE(start_face(other));
    ASSERT_NO_FATAL_FAILURE(start_agent({}));
    ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
    // Two handshakes left by the framework: it tried, and tried again.
    ASSERT_TRUE(until([&] {
        size_t n = 0;
        for (const std::string &l : lines_of(slurp(face_record)))
            n += l.find("UNEXPECTED_EOF_WHILE_READING") != std::string::npos;
        return n >= 2;
    }, 60)) << slurp(face_record) << logs();
    EXPECT_TRUE(requests("send_identity").empty()) << slurp(face_record);
    // A TLS client left the handshake once it had the face's certificate (a
    // plain-text peer gives "wrong version number", as the library's
    // discovery connection does here).
    EXPECT_NE(slurp(face_record).find("UNEXPECTED_EOF_WHILE_READING"), std::string::npos) << slurp(face_record);
    std::vector<uint8_t> t = read_op(1111, 156);
    int32_t status = 0;
    if (t.size() >= 156)
        memcpy(&status, t.data() + 72, 4);
    EXPECT_NE(status, 3);
}

// A DVS name without its VMM domain ("dvs1", no "[domain]"): once the
// control vmknic has its address the framework's start fails ("Failed to
// get vmm domain name"), and hswdpa-fw takes down what it made and ends
// with 0 on its own.
TEST_F(opflex_fw_host, a_dvs_name_without_a_vmm_domain_fails_the_start_and_the_daemon_ends_with_0)
{
    dvs_name = "dvs1";
    ASSERT_NO_FATAL_FAILURE(start_agent({}));
    fifo("logfile enable", "#byeBye#");
    fifo("debug qkopflex all", "#byeBye#");
    fifo("debug qkopflexm all", "#byeBye#");
    ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
    int status = -1;
    ASSERT_TRUE(until([&] { return waitpid(dpa, &status, WNOHANG) == dpa; }, 90)) << dpa_logs();
    dpa = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string log = dpa_logs();
    EXPECT_NE(log.find("qk_opflexm_init: Failed to get vmm domain name"), std::string::npos) << log;
    EXPECT_NE(log.find("qk_qwpa_opflex_init: Failed to initialize opflex framework"), std::string::npos) << log;
}

// A leaf host on the framework's road: vm1 on "web" comes up on its group's
// profile, and its frames leave the uplink VXLAN-encapsulated in the
// group's VNI 8000, from the control VTEP (10.0.0.5) to the domain's flood
// group (239.1.1.1), carrying vm1's own frame.
TEST_F(opflex_fw_host, a_vms_frames_leave_the_uplink_in_its_groups_vni)
{
    if (!syshost::missing_tool({"tcpdump", "tshark"}).empty())
        GTEST_SKIP() << "needs tcpdump and tshark";
    ASSERT_NO_FATAL_FAILURE(start_leaf());
    std::string vm = add_vm("vm1", VM_MAC, VM_UUID, "web", 17, "10.71.0.1");
    ASSERT_FALSE(HasFailure());
    std::string l = vm_line("vm1", "ATTACHED");
    ASSERT_NE(l.find("ATTACHED"), std::string::npos) << l << slurp(face_record) << logs();
    std::vector<std::string> seen = vxlan_seen(vm, "10.71.0.9", VM_MAC);
    ASSERT_FALSE(seen.empty()) << logs();
    for (const std::string &f : seen)
        EXPECT_EQ(f, std::string("8000,10.0.0.5,239.1.1.1,") + VM_MAC);
}

// vm1 pings the server 10.71.0.9 behind the peer's Linux vxlan device (VNI
// 8000, UDP port 8472, group 239.1.1.1), whose VTEP 10.0.0.9 sits on the
// infrastructure VLAN 100 of an Open vSwitch peer with the wire as its
// trunk. vm1's ARP request floods in VNI 8000 to the group; the peer's
// kernel learns vm1 behind the control VTEP 10.0.0.5 and answers there with
// its inner frame unpadded (a 42-byte ARP reply), which reaches vm1. vm1's
// echo request, a known unicast of the leaf, leaves in VNI 8000 for the
// fabric's tunnel endpoint 10.0.58.2, which the peer's VTEP also holds, to
// the proxy-ARP gateway's MAC: the peer's VTEP answers for the gateway.
TEST_F(opflex_fw_host, a_vm_pings_the_server_behind_the_peers_vxlan_device)
{
    std::string missing = syshost::missing_tool({"tcpdump", "tshark", "ovs-vsctl", "ovs-vswitchd", "ovsdb-server"});
    if (!missing.empty())
        GTEST_SKIP() << "needs " << missing;
    ASSERT_NO_FATAL_FAILURE(start_leaf());
    ASSERT_NO_FATAL_FAILURE(ovs.start(fab, wire.there, dir));
    std::string gw_mac, parp;
    ASSERT_NO_FATAL_FAILURE(ovs.gateway("vtep0", 100, "10.0.0.9", ip1, &gw_mac));
    ASSERT_EQ(netns::run("ip netns exec " + fab +
                         " sh -c 'ip addr add 10.0.58.2/32 dev vtep0 && "
                         "ip link add vx8000 type vxlan id 8000 dstport 8472 local 10.0.0.9 group 239.1.1.1 "
                         "dev vtep0 && ip link set vx8000 up && ip addr add 10.71.0.9/24 dev vx8000'"),
              0);
    ASSERT_TRUE(gateway_learnt(gw_mac, &parp)) << gw_mac << "\n" << parp;
    std::string vm = add_vm("vm1", VM_MAC, VM_UUID, "web", 17, "10.71.0.1");
    ASSERT_FALSE(HasFailure());
    std::string l = vm_line("vm1", "ATTACHED");
    ASSERT_NE(l.find("ATTACHED"), std::string::npos) << l << slurp(face_record) << logs();

    std::string pcap = dir + "/wire.pcap", err = dir + "/tcpdump.err";
    // No filter: the peer's frames carry their tag in the data, the
    // leaf's in the metadata, which a filter sees differently.
    ASSERT_EQ(netns::run("ip netns exec " + fab + " timeout 90 tcpdump -i " + wire.there + " -nn -U -w " + pcap +
                         " 2>" + err + " &"),
              0);
    ASSERT_TRUE(until([&] { return slurp(err).find("listening on") != std::string::npos; }, 10)) << slurp(err);
    bool answered = false;
    for (int i = 0; i < 30 && !answered; i++)
        answered = net.in(vm, "ping -c 1 -W 2 10.71.0.9 >/dev/null") == 0;
    ASSERT_TRUE(answered) << netns::output("ip netns exec " + vm + " ip neigh") << hswcmd("show proxy-arp")
                          << logs();
    EXPECT_NE(netns::output("ip netns exec " + fab + " bridge fdb show dev vx8000")
                  .find(std::string(VM_MAC) + " dst 10.0.0.5"),
              std::string::npos);
    // The echo both ways in VNI 8000: the request from the control VTEP to
    // the tunnel endpoint, the reply from the peer's VTEP back to it.
    std::string tshark = "tshark -n -r " + pcap + " -d udp.port==8472,vxlan -T fields -E separator=, -E occurrence=f "
                         "-e vxlan.vni -e ip.src -e ip.dst -e eth.dst -Y ";
    std::string req, rep;
    EXPECT_TRUE(until([&] {
        req = netns::output(tshark + "'icmp.type == 8' 2>/dev/null");
        rep = netns::output(tshark + "'icmp.type == 0' 2>/dev/null");
        return !req.empty() && !rep.empty();
    }, 20));
    EXPECT_EQ(req.substr(0, req.find('\n')), "8000,10.0.0.5,10.0.58.2," + gw_mac) << req;
    EXPECT_EQ(rep.substr(0, rep.find('\n')).rfind("8000,10.0.0.9,10.0.0.5,", 0), 0u) << rep;
}

// The group's spec waits on the pending list while its bridge domain has
// no segment: vm1 waits for its EPP. The controller's update of the bridge
// domain (its segment 9000) completes it at that domain event: vm1 comes
// up and its frames carry VNI 8000. vm2's mapping db names a group the
// controller does not have: vm2 waits until the mapping is moved to web,
// which re-drives vm2 onto web's profile and VNI.
TEST_F(opflex_fw_host, a_pending_group_completes_at_a_domain_event_and_a_moved_mapping_redrives_its_vm)
{
    if (!syshost::missing_tool({"tcpdump", "tshark"}).empty())
        GTEST_SKIP() << "needs tcpdump and tshark";
    universe_text = universe(false, "", db_mapping("none"));
    ASSERT_NO_FATAL_FAILURE(start_leaf());
    std::string vm = add_vm("vm1", VM_MAC, VM_UUID, "web", 17, "10.71.0.1");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(until([&] { return !requests("policy_resolve", "/PolicyUniverse/GbpBridgeDomain/bd1/").empty(); }, 60))
        << slurp(face_record) << logs();
    std::string l = vm_line("vm1", "WAIT_FOR_EPP");
    ASSERT_NE(l.find("WAIT_FOR_EPP"), std::string::npos) << l << logs();
    EXPECT_TRUE(requests("endpoint_declare", "EprL2Ep").empty()) << slurp(face_record);

    ASSERT_NO_FATAL_FAILURE(push_universe(universe(true, "", db_mapping("none")), "\"GbpBridgeDomain/bd1\""));
    l = vm_line("vm1", "ATTACHED");
    ASSERT_NE(l.find("ATTACHED"), std::string::npos) << l << logs();
    std::vector<std::string> seen = vxlan_seen(vm, "10.71.0.9", VM_MAC);
    ASSERT_FALSE(seen.empty()) << logs();
    for (const std::string &f : seen)
        EXPECT_EQ(f, std::string("8000,10.0.0.5,239.1.1.1,") + VM_MAC);

    std::string vm2 = add_vm("vm2", VM2_MAC, VM2_UUID, "db", 18, "10.71.0.2");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(until([&] { return !requests("policy_resolve", "/PolicyUniverse/GbpEpGroup/none/").empty(); }, 60))
        << slurp(face_record) << logs();
    l = vm_line("vm2", "WAIT_FOR_EPP");
    ASSERT_NE(l.find("WAIT_FOR_EPP"), std::string::npos) << l << logs();
    ASSERT_NO_FATAL_FAILURE(push_universe(universe(true, "", db_mapping("web")), "\"GbpeEpgMapping/db\""));
    l = vm_line("vm2", "ATTACHED");
    ASSERT_NE(l.find("ATTACHED"), std::string::npos) << l << logs();
    seen = vxlan_seen(vm2, "10.71.0.9", VM2_MAC);
    ASSERT_FALSE(seen.empty()) << logs();
    for (const std::string &f : seen)
        EXPECT_EQ(f, std::string("8000,10.0.0.5,239.1.1.1,") + VM2_MAC);
}

// Bad policy from the controller, in a running daemon: the flood domains
// fd1 and fd2 name each other as their network, with no bridge domain: the
// walk ends at the cycle (fd2 resolved once), web's spec stays incomplete
// and vm1 waits for its EPP; the universe mended (fd1 on bd1) completes it
// at the domain's event. A platform configuration whose multicastGroupIP
// is no address ("239.1.1.300") fails its resolver after the mode and
// encapsulation, and nothing of it is applied (still LS); the same one with
// a good group switches to NS with that group. SIGTERM then stops the
// framework cleanly.
TEST_F(opflex_fw_host, bad_policy_from_the_controller_applies_nothing_and_sigterm_stops_the_framework)
{
    const std::string to_bd1 = R"("GbpFloodDomainToNetworkRSrc": {"target": ["GbpBridgeDomain", "bd1"]})";
    const std::string fd2 = R"(,
  {"class": "GbpFloodDomain", "name": "fd2",
   "children": {"GbpFloodDomainToNetworkRSrc": {"target": ["GbpFloodDomain", "fd1"]}}})";
    universe_text = universe(true, "", fd2);
    size_t at = universe_text.find(to_bd1);
    ASSERT_NE(at, std::string::npos);
    universe_text.replace(at, to_bd1.size(), R"("GbpFloodDomainToNetworkRSrc": {"target": ["GbpFloodDomain", "fd2"]})");
    ASSERT_NO_FATAL_FAILURE(start_leaf());
    fifo("logfile enable", "#byeBye#");
    fifo("debug qkopflexm all", "#byeBye#");
    std::string vm = add_vm("vm1", VM_MAC, VM_UUID, "web", 17, "10.71.0.1");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(until([&] { return !requests("policy_resolve", "/PolicyUniverse/GbpFloodDomain/fd2/").empty(); }, 60))
        << slurp(face_record) << logs();
    std::string l = vm_line("vm1", "WAIT_FOR_EPP");
    ASSERT_NE(l.find("WAIT_FOR_EPP"), std::string::npos) << l << logs();
    EXPECT_EQ(requests("policy_resolve", "/PolicyUniverse/GbpFloodDomain/fd2/").size(), 1u) << slurp(face_record);
    EXPECT_TRUE(requests("policy_resolve", "/PolicyUniverse/GbpBridgeDomain/").empty()) << slurp(face_record);
    ASSERT_NO_FATAL_FAILURE(push_universe(universe(true, "", fd2), "\"GbpFloodDomain/fd1\", \"GbpBridgeDomain/bd1\""));
    l = vm_line("vm1", "ATTACHED");
    ASSERT_NE(l.find("ATTACHED"), std::string::npos) << l << logs();

    auto platform = [&](const std::string &group) {
        std::string u = universe(true, "", fd2);
        const std::string was = R"("mode": "intra_epg", "multicastGroupIP": "239.1.1.1")";
        size_t p = u.find(was);
        EXPECT_NE(p, std::string::npos);
        if (p != std::string::npos)
            u.replace(p, was.size(), R"("mode": "hairpin", "multicastGroupIP": ")" + group + "\"");
        return u;
    };
    ASSERT_NO_FATAL_FAILURE(push_universe(platform("239.1.1.300"), "\"PlatformConfig/prod\""));
    std::string log;
    EXPECT_TRUE(until([&] {
        log = logs();
        return log.find("Failed to resolve platform configuration; error: 1") != std::string::npos;
    })) << log;
    EXPECT_NE(log.find("inet_pton for mcastgroupip resulted in error 0"), std::string::npos);
    std::string show = hswcmd("show opflex");
    EXPECT_NE(show.find("Switching Mode: LS\n"), std::string::npos) << show;
    ASSERT_NO_FATAL_FAILURE(push_universe(platform("239.1.1.2"), "\"PlatformConfig/prod\""));
    EXPECT_TRUE(until([&] {
        show = hswcmd("show opflex");
        return show.find("Switching Mode: NS\n") != std::string::npos && show.find("NS GIPO: 239.1.1.2\n") != std::string::npos;
    })) << show << logs();

    // SIGTERM: the framework stops, its connection to the face closes, no
    // stop step fails, and hswdpa-fw ends with 0.
    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0) << logs();
    dpa = -1;
    EXPECT_TRUE(until([&] { return slurp(face_record).find("\"event\": \"closed\"") != std::string::npos; }))
        << slurp(face_record);
    log = logs();
    EXPECT_EQ(log.find("qk_opflexm_exit: Failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to cleanup opflex"), std::string::npos) << log;
}

// The face's own address in 70 characters: its octets in hexadecimal,
// the first with leading zeros (the resolver reads "0x0...7f" as 127; TLS
// takes the name as a host name, not as an address).
std::string long_form(const std::string &ip)
{
    std::string out;
    std::istringstream in(ip);
    for (std::string part; std::getline(in, part, '.');) {
        char hex[8];
        snprintf(hex, sizeof hex, "%x", (unsigned)std::stoul(part));
        out += std::string(out.empty() ? "" : ".0x") + hex;
    }
    return "0x" + std::string(68 - out.size(), '0') + out;
}

// The controller's peer list in the data path's peer table (two slots):
// the face names itself and a peer with a 70-character name (the face's
// own address, also named in its certificate, so its connection comes up),
// which takes the second slot as its first 64 characters; its later
// statuses are matched to that slot (connected, then ready) and take no
// other. A third peer named next, while both slots are busy, finds no free
// slot and is refused ("no free replacement slot found for fresh peer");
// the table keeps the two.
TEST_F(opflex_fw_host, the_controllers_peers_fill_two_slots_and_a_third_is_refused)
{
    const std::string long_name = long_form(ip1), third = ip1.substr(0, ip1.size() - 1) + "3";
    ASSERT_EQ(long_name.size(), 70u);
    face_dns = long_name;
    ASSERT_NO_FATAL_FAILURE(start_leaf());
    fifo("logfile enable", "#byeBye#");
    fifo("debug qkopflexm all", "#byeBye#");
    // The next identity answers name these peers; the face closes its
    // connection and the framework connects again.
    auto peers = [&](const std::string &list) {
        ASSERT_NE(ctl_cmd("{\"cmd\":\"peers\",\"list\":[\"self\"," + list + "]}", face_control).find("true"),
                  std::string::npos);
        ASSERT_NE(ctl_cmd("{\"cmd\":\"close\"}", face_control).find("true"), std::string::npos);
    };
    struct slot_t {
        std::string host;
        int32_t port = 0, status = 0;
    };
    auto table = [&](slot_t *s0, slot_t *s1) {
        std::vector<uint8_t> t = read_op(1111, 156);
        if (t.size() < 156)
            return false;
        for (int i = 0; i < 2; i++) {
            slot_t *s = i ? s1 : s0;
            const uint8_t *b = t.data() + i * 76;
            s->host.assign(reinterpret_cast<const char *>(b), strnlen(reinterpret_cast<const char *>(b), 64));
            memcpy(&s->port, b + 68, 4);
            memcpy(&s->status, b + 72, 4);
        }
        return true;
    };
    slot_t s0, s1;
    ASSERT_NO_FATAL_FAILURE(peers("\"" + long_name + ":6633\""));
    ASSERT_TRUE(until([&] { return table(&s0, &s1) && s1.host == long_name.substr(0, 64) && s1.status == 3; }, 90))
        << s0.host << " " << s0.status << " / " << s1.host << " " << s1.status << "\n" << logs();
    EXPECT_EQ(s0.host, ip1);
    EXPECT_EQ(s0.port, 6633);
    EXPECT_EQ(s1.port, 6633);
    std::string log = logs();
    size_t statuses = 0;
    for (size_t at = log.find("hostname:" + long_name + " , port:6633, peerstatus:"); at != std::string::npos;
         at = log.find("hostname:" + long_name + " , port:6633, peerstatus:", at + 1))
        statuses++;
    EXPECT_GE(statuses, 2u) << log;
    EXPECT_EQ(log.find("fresh peer host:" + long_name), std::string::npos) << log;

    ASSERT_NO_FATAL_FAILURE(peers("\"" + long_name + ":6633\",\"" + third + ":9001\""));
    EXPECT_TRUE(until([&] {
        log = logs();
        return log.find("no free replacement slot found for fresh peer host:" + third + " port:9001") !=
               std::string::npos;
    }, 60)) << log;
    EXPECT_EQ(log.find("fresh peer host:" + long_name), std::string::npos);
    ASSERT_TRUE(table(&s0, &s1));
    EXPECT_EQ(s0.host, ip1);
    EXPECT_EQ(s1.host, long_name.substr(0, 64));
}

// The domain's L2, LACP and firewall configuration from the controller in
// the data path: the uplink's MTU 9000 (read back by operation 44), the
// channel mode MAC pinning (operation 1083, read back by 1084 and shown by
// "show lrx macpinning"), the firewall off, then on again ("show dfw
// globals").
TEST_F(opflex_fw_host, the_domains_uplink_and_firewall_configuration_reach_the_data_path)
{
    ASSERT_NO_FATAL_FAILURE(start_leaf());
    std::string att;
    ASSERT_TRUE(until([&] {
        att.clear();
        for (const std::string &l : lines_of(fifo("dump attach", "Attach Statistics")))
            if (l.find("opflex-up") != std::string::npos)
                att = l;
        return att.find("ATTACHED") != std::string::npos;
    }, 60)) << att << logs();
    auto mtu = [&] {
        std::vector<uint8_t> b = read_named("qk_get_port_info key=18 out=1148");
        uint32_t v = 0;
        if (b.size() >= 16)
            memcpy(&v, b.data() + 12, 4);
        return v;
    };
    auto pc_mode = [&] {
        std::vector<uint8_t> b = read_named("qk_get_qwpa_macpin_global out=8");
        return b.size() >= 4 ? (int)b[3] : -1;
    };
    ASSERT_NE(mtu(), 9000u);
    ASSERT_NE(pc_mode(), 4);
    ASSERT_NE(hswcmd("show dfw globals").find("DFW Feature Enable: ENABLED"), std::string::npos);

    const std::string cfg = R"(, "L2Config": {"state": 9000}, "LacpConfig": {"mode": "mac-pin", "minLinks": 1})";
    ASSERT_NO_FATAL_FAILURE(
        push_universe(universe(true, cfg + R"(, "DfwConfig": {"state": "off"})"), "\"PlatformConfig/prod\""));
    EXPECT_TRUE(until([&] { return mtu() == 9000u; })) << mtu() << logs();
    EXPECT_TRUE(until([&] { return pc_mode() == 4; })) << pc_mode() << logs();
    std::string show = hswcmd("show lrx macpinning");
    EXPECT_EQ(show.find("Pinning mode is not MAC PINNING"), std::string::npos) << show;
    EXPECT_TRUE(until([&] { return (show = hswcmd("show dfw globals")).find("DFW Feature Enable: DISABLED") !=
                                   std::string::npos; }))
        << show << logs();
    ASSERT_NO_FATAL_FAILURE(
        push_universe(universe(true, cfg + R"(, "DfwConfig": {"state": "on"})"), "\"PlatformConfig/prod\""));
    EXPECT_TRUE(until([&] { return (show = hswcmd("show dfw globals")).find("DFW Feature Enable: ENABLED") !=
                                   std::string::npos; }))
        << show << logs();
    EXPECT_EQ(mtu(), 9000u);
}

}  // namespace
