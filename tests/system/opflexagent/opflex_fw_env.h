// The fixture of the OpFlex framework's system tests: hswdpa-fw (hswdpa
// whose policy mode runs control-plane version 3) on hswhost with the four
// real modules, policyctl's JSON-RPC face on TLS at the switch text's OpFlex
// address, and the controller's policy universe in policyctl's form.
// Needs root, openssl and libfaketime (the fixture's).
#pragma once
#include "dpcall.h"
#include "opflex_agent_env.h"
#include "opflex_ovs_peer.h"

#include <algorithm>

namespace opflex_fw {

using namespace std::chrono_literals;
using namespace opflex_env;

inline const char *const VM_MAC = "02:00:00:71:00:01";
inline const char *const VM_UUID = "42a1b2c3-0001-0002-0003-000000000001";
inline const char *const VM2_MAC = "02:00:00:71:00:02";
inline const char *const VM2_UUID = "42a1b2c3-0001-0002-0003-000000000002";
inline const char *const CARD_UUID = "4c4c4544-0042-3510-8052-b4c04f565331";

// The controller's policy universe for the domain prod (policyctl's form):
// the mapping web -> group web (VNI 8000) -> flood domain fd1 -> bridge
// domain bd1 (segment 9000) -> routing domain rd1, and the domain's
// platform configuration with its children (more of them in
// `platform_children`). `bd_encap` false leaves the bridge domain without its
// segment: the group's spec stays incomplete. `more` adds objects.
inline std::string universe(bool bd_encap = true, const std::string &platform_children = "", const std::string &more = "")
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
inline std::string db_mapping(const std::string &group)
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
    std::string face_cert_ip;  // the address its certificate names (none: its own)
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
                          "printf 'subjectAltName=IP:" + (face_cert_ip.empty() ? ip1 : face_cert_ip) + (face_dns.empty() ? "" : ",DNS:" + face_dns) +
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
    // SIGTERM: hswdpa-fw ends with 0, its connection to the face closes,
    // no stop step fails and no heap or pool is left with a block (the
    // heaps' and pools' reports of what they still hold at their release
    // name it "unfreed"). Its log files after the stop.
    std::string stop_cleanly()
    {
        EXPECT_EQ(syshost::stop_hswdpa(dpa), 0) << logs();
        dpa = -1;
        EXPECT_TRUE(until([&] { return slurp(face_record).find("\"event\": \"closed\"") != std::string::npos; }))
            << slurp(face_record);
        // The files only: the debug FIFO has no reader any more.
        std::string log = dpa_logs();
        EXPECT_EQ(log.find("qk_opflexm_exit: Failed"), std::string::npos) << log;
        EXPECT_EQ(log.find("Failed to cleanup opflex"), std::string::npos) << log;
        EXPECT_EQ(log.find("unfreed"), std::string::npos) << log;
        return log;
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
    // The data path's first peer slot (op 1111): its status (3: ready).
    int32_t first_peer_status()
    {
        std::vector<uint8_t> t = read_op(1111, 156);
        int32_t status = 0;
        if (t.size() >= 156)
            memcpy(&status, t.data() + 72, 4);
        return status;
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

}  // namespace opflex_fw
