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
#include "opflex_fw_env.h"

using namespace std::chrono_literals;
using namespace opflex_env;
using namespace opflex_fw;

namespace {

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
    EXPECT_NE(decl.find(std::string("/EpdrLocalL2Ep/") + VM_UUID + "/"), std::string::npos) << decl;
    EXPECT_NE(decl.find(VM_MAC), std::string::npos) << decl;
    EXPECT_NE(decl.find("/PolicyUniverse/GbpeEpgMapping/web/"), std::string::npos) << decl;
    // The mapping, its group and the group's networks are resolved; the
    // spec completes, the VM's profile is made and the VM is reported under
    // its bridge domain.
    ASSERT_TRUE(until([&] { return !requests("endpoint_declare", "EprL2Ep").empty(); }, 60))
        << slurp(face_record) << logs();
    for (const char *uri : {"/PolicyUniverse/GbpeEpgMapping/web/", "/PolicyUniverse/GbpEpGroup/web/",
                            "/PolicyUniverse/GbpFloodDomain/fd1/", "/PolicyUniverse/GbpBridgeDomain/bd1/",
                            "/PolicyUniverse/GbpRoutingDomain/rd1/"})
        EXPECT_TRUE(until([&] { return !requests("policy_resolve", uri).empty(); }, 10)) << uri << "\n"
                                                                                       << slurp(face_record);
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

// A JSON-RPC peer whose certificate the host's CA signed for another
// address (127.9.9.9) is refused the same way: the framework checks the
// name and leaves the handshake, no identity is sent.
TEST_F(opflex_fw_host, a_controller_certificate_for_another_address_is_refused)
{
    face_cert_ip = "127.9.9.9";
    ASSERT_NO_FATAL_FAILURE(start_face(dir));
    ASSERT_NO_FATAL_FAILURE(start_agent({}));
    ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
    ASSERT_TRUE(until([&] {
        size_t n = 0;
        for (const std::string &l : lines_of(slurp(face_record)))
            n += l.find("\"event\": \"tls_error\"") != std::string::npos;
        return n >= 2;
    }, 60)) << slurp(face_record) << logs();
    EXPECT_TRUE(requests("send_identity").empty()) << slurp(face_record);
    EXPECT_EQ(slurp(face_record).find("\"event\": \"tls\","), std::string::npos) << slurp(face_record);
    std::vector<uint8_t> t = read_op(1111, 156);
    int32_t status = 0;
    if (t.size() >= 156)
        memcpy(&status, t.data() + 72, 4);
    EXPECT_NE(status, 3);
}

// A controller that stops answering while its connection stays up (its
// kernel still answers TCP's keep-alive): the framework's echo requests go
// unanswered, it leaves the connection once the keep-alive's time is over
// (40 s of silence) and connects again; once the controller answers again,
// the framework's identity is answered on the new connection and the peer
// is ready again.
TEST_F(opflex_fw_host, a_silent_controller_is_left_and_taken_again_when_it_answers)
{
    ASSERT_NO_FATAL_FAILURE(start_face(dir));
    ASSERT_NO_FATAL_FAILURE(start_agent({}));
    ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
    ASSERT_TRUE(until([&] { return first_peer_status() == 3; }, 60)) << slurp(face_record) << logs();
    auto count = [&](const std::string &text) {
        size_t n = 0;
        for (const std::string &l : lines_of(slurp(face_record)))
            n += l.find(text) != std::string::npos;
        return n;
    };
    // (The library's discovery also connects here, in plain text: the
    // framework's connections are those whose TLS handshake the face took.)
    const std::string tls = "\"event\": \"tls\",", echo = "\"method\": \"echo\"";
    size_t sessions = count(tls), echoes = count(echo), identities = requests("send_identity").size();
    ASSERT_NE(ctl_cmd("{\"cmd\":\"silent\",\"on\":true}", face_control).find("true"), std::string::npos);
    // Echo requests while it is silent, then a new connection.
    ASSERT_TRUE(until([&] { return count(tls) > sessions; }, 90)) << slurp(face_record) << logs();
    EXPECT_GE(count(echo), echoes + 2) << slurp(face_record);
    ASSERT_NE(ctl_cmd("{\"cmd\":\"silent\",\"on\":false}", face_control).find("true"), std::string::npos);
    EXPECT_TRUE(until([&] { return requests("send_identity").size() > identities && first_peer_status() == 3; },
                      60))
        << slurp(face_record) << logs();
}

// Unparsable frames from the controller ("{" alone, one every 200 ms to
// its latest connection): each ends the connection it reaches, and the
// framework connects again after a back-off that grows while its
// connections keep ending soon after they came up: waits of 2, 3, 4 and
// then 8 s, logged in that order, so that some hundred frames cost a few
// reconnects. Once the frames stop, the peer is ready again.
TEST_F(opflex_fw_host, unparsable_frames_from_the_controller_back_the_reconnects_off)
{
    ASSERT_NO_FATAL_FAILURE(start_face(dir));
    ASSERT_NO_FATAL_FAILURE(start_agent({}));
    ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
    ASSERT_TRUE(until([&] { return first_peer_status() == 3; }, 60)) << slurp(face_record) << logs();
    fifo("logfile enable", "#byeBye#");
    fifo("debug qkopflexm all", "#byeBye#");
    auto sessions = [&] {
        size_t n = 0;
        for (const std::string &l : lines_of(slurp(face_record)))
            n += l.find("\"event\": \"tls\",") != std::string::npos;
        return n;
    };
    const size_t before = sessions();
    const std::string wait8 = "waiting 8 seconds before reconnect";
    int frames = 0;
    auto send_for = [&](std::chrono::seconds most, bool until_wait8) {
        auto end = std::chrono::steady_clock::now() + most;
        while (std::chrono::steady_clock::now() < end && !(until_wait8 && dpa_logs().find(wait8) != std::string::npos)) {
            ctl_cmd("{\"cmd\":\"send\",\"hex\":\"7b00\"}", face_control);
            frames++;
            std::this_thread::sleep_for(200ms);
        }
    };
    send_for(60s, true);
    send_for(10s, false);
    std::string log = dpa_logs();
    size_t at = 0;
    for (int w : {2, 3, 4, 8}) {
        at = log.find("waiting " + std::to_string(w) + " seconds before reconnect", at);
        ASSERT_NE(at, std::string::npos) << w << "\n" << log;
    }
    size_t reconnects = sessions() - before;
    EXPECT_GE(frames, 60);
    EXPECT_LE(reconnects, 7u) << frames << " frames";
    EXPECT_TRUE(until([&] { return first_peer_status() == 3; }, 30)) << logs();
}

// An identity answer naming 1,000 unreachable peers (refused ports of the
// test's own loopback address): each becomes a pool peer that keeps
// failing, and when the controller closes its connection the framework is
// back on it within a retry step or two, not behind the 1,000; the same
// once the controller names only itself.
TEST_F(opflex_fw_host, a_thousand_unreachable_peers_do_not_hold_the_framework_from_its_controller)
{
    ASSERT_NO_FATAL_FAILURE(start_face(dir));
    ASSERT_NO_FATAL_FAILURE(start_agent({}));
    ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
    ASSERT_TRUE(until([&] { return first_peer_status() == 3; }, 60)) << slurp(face_record) << logs();
    const std::string unreachable = ip1.substr(0, ip1.size() - 1) + "3";
    std::string list = "\"self\"";
    for (int i = 0; i < 1000; i++)
        list += ",\"" + unreachable + ":" + std::to_string(20000 + i) + "\"";
    // The controller closes; the framework connects again: true once the
    // face took its identity again (a bound far above the retry step; the
    // 1,000 peers queued before the controller took over 12 minutes).
    auto closed_and_back = [&] {
        size_t identities = requests("send_identity").size();
        EXPECT_NE(ctl_cmd("{\"cmd\":\"close\"}", face_control).find("true"), std::string::npos);
        return until([&] { return requests("send_identity").size() > identities; }, 20);
    };
    ASSERT_NE(ctl_cmd("{\"cmd\":\"peers\",\"list\":[" + list + "]}", face_control).find("true"), std::string::npos);
    ASSERT_TRUE(closed_and_back()) << logs();
    // The answer with the 1,000 taken: the peer ready again, then its close.
    ASSERT_TRUE(until([&] { return first_peer_status() == 3; }, 60)) << logs();
    EXPECT_TRUE(closed_and_back()) << slurp(face_record) << logs();
    ASSERT_NE(ctl_cmd("{\"cmd\":\"peers\",\"list\":[\"self\"]}", face_control).find("true"), std::string::npos);
    ASSERT_TRUE(until([&] { return first_peer_status() == 3; }, 60)) << logs();
    EXPECT_TRUE(closed_and_back()) << slurp(face_record) << logs();
    EXPECT_TRUE(until([&] { return first_peer_status() == 3; }, 60)) << logs();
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
    // The glue's stop took down what its start made: none of its steps
    // failed, and the agent heap is empty when it is released (else it
    // lists each block left).
    EXPECT_EQ(log.find("qk_opflexm_exit: Failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("Heap opflex_agent"), std::string::npos) << log;
    // The agent library's instance was never made: the exit still shuts it
    // down, and the library's "no handle" answer (8) is logged.
    EXPECT_NE(log.find("qk_qwpa_opflex_exit: Failed to cleanup opflex framework; retval: 8"), std::string::npos)
        << log;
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

// Two VMs on "web" switch locally in the leaf through every platform
// configuration the controller pushes: four pushes of the domain's flood
// group (new, back, new, back), each shown by "show opflex", and vm1's
// pings to vm2 answered 3/3 after each.
TEST_F(opflex_fw_host, two_vms_of_a_group_keep_switching_through_four_platform_pushes)
{
    ASSERT_NO_FATAL_FAILURE(start_leaf());
    std::string a = add_vm("vm1", VM_MAC, VM_UUID, "web", 17, "10.71.0.1");
    std::string b = add_vm("vm2", VM2_MAC, VM2_UUID, "web", 18, "10.71.0.2");
    ASSERT_FALSE(HasFailure());
    for (const char *vm : {"vm1", "vm2"}) {
        std::string l = vm_line(vm, "ATTACHED");
        ASSERT_NE(l.find("ATTACHED"), std::string::npos) << vm << " " << l << logs();
    }
    auto pings = [&] {
        std::string out = netns::output("ip netns exec " + a + " ping -c 3 -i 0.3 -W 2 10.71.0.2 2>&1");
        return out.find("3 packets transmitted, 3 received") != std::string::npos;
    };
    // The first answer may wait on the VMs' own ARP.
    ASSERT_TRUE(until(pings, 30)) << netns::output("ip netns exec " + a + " ip neigh") << logs();
    int n = 0;
    for (const char *group : {"239.1.1.2", "239.1.1.1", "239.1.1.3", "239.1.1.1"}) {
        SCOPED_TRACE(std::string("push ") + std::to_string(++n) + ": " + group);
        std::string text = universe();
        text.replace(text.find("\"multicastGroupIP\": \"239.1.1.1\""), 31,
                     std::string("\"multicastGroupIP\": \"") + group + "\"");
        ASSERT_NO_FATAL_FAILURE(push_universe(text, "\"PlatformConfig/prod\""));
        std::string show;
        ASSERT_TRUE(until([&] {
            return (show = hswcmd("show opflex")).find(std::string("NS GIPO: ") + group + "\n") != std::string::npos;
        })) << show << logs();
        std::string out = netns::output("ip netns exec " + a + " ping -c 3 -i 0.3 -W 2 10.71.0.2 2>&1");
        EXPECT_NE(out.find("3 packets transmitted, 3 received"), std::string::npos)
            << out << netns::output("ip netns exec " + a + " ip neigh") << logs();
    }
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

    // SIGTERM: the framework stops cleanly.
    stop_cleanly();
}

// gdb attached to a running daemon in non-stop mode, with a breakpoint at
// the glue's event drain: the main loop stops at the top of its next pass,
// where it holds no lock, while the framework's threads (connection, store)
// run on. Releasing detaches; a test that ends early closes gdb's input,
// and gdb then detaches on its own.
class drain_hold {
public:
    explicit drain_hold(std::string out) : out_(std::move(out)) {}
    ~drain_hold()
    {
        release();
        if (gdb_ > 0) {
            int st = 0;
            for (int i = 0; i < 600 && waitpid(gdb_, &st, WNOHANG) == 0; i++)
                std::this_thread::sleep_for(50ms);
            if (waitpid(gdb_, &st, WNOHANG) == 0) {
                kill(gdb_, SIGKILL);
                waitpid(gdb_, &st, 0);
            }
        }
    }
    bool start(pid_t pid)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        gdb_ = fork();
        if (gdb_ == 0) {
            int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fds[0], 0);
            dup2(fd, 1);
            dup2(fd, 2);
            close(fds[1]);
            execlp("gdb", "gdb", "-q", "-nx", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[0]);
        in_ = fds[1];
        // A gdb gone early fails the test, not the test's process.
        signal(SIGPIPE, SIG_IGN);
        return gdb_ > 0 && send("set pagination off\nset confirm off\nset width 0\n"
                                "set debuginfod enabled off\nset non-stop on\n"
                                "attach " + std::to_string(pid) + " &\n"
                                "break qk_opflexm_process_events\n"
                                "echo drain_hold: armed\\n\n");
    }
    // SIGTERM to the main thread as it is let go (its handler runs before
    // the drain goes on), with a breakpoint where the stop destroys the
    // event queue's mutex, its drain done: there gdb hands the glue one
    // more notification of a group (class 84, GbpEpGroup, of the root URI)
    // as the store's thread would, and the main thread waits there for
    // release(). The stop has stopped the store by then, so no real
    // notification can come so late.
    void stop_with_a_late_notification()
    {
        send("delete\n"
             "break qkdpa_mutex_destroy if mutex == '(anonymous namespace)::qk_opflexm_event_q_mutex'\n"
             "commands\nsilent\n"
             "call ((void (*)(void *, unsigned long, const void *))qk_opflexm_object_listener_cb)"
             "(0, 84, &'opflex::modb::URI::ROOT')\n"
             "echo drain_hold: late notification handed\\n\n"
             "end\n"
             "thread 1\nqueue-signal SIGTERM\ncontinue &\n");
    }
    bool late_handed() const { return output().find("drain_hold: late notification handed") != std::string::npos; }
    std::string output() const { return slurp(out_); }
    bool stopped() const { return output().find("hit Breakpoint 1,") != std::string::npos; }
    // Lets the main thread go, detaches and quits: gdb is gone before the
    // daemon ends (a leak check at exit refuses a traced process).
    void release()
    {
        if (in_ < 0)
            return;
        send("delete\ndetach\nquit\n");
        close(in_);
        in_ = -1;
    }

private:
    bool send(const std::string &text) { return write(in_, text.data(), text.size()) == (ssize_t)text.size(); }
    std::string out_;
    pid_t gdb_ = -1;
    int in_ = -1;
};

// The framework's road with the main loop held at the glue's event drain
// and a burst of 150 notifications queued meanwhile: the controller
// deletes 150 groups, one policy_update each, in a known order (each
// delete notifies the group's URI once, and nothing is kept that the
// processor would notify again). Dispatching a group's event prints its
// URI (the EPP spec's "eppdn"), so the log shows the drain's order.
class opflex_fw_burst : public opflex_fw_host {
protected:
    std::string log_path;
    size_t mark = 0;
    const std::string enq = "qk_opflexm_object_listener_cb: Enqueued object listener event";
    const std::string deq = "qk_opflexm_process_events: Dequeued event";
    const std::string max = "qk_opflexm_process_events: Processed max events (100) this cycle; stopping";

    static size_t count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
            n++;
        return n;
    }
    static std::string tail(const std::string &text) { return text.substr(text.size() > 6000 ? text.size() - 6000 : 0); }
    static std::string group(int i)
    {
        char name[64];
        snprintf(name, sizeof name, "/PolicyUniverse/GbpEpGroup/burst%03d/", i);
        return name;
    }
    // The daemon's log since the hold began.
    std::string since()
    {
        std::string all = slurp(log_path);
        return all.size() > mark ? all.substr(mark) : std::string();
    }
    // The framework ready (the domain's configuration applied), its debug
    // lines logged, the main loop held, the burst queued in the glue.
    void hold_and_burst(drain_hold &hold)
    {
        ASSERT_NO_FATAL_FAILURE(start_face(dir));
        ASSERT_NO_FATAL_FAILURE(start_agent({}));
        ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
        std::string show;
        ASSERT_TRUE(until([&] {
            return (show = hswcmd("show opflex")).find("Switching Mode: LS\n") != std::string::npos;
        }, 60)) << show << slurp(face_record) << logs();
        fifo("logfile enable", "#byeBye#");
        fifo("debug qkopflex all", "#byeBye#");
        fifo("debug qkopflexm all", "#byeBye#");
        log_path = hsw_host_path("/scratch/log/hswdpa.log");
        ASSERT_TRUE(hold.start(dpa));
        ASSERT_TRUE(until([&] { return hold.stopped(); }, 120)) << hold.output();
        mark = slurp(log_path).size();
        for (int i = 1; i <= 150; i++) {
            std::string del = R"({"cmd":"push","method":"policy_update","params":[{"delete":[{"subject":"GbpEpGroup","uri":")" +
                              group(i) + R"("}]}]})";
            ASSERT_NE(ctl_cmd(del, face_control).find("true"), std::string::npos) << i;
        }
        std::string log;
        ASSERT_TRUE(until([&] { return count(log = since(), enq) >= 150; }, 120))
            << count(log, enq) << " queued\n" << tail(log) << tail(slurp(face_record)) << tail(hold.output());
        // Held: nothing drained yet, and no more than the 150 queued.
        EXPECT_EQ(count(log, deq), 0u) << tail(log);
        EXPECT_EQ(count(log, enq), 150u) << tail(log);
    }
    // The drain as runs ("100 dequeued, stop, 50 dequeued") and the groups
    // in the order their events were handled.
    static std::string drain_of(const std::string &log, const std::string &deq, const std::string &max,
                                std::vector<std::string> *order)
    {
        std::string drain;
        size_t run = 0;
        auto end_run = [&] {
            if (run)
                drain += (drain.empty() ? "" : ", ") + std::to_string(run) + " dequeued";
            run = 0;
        };
        for (const std::string &l : lines_of(log)) {
            if (l.find(deq) != std::string::npos) {
                run++;
            } else if (l.find(max) != std::string::npos) {
                end_run();
                drain += ", stop";
            }
            size_t at = l.find("eppdn: /PolicyUniverse/GbpEpGroup/burst");
            if (at != std::string::npos)
                order->push_back(l.substr(at + 7));
        }
        end_run();
        return drain;
    }
};

// Let go, the drain takes 100 in one pass ("Processed max events (100)
// this cycle; stopping"), then the other 50 in the next, each group
// handled in the order the controller sent it.
TEST_F(opflex_fw_burst, a_burst_of_150_notifications_drains_as_100_then_50_in_arrival_order)
{
    if (!syshost::missing_tool({"gdb"}).empty())
        GTEST_SKIP() << "needs gdb (the main loop is held at its event drain)";
    drain_hold hold(dir + "/gdb.out");
    ASSERT_NO_FATAL_FAILURE(hold_and_burst(hold));
    hold.release();
    std::string log;
    // Each event's dispatch prints its group after the "Dequeued" line.
    const std::string handled = "eppdn: /PolicyUniverse/GbpEpGroup/burst";
    ASSERT_TRUE(until([&] { return count(log = since(), handled) >= 150; }, 120))
        << count(log, handled) << " handled\n" << tail(log) << tail(hold.output());
    EXPECT_EQ(count(log, deq), 150u);
    std::vector<std::string> order;
    EXPECT_EQ(drain_of(log, deq, max, &order), "100 dequeued, stop, 50 dequeued");
    std::string seen;
    for (const std::string &g : order)
        seen += g.substr(27) + " ";
    ASSERT_EQ(order.size(), 150u) << seen;
    for (int i = 1; i <= 150; i++)
        ASSERT_EQ(order[(size_t)i - 1], group(i)) << seen;
}

// SIGTERM reaches the held main thread as it is let go: its pass drains
// 100, and the daemon stops. The other 50 are never dispatched; the stop
// frees them with the queue. A notification handed to the glue after the
// stop's drain is refused ("OpFlex agent exiting") and freed: the agent's
// heap, destroyed last, lists no block of the listener's, and hswdpa-fw
// ends with 0.
TEST_F(opflex_fw_burst, a_burst_left_at_sigterm_is_freed_by_the_stop_and_a_later_notification_refused)
{
    if (!syshost::missing_tool({"gdb"}).empty())
        GTEST_SKIP() << "needs gdb (the main loop is held at its event drain)";
    drain_hold hold(dir + "/gdb.out");
    ASSERT_NO_FATAL_FAILURE(hold_and_burst(hold));
    hold.stop_with_a_late_notification();
    ASSERT_TRUE(until([&] { return hold.late_handed(); }, 120)) << tail(since()) << tail(hold.output());
    hold.release();
    int st = -1;
    ASSERT_TRUE(until([&] { return waitpid(dpa, &st, WNOHANG) == dpa; }, 120)) << tail(since()) << tail(hold.output());
    dpa = -1;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << tail(dpa_logs());
    std::string log = since();
    std::vector<std::string> order;
    EXPECT_EQ(drain_of(log, deq, max, &order), "100 dequeued, stop") << tail(log);
    EXPECT_EQ(order.size(), 100u);
    EXPECT_EQ(count(log, "qk_opflexm_object_listener_cb: OpFlex agent exiting; couldn't enqueue new object listener "
                         "event"),
              1u)
        << tail(log);
    EXPECT_EQ(count(log, enq), 150u) << tail(log);
    std::string all = dpa_logs();
    EXPECT_EQ(all.find("caller qk_opflexm_object_listener_cb"), std::string::npos) << tail(all);
    EXPECT_EQ(all.find("qk_opflexm_exit: Failed"), std::string::npos) << tail(all);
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

// A VM attached on its group in leaf mode: the configuration apply that
// brings its access port up ends with an IGMP general query sent straight
// into the port, from the proxy-ARP gateway's MAC (the fabric's host on the
// infrastructure VLAN answers for it), to 01:00:5e:00:00:01: an IGMPv3
// query from 10.0.0.0 to 224.0.0.1 for group 0 with a maximum response of
// 1 s, as tshark reads it on the VM's own interface. The channel mode is MAC
// pinning, so the control VTEP has its uplink.
TEST_F(opflex_fw_host, a_vm_brought_up_in_leaf_mode_gets_a_general_query_from_the_gateway)
{
    std::string missing = syshost::missing_tool({"tcpdump", "tshark", "ovs-vsctl", "ovs-vswitchd", "ovsdb-server"});
    if (!missing.empty())
        GTEST_SKIP() << "needs " << missing;
    ASSERT_NO_FATAL_FAILURE(start_leaf());
    ASSERT_NO_FATAL_FAILURE(ovs.start(fab, wire.there, dir));
    std::string gw_mac, parp;
    ASSERT_NO_FATAL_FAILURE(ovs.gateway("vtep0", 100, "10.0.0.9", ip1, &gw_mac));
    ASSERT_TRUE(gateway_learnt(gw_mac, &parp)) << gw_mac << "\n" << parp;
    const std::string cfg = R"(, "LacpConfig": {"mode": "mac-pin", "minLinks": 1})";
    ASSERT_NO_FATAL_FAILURE(push_universe(universe(true, cfg), "\"PlatformConfig/prod\""));
    std::string vm = add_vm("vm1", VM_MAC, VM_UUID, "web", 17, "10.71.0.1");
    ASSERT_FALSE(HasFailure());
    std::string pcap = dir + "/query.pcap", err = dir + "/query.err";
    ASSERT_EQ(netns::run("ip netns exec " + vm + " timeout 60 tcpdump -i " + net.name("ft17") + " -nn -U -w " + pcap +
                         " igmp 2>" + err + " &"),
              0);
    ASSERT_TRUE(until([&] { return slurp(err).find("listening on") != std::string::npos; }, 10)) << slurp(err);
    std::string l = vm_line("vm1", "ATTACHED");
    ASSERT_NE(l.find("ATTACHED"), std::string::npos) << l << logs();
    std::vector<std::string> queries;
    EXPECT_TRUE(until([&] {
        queries = lines_of(netns::output("tshark -n -r " + pcap + " -Y 'igmp.type == 0x11' -T fields -E separator=, "
                                         "-e eth.src -e eth.dst -e ip.src -e ip.dst -e igmp.version -e igmp.maddr "
                                         "-e igmp.max_resp 2>/dev/null"));
        return !queries.empty();
    }, 20)) << slurp(err) << slurp(hsw_host_path("/var/log/vmkernel.log"));
    for (const std::string &q : queries)
        EXPECT_EQ(q, gw_mac + ",01:00:5e:00:00:01,10.0.0.0,224.0.0.1,3,0.0.0.0,10");
}

}  // namespace
