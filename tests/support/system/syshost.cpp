// A running hswhost for system tests (syshost.h).
#include "syshost.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "host_root.h"
#include "hsw_dev.h"

namespace syshost {

void past_reused_decisions() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

std::string missing_tool(std::initializer_list<const char *> tools)
{
    for (const char *tool : tools)
        if (netns::run(std::string("command -v ") + tool) != 0)
            return tool;
    return "";
}

std::vector<std::string> vnic(const std::string &name, const std::string &tap, const std::string &ns,
                              const std::string &mac)
{
    return {"--vnic", name + " backend=tap:" + tap + "@" + ns + " mac=" + mac};
}

std::vector<std::string> uplink(const std::string &name, const std::string &ifname, const std::string &mac,
                                const std::string &extra)
{
    return {"--uplink", name + " backend=afpacket:" + ifname + " mac=" + mac + extra};
}

std::string bridge_domain_script(uint32_t vlan)
{
    std::string v = std::to_string(vlan);
    return "qk_create_bd key=0 u16@4=" + v + " u16@6=1 u32@36=" + v + " out=180";
}

std::string access_script(uint32_t ltl, uint32_t vlan)
{
    std::string l = std::to_string(ltl), v = std::to_string(vlan);
    return "qk_set_port_mode key=" + l + " u32@0=0\n" + "qk_set_port_native_vlan key=" + l + " u32@0=" + v + "\n" +
           "qk_set_port_cbl_state key=" + l + " u16@0=" + v + " u8@2=1 u16@4=0\n" + "qk_set_port_admin_state key=" + l +
           " u32@0=1\n";
}

std::string trunk_script(uint32_t ltl, const std::vector<uint32_t> &vlans)
{
    std::string l = std::to_string(ltl);
    std::string s = "qk_set_port_mode key=" + l + " u32@0=1\nqk_set_port_native_vlan key=" + l + " u32@0=1\n";
    for (uint32_t v : vlans) {
        std::string n = std::to_string(v);
        if (v != 1)
            s += "qk_add_trunk_vlan key=" + l + " u32@0=" + n + "\n";
        s += "qk_set_port_cbl_state key=" + l + " u16@0=" + n + " u8@2=1 u16@4=0\n";
    }
    return s + "qk_set_port_admin_state key=" + l + " u32@0=1\n";
}

std::string sched_mode_script(uint32_t mode)
{
    return "qk_set_sched key=2 u64@0=" + std::to_string(mode);
}

std::string sched_mode_name(const ::testing::TestParamInfo<uint32_t> &info)
{
    return info.param == SCHED_PER_PACKET ? "per_packet" : "lists";
}

bool wait_notification(int fd, std::vector<notification> &seen, const std::function<bool(const notification &)> &pred,
                       std::chrono::milliseconds timeout)
{
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        uint8_t buf[4096];
        ssize_t n = hsw_dev_read(fd, buf, sizeof(buf));
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        notification nt;
        if (qk_dp_notify_frame_decode(buf, (uint32_t)n, &nt.hdr) != 0)
            continue;
        nt.frame.assign(buf, buf + n);
        seen.push_back(nt);
        if (pred(seen.back()))
            return true;
    }
    return false;
}

std::string tshark_fields(const std::vector<notification> &frames, const std::string &fields)
{
    std::string path = hsw_host_path("/tmp/notify.pcap");
    hsw_host_mkdirs("/tmp/notify.pcap");
    std::vector<std::vector<uint8_t>> raw;
    for (const notification &n : frames)
        raw.push_back(n.frame);
    EXPECT_TRUE(dpcall::write_pcap(path, raw)) << path;
    return netns::output("TMPDIR=" + hsw_host_path("/tmp") + " tshark -r " + path + " -T fields -E separator=, " +
                         fields);
}

std::string word_value(const std::string &line, const std::string &key)
{
    size_t p = line.find(" " + key + "=");
    if (p == std::string::npos)
        return "";
    p += key.size() + 2;
    return line.substr(p, line.find(' ', p) - p);
}

size_t count_lines(const std::string &text, const std::string &needle)
{
    std::istringstream in(text);
    size_t n = 0;
    for (std::string l; std::getline(in, l);)
        n += l.find(needle) != std::string::npos;
    return n;
}

std::string dpa_fifo(const std::string &script, const std::string &cmd, const std::string &head)
{
    std::string out;
    for (const char *gap : {"0.3", "1", "2"}) {
        out = hostproc::sh_out("timeout 20 bash " + script + " '" + hsw_host_root() + "' '" + cmd + "' " + gap);
        if (out.find(head) != std::string::npos)
            break;
    }
    return out;
}

int python_in(const netns::scope &net, const std::string &ns, const std::string &text, const std::string &arg)
{
    static int n = 0;
    std::string py = hsw_host_path("/tmp") + "/frame" + std::to_string(n++) + ".py";
    hsw_host_mkdirs("/tmp/frame.py");
    FILE *f = fopen(py.c_str(), "w");
    if (!f)
        return -1;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return net.in(ns, "python3 " + py + " " + arg);
}

void host_test::start_host(const std::vector<std::string> &args)
{
    ASSERT_TRUE(host.start(module_dir.empty() ? hostproc::build_dir() + "/modules" : module_dir, args, host_env))
        << host.seen;
    dev = dpcall::open_device();
    ASSERT_GE(dev, 0);
}

void host_test::tap_up(const std::string &ns, const std::string &tap, const std::string &mac)
{
    ASSERT_EQ(net.in(ns, "ip link set " + tap + " address " + mac), 0);
    ASSERT_EQ(net.in(ns, "ip link set " + tap + " up"), 0);
}

void host_test::TearDown()
{
    if (dev >= 0)
        dpcall::close_device(dev);
    if (host.pid > 0) {
        EXPECT_EQ(host.stop(), 0) << hostproc::hostlog();
    }
}

void host_test::calls(const std::string &text)
{
    std::string out;
    ASSERT_EQ(dpcall::run_script(dev, text, &out), 0) << out;
}

dpcall::result host_test::call(const std::string &line)
{
    dpcall::op o;
    std::string err;
    EXPECT_TRUE(dpcall::parse(line, &o, &err)) << err;
    return dpcall::call(dev, o);
}

uint32_t host_test::hwbd_of(uint32_t vlan)
{
    dpcall::result r = call("qk_vlan_lookup_hwbd u16@4=" + std::to_string(vlan) + " u16@6=1 out=180");
    EXPECT_EQ(r.status, 0u);
    uint32_t bd = 0;
    if (r.buf1.size() >= 4)
        memcpy(&bd, r.buf1.data(), 4);
    return bd;
}

int64_t host_test::packet_contexts_in_use()
{
    // The pools by name from the first: total at 48, available at 56, the
    // name at 80.
    std::string after;
    for (int i = 0; i < 64; i++) {
        std::string line = "qk_get_mempool_info out=96";
        // As hex: a pool's name may hold blanks ("ACL PTRS").
        if (!after.empty())
            line += " hex@80=" + hex(after) + "00";
        dpcall::result r = call(line);
        if (r.status != 0 || r.buf1.size() < 96)
            return -1;
        uint64_t total, avail;
        memcpy(&total, r.buf1.data() + 48, 8);
        memcpy(&avail, r.buf1.data() + 56, 8);
        const char *text = reinterpret_cast<const char *>(r.buf1.data() + 80);
        std::string name(text, strnlen(text, 16));
        if (name == "packet")
            return (int64_t)total - (int64_t)avail;
        after = name;
    }
    return -1;
}

pid_t start_hswdpa(const std::string &out, const std::vector<std::string> &env, const std::string &program)
{
    std::string path = hsw_host_path(out.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    pid_t pid = netns::spawn({hostproc::build_dir() + "/bin/" + program, "-f"}, "", env, fd, fd);
    close(fd);
    return pid;
}

int stop_hswdpa(pid_t pid)
{
    if (pid < 0 || kill(pid, SIGTERM) != 0)
        return -1;
    int st = 0;
    // A minute: a loaded sanitizer build's agents take over 15 s to clear
    // their data-path tables at the stop (each row a device call).
    auto asked = std::chrono::steady_clock::now();
    for (int i = 0; i < 1200 && waitpid(pid, &st, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    if (took > 3)
        fprintf(stderr, "hswdpa %d took %.1f s to stop\n", (int)pid, took);
    if (waitpid(pid, &st, WNOHANG) == 0) {
        // Where it hangs, into the test's output.
        fprintf(stderr, "hswdpa %d did not stop within 60 s after SIGTERM; its threads:\n", (int)pid);
        if (access("/usr/bin/gdb", X_OK) == 0)
            fprintf(stderr, "%s",
                    hostproc::sh_out("timeout 60 /usr/bin/gdb -batch -nx -p " + std::to_string(pid) +
                                     " -ex 'thread apply all bt 12' | grep -E '^(Thread|#)'")
                        .c_str());
        else
            fprintf(stderr, "(gdb is not installed)\n");
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool wait_hswdpa_ready(pid_t pid, std::chrono::seconds limit)
{
    std::string show = hostproc::build_dir() + "/bin/hswcmd show dpa config vlan brief >/dev/null 2>&1";
    auto end = std::chrono::steady_clock::now() + limit;
    while (pid > 0 && std::chrono::steady_clock::now() < end) {
        // Ended, without reaping it: its stop reads its status.
        siginfo_t info{};
        if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
            return false;
        if (hostproc::sh(show) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

namespace {
const char *const FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
}

bool fake_clock::installed() const { return access(FAKETIME_LIB, R_OK) == 0; }

std::vector<std::string> fake_clock::env(int rate)
{
    hsw_host_mkdirs("/tmp/faketime.rc");
    file_ = hsw_host_path("/tmp/faketime.rc");
    write("+0 x" + std::to_string(rate));
    const char *asan = getenv("ASAN_OPTIONS");
    // The sanitizers' runtime must come first unless told otherwise.
    std::string asan_options = std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") +
                               "verify_asan_link_order=0";
    return {std::string("LD_PRELOAD=") + FAKETIME_LIB, "FAKETIME_TIMESTAMP_FILE=" + file_, "FAKETIME_NO_CACHE=1",
            "FAKETIME_DONT_FAKE_MONOTONIC=1", "ASAN_OPTIONS=" + asan_options};
}

void fake_clock::set_offset(int seconds)
{
    std::string setting = seconds < 0 ? "" : "+";
    setting += std::to_string(seconds);
    write(setting);
}

void fake_clock::freeze(time_t t)
{
    // libfaketime's absolute form, read in local time.
    tm local{};
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    write(text);
}

void fake_clock::write(const std::string &setting)
{
    // Replaced whole: the daemon reads the file at every clock reading.
    std::string tmp = file_ + ".new";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f)
        return;
    fprintf(f, "%s\n", setting.c_str());
    fclose(f);
    rename(tmp.c_str(), file_.c_str());
}

std::string hex(const std::vector<uint8_t> &b, size_t n)
{
    std::string s;
    char x[3];
    for (size_t i = 0; i < n && i < b.size(); i++) {
        snprintf(x, sizeof x, "%02x", b[i]);
        s += x;
    }
    return s;
}

std::string hex(const std::string &s) { return hex(std::vector<uint8_t>(s.begin(), s.end())); }

std::vector<uint8_t> le32(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> b;
    for (uint32_t v : words)
        for (int i = 0; i < 4; i++)
            b.push_back((uint8_t)(v >> (8 * i)));
    return b;
}

std::string pod_text(const std::vector<uint8_t> &chunks)
{
    std::vector<uint8_t> img = le32({0, (uint32_t)chunks.size()});
    img.insert(img.end(), chunks.begin(), chunks.end());
    uint32_t pad = (3 - (img.size() + 8) % 3) % 3;
    std::vector<uint8_t> tail = le32({0xffffffff, pad});
    img.insert(img.end(), tail.begin(), tail.end());
    img.resize(img.size() + pad);
    static const char *a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (size_t i = 0; i + 2 < img.size(); i += 3) {
        uint32_t v = (uint32_t)img[i] << 16 | (uint32_t)img[i + 1] << 8 | img[i + 2];
        for (int k = 18; k >= 0; k -= 6)
            b64 += a[(v >> k) & 63];
    }
    char prefix[16];
    snprintf(prefix, sizeof prefix, "len=%7d;", (int)b64.size());
    return prefix + b64 + std::string(1, '\0');
}

void sup_host_test::sup_wire(const std::string &ns_tag, const std::string &wire_tag)
{
    sup_ns = net.add_namespace(ns_tag);
    wire = net.add_veth(wire_tag, sup_ns);
    ASSERT_FALSE(sup_ns.empty() || wire.here.empty());
    ASSERT_EQ(net.in(sup_ns, "ip link set " + wire.there + " address " + SUP_MAC), 0);
    net.in(sup_ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
}

void sup_host_test::start_sup_host(const std::string &uplink_mac, const std::string &pcap_name,
                                   const std::vector<std::string> &more)
{
    std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
    std::vector<std::string> up = uplink("vmnic0", wire.here, uplink_mac, std::string(" pg=") + SYSTEM_PROFILE);
    args.insert(args.end(), up.begin(), up.end());
    args.insert(args.end(), more.begin(), more.end());
    ASSERT_NO_FATAL_FAILURE(start_host(args));
    std::string path = "/tmp/" + pcap_name;
    pcap = hsw_host_path(path.c_str());
    hsw_host_mkdirs(path.c_str());
}

std::string sup_host_test::switch_text(const std::string &lines, bool with_primary) const
{
    std::string text = "data-version 1.0\nswitch-domain 5\n";
    if (with_primary)
        text += std::string("system-primary-mac ") + SUP_MAC + "\n";
    text += std::string("profile ") + SYSTEM_PROFILE + " access " + std::to_string(CTL_VLAN) + "\n";
    return text + lines + "end-version 1.0\n";
}

void sup_host_test::apply_switch_text(const std::string &text)
{
    const char *at = "/tmp/syshost-switch.cfg";
    ASSERT_EQ(hsw_host_mkdirs(at), 0);
    std::string path = hsw_host_path(at);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.c_str(), 1, text.size() + 1, f);
    fclose(f);
    std::string out = hostproc::ctl(std::string("prop set switch com.orvalis.qvs.switch.config file=") + at);
    ASSERT_NE(out.find("ok"), std::string::npos) << out;
}

std::string host_test::proc_command(const std::string &text)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "socket";
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof(a.sun_path), "%s", hsw_host_path("/proc/qssnet").c_str());
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        write(fd, text.data(), text.size()) == (ssize_t)text.size() && shutdown(fd, SHUT_WR) == 0) {
        char b[256];
        for (ssize_t n; (n = read(fd, b, sizeof(b))) > 0;)
            answer.append(b, (size_t)n);
    }
    close(fd);
    return answer;
}

void sup_host_test::configure(const std::string &more, const std::string &lines, bool with_primary)
{
    std::string out = hostproc::ctl("prop set switch com.orvalis.qvs.host.state text=slot%205");
    ASSERT_NE(out.find("ok"), std::string::npos) << out;
    if (!uuid.empty()) {
        std::string line = "card uuid vmware " + uuid;
        ASSERT_EQ(proc_command(line), std::to_string(line.size()) + "\n");
    }
    ASSERT_NO_FATAL_FAILURE(apply_switch_text(switch_text(lines, with_primary)));
    if (!more.empty())
        calls(more);
}

void sup_host_test::start_hswdpa(const std::vector<std::string> &env)
{
    dpa = syshost::start_hswdpa("/tmp/hswdpa.out", env);
    ASSERT_GE(dpa, 0);
}

int sup_host_test::stop_hswdpa()
{
    pid_t pid = dpa;
    dpa = -1;
    return syshost::stop_hswdpa(pid);
}

bool sup_host_test::sup_ready(const std::function<bool()> &ended)
{
    std::string ready = pcap + ".ready";
    bool up = netns::wait_file(ready, ended);
    ::unlink(ready.c_str());
    return up;
}

void sup_host_test::TearDown()
{
    stop_hswdpa();
    host_test::TearDown();
}

}  // namespace syshost
