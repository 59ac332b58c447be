// hswhost with the real modules as a new user meets it: start failures said
// on the terminal, "hswhost ctl" finding the host's root, refusals that say
// why, a stop that no client holds up, files of the host root that cannot
// lead out of it, the property store cleaned of unfinished writes at start,
// and a tap that comes up in its namespace with the address it was given.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hostproc.h"
#include "netns.h"
#include "uw/host_root.h"

namespace fs = std::filesystem;

namespace {

using hostproc::build_dir;

std::string modules() { return build_dir() + "/modules"; }

// A shell command's output and error output, and its exit status.
std::string run(const std::string &cmd, int *status)
{
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;)
        out.append(buf, n);
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string hswhost() { return build_dir() + "/bin/hswhost"; }

// "hswhost ctl" with the root given by -r, none in the environment.
std::string ctl_r(const std::string &cmd, int *status)
{
    return run("env -u HSW_HOST_ROOT " + hswhost() + " ctl -r " + hsw_host_root() + " " + cmd, status);
}

TEST(HswhostUse, StartFailuresSayWhyOnTheTerminal)
{
    int st = 0;
    std::string out = run(hswhost() + " -m /nonexistent/modules", &st);
    EXPECT_EQ(st, 1);
    EXPECT_NE(out.find("hswhost: module folder /nonexistent/modules: No such file or directory"), std::string::npos)
        << out;

    std::string empty = std::string(hsw_host_root()) + "/nomods";
    fs::create_directories(empty);
    out = run(hswhost() + " -m " + empty, &st);
    EXPECT_EQ(st, 1);
    EXPECT_NE(out.find("ctldev.so: No such file or directory"), std::string::npos) << out;

    out = run(hswhost() + " -m " + modules() + " --ctl var/run/x.sock", &st);
    EXPECT_EQ(st, 2);
    EXPECT_NE(out.find("--ctl needs an absolute host path"), std::string::npos) << out;

    // A second host on the root of a running one.
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(modules(), {"--switch", "dvs0 size=64"})) << h.seen;
    out = run(hswhost() + " -m " + modules(), &st);
    EXPECT_EQ(st, 1);
    EXPECT_NE(out.find("hswhost: another host (pid " + std::to_string(h.pid) + ") runs under the host root"),
              std::string::npos)
        << out;
    EXPECT_EQ(h.stop(), 0);
}

TEST(HswhostUse, CommandsReachTheHostByItsRootAndRefusalsSayWhy)
{
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(modules(), {"--switch", "dvs0 size=64", "--uplink", "vmnic0 backend=mem mac=00:50:56:00:00:aa"}))
        << h.seen;
    int st = 0;
    std::string out = ctl_r("help", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("vnic add NAME backend=SPEC mac=M"), std::string::npos);

    struct {
        const char *cmd;
        const char *why;
    } cases[] = {
        {"switch create dvs1", "error: the host holds one switch and has dvs0 (switch destroy dvs0 first)"},
        {"switch create dvs0", "error: the host holds one switch and has dvs0"},
        {"mac vmnic0 00:50:56:00:00:bb", "error: vmnic0 is an uplink: its address is the NIC's"},
        {"uplink add vmnic1 backend=tap:hswzz@", "no network namespace after @"},
        {"vnic add vm1 backend=mem", "error: no mac="},
        {"port remove vm1", "error: no host port vm1 on dvs0"},
    };
    for (auto &c : cases) {
        out = ctl_r(c.cmd, &st);
        EXPECT_EQ(st, 1) << c.cmd << ": " << out;
        EXPECT_NE(out.find(c.why), std::string::npos) << c.cmd << ": " << out;
    }
    // The uplink kept its address.
    out = ctl_r("port show vmnic0", &st);
    EXPECT_NE(out.find("mac=00:50:56:00:00:aa"), std::string::npos) << out;
    h.stop();   // a clean stop is the other tests' concern
}

TEST(HswhostUse, AnIdleClientDoesNotHoldUpTheStop)
{
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(modules(), {"--switch", "dvs0 size=64"})) << h.seen;
    std::string path = hsw_host_path("/var/run/hswhost.sock");
    std::vector<int> idle;
    for (int i = 0; i < 3; i++) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa = {};
        sa.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof(sa.sun_path));
        memcpy(sa.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
        if (i == 0) {
            ASSERT_EQ(send(fd, "switch li", 9, MSG_NOSIGNAL), 9);
        }
        idle.push_back(fd);
    }
    EXPECT_NE(hostproc::ctl("switch list").find("dvs0"), std::string::npos);
    EXPECT_EQ(h.stop(), 0);
    for (int fd : idle)
        close(fd);
}

// A connected client of the control socket that sends nothing.
int ctl_connect(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof(sa.sun_path))
        return -1;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(HswhostUse, AClientThatGetsNoAnswerSaysWhy)
{
    // A busy host: its clients are all taken.
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(modules(), {"--switch", "dvs0 size=64"})) << h.seen;
    std::string path = hsw_host_path("/var/run/hswhost.sock");
    std::vector<int> idle;
    for (int i = 0; i < 16; i++) {
        idle.push_back(ctl_connect(path));
        ASSERT_GE(idle.back(), 0);
    }
    for (int i = 0; i < 5; i++) {
        int st = 0;
        std::string out = ctl_r("switch list", &st);
        EXPECT_EQ(st, 1) << out;
        EXPECT_NE(out.find("busy"), std::string::npos) << out;
    }
    for (int fd : idle)
        close(fd);
    EXPECT_EQ(h.stop(), 0);

    // A socket at the host's path that takes the command and closes with
    // no answer, or closes without taking it (the read fails).
    std::string other = std::string(hsw_host_root()) + "/fake";
    fs::create_directories(other + "/var/run");
    std::string fake = other + "/var/run/hswhost.sock";
    struct {
        bool takes;
        const char *why;
    } cases[] = {
        {true, "hswhost ctl: the host closed the connection without an answer"},
        {false, "Connection reset by peer"},
    };
    for (auto &c : cases) {
        fs::remove(fake);
        int ls = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa = {};
        sa.sun_family = AF_UNIX;
        memcpy(sa.sun_path, fake.c_str(), fake.size() + 1);
        ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
        ASSERT_EQ(listen(ls, 4), 0);
        std::thread server([&] {
            int fd = accept(ls, nullptr, nullptr);
            if (fd < 0)
                return;
            pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, 10000);
            char buf[256];
            if (c.takes)
                while (recv(fd, buf, sizeof buf, 0) > 0) {
                }
            close(fd);
        });
        int st = 0;
        std::string out = run("env -u HSW_HOST_ROOT " + hswhost() + " ctl -r " + other + " switch list", &st);
        server.join();
        close(ls);
        EXPECT_EQ(st, 2) << out;
        EXPECT_NE(out.find(c.why), std::string::npos) << out;
    }
}

TEST(HswhostUse, PropertyFilesAreReadOnlyFromRegularFilesInsideTheRoot)
{
    std::string root = hsw_host_root();
    fs::create_directories(root + "/tmp/cfg");
    {
        std::ofstream f(root + "/tmp/cfg/domain");
        f << "d1" << '\0';
    }
    fs::remove(root + "/tmp/out");
    fs::remove(root + "/tmp/up");
    fs::remove(root + "/tmp/in");
    fs::remove(root + "/tmp/fifo");
    fs::create_directory_symlink("/etc", root + "/tmp/out");
    fs::create_directory_symlink("../..", root + "/tmp/up");
    fs::create_directory_symlink("cfg", root + "/tmp/in");
    ASSERT_EQ(mkfifo((root + "/tmp/fifo").c_str(), 0600), 0);

    hostproc::host_proc h;
    ASSERT_TRUE(h.start(modules(), {"--switch", "dvs0 size=64"})) << h.seen;
    const std::string set = "prop set switch com.orvalis.qvs.switch.domain ";
    struct {
        const char *file;
        const char *answer;
    } cases[] = {
        {"/tmp/out/hostname", "error: cannot open /tmp/out/hostname: it leads out of the host root"},
        {"/tmp/up/up/etc/hostname", "error: cannot open /tmp/up/up/etc/hostname: it leads out of the host root"},
        {"/tmp/fifo", "error: /tmp/fifo is not a regular file"},
        {"/tmp/in/domain", "ok"},
    };
    for (auto &c : cases) {
        int st = 0;
        std::string out = ctl_r(set + "file=" + c.file, &st);
        EXPECT_NE(out.find(c.answer), std::string::npos) << c.file << ": " << out;
    }
    EXPECT_EQ(h.stop(), 0);
}

// A switch created without a UUID gets one of the hypervisor's form, made
// from its name (the same at every start), and its name as its alias; a
// UUID given is kept, and so is an alias the host keeps from before.
TEST(HswhostUse, ASwitchWithoutUuidOrAliasGetsThemAsOnAHypervisor)
{
    auto uuid_of = [](const std::string &list) {
        size_t at = list.find(" uuid=");
        return at == std::string::npos ? std::string() : list.substr(at + 6, list.find(" ports=") - at - 6);
    };
    const std::string alias = "prop get switch com.vmware.common.alias";
    std::string first;
    struct {
        const char *switch_args, *uuid, *alias_after;
    } runs[] = {
        {"dvs0 size=64", nullptr, "text dvs0"},
        {"dvs0 size=64", nullptr, "text dvSwitch-A"},
        {"dvs0 size=64 uuid=50-1a-2b", "50-1a-2b", "text dvSwitch-A"},
    };
    fs::remove_all(std::string(hsw_host_root()) + "/etc/vmware/dvsdata.d/dvs0");
    for (auto &r : runs) {
        SCOPED_TRACE(r.switch_args);
        hostproc::host_proc h;
        ASSERT_TRUE(h.start(modules(), {"--switch", r.switch_args})) << h.seen;
        std::string uuid = uuid_of(hostproc::ctl("switch list"));
        if (r.uuid) {
            EXPECT_EQ(uuid, r.uuid);
        } else {
            EXPECT_EQ(uuid.size(), 47u) << uuid;
            EXPECT_EQ(uuid[2], ' ');
            EXPECT_EQ(uuid[23], '-') << uuid;
            if (first.empty())
                first = uuid;
            EXPECT_EQ(uuid, first);
        }
        EXPECT_NE(hostproc::ctl(alias).find(r.alias_after), std::string::npos) << hostproc::ctl(alias);
        // The operator names the switch otherwise, kept for the next start.
        hostproc::ctl("prop set switch com.vmware.common.alias text=dvSwitch-A");
        EXPECT_EQ(h.stop(), 0);
    }
}

// The host log keeps an accepted set with the length of its value, and a
// refused one (a misspelt key) without its value.
TEST(HswhostUse, ThePropertyValueOfASetIsNotLoggedAcceptedOrRefused)
{
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(modules(), {"--switch", "dvs0 size=64"})) << h.seen;
    int st = 0;
    std::string out = ctl_r("prop set switch com.example.k6 text=s3cr", &st);
    EXPECT_EQ(st, 0) << out;
    out = ctl_r("prop set switch com.example.k6 texT=s3cr", &st);
    EXPECT_EQ(st, 1) << out;
    EXPECT_EQ(h.stop(), 0);
    std::string log = hostproc::hostlog();
    EXPECT_NE(log.find("ctl \"prop set switch com.example.k6 text=(4 characters)\": ok"), std::string::npos) << log;
    EXPECT_NE(log.find("ctl \"prop set switch com.example.k6 texT=(4 characters)\": error: unknown setting texT="),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("s3cr"), std::string::npos) << log;
}

// A rename anywhere while ".." is resolved makes the kernel refuse the open
// with EAGAIN; a path through ".." keeps its answer while files are renamed.
TEST(HswhostUse, APropertyFilePathThroughDotDotKeepsItsAnswerWhileFilesAreRenamed)
{
    std::string root = hsw_host_root();
    fs::create_directories(root + "/tmp/cfg");
    {
        std::ofstream f(root + "/tmp/cfg/domain");
        f << "d1" << '\0';
    }
    fs::remove(root + "/tmp/up");
    fs::remove(root + "/tmp/back");
    fs::create_directory_symlink("../..", root + "/tmp/up");
    fs::create_directory_symlink("../tmp/cfg", root + "/tmp/back");

    hostproc::host_proc h;
    ASSERT_TRUE(h.start(modules(), {"--switch", "dvs0 size=64"})) << h.seen;
    std::atomic<bool> stop{false};
    std::thread renamer([&] {
        std::string a = root + "/tmp/ren.a", b = root + "/tmp/ren.b";
        std::ofstream(a) << "x";
        while (!stop) {
            rename(a.c_str(), b.c_str());
            rename(b.c_str(), a.c_str());
        }
    });
    const std::string set = "prop set switch com.orvalis.qvs.switch.domain file=";
    for (int i = 0; i < 40; i++) {
        int st = 0;
        std::string out = ctl_r(set + "/tmp/up/up/etc/hostname", &st);
        EXPECT_NE(out.find("error: cannot open /tmp/up/up/etc/hostname: it leads out of the host root"),
                  std::string::npos)
            << out;
        out = ctl_r(set + "/tmp/back/domain", &st);
        EXPECT_NE(out.find("ok"), std::string::npos) << out;
    }
    stop = true;
    renamer.join();
    EXPECT_EQ(h.stop(), 0);
}

TEST(HswhostUse, TheRootAndTheLogAreOwnerOnlyAndUnfinishedWritesGoAtStart)
{
    std::string root = hsw_host_root();
    chmod(root.c_str(), 0755);
    std::string dir = root + "/etc/vmware/dvsdata.d/dvs0/port/17";
    fs::create_directories(dir);
    std::string dead = dir + "/.tmp.999999999.3", live = dir + "/.tmp." + std::to_string(getpid()) + ".1";
    std::ofstream(dead) << "half";
    std::ofstream(live) << "busy";

    hostproc::host_proc h;
    ASSERT_TRUE(h.start(modules(), {"--switch", "dvs0 size=64"})) << h.seen;
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));   // a write of a process that still runs
    struct stat st;
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((root + "/var/log/vmkernel.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(h.stop(), 0);
    fs::remove(live);
}

TEST(HswhostUse, ATapInANamespaceComesUpWithItsAddress)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: makes a network namespace and a tap";
    netns::scope net;
    std::string ns = net.add_namespace("tm");
    ASSERT_FALSE(ns.empty());
    std::string tap = net.name("tp");
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(modules(), {"--switch", "dvs0 size=64", "--vnic",
                                    "vm1 backend=tap:" + tap + "@" + ns + " mac=00:50:56:12:34:56"}))
        << h.seen;
    std::string link = netns::output("ip -n " + ns + " link show " + tap);
    EXPECT_NE(link.find("link/ether 00:50:56:12:34:56"), std::string::npos) << link;
    EXPECT_NE(link.find(",UP"), std::string::npos) << link;
    EXPECT_EQ(h.stop(), 0);
}

}  // namespace

// A namespace or veth pair named for our process id that a dead process with
// the same id left behind is taken over, not a failure; our own is not made twice.
TEST(NetnsScope, NamesADeadProcessWithOurIdLeftAreTakenOver)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: network namespaces and veth pairs";
    netns::scope net;
    std::string ns = net.name("lz"), here = net.name("lzwa"), there = net.name("lzwb");
    ASSERT_EQ(netns::run("ip netns add " + ns), 0);
    ASSERT_EQ(netns::run("ip link add " + here + " type veth peer name " + there), 0);
    EXPECT_EQ(net.add_namespace("lz"), ns);
    netns::veth_pair p = net.add_veth("lzw", ns);
    EXPECT_EQ(p.here, here);
    EXPECT_EQ(net.in(ns, "ip link show " + there), 0);
    EXPECT_EQ(net.add_namespace("lz"), "");
    EXPECT_TRUE(net.add_veth("lzw", ns).here.empty());
}
