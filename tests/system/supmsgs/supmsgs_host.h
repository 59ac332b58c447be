// The fixture of the supervisor-message tests: hswhost with the four real
// modules, its uplink on a veth pair whose far end sits in the supervisor's
// namespace, hswdpa taken online by the test supervisor (hswsup) with its
// node-id answer; then a scenario of tests/support/supervisor/scenarios run
// in a thread, its events in a file the test reads. Needs root.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "hostproc.h"
#include "syshost.h"

namespace supmsgs {

inline std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class host : public syshost::sup_host_test {
protected:
    // The scenario's limits (its TIMEOUT and LONG), in seconds.
    static constexpr int SCN_TIMEOUT = 30, SCN_LONG = 60;
    std::string ev_path, next1, next2, done;
    std::thread sup;
    std::atomic<bool> sup_ended{false};

    // tag: the namespace's and the veth pair's names; uplink_mac: the
    // host's uplink.
    void start(const std::string &tag, const std::string &uplink_mac)
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire(tag + "s", tag + "w"));
        ASSERT_NO_FATAL_FAILURE(start_sup_host(uplink_mac, tag + ".pcap"));
        ASSERT_NO_FATAL_FAILURE(configure());
        ev_path = pcap + ".events";
        next1 = pcap + ".next1";
        next2 = pcap + ".next2";
        done = pcap + ".done";
    }
    void TearDown() override
    {
        for (const std::string &f : {next1, next2, done})
            if (!f.empty())
                std::ofstream(f).put('\n');
        if (sup.joinable())
            sup.join();
        if (dpa >= 0) {
            EXPECT_EQ(stop_hswdpa(), 0);
        }
        sup_host_test::TearDown();
    }

    // The scenario with its defines, in a thread; true once it listens.
    void start_sup(const std::string &scenario, const std::string &defines)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string cmd = "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there +
                          " --mac " + syshost::SUP_MAC + " --pcap " + pcap + " -D READY=" + pcap +
                          ".ready -D HOST=0x0602 -D HOST_MAC=" + syshost::HOST_MAC + " -D MODULE=5 -D TIMEOUT=" +
                          std::to_string(SCN_TIMEOUT) + " -D LONG=" + std::to_string(SCN_LONG) + " -D NEXT1=" + next1 + " -D NEXT2=" + next2 + " -D DONE=" + done + " " + defines +
                          " " + dir + "/scenarios/" + scenario + " > " + ev_path + " 2>&1";
        sup_ended = false;
        sup = std::thread([this, cmd] {
            hostproc::sh_out(cmd);
            sup_ended = true;
        });
        ASSERT_TRUE(sup_ready()) << read_file(ev_path);
    }
    // True once the scenario's step NAME came; false on its error, once it
    // ended without the step, or after within. A step that follows a
    // scenario wait of LONG seconds needs within past LONG, so that the
    // scenario's own limit ends the wait first.
    bool until_step(const std::string &name, std::chrono::seconds within = std::chrono::seconds(60))
    {
        for (auto end = std::chrono::steady_clock::now() + within;;
             std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
            bool ended = sup_ended;
            std::string ev = read_file(ev_path);
            if (ev.find("EVENT what=step name=" + name + "\n") != std::string::npos)
                return true;
            if (ev.find("EVENT what=error") != std::string::npos || ended || std::chrono::steady_clock::now() >= end)
                return false;
        }
    }
    // hswdpa started and its node-id request answered; the control path
    // set up again after the node-id answer's clean-up.
    void join()
    {
        ASSERT_NO_FATAL_FAILURE(start_sup("portattach-nodeid.scn", ""));
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        ASSERT_TRUE(until_step("answered")) << read_file(ev_path);
        sup.join();
    }
    std::string tool(const std::string &line) { return hostproc::sh_out(hostproc::build_dir() + "/bin/" + line + " 2>&1"); }
};

}  // namespace supmsgs
