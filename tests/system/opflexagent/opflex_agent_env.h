// The fixture of the OpFlex policy agent's system tests: a running hswhost
// with the four real modules, hswdpa on a clock the test moves, the test
// policy controller (tests/support/policyctl) for discovery and both TLS
// channels, the switch text of the policy controller with the host's TLS
// material, and the control vmknic (a tap in hswdpa's namespace). Needs
// root, openssl and libfaketime; the controller listens on its fixed ports
// (6633, 8002) at loopback addresses of the test's own (127.A.B.1, .2).
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"
#include "uw/host_root.h"

namespace opflex_env {

using namespace std::chrono_literals;

inline std::string slurp(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

class opflex_agent_host : public syshost::host_test {
protected:
    std::string dir, tap, record, control;
    std::string ip1, disc, c1, c2;  // the controller's loopback addresses
    pid_t dpa = -1, ctl = -1;
    std::string dvs_name = "dvs1[prod]";  // the switch text's, with its VMM domain
    syshost::fake_clock clock;
    bool clock_moved = true;  // false: hswdpa on the real clock (a benchmark)
    int offset = 0;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a tap and the controller's fixed ports";
        if (!clock.installed())
            GTEST_SKIP() << "needs libfaketime (hswdpa's clock is moved by the test)";
        std::string missing = syshost::missing_tool({"openssl", "python3"});
        if (!missing.empty())
            GTEST_SKIP() << "needs " << missing;
        char tmpl[] = "/tmp/hswofaXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        record = dir + "/record.jsonl";
        control = dir + "/control.sock";
        // The control vmknic ("vmk" names a host vmknic): its port name is its
        // tap's, whose address the daemon reads.
        tap = "vmk" + std::to_string(getpid() % 1000000);
        unsigned p = (unsigned)getpid();
        std::string pre = "127." + std::to_string(1 + p % 250) + "." + std::to_string(1 + (p / 250) % 250) + ".";
        ip1 = pre + "1";
        disc = ip1 + ":6633";
        c1 = ip1 + ":8002";
        c2 = pre + "2:8002";
        // The controller's certificate names both its addresses.
        std::string pki = "set -e; cd " + dir +
                          "; k() { openssl ecparam -name prime256v1 -genkey -noout -out $1.key 2>/dev/null; };"
                          "k ca; openssl req -x509 -new -key ca.key -subj /CN=test-ca -days 2 -out ca.crt;"
                          "k ctl; openssl req -new -key ctl.key -subj /CN=controller -out ctl.csr;"
                          "printf 'subjectAltName=IP:" + ip1 + ",IP:" + pre + "2\\n' > ctl.ext;"
                          "openssl x509 -req -in ctl.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
                          "-extfile ctl.ext -out ctl.crt 2>/dev/null;"
                          "k host; openssl req -new -key host.key -subj /CN=host -out host.csr;"
                          "openssl x509 -req -in host.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
                          "-out host.crt 2>/dev/null";
        ASSERT_EQ(netns::run(pki), 0);
        ASSERT_NO_FATAL_FAILURE(start_host(host_args()));
        hsw_host_mkdirs("/tmp/ca.crt");
        ASSERT_EQ(netns::run("cp " + dir + "/ca.crt " + hsw_host_path("/tmp/ca.crt")), 0);
    }
    // Data-path settings made before hswdpa starts.
    virtual void before_dpa() {}
    // The host's switch and devices.
    virtual std::vector<std::string> host_args() { return {"--switch", "dvs1 size=1024"}; }
    // hswdpa's environment beyond its clock's.
    virtual std::vector<std::string> dpa_env() { return {}; }
    // The daemon binary under bin/.
    virtual std::string dpa_program() { return "hswdpa"; }
    void TearDown() override
    {
        if (dpa > 0) {
            EXPECT_EQ(syshost::stop_hswdpa(dpa), 0) << dpa_logs();
        }
        if (ctl > 0) {
            kill(ctl, SIGTERM);
            waitpid(ctl, nullptr, 0);
        }
        host_test::TearDown();
        if (!dir.empty())
            netns::run("rm -rf " + dir);
    }
    void policyctl(const std::vector<std::string> &extra)
    {
        std::string ready = dir + "/ready";
        std::vector<std::string> argv = {"python3", POLICYCTL_PY, "--record", record, "--ready", ready, "--control",
                                         control, "--discovery", disc, "--controllers", c1 + "," + c2, "--if-id", "0x55",
                                         "--tls", c1, "--tls", c2, "--cert", dir + "/ctl.crt",
                                         "--key", dir + "/ctl.key", "--ca", dir + "/ca.crt", "--answer"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ctl = fork();
        if (ctl == 0) {
            int fd = open((dir + "/policyctl.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char *> a;
            for (auto &s : argv)
                a.push_back(const_cast<char *>(s.c_str()));
            a.push_back(nullptr);
            execvp(a[0], a.data());
            _exit(127);
        }
        auto end = std::chrono::steady_clock::now() + 15s;
        while (access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        ASSERT_EQ(access(ready.c_str(), F_OK), 0) << slurp(dir + "/policyctl.log");
    }
    // One command line to a controller's control socket (policyctl's by
    // default): its answer.
    std::string ctl_cmd(const std::string &json, const std::string &path = "")
    {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", (path.empty() ? control : path).c_str());
        std::string out;
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            std::string l = json + "\n";
            (void)!write(s, l.data(), l.size());
            char buf[256];
            ssize_t n = read(s, buf, sizeof buf);
            if (n > 0)
                out.assign(buf, (size_t)n);
        }
        close(s);
        return out;
    }
    // An endpoint-profile update pushed by the controller on its first
    // listener: the fields of policyctl's "epp" command after its name.
    void push_epp(const std::string &fields)
    {
        ASSERT_NE(ctl_cmd("{\"cmd\":\"epp\",\"listener\":\"" + c1 + "\"," + fields + "}").find("true"),
                  std::string::npos);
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
    std::string server_data(const char *name, const std::string &file)
    {
        std::string data = slurp(dir + "/" + file);
        return std::string("server-data type ") + name + " length " + std::to_string(data.size()) + " " + data + "\n";
    }
    std::string fifo(const std::string &cmd, const std::string &head)
    {
        return syshost::dpa_fifo(DPAFIFO_SH, cmd, head);
    }
    std::string dpa_logs()
    {
        return slurp(hsw_host_path("/scratch/log/hswdpa.log")) + slurp(hsw_host_path("/tmp/hswdpa.out")) +
               slurp(hsw_host_path("/var/log/opflexSdk.log")) + slurp(dir + "/policyctl.log");
    }
    // The recorded events holding every one of the texts.
    std::vector<std::string> events(std::initializer_list<std::string> texts)
    {
        std::vector<std::string> out;
        for (const std::string &l : lines_of(slurp(record))) {
            bool all = true;
            for (const std::string &t : texts)
                all = all && l.find(t) != std::string::npos;
            if (all)
                out.push_back(l);
        }
        return out;
    }
    // Waits (at most secs) until pred holds.
    bool until(const std::function<bool()> &pred, int secs = 30)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(200ms);
        }
        return true;
    }
    // Whether the data path learnt the proxy-ARP gateway at mac from its
    // answer (the probe goes every 30 s).
    bool gateway_learnt(const std::string &mac, std::string *show)
    {
        return until([&] {
            *show = hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd 'show proxy-arp' 2>&1");
            return show->find("MAC: " + mac + " Resolved: 1 ") != std::string::npos;
        }, 120);
    }
    // One tick of the library's 30-s timer: hswdpa's clock moves on 30 s.
    void tick()
    {
        offset += 30;
        clock.set_offset(offset);
        std::this_thread::sleep_for(400ms);
    }
    std::string channel_dump() { return fifo("dump opflex channel", "OpFlex Status"); }
    bool both_active()
    {
        return channel_dump().find("  Channel0: 12, Channel1: 12\n") != std::string::npos;
    }
    // policyctl, the switch text (extra lines before its end), hswdpa and
    // the control vmknic at a link-local address.
    void start_agent(const std::vector<std::string> &controller_args, const std::string &extra_text = "")
    {
        ASSERT_NO_FATAL_FAILURE(policyctl(controller_args));
        ASSERT_NO_FATAL_FAILURE(set_switch_text("data-version 1.0\n"
                                                "profile opflex-ctl access 100\n"
                                                "profile opflex-ctl capability open-flex\n"
                                                "control-protocol open-flex\n"
                                                "open-flex ipaddr " + ip1 + "\n"
                                                "open-flex port 6633\n"
                                                "dvs-name " + dvs_name + "\n" +
                                                server_data("crt", "host.crt") + server_data("key", "host.key") +
                                                server_data("csr", "host.csr") + extra_text +
                                                "end-version 1.0\n"));
        ASSERT_NO_FATAL_FAILURE(before_dpa());
        std::vector<std::string> env;
        if (clock_moved)
            env = clock.env(1);
        for (const std::string &e : dpa_env())
            env.push_back(e);
        dpa = syshost::start_hswdpa("/tmp/hswdpa.out", env, dpa_program());
        ASSERT_GT(dpa, 0);
        // The control vmknic comes up on the control profile, link-local.
        // Deadlines of a loaded machine (the sanitizer tiers run a test per core).
        ASSERT_TRUE(until([&] { return channel_dump().find("OpFlex Status") != std::string::npos; }, 60))
            << dpa_logs();
        std::string out =
            hostproc::ctl("vnic add " + tap + " backend=tap:" + tap + " mac=02:00:00:12:60:05 pg=opflex-ctl");
        ASSERT_EQ(out.find("error"), std::string::npos) << out;
        ASSERT_EQ(netns::run("ip link set " + tap + " up && ip addr add 169.254.10.1/16 dev " + tap), 0);
        ASSERT_TRUE(until([&] {
            return fifo("dump opflex ctrl_port", "Opflex ctrl port info").find("\t ltl  : 0\n") == std::string::npos;
        }, 60)) << dpa_logs();
    }
    // The control vmknic gets its usable address: both channels Active.
    void go_active()
    {
        ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
        ASSERT_TRUE(until([&] { return both_active(); }, 60))
            << channel_dump() << fifo("dump opflex ctrl_port", "Opflex ctrl port info") << dpa_logs();
    }
    // The recorded endpoint methods of a listener holding every text.
    std::vector<std::string> ep_methods(const std::string &listener, std::initializer_list<std::string> texts)
    {
        std::vector<std::string> out;
        for (const std::string &l : events({"\"method\"", "\"scope\": \"ep\"", "\"listener\": \"" + listener + "\""}))
        {
            bool all = true;
            for (const std::string &t : texts)
                all = all && l.find(t) != std::string::npos;
            if (all)
                out.push_back(l);
        }
        return out;
    }
    // The number after "key": in a recorded line, -1 when absent.
    static long long field(const std::string &line, const std::string &key)
    {
        size_t at = line.find("\"" + key + "\": ");
        if (at == std::string::npos)
            return -1;
        return std::stoll(line.substr(at + key.size() + 4));
    }
};

}  // namespace opflex_env
