// hswhost as a process under a host root of its own: load order, unload
// order, a failing init, use counts, and the host root as the only place
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hostproc.h"
#include "hsw_dev.h"
#include "uw/host_root.h"

namespace fs = std::filesystem;

namespace {

using hostproc::build_dir;

// A copy of the test module under each host module name.
std::string test_module_dir()
{
    std::string dir = std::string(hsw_host_root()) + "/testmods";
    fs::create_directories(dir);
    for (const char *m : {"ctldev", "trq", "qssnet", "stun"})
        fs::copy_file(build_dir() + "/tests/modules/hswtest.so", dir + "/" + m + ".so",
                      fs::copy_options::overwrite_existing);
    return dir;
}

struct host_proc {
    pid_t pid = -1;
    int out = -1;   // its stdout
    std::string root;

    ~host_proc()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }

    // Starts hswhost with extra environment entries; with read_only_world
    // everything but the host root is mounted read-only for it.
    bool start(const std::string &host_root, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {}, bool read_only_world = false)
    {
        root = host_root;
        fs::create_directories(root);
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return false;
        std::vector<std::string> envs = {"HSW_HOST_ROOT=" + root};
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "HSW_HOST_ROOT=", 14) != 0 && strncmp(*e, "HSW_FAULTS=", 11) != 0)
                envs.push_back(*e);
        envs.insert(envs.end(), env.begin(), env.end());
        std::vector<char *> envp, argv;
        for (auto &e : envs)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        std::string exe = build_dir() + "/bin/hswhost";
        argv.push_back(const_cast<char *>(exe.c_str()));
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::string real_root = fs::canonical(root).string();

        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            dup2(p[1], 1);
            if (read_only_world) {
                struct mount_attr ro = {};
                ro.attr_set = MOUNT_ATTR_RDONLY;
                struct mount_attr rw = {};
                rw.attr_clr = MOUNT_ATTR_RDONLY;
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount(real_root.c_str(), real_root.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                    mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &ro, sizeof ro) != 0 ||
                    mount_setattr(AT_FDCWD, real_root.c_str(), 0, &rw, sizeof rw) != 0)
                    _exit(99);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(98);
        }
        close(p[1]);
        out = p[0];
        return true;
    }

    // Reads stdout until a line starting with "hswhost: up" or the end.
    bool wait_up()
    {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            struct pollfd pf = {out, POLLIN, 0};
            if (poll(&pf, 1, 1000) <= 0)
                continue;
            char buf[512];
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return false;
            got.append(buf, (size_t)n);
            if (got.find("hswhost: up") != std::string::npos)
                return true;
        }
        return false;
    }

    int wait_exit()
    {
        int st = 0;
        pid_t r = waitpid(pid, &st, 0);
        pid = -1;
        if (r < 0)
            return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    bool running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

    std::string log() const
    {
        std::ifstream f(root + "/var/log/vmkernel.log");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // Waits for a text in the host log (written by the host's own thread).
    bool wait_log(const std::string &text) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Module names of the log lines "hswhost: module <m> <what>", in order.
    std::vector<std::string> modules(const std::string &what) const
    {
        std::vector<std::string> r;
        std::istringstream s(log());
        for (std::string line; std::getline(s, line);) {
            size_t p = line.find("hswhost: module ");
            if (p == std::string::npos)
                continue;
            std::string rest = line.substr(p + 16);
            size_t sp = rest.find(' ');
            if (sp == std::string::npos || rest.compare(sp + 1, what.size(), what) != 0)
                continue;
            std::string name = rest.substr(0, sp);
            if (!name.empty() && name.back() == ':')
                name.pop_back();
            r.push_back(name);
        }
        return r;
    }

    std::vector<std::string> devices() const
    {
        std::vector<std::string> r;
        std::error_code ec;
        for (auto &e : fs::directory_iterator(root + "/vmfs/devices/char/vmkdriver", ec))
            r.push_back(e.path().filename().string());
        std::sort(r.begin(), r.end());
        return r;
    }
};

using names = std::vector<std::string>;

// A fresh host root below the test's own: a host run earlier in this process
// (a repeated or reordered test) leaves its log and devices behind.
std::string sub_root(const char *name)
{
    std::string root = std::string(hsw_host_root()) + "/" + name;
    fs::remove_all(root);
    return root;
}

TEST(Hswhost, LoadsTheFourModulesInOrderAndUnloadsThemInReverse)
{
    host_proc h;
    ASSERT_TRUE(h.start(sub_root("order"), {}));
    ASSERT_TRUE(h.wait_up()) << h.log();
    EXPECT_EQ(h.modules("loaded"), (names{"ctldev", "trq", "qssnet", "stun"}));
    kill(h.pid, SIGTERM);
    EXPECT_EQ(h.wait_exit(), 0);
    EXPECT_EQ(h.modules("unloaded"), (names{"stun", "qssnet", "trq", "ctldev"}));
    EXPECT_NE(h.log().find("hswhost: stopped"), std::string::npos);
}

TEST(Hswhost, AModuleWhoseInitFailsLeavesNothingLoadedAndNothingRegistered)
{
    std::string mods = test_module_dir();
    struct {
        const char *what;
        std::vector<std::string> env;
        names leaks;  // what the loader had to release after the failed init
    } cases[] = {
        {"init undoes its own steps", {"HSW_FAULTS=vmk_CharDevRegister@qssnet:1"}, {}},
        {"init leaves its steps behind",
         {"HSW_FAULTS=vmk_ModuleRegisterRebootHandler@qssnet:1:0xbad0011", "HSW_TESTMOD_LEAK=1"},
         {"module registration", "char device"}},
    };
    int n = 0;
    for (auto &c : cases) {
        host_proc h;
        ASSERT_TRUE(h.start(sub_root(("initfail" + std::to_string(n++)).c_str()), {"-m", mods}, c.env));
        EXPECT_FALSE(h.wait_up()) << c.what;
        EXPECT_EQ(h.wait_exit(), 1) << c.what;
        EXPECT_EQ(h.modules("loaded"), (names{"ctldev", "trq"})) << c.what;
        EXPECT_EQ(h.modules("init_module failed"), (names{"qssnet"})) << c.what;
        EXPECT_EQ(h.modules("unloaded"), (names{"trq", "ctldev"})) << c.what;
        names leaks;
        for (auto &m : h.modules("left"))
            EXPECT_EQ(m, "qssnet") << c.what;
        for (const char *k : {"module registration", "char device", "reboot handler"})
            if (h.log().find(std::string("module qssnet left ") + k) != std::string::npos)
                leaks.push_back(k);
        EXPECT_EQ(leaks, c.leaks) << c.what << "\n" << h.log();
        EXPECT_TRUE(h.devices().empty()) << c.what;
    }
}

TEST(Hswhost, AStopWhileADeviceIsHeldAsksTheHolderToCloseAndEndsOnceItHas)
{
    // This host shares the test's root, so the test can open its devices.
    host_proc h;
    fs::remove(std::string(hsw_host_root()) + "/var/log/vmkernel.log");
    ASSERT_TRUE(h.start(hsw_host_root(), {"-m", test_module_dir(), "--stop-wait", "120"}));
    ASSERT_TRUE(h.wait_up()) << h.log();
    EXPECT_EQ(h.devices(), (names{"hswtest_ctldev", "hswtest_qssnet", "hswtest_stun", "hswtest_trq"}));

    int fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/hswtest_stun", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hsw_dev_poll(fd), 0);
    kill(h.pid, SIGTERM);
    ASSERT_TRUE(h.wait_log("module stun is in use (use count 1): device hswtest_stun is open by pid " +
                           std::to_string(getpid())))
        << h.log();
    ASSERT_TRUE(h.wait_log("the host waits up to 120 s for them"));
    EXPECT_TRUE(h.running());
    // Nothing is stopped while the holder has the device.
    EXPECT_TRUE(h.modules("unloaded").empty());
    EXPECT_EQ(h.log().find("unloading"), std::string::npos) << h.log();
    EXPECT_EQ(h.devices(), (names{"hswtest_ctldev", "hswtest_qssnet", "hswtest_stun", "hswtest_trq"}));
    // The holder is told: its descriptor is readable, its poll answers the
    // close and its read the end of the file; its calls are still served.
    pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1);
    EXPECT_EQ(hsw_dev_ioctl(fd, 7, 0, nullptr, 0), 0);
    EXPECT_EQ(hsw_dev_poll(fd), (int)(HSW_DEV_POLL_READ | HSW_DEV_POLL_HUP));
    char buf[64];
    EXPECT_EQ(hsw_dev_read(fd, buf, sizeof buf), 0);
    // Its close is the last: the host stops without another signal.
    EXPECT_EQ(hsw_dev_close(fd), 0);
    EXPECT_EQ(h.wait_exit(), 0);
    EXPECT_EQ(h.log().find("the host closes them"), std::string::npos) << h.log();
    EXPECT_EQ(h.modules("unloaded"), (names{"stun", "qssnet", "trq", "ctldev"}));
    EXPECT_TRUE(h.devices().empty());
}

// A holder that never closes keeps the host only for the stop's wait (or
// until a second signal); then the host ends its opens and unloads. Each
// module's holders are named in one line, an open held three times once.
TEST(Hswhost, AHolderThatNeverClosesHasItsOpenEndedAfterTheStopWait)
{
    struct {
        const char *wait;
        bool second_signal;
    } cases[] = {{"1", false}, {"120", true}};
    const std::string me = std::to_string(getpid());
    for (auto &c : cases) {
        SCOPED_TRACE(c.wait);
        // The test's root, so the test can open the host's devices.
        host_proc h;
        fs::remove(std::string(hsw_host_root()) + "/var/log/vmkernel.log");
        ASSERT_TRUE(h.start(hsw_host_root(), {"-m", test_module_dir(), "--stop-wait", c.wait}));
        ASSERT_TRUE(h.wait_up()) << h.log();
        std::vector<int> fds;
        for (const char *dev : {"hswtest_stun", "hswtest_stun", "hswtest_stun", "hswtest_trq"}) {
            fds.push_back(hsw_dev_open((std::string("/vmfs/devices/char/vmkdriver/") + dev).c_str(), O_RDWR));
            ASSERT_GE(fds.back(), 0) << dev;
        }
        kill(h.pid, SIGTERM);
        if (c.second_signal) {
            ASSERT_TRUE(h.wait_log("the host waits up to 120 s for them")) << h.log();
            kill(h.pid, SIGTERM);
        }
        EXPECT_EQ(h.wait_exit(), 0) << h.log();
        std::string log = h.log();
        auto lines = [&](const std::string &what) {
            size_t n = 0;
            for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
                n++;
            return n;
        };
        EXPECT_EQ(lines("is in use (use count"), 2u) << log;
        EXPECT_EQ(lines(": closing device"), 2u) << log;
        for (const char *one : {"hswhost: module stun is in use (use count 3): device hswtest_stun is open by pid ",
                                "hswhost: module stun: closing device hswtest_stun, still open by pid ",
                                "hswhost: module trq is in use (use count 1): device hswtest_trq is open by pid ",
                                "hswhost: module trq: closing device hswtest_trq, still open by pid "}) {
            size_t at = log.find(one + me + " (");
            ASSERT_NE(at, std::string::npos) << one << "\n" << log;
            std::string line = log.substr(at, log.find('\n', at) - at);
            bool stun = line.find("hswtest_stun") != std::string::npos;
            EXPECT_TRUE(line.ends_with(stun ? ") 3 times" : ")")) << line;
            EXPECT_EQ(line.find("; "), std::string::npos) << line;
        }
        EXPECT_NE(log.find("4 opens still held: the host closes them"), std::string::npos) << log;
        EXPECT_EQ(h.modules("unloaded"), (names{"stun", "qssnet", "trq", "ctldev"}));
        // The holder's opens are gone.
        for (int fd : fds) {
            EXPECT_LT(hsw_dev_ioctl(fd, 7, 0, nullptr, 0), 0);
            hsw_dev_close(fd);
        }
    }
}

TEST(Hswhost, WritesNothingOutsideItsHostRootEvenWhenTheRootIsLong)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the check mounts everything but the host root read-only";
    // Longer than a socket address can hold: devices are reached through
    // their directory.
    std::string root = sub_root((std::string(120, 'r') + "/host").c_str());
    host_proc h;
    ASSERT_TRUE(h.start(root, {"-m", test_module_dir()}, {}, true));
    ASSERT_TRUE(h.wait_up()) << h.log();

    std::string client = build_dir() + "/tests/hsw_test_devclient";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("HSW_HOST_ROOT", root.c_str(), 1);
        execl(client.c_str(), client.c_str(), "/vmfs/devices/char/vmkdriver/hswtest_qssnet", "5", "0", nullptr);
        _exit(98);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

    kill(h.pid, SIGTERM);
    EXPECT_EQ(h.wait_exit(), 0) << h.log();
    EXPECT_EQ(h.modules("unloaded"), (names{"stun", "qssnet", "trq", "ctldev"}));
    EXPECT_EQ(h.log().find("cannot"), std::string::npos) << h.log();
}

}  // namespace
