// The OpFlex policy agent's endpoints on a running hswhost and hswdpa
// against the test policy controller: a VM port attaching on its port group
// is declared to the controller as an endpoint on both channels (decoded by
// the controller from the wire), its answers drive the port's state
// machine, at most ten requests are in flight with the rest in the pending
// queue, unanswered requests go again from their resend timers (hswdpa's
// clock is moved by the test), and the controller's stale-endpoint and
// switch-wide updates reach the ports and the data path. Needs root,
// openssl and libfaketime.
#include <set>

#include "opflex_agent_env.h"

using namespace std::chrono_literals;
using namespace opflex_env;

namespace {

class opflex_ep_host : public opflex_agent_host {
protected:
    void SetUp() override
    {
        opflex_agent_host::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(start_agent({"--hb-period", "3", "--hb-max", "9"}));
        fifo("logfile enable", "#byeBye#");
        fifo("debug qkopflex all", "#byeBye#");
        fifo("debug qkqwpa_agent all", "#byeBye#");
        // Resend windows of 30 s exactly: one move of the clock by 31 s
        // runs every resend timer.
        std::string out = fifo("set opflex attach-timeout min 30 max 30", "#byeBye#");
        ASSERT_NE(out.find("30s min, 30s max"), std::string::npos) << out;
        ASSERT_NO_FATAL_FAILURE(go_active());
    }
    void ep_mode(const std::string &mode)
    {
        ASSERT_NE(ctl_cmd("{\"cmd\":\"ep-mode\",\"mode\":\"" + mode + "\"}").find("true"), std::string::npos);
    }
    void vnic(const std::string &name, const std::string &mac, int dvport, const std::string &pg = "epg-web")
    {
        std::string out = hostproc::ctl("vnic add " + name + " backend=mem mac=" + mac + " pg=" + pg +
                                        " dvport=" + std::to_string(dvport));
        ASSERT_EQ(out.find("error"), std::string::npos) << out;
    }
    static std::string line_of(const std::string &dump, const std::string &name)
    {
        std::istringstream lines(dump);
        for (std::string l; std::getline(lines, l);)
            if (l.find(" " + name + " ") != std::string::npos)
                return l;
        return "";
    }
    // The attach dump's line of the port once it shows the state (30 s).
    std::string port_line(const std::string &name, const std::string &state)
    {
        std::string l;
        until([&] {
            l = line_of(fifo("dump attach", "Attach Statistics"), name);
            return l.find(state) != std::string::npos;
        });
        return l;
    }
    // One move of hswdpa's clock past every resend window.
    void past_resend_window()
    {
        offset += 31;
        clock.set_offset(offset);
        std::this_thread::sleep_for(400ms);
    }
    static std::string mac_of(int i)
    {
        char m[20];
        snprintf(m, sizeof m, "02:00:00:12:70:%02x", i);
        return m;
    }
};

// vm1 attaches: the controller decodes PORT-ATTACH on both channels with
// the endpoint's identity; answered "attached" the port waits for its EPP,
// and without one the attach goes again with a fresh handle when its timer
// runs out. Removed, the port's PORT-DETACH (control bits 8) goes out, and
// its answer frees the record. A refused attach leaves the port in
// ATTACH_NACK_RCVD.
TEST_F(opflex_ep_host, a_vm_port_is_declared_answered_and_withdrawn)
{
    ASSERT_NO_FATAL_FAILURE(vnic("vm1.eth0", "02:00:00:12:70:01", 17));
    ASSERT_TRUE(until([&] { return !ep_methods(c2, {"02:00:00:12:70:01"}).empty(); })) << dpa_logs();
    auto sent = ep_methods(c1, {"\"mac\": \"02:00:00:12:70:01\""});
    ASSERT_FALSE(sent.empty()) << slurp(record);
    const std::string &a = sent[0];
    for (const char *want : {"\"op\": \"in-scope\"", "\"data_class\": 1104", "\"ctrl\": 262", "\"927\": \"epg-web\"",
                             "\"935\": \"always\"", "\"15334\": 85"})
        EXPECT_NE(a.find(want), std::string::npos) << want << "\n" << a << "\n" << slurp(record);
    EXPECT_NE(a.find("\"1776\": \""), std::string::npos) << a;
    // The library's slot id (the control vmknic's address 10.0.0.5 in host
    // order), the same on both channels.
    long long slot = field(a, "930");
    EXPECT_EQ(slot, 0x0a000005) << a;
    EXPECT_EQ(field(ep_methods(c2, {"02:00:00:12:70:01"})[0], "930"), slot);
    long long handle = field(a, "handle");
    uint32_t seq = (uint32_t)(handle >> 32), ifindex = (uint32_t)handle;
    EXPECT_GE(seq, 2u) << a;
    EXPECT_NE(ifindex, 0u) << a;
    EXPECT_EQ(field(ep_methods(c2, {"02:00:00:12:70:01"})[0], "handle"), handle);

    std::string l = port_line("vm1", "WAIT_FOR_EPP");
    EXPECT_NE(l.find("WAIT_FOR_EPP"), std::string::npos) << l << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(past_resend_window());
    ASSERT_TRUE(until([&] { return ep_methods(c1, {"02:00:00:12:70:01"}).size() >= 2; })) << dpa_logs();
    long long again = field(ep_methods(c1, {"02:00:00:12:70:01"})[1], "handle");
    EXPECT_EQ((uint32_t)again, ifindex);
    EXPECT_GT((uint32_t)(again >> 32), seq);

    std::string rm = hostproc::ctl("port remove vm1.eth0");
    ASSERT_EQ(rm.find("error"), std::string::npos) << rm;
    ASSERT_TRUE(until([&] { return !ep_methods(c1, {"02:00:00:12:70:01", "\"op\": \"out-scope\""}).empty(); }))
        << dpa_logs();
    EXPECT_NE(ep_methods(c1, {"02:00:00:12:70:01", "\"op\": \"out-scope\""})[0].find("\"ctrl\": 8,"),
              std::string::npos);
    EXPECT_TRUE(until([&] { return line_of(fifo("dump attach", "Attach Statistics"), "vm1").empty(); }))
        << fifo("dump attach", "Attach Statistics") << dpa_logs();

    ASSERT_NO_FATAL_FAILURE(ep_mode("detached"));
    ASSERT_NO_FATAL_FAILURE(vnic("vm2.eth0", "02:00:00:12:70:02", 18));
    l = port_line("vm2", "NACK_RCVD");
    EXPECT_NE(l.find("NACK_RCVD"), std::string::npos) << l << dpa_logs();
}

// A detach of a port whose MAC and alias are attached on another port
// completes locally: no PORT-DETACH goes to the controller, the record goes,
// and the channel dump counts one filtered detach.
TEST_F(opflex_ep_host, a_detach_of_a_mac_attached_on_another_port_completes_locally)
{
    ASSERT_NO_FATAL_FAILURE(vnic("vm1.eth0", mac_of(1), 17));
    ASSERT_NO_FATAL_FAILURE(vnic("vm1b.eth0", mac_of(1), 18));
    ASSERT_NE(port_line("vm1", "WAIT_FOR_EPP").find("WAIT_FOR_EPP"), std::string::npos) << dpa_logs();
    ASSERT_NE(port_line("vm1b", "WAIT_FOR_EPP").find("WAIT_FOR_EPP"), std::string::npos) << dpa_logs();
    EXPECT_NE(channel_dump().find("filtered detaches: 0,"), std::string::npos) << channel_dump();
    std::string rm = hostproc::ctl("port remove vm1.eth0");
    ASSERT_EQ(rm.find("error"), std::string::npos) << rm;
    ASSERT_TRUE(until([&] { return channel_dump().find("filtered detaches: 1,") != std::string::npos; }))
        << channel_dump() << dpa_logs();
    EXPECT_TRUE(until([&] { return line_of(fifo("dump attach", "Attach Statistics"), "vm1").empty(); }))
        << fifo("dump attach", "Attach Statistics");
    EXPECT_FALSE(line_of(fifo("dump attach", "Attach Statistics"), "vm1b").empty());
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(ep_methods(c1, {mac_of(1), "\"op\": \"out-scope\""}).empty()) << slurp(record);
}

// Eleven VMs while the controller holds its answers: ten requests in flight,
// the eleventh in the pending queue until one answer comes. Unanswered ones
// go again with the same handle; an answer with a stale handle is a
// sequence error that reaches no port.
TEST_F(opflex_ep_host, ten_requests_in_flight_the_rest_wait_in_the_pending_queue)
{
    ASSERT_NO_FATAL_FAILURE(ep_mode("hold"));
    for (int i = 1; i <= 11; i++)
        ASSERT_NO_FATAL_FAILURE(vnic("vm" + std::to_string(i) + ".eth0", mac_of(i), 16 + i));
    auto handles = [&] {
        std::set<long long> h;
        for (const std::string &l : ep_methods(c1, {"\"op\": \"in-scope\"", "\"mac\": \"02:00:00:12:70:"}))
            h.insert(field(l, "handle"));
        return h;
    };
    ASSERT_TRUE(until([&] { return handles().size() >= 10; })) << slurp(record) << dpa_logs();
    std::string q;
    ASSERT_TRUE(until([&] {
        q = fifo("dump opflex pending-queue", "Pending-item");
        return q.find("attach") != std::string::npos;
    })) << q << dpa_logs();
    std::this_thread::sleep_for(1s);
    auto sent_list = [&] {
        std::string o;
        for (const std::string &l : ep_methods(c1, {}))
            o += l.substr(l.find("\"op\""), 20) + " " + l.substr(l.find("\"mac\""), 60) + "\n";
        return o;
    };
    EXPECT_EQ(handles().size(), 10u) << sent_list() << q << dpa_logs();
    EXPECT_NE(q.find("Pending-item  LTL-operation or ppid-name\n------------  --------------------------\nLTL   "),
              std::string::npos)
        << q;
    EXPECT_NE(channel_dump().find("outstanding requests: 10\n"), std::string::npos) << channel_dump();

    // A stale handle: counted, no port moves.
    std::string before = fifo("dump attach", "Attach Statistics");
    auto seq_errors = [&] {
        std::string d = channel_dump();
        size_t at = d.find("seq errors/pending{attaches | others} :");
        return at == std::string::npos ? -1 : std::stoi(d.substr(at + 39));
    };
    int errors = seq_errors();
    long long vm1 = field(ep_methods(c1, {"\"mac\": \"" + mac_of(1) + "\""})[0], "handle");
    ASSERT_NE(ctl_cmd("{\"cmd\":\"ep\",\"listener\":\"" + c1 + "\",\"handle\":" +
                      std::to_string(vm1 + (1LL << 32)) + ",\"mac\":\"" + mac_of(1) + "\",\"status\":\"attached\"}")
                  .find("true"),
              std::string::npos);
    ASSERT_TRUE(until([&] { return seq_errors() == errors + 1; })) << channel_dump();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(fifo("dump attach", "Attach Statistics").find("ATTACHED  "), before.find("ATTACHED  "));

    // Unanswered: the same handles again.
    auto vm_sent = [&] { return ep_methods(c1, {"\"op\": \"in-scope\"", "\"mac\": \"02:00:00:12:70:"}).size(); };
    size_t sent = vm_sent();
    ASSERT_NO_FATAL_FAILURE(past_resend_window());
    ASSERT_TRUE(until([&] { return vm_sent() >= sent + 10; })) << sent_list() << dpa_logs();
    EXPECT_EQ(handles().size(), 10u);

    // One answer (a refusal: a port waiting for its EPP would keep its
    // slot): the eleventh goes out.
    ASSERT_NE(ctl_cmd("{\"cmd\":\"ep\",\"listener\":\"" + c1 + "\",\"handle\":" + std::to_string(vm1) +
                      ",\"mac\":\"" + mac_of(1) + "\",\"status\":\"detached\"}")
                  .find("true"),
              std::string::npos);
    ASSERT_TRUE(until([&] { return handles().size() == 11; })) << dpa_logs();
    q = fifo("dump opflex pending-queue", "Pending-item");
    EXPECT_EQ(q.find("attach"), std::string::npos) << q;
}

// The statistics timer runs from the first Active channel and takes the
// debug commands; a stale-endpoint update reaches the port's state machine,
// another MAC and an unknown index are counted; a switch-wide update sets
// the BPDU guard and filter, refuses a port-channel mode of 0 and logs an
// unknown class.
TEST_F(opflex_ep_host, statistics_timer_stale_endpoints_and_switch_wide_updates)
{
    EXPECT_NE(fifo("dump opflex stats-status", "opflex stats timer").find("opflex stats timer status: Running"),
              std::string::npos);
    EXPECT_NE(fifo("set opflex stats-timeout 2", "#byeBye#").find("opflex stats timeout is changed to 2 mins"),
              std::string::npos);
    EXPECT_NE(fifo("cancel opflex stats-timeout", "#byeBye#").find("Stopping the opflex stats report timer"),
              std::string::npos);
    EXPECT_NE(fifo("dump opflex stats-status", "opflex stats timer").find("status: Not running"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(vnic("vm1.eth0", "02:00:00:12:70:01", 17));
    ASSERT_NE(port_line("vm1", "WAIT_FOR_EPP").find("WAIT_FOR_EPP"), std::string::npos) << dpa_logs();
    long long handle = field(ep_methods(c1, {"02:00:00:12:70:01"})[0], "handle");
    uint32_t ifindex = (uint32_t)handle;
    auto stale = [&](uint32_t idx, const std::string &mac) {
        std::string cmd = "{\"cmd\":\"stale\",\"listener\":\"" + c1 + "\",\"eps\":[[" +
                          std::to_string(idx) + ",\"" + mac + "\"]]}";
        ASSERT_NE(ctl_cmd(cmd).find("true"), std::string::npos);
    };
    ASSERT_NO_FATAL_FAILURE(stale(ifindex, "02:00:00:12:70:01"));
    ASSERT_TRUE(until([&] { return channel_dump().find("stale_ep updates/detaches: 1/") != std::string::npos; }))
        << channel_dump() << dpa_logs();
    // The history's LTL is 50 + the port number: the control vmknic is port
    // 0, vm1 port 1.
    std::string hist = fifo("dump port history 51", "LTL 51 Event History");
    EXPECT_NE(hist.find("STALE_EP  -> [    WAIT_FOR_EPP]"), std::string::npos) << hist;

    ASSERT_NO_FATAL_FAILURE(stale(ifindex, "02:00:00:12:70:77"));
    ASSERT_TRUE(until([&] { return channel_dump().find("bad_mac_stale_eps: 1\n") != std::string::npos; }))
        << channel_dump();
    std::string d = channel_dump();
    EXPECT_NE(d.find("last_unknown_ifind: " + std::to_string((int)ifindex) + "\n"), std::string::npos) << d;
    EXPECT_NE(d.find("last_bad_mac: 02:00:00:12:70:77\n"), std::string::npos) << d;
    EXPECT_NE(dpa_logs().find("Bad mac for ifindex 0x"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(stale(0x7fff0001, "02:00:00:12:70:78"));
    ASSERT_TRUE(until([&] { return channel_dump().find("unknown_stale_eps: 1\n") != std::string::npos; }))
        << channel_dump();

    auto card = [&](const char *op) {
        dpcall::result r = call(std::string(op) + " in=00 out=1");
        return r.status == 0 && !r.buf1.empty() ? (int)r.buf1[0] : -1;
    };
    EXPECT_EQ(card("qk_card_get_bpdu_config"), 0);
    std::string dvs = "{\"cmd\":\"dvs\",\"listener\":\"" + c1 +
                      "\",\"objects\":[{\"class\":569,\"value\":\"bpdu-guard,bpdu-filter\"},"
                      "{\"class\":153,\"value\":\"unknown\"},{\"class\":1105,\"value\":0}]}";
    ASSERT_NE(ctl_cmd(dvs).find("true"), std::string::npos);
    ASSERT_TRUE(until([&] { return dpa_logs().find("Invalid opflexMode (0). Ignoring the dvs_update") !=
                                   std::string::npos; }))
        << dpa_logs();
    EXPECT_EQ(card("qk_card_get_bpdu_config"), 1);
    EXPECT_EQ(card("qk_card_get_bpdu_filter_config"), 1);
    EXPECT_NE(dpa_logs().find("Got unknown DVS config; classId: 1105"), std::string::npos);

    // This host has no uplink profile: the MTU cannot be applied, and the
    // port channel of the same update is then not tried.
    auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    size_t no_prof = count(dpa_logs(), "No prev_prof. Something is wrong");
    std::string uplink = "{\"cmd\":\"dvs\",\"listener\":\"" + c1 +
                         "\",\"objects\":[{\"class\":153,\"value\":\"active\"},{\"class\":712,\"value\":9000}]}";
    ASSERT_NE(ctl_cmd(uplink).find("true"), std::string::npos);
    ASSERT_TRUE(until([&] { return dpa_logs().find("Could not apply the mtu Config") != std::string::npos; }))
        << dpa_logs();
    EXPECT_EQ(count(dpa_logs(), "No prev_prof. Something is wrong"), no_prof + 1) << dpa_logs();
}

// With both channels down a new attach is held ("OpFlex down") in the
// pending queue; when the channels return it is sent, and the refused port
// is re-driven: its attach goes again.
TEST_F(opflex_ep_host, requests_wait_while_the_channels_are_down)
{
    ASSERT_NO_FATAL_FAILURE(ep_mode("detached"));
    ASSERT_NO_FATAL_FAILURE(vnic("vm1.eth0", mac_of(1), 17));
    ASSERT_NE(port_line("vm1", "NACK_RCVD").find("NACK_RCVD"), std::string::npos) << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(ep_mode("attached"));
    ASSERT_NE(ctl_cmd("{\"cmd\":\"mute\",\"on\":true}").find("true"), std::string::npos);
    for (const std::string &l : {c1, c2}) {
        std::string a = ctl_cmd("{\"cmd\":\"close\",\"listener\":\"" + l + "\"}");
        ASSERT_NE(a.find("true"), std::string::npos) << a;
    }
    // The library finds them gone when it next sends (its heartbeat tick).
    for (int i = 0; i < 4 && channel_dump().find("(OFFLINE)") == std::string::npos; i++)
        tick();
    ASSERT_TRUE(until([&] { return channel_dump().find("(OFFLINE)") != std::string::npos; })) << channel_dump();
    ASSERT_NO_FATAL_FAILURE(vnic("vm2.eth0", mac_of(2), 18));
    std::string q;
    ASSERT_TRUE(until([&] {
        q = fifo("dump opflex pending-queue", "Pending-item");
        return q.find("attach") != std::string::npos;
    })) << q << dpa_logs();
    // The refused port's re-drive may fill the queue before vm2's attach is taken.
    EXPECT_TRUE(until([&] { return dpa_logs().find("Holding request; OpFlex down") != std::string::npos; }))
        << q << dpa_logs();
    EXPECT_TRUE(ep_methods(c1, {mac_of(2)}).empty());
    size_t vm1_sent = ep_methods(c1, {mac_of(1)}).size();
    // Answered again, the channels come back on the library's next ticks.
    ASSERT_NE(ctl_cmd("{\"cmd\":\"mute\",\"on\":false}").find("true"), std::string::npos);
    for (int i = 0; i < 8 && !both_active(); i++)
        tick();
    ASSERT_TRUE(until([&] { return both_active(); }, 40)) << channel_dump() << dpa_logs();
    ASSERT_TRUE(until([&] { return !ep_methods(c1, {mac_of(2)}).empty(); })) << dpa_logs();
    EXPECT_GT(ep_methods(c1, {mac_of(1)}).size(), vm1_sent);
    EXPECT_EQ(fifo("dump opflex pending-queue", "Pending-item").find("attach"), std::string::npos);
}

// The leaf show commands of hswcmd: the policy controller as the data path
// holds it, the forwarding-state lookups (no data-path handler: their
// failure lines) and their argument errors, the endpoint multicast groups.
TEST_F(opflex_ep_host, the_leaf_show_commands)
{
    auto hswcmd = [](const std::string &args) {
        return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd '" + args + "' 2>&1");
    };
    std::string o = hswcmd("show opflex");
    for (std::string want : {std::string("Status: 12 (Active)\n"), std::string("Dvs name: dvs1[prod]\n"),
                             "Remote IP: " + ip1 + " Port: 6633\n", std::string("Infra vlan: "),
                             std::string("FTEP IP: "), std::string("Switching Mode: "), std::string("NS GIPO: ")})
        EXPECT_NE(o.find(want), std::string::npos) << want << "\n" << o;
    EXPECT_EQ(hswcmd("show openflex"), o);

    struct {
        const char *args;
        std::vector<std::string> lines;
    } cases[] = {
        {"show vleaf fwd counters", {"Failed to get fwd counters\n"}},
        {"clear vleaf fwd counters", {"Failed to clear fwd counters\n"}},
        {"show vleaf vrf 7", {"VRF Entry for vrf: 7\n"}},
        {"show vleaf bd 5", {"BD Entry for bd: 5\n", "Failed to get BD Entry\n"}},
        {"show vleaf bd 5 6", {"Too many parameters to the command.\n", "Usage: hswcmd show vleaf bd <bd_vnid> \n"}},
        {"show vleaf bd", {"No valid parameters specified.\n", "Usage: hswcmd show vleaf bd <bd_vnid> \n"}},
        {"show vleaf epg ltl 50", {"EPG Entry for LTL: 50\n", "Failed to get EPG Entry\n"}},
        {"show vleaf l2 bd 5 mac 02:00:00:00:00:0a",
         {"L2 Entry for BD: 5 MAC: 2:0:0:0:0:a\n", "Failed to get L2 Entry\n"}},
        {"show vleaf l2 bd 5 mac nomac",
         {"Failed to parse mac address\n", "Usage: hswcmd show vleaf l2 bd <bd_val> mac <xx:xx:xx:xx:xx:xx>\n"}},
        {"show vleaf l3 vrf 3 ip 10.1.2.3", {"L3 Entry for VRF: 3 IP: A010203\n", "Failed to get L3 Entry\n"}},
        {"show vleaf l3 vrf 3 ip x", {"Usage: hswcmd show vleaf l3 vrf <vrf_val> ip <ddd.ddd.ddd.ddd>\n"}},
        {"show vleaf l3 vrf 3 ip", {"Too few parameters to the command.\n"}},
        {"show vleaf lpm 3 pr 10.0.0.0", {"Usage: hswcmd show vleaf lpm <vrf> prefix <ddd.ddd.ddd.ddd> \n"}},
        {"show epp multicast",
         {"Number of Group Additions 0\n", "Number of Group Deletions 0\n", "Multicast Address        EP Ref Count\n"}},
    };
    for (const auto &c : cases) {
        std::string out = hswcmd(c.args);
        for (const std::string &l : c.lines)
            EXPECT_NE(out.find(l), std::string::npos) << c.args << ": " << l << "\n" << out;
        // The handlers' argument echo is a debug line, not part of the answer.
        EXPECT_EQ(out.find("Args="), std::string::npos) << c.args << "\n" << out;
    }
    EXPECT_EQ(hswcmd("show vleaf l3 vrf 3 ip x").find("Failed to get L3 Entry"), std::string::npos);
}

}  // namespace
