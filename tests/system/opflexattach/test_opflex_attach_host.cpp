// The port agent in policy-controller mode on a running hswhost with the
// four real modules and hswdpa: the switch text selects the policy
// controller, hswdpa takes that road, and the data path's attach
// notifications reach the OpFlex state machine. The uplink comes up on the
// uplink profile made from its channel type; a vEth's endpoint attach goes
// to the test policy controller (tests/support/policyctl), which holds its
// answers until the test releases them: the vEths come up on their EPG's
// profile (its EPP pushed by the controller) and ping each
// other, a refused one stays down, and a detached one is freed when its
// detach is answered. The attach dump, the port history and the ppid table
// are read through the debug FIFO. Needs root, openssl and libfaketime;
// every namespace and interface carries the pid.
#include <cerrno>

#include "opflex_agent_env.h"

using namespace std::chrono_literals;
using namespace opflex_env;

namespace {

const char *const VM_MAC = "02:00:00:58:00:01";
const char *const VM2_MAC = "02:00:00:58:00:02";
const char *const VM3_MAC = "02:00:00:58:00:03";

class opflex_attach_host : public opflex_agent_host {
protected:
    std::string vm, tap, vm2, tap2, vm3, tap3;
    netns::veth_pair wire;

    std::vector<std::string> host_args() override
    {
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        vm = net.add_namespace("ov1");
        vm2 = net.add_namespace("ov2");
        vm3 = net.add_namespace("ov3");
        std::string fab = net.add_namespace("ofb");
        EXPECT_FALSE(vm.empty() || vm2.empty() || vm3.empty() || fab.empty());
        wire = net.add_veth("owu", fab);
        EXPECT_FALSE(wire.here.empty());
        tap = net.name("ot1");
        tap2 = net.name("ot2");
        tap3 = net.name("ot3");
        auto vnic = [](const std::string &name, const std::string &t, const std::string &ns, const char *mac,
                       const char *pg, int port) {
            return std::vector<std::string>{"--vnic", name + " backend=tap:" + t + "@" + ns + " mac=" + mac +
                                                          " pg=" + pg + " dvport=" + std::to_string(port)};
        };
        for (const auto &opts : {syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:58", " pg=opflex-up"),
                                 vnic("vm1.eth0", tap, vm, VM_MAC, "epg-web", 17),
                                 vnic("vm2.eth0", tap2, vm2, VM2_MAC, "epg-web", 18),
                                 vnic("vm3.eth0", tap3, vm3, VM3_MAC, "epg-db", 19)})
            args.insert(args.end(), opts.begin(), opts.end());
        return args;
    }
    void SetUp() override
    {
        opflex_agent_host::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(tap_up(vm, tap, VM_MAC));
        ASSERT_NO_FATAL_FAILURE(tap_up(vm2, tap2, VM2_MAC));
        ASSERT_NO_FATAL_FAILURE(tap_up(vm3, tap3, VM3_MAC));
        ASSERT_EQ(net.in(vm, "ip addr add 10.58.0.1/24 dev " + tap), 0);
        ASSERT_EQ(net.in(vm2, "ip addr add 10.58.0.2/24 dev " + tap2), 0);
    }
    // The controller holds its answers; the channels become Active.
    void start_with_controller()
    {
        ASSERT_NO_FATAL_FAILURE(start_agent({"--hb-period", "3", "--hb-max", "9"}, "profile opflex-up trunk\n"
                                                "profile opflex-up encap vlan 4093\n"
                                                "ftep ipaddr 10.0.58.2\n"));
        ASSERT_NE(ctl_cmd("{\"cmd\":\"ep-mode\",\"mode\":\"hold\"}").find("true"), std::string::npos);
        ASSERT_NO_FATAL_FAILURE(go_active());
    }
    // The held transitions of the MAC answered (a detach as detached).
    void release(const char *mac)
    {
        ASSERT_TRUE(until([&] {
            return ctl_cmd(std::string("{\"cmd\":\"release\",\"mac\":\"") + mac + "\"}").find("\"released\": 0") ==
                   std::string::npos;
        })) << slurp(record) << dpa_logs();
    }
    // The handle of the MAC's last attach the controller received.
    long long last_handle(const char *mac)
    {
        auto sent = ep_methods(c1, {std::string("\"mac\": \"") + mac + "\"", "\"op\": \"in-scope\""});
        return sent.empty() ? -1 : field(sent.back(), "handle");
    }
    // The line of the attach dump that names the VM, once pred holds.
    std::string vm_line(const std::string &name, const std::string &state)
    {
        std::string out = until_dump([&](const std::string &d) {
            return !line_of(d, name).empty() && line_of(d, name).find(state) != std::string::npos;
        });
        return line_of(out, name);
    }
    static std::string line_of(const std::string &dump, const std::string &name)
    {
        std::istringstream lines(dump);
        for (std::string l; std::getline(lines, l);)
            if (l.find(" " + name + " ") != std::string::npos)
                return l;
        return "";
    }
    uint32_t dp_ppid(uint32_t ltl)
    {
        dpcall::result r = call("qk_get_ppid_from_ltl key=" + std::to_string(ltl) + " out=4");
        uint32_t v = 0;
        if (r.status == 0 && r.buf1.size() >= 4)
            memcpy(&v, r.buf1.data(), 4);
        return v;
    }
    uint32_t ppid_of(const std::string &table, const std::string &name)
    {
        size_t at = table.find("Name: " + name + "\n");
        if (at == std::string::npos)
            return 0;
        size_t p = table.rfind("ppid: ", at);
        return p == std::string::npos ? 0 : (uint32_t)std::stoul(table.substr(p + 6));
    }
    bool ping(const std::string &ns, const char *ip, int tries = 3)
    {
        for (int i = 0; i < tries; i++) {
            if (net.in(ns, std::string("ping -c 1 -W 1 ") + ip) == 0)
                return true;
            std::this_thread::sleep_for(300ms);
        }
        return false;
    }
    // Polls the attach dump until pred holds (at most 30 s): the last dump.
    template <typename P>
    std::string until_dump(P pred)
    {
        std::string out;
        auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            out = fifo("dump attach", "Attach Statistics");
            if (pred(out))
                break;
            std::this_thread::sleep_for(300ms);
        }
        return out;
    }
    // The data path's port status of an LTL: {state, reason}.
    std::pair<int, int> port_status(uint32_t ltl)
    {
        dpcall::result r = call("qk_get_port_status key=" + std::to_string(ltl) + " out=6");
        if (r.status != 0 || r.buf1.size() < 4)
            return {-1, -1};
        return {r.buf1[0] | r.buf1[1] << 8, r.buf1[2] | r.buf1[3] << 8};
    }
    // Policy-controller mode without a controller.
    void start_policy_mode()
    {
        ASSERT_NO_FATAL_FAILURE(set_switch_text("data-version 1.0\n"
                                                "profile opflex-ctl access 100\n"
                                                "profile opflex-ctl capability open-flex\n"
                                                "control-protocol open-flex\n"
                                                "open-flex ipaddr 10.0.58.1\n"
                                                "open-flex port 8009\n"
                                                "dvs-name dvs1\n"
                                                "ftep ipaddr 10.0.58.2\n"
                                                "profile opflex-up trunk\n"
                                                "profile opflex-up encap vlan 4093\n"
                                                "end-version 1.0\n"));
        // The EPG's VLAN and its bridge domain in the data path, kept over
        // the policy-mode start (its data-path clean-up off).
        ASSERT_EQ(call("qk_datapath_cleanup_flag_access key=1 in=00000000").status, 0u);
        ASSERT_EQ(call("qk_create_bd key=0 u16@4=100 u16@6=1 u32@36=100 out=180").status, 0u);
        dpa = syshost::start_hswdpa();
        ASSERT_GT(dpa, 0);
    }
};

// The switch text selects the policy controller; hswdpa takes the OpFlex
// road. The uplink is ATTACHED on the profile made from its channel type.
// A vEth's endpoint attach goes out (down, reason 147); acknowledged before
// its EPG's policy is known it waits for the EPP (reason 229) and comes up
// on the EPP's profile; the second vEth of that EPG, acknowledged after the
// EPP, comes up at once. The two ping each other. Removing a VM sends its
// detach: the record stays DETACHED until the controller answers, then it
// is freed and the port history shows it destroyed.
TEST_F(opflex_attach_host, vms_come_up_on_the_controllers_ack_and_epp_and_go_on_its_detach_answer)
{
    ASSERT_NO_FATAL_FAILURE(start_with_controller());
    std::string l1 = vm_line("vm1", "WAIT_ATT_ACK");
    ASSERT_NE(l1.find("WAIT_ATT_ACK"), std::string::npos) << l1 << dpa_logs();
    std::string out = until_dump([](const std::string &d) { return d.find("opflex-up") != std::string::npos; });
    EXPECT_NE(out.find("LTL    Name               EPG-Alias               State         Tries  EPCP\n"),
              std::string::npos)
        << out;
    EXPECT_NE(line_of(out, "opflex-up").find("ATTACHED"), std::string::npos) << out << dpa_logs();
    EXPECT_EQ(port_status(50), std::make_pair(2, 147));
    std::string ppid = fifo("dump ppid table", "qk_ppid_table");
    ASSERT_NE(ppid.find(", type: SOD"), std::string::npos) << ppid;
    EXPECT_EQ(dp_ppid(18), ppid_of(ppid, "opflex-up"));

    ASSERT_NO_FATAL_FAILURE(release(VM_MAC));
    l1 = vm_line("vm1", "WAIT_FOR_EPP");
    EXPECT_NE(l1.find("WAIT_FOR_EPP"), std::string::npos) << l1 << dpa_logs();
    EXPECT_EQ(port_status(50), std::make_pair(2, 229));

    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"epg-web\",\"encap\":[1,100],\"seg\":9000,\"sw_mode\":\"switch\""));
    l1 = vm_line("vm1", "ATTACHED");
    EXPECT_NE(l1.find("ATTACHED"), std::string::npos) << l1 << dpa_logs();
    EXPECT_EQ(port_status(50), std::make_pair(0, 0));
    ASSERT_NE(vm_line("vm2", "WAIT_ATT_ACK").find("WAIT_ATT_ACK"), std::string::npos) << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(release(VM2_MAC));
    std::string l2 = vm_line("vm2", "ATTACHED");
    EXPECT_NE(l2.find("ATTACHED"), std::string::npos) << l2 << dpa_logs();
    ppid = fifo("dump ppid table", "qk_ppid_table");
    uint32_t web = ppid_of(ppid, "epg-web");
    ASSERT_NE(web, 0u) << ppid;
    EXPECT_EQ(dp_ppid(50), web);
    EXPECT_EQ(dp_ppid(51), web);
    EXPECT_TRUE(ping(vm, "10.58.0.2")) << dpa_logs();
    EXPECT_TRUE(ping(vm2, "10.58.0.1"));

    // The controller finds vm2 stale (a stale-endpoint update): it is detached and set down, a clone
    // waits behind it ("*") and attaches once the detach is answered.
    long long h2 = last_handle(VM2_MAC);
    ASSERT_GT(h2, 0);
    ASSERT_NE(ctl_cmd("{\"cmd\":\"stale\",\"listener\":\"" + c1 + "\",\"eps\":[[" +
                      std::to_string((uint32_t)h2) + ",\"" + VM2_MAC + "\"]]}")
                  .find("true"),
              std::string::npos);
    l2 = vm_line("vm2", "*DETACHED");
    EXPECT_NE(l2.find("*DETACHED"), std::string::npos) << l2 << dpa_logs();
    EXPECT_EQ(port_status(51), std::make_pair(2, 147));
    EXPECT_FALSE(ping(vm, "10.58.0.2", 1));
    ASSERT_NO_FATAL_FAILURE(release(VM2_MAC));
    l2 = vm_line("vm2", "WAIT_ATT_ACK");
    EXPECT_NE(l2.find("WAIT_ATT_ACK"), std::string::npos) << l2 << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(release(VM2_MAC));
    l2 = vm_line("vm2", "ATTACHED");
    EXPECT_NE(l2.find("ATTACHED"), std::string::npos) << l2 << dpa_logs();
    EXPECT_TRUE(ping(vm, "10.58.0.2")) << dpa_logs();

    std::string rm = hostproc::ctl("port remove vm1.eth0");
    ASSERT_EQ(rm.find("error"), std::string::npos) << rm;
    l1 = vm_line("vm1", "DETACHED");
    EXPECT_NE(l1.find("DETACHED"), std::string::npos) << l1 << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(release(VM_MAC));
    out = until_dump([](const std::string &d) { return line_of(d, "vm1").empty(); });
    EXPECT_TRUE(line_of(out, "vm1").empty()) << out << dpa_logs();
    std::string hist = fifo("dump port history 50", "LTL 50 Event History");
    for (const char *step : {"ATTACH_FROM_DP  -> [    ATTACH_START] ==> WAIT_ATTACH_ACK",
                             "ATTACH_ACK  -> [ WAIT_ATTACH_ACK] ==> WAIT_FOR_EPP",
                             "EPP_DOWNLOADED  -> [    WAIT_FOR_EPP] ==> ATTACHED",
                             "DETACH_FROM_DP  -> [        ATTACHED] ==> DETACHED",
                             "DETACH_NTFY_RESP  -> [        DETACHED] ==> DESTROYED"})
        EXPECT_NE(hist.find(step), std::string::npos) << step << "\n" << hist;
}

// An answer under another sequence number is dropped and counted; a
// refused attach leaves the vEth down with reason 123, the other vEths
// untouched.
TEST_F(opflex_attach_host, a_refused_attach_keeps_the_vm_down)
{
    ASSERT_NO_FATAL_FAILURE(start_with_controller());
    ASSERT_NE(vm_line("vm3", "WAIT_ATT_ACK").find("WAIT_ATT_ACK"), std::string::npos) << dpa_logs();
    ASSERT_TRUE(until([&] { return last_handle(VM3_MAC) > 0; })) << slurp(record);
    uint32_t if3 = (uint32_t)last_handle(VM3_MAC);
    auto answer = [&](long long handle, const char *status) {
        ASSERT_NE(ctl_cmd("{\"cmd\":\"ep\",\"listener\":\"" + c1 + "\",\"handle\":" + std::to_string(handle) +
                          ",\"mac\":\"" + VM3_MAC + "\",\"status\":\"" + status + "\"}")
                      .find("true"),
                  std::string::npos);
    };
    ASSERT_NO_FATAL_FAILURE(answer(1000LL << 32 | if3, "attached"));
    std::string out = until_dump([](const std::string &d) { return d.find("Dropped responses: 1") != std::string::npos; });
    EXPECT_NE(out.find("  Dropped responses: 1\n"), std::string::npos) << out;
    EXPECT_NE(line_of(out, "vm3").find("WAIT_ATT_ACK"), std::string::npos) << out;
    ASSERT_NO_FATAL_FAILURE(answer(last_handle(VM3_MAC), "detached"));
    std::string l3 = vm_line("vm3", "NACK_RCVD");
    EXPECT_NE(l3.find("NACK_RCVD"), std::string::npos) << l3 << dpa_logs();
    EXPECT_EQ(port_status(52), std::make_pair(2, 123));
    EXPECT_NE(vm_line("vm1", "WAIT_ATT_ACK").find("WAIT_ATT_ACK"), std::string::npos);
}

// Vmknics of the OpFlex control profile: the first to come up becomes the
// control vmknic, the next one enters the VTEP table. When the control
// vmknic goes, the data path names no other VTEP: the control parameters
// are cleared and the channel re-initialised, so the next control-profile
// vmknic takes the role. A system port's record goes with its detach. The
// port agent's debug messages are followed in hswdpa's log file.
TEST_F(opflex_attach_host, the_control_vmknic_role_passes_on_its_detach)
{
    ASSERT_NO_FATAL_FAILURE(start_policy_mode());
    ASSERT_NE(vm_line("vm1", "WAIT_ATT_ACK").find("WAIT_ATT_ACK"), std::string::npos) << dpa_logs();
    fifo("logfile enable", "#byeBye#");
    fifo("debug qkportagent all", "#byeBye#");
    auto count = [](const std::string &log, const std::string &what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            n++;
        return n;
    };
    // Waits until the log holds the message n times.
    auto logged = [&](const std::string &what, size_t n) {
        auto end = std::chrono::steady_clock::now() + 20s;
        while (count(dpa_logs(), what) < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(200ms);
        return count(dpa_logs(), what);
    };
    auto vmk = [&](const char *name, const char *mac) {
        std::string out =
            hostproc::ctl(std::string("vnic add ") + name + " backend=mem mac=" + mac + " pg=opflex-ctl");
        ASSERT_EQ(out.find("error"), std::string::npos) << out;
    };
    const std::string ctrl = "QWPA ctrl vmknic, setting its parameters with ltl ";
    ASSERT_NO_FATAL_FAILURE(vmk("vmk1", "02:00:00:58:01:01"));
    EXPECT_EQ(logged(ctrl, 1), 1u) << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(vmk("vmk2", "02:00:00:58:01:02"));
    EXPECT_EQ(logged("non qwpa port setup", 1), 1u) << dpa_logs();
    EXPECT_EQ(count(dpa_logs(), ctrl), 1u);

    std::string rm = hostproc::ctl("port remove vmk1");
    ASSERT_EQ(rm.find("error"), std::string::npos) << rm;
    EXPECT_EQ(logged("There are no vteps available for opflex port so clearing ctrl port params", 1), 1u)
        << dpa_logs();
    EXPECT_EQ(count(dpa_logs(), "New opflex vtep ltl 0"), 1u);
    ASSERT_NO_FATAL_FAILURE(vmk("vmk3", "02:00:00:58:01:03"));
    EXPECT_EQ(logged(ctrl, 2), 2u) << dpa_logs();
    fifo("logfile disable", "#byeBye#");
    std::string out = until_dump([](const std::string &d) { return !line_of(d, "vmk3").empty(); });
    EXPECT_TRUE(line_of(out, "vmk1").empty()) << out;
    EXPECT_NE(line_of(out, "vmk2").find("ATTACHED"), std::string::npos) << out;
    EXPECT_NE(line_of(out, "vmk3").find("ATTACHED"), std::string::npos) << out;
}

// A switch-wide update with an MTU and a port-channel mode: the uplink's
// MTU becomes 9000 (read back from the data path), then its channel mode
// is applied.
TEST_F(opflex_attach_host, a_switch_wide_update_sets_the_uplink_mtu_then_its_channel)
{
    ASSERT_NO_FATAL_FAILURE(start_with_controller());
    std::string out = until_dump([](const std::string &d) {
        return line_of(d, "opflex-up").find("ATTACHED") != std::string::npos;
    });
    ASSERT_NE(line_of(out, "opflex-up").find("ATTACHED"), std::string::npos) << out << dpa_logs();
    auto mtu = [&] {
        dpcall::result r = call("qk_get_port_info key=18 out=1148");
        uint32_t v = 0;
        if (r.status == 0 && r.buf1.size() >= 16)
            memcpy(&v, r.buf1.data() + 12, 4);
        return v;
    };
    ASSERT_NE(mtu(), 9000u);
    fifo("logfile enable", "#byeBye#");
    fifo("debug qkopflex all", "#byeBye#");
    ASSERT_NE(ctl_cmd("{\"cmd\":\"dvs\",\"listener\":\"" + c1 +
                      "\",\"objects\":[{\"class\":712,\"value\":9000},{\"class\":153,\"value\":\"active\"}]}")
                  .find("true"),
              std::string::npos);
    EXPECT_TRUE(until([&] { return mtu() == 9000u; })) << mtu() << dpa_logs();
    // The channel mode is logged after the MTU is applied: wait for it too.
    std::string log;
    EXPECT_TRUE(until([&] {
        log = dpa_logs();
        return log.find("opflexMode = 2") != std::string::npos;
    })) << log;
    size_t m = log.find("mtu = 9000"), pc = log.find("opflexMode = 2");
    EXPECT_NE(m, std::string::npos) << log;
    EXPECT_NE(pc, std::string::npos) << log;
    EXPECT_LT(m, pc);
}

}  // namespace
