// The port agent in policy-controller mode on a running hswhost with the
// four real modules and hswdpa: the switch text selects the policy
// controller, hswdpa takes that road, and the data path's attach
// notifications reach the OpFlex state machine. With no controller channel
// the uplink comes up on the uplink profile made from its channel type, the
// vEth's endpoint attach cannot go out (the data path shows it down,
// reason 147), and removing the VM detaches and frees its record. The
// attach dump, the port history and the ppid table are read through the
// debug FIFO. Needs root; every namespace and interface carries the pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

const char *const VM_MAC = "02:00:00:58:00:01";

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class opflex_attach_host : public syshost::host_test {
protected:
    std::string vm, tap;
    netns::veth_pair wire;
    pid_t dpa = -1;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, a tap and a veth pair";
        vm = net.add_namespace("ov1");
        std::string fab = net.add_namespace("ofb");
        ASSERT_FALSE(vm.empty() || fab.empty());
        wire = net.add_veth("owu", fab);
        ASSERT_FALSE(wire.here.empty());
        tap = net.name("ot1");
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (const auto &opts : {syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:58", " pg=opflex-up"),
                                 std::vector<std::string>{"--vnic", "vm1.eth0 backend=tap:" + tap + "@" + vm +
                                                                        " mac=" + VM_MAC + " pg=epg-web dvport=17"}})
            args.insert(args.end(), opts.begin(), opts.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        ASSERT_NO_FATAL_FAILURE(tap_up(vm, tap, VM_MAC));
    }
    void TearDown() override
    {
        if (dpa > 0)
            syshost::stop_hswdpa(dpa);
        host_test::TearDown();
    }
    void set_switch_text(const std::string &text)
    {
        std::string path = "/tmp/switch_text.txt";
        hsw_host_mkdirs(path.c_str());
        std::ofstream(hsw_host_path(path.c_str()), std::ios::binary)
            .write(text.c_str(), (std::streamsize)text.size() + 1);
        std::string out = hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=" + path);
        ASSERT_EQ(out.find("error"), std::string::npos) << out;
    }
    std::string fifo(const std::string &cmd, const std::string &head)
    {
        std::string out;
        for (const char *gap : {"0.3", "1", "2"}) {
            out = hostproc::sh_out(std::string(DPAFIFO_SH) + " '" + hsw_host_root() + "' '" + cmd + "' " + gap);
            if (out.find(head) != std::string::npos)
                break;
        }
        return out;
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
    std::string dpa_logs()
    {
        return read_file(hsw_host_path("/scratch/log/hswdpa.log")) + read_file(hsw_host_path("/tmp/hswdpa.out"));
    }
    // The data path's port status of an LTL: {state, reason}.
    std::pair<int, int> port_status(uint32_t ltl)
    {
        dpcall::result r = call("qk_get_port_status key=" + std::to_string(ltl) + " out=6");
        if (r.status != 0 || r.buf1.size() < 4)
            return {-1, -1};
        return {r.buf1[0] | r.buf1[1] << 8, r.buf1[2] | r.buf1[3] << 8};
    }
};

// The switch text selects the policy controller; hswdpa takes the OpFlex
// road and the host's ports reach the state machine: the uplink ATTACHED
// on the profile made from its channel type, the vEth waiting with its
// endpoint attach unsent (down, reason 147). Removing the VM detaches it:
// its record is freed and the port history shows it destroyed.
TEST_F(opflex_attach_host, ports_reach_the_opflex_state_machine_and_the_vm_detaches)
{
    ASSERT_NO_FATAL_FAILURE(set_switch_text("data-version 1.0\n"
                                            "control-protocol open-flex\n"
                                            "open-flex ipaddr 10.0.58.1\n"
                                            "open-flex port 8009\n"
                                            "dvs-name dvs1\n"
                                            "ftep ipaddr 10.0.58.2\n"
                                            "profile opflex-up trunk\n"
                                            "profile opflex-up encap vlan 4093\n"
                                            "end-version 1.0\n"));
    dpa = syshost::start_hswdpa();
    ASSERT_GT(dpa, 0);
    std::string out = until_dump([](const std::string &d) {
        return d.find("epg-web") != std::string::npos && d.find("opflex-up") != std::string::npos;
    });
    ASSERT_NE(out.find("epg-web"), std::string::npos) << out << dpa_logs();
    EXPECT_NE(out.find("LTL    Name               EPG-Alias               State         Tries  EPCP\n"),
              std::string::npos)
        << out;
    std::istringstream lines(out);
    std::string veth_line, up_line;
    for (std::string l; std::getline(lines, l);) {
        if (l.find("epg-web") != std::string::npos)
            veth_line = l;
        if (l.find("opflex-up") != std::string::npos)
            up_line = l;
    }
    EXPECT_NE(veth_line.find("NEW-ATTACH"), std::string::npos) << out;
    EXPECT_NE(up_line.find("ATTACHED"), std::string::npos) << out << dpa_logs();
    EXPECT_EQ(port_status(50), std::make_pair(2, 147));

    std::string ppid = fifo("dump ppid table", "qk_ppid_table");
    EXPECT_NE(ppid.find("Name: opflex-up\n"), std::string::npos) << ppid;
    // The uplink was brought up on that profile in the data path.
    size_t at = ppid.find(", type: SOD");
    ASSERT_NE(at, std::string::npos) << ppid;
    uint32_t sod = (uint32_t)std::stoul(ppid.substr(ppid.rfind("ppid: ", at) + 6));
    dpcall::result up = call("qk_get_ppid_from_ltl key=18 out=4");
    ASSERT_EQ(up.status, 0u);
    uint32_t dp_ppid = 0;
    memcpy(&dp_ppid, up.buf1.data(), 4);
    EXPECT_EQ(dp_ppid, sod);

    std::string rm = hostproc::ctl("port remove vm1.eth0");
    ASSERT_EQ(rm.find("error"), std::string::npos) << rm;
    out = until_dump([](const std::string &d) { return d.find("epg-web") == std::string::npos; });
    EXPECT_EQ(out.find("epg-web"), std::string::npos) << out << dpa_logs();
    std::string hist = fifo("dump port history 50", "LTL 50 Event History");
    EXPECT_NE(hist.find("ATTACH_FROM_DP  -> [    ATTACH_START] ==> ATTACH_START"), std::string::npos) << hist;
    EXPECT_NE(hist.find("DETACH_FROM_DP  -> [    ATTACH_START] ==> DETACHED"), std::string::npos) << hist;
}

}  // namespace
