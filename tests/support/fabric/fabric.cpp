// A fabric of simulated hosts on one Linux bridge (fabric.h).
#include "fabric.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "hostproc.h"

using namespace std::chrono_literals;

namespace fabric {

namespace {
// hswdpa's stop makes some 3,500 data-path calls in sequence (3,456 are the
// QoS agent's deletes of every row of table 0), each a round trip to
// hswhost: 0.3 s on an idle machine, but two wake-ups a call on one loaded
// far beyond its cores, where 30 s was too short.
constexpr auto DPA_STOP_LIMIT = 120s;
}  // namespace

std::string source_dir()
{
    return HSW_FABRIC_SOURCE_DIR;
}

uint32_t host::node() const
{
    uint32_t slot = (card ? card : 1022) + 1;
    return ((slot & 0xFF) << 8) | (((slot >> 8) & 3) << 6) | 2;
}

std::string host::node_text() const
{
    char b[16];
    snprintf(b, sizeof b, "0x%x", node());
    return b;
}

// --- process -------------------------------------------------------------------

process::~process()
{
    kill_now();
}

bool process::start(const std::string &ns, const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return false;
    pid = netns::spawn(argv, ns, env, p[1], p[1]);
    close(p[1]);
    if (pid < 0) {
        close(p[0]);
        return false;
    }
    int out = p[0];
    reader_ = std::thread([this, out] {
        std::string buf;
        char b[4096];
        for (ssize_t n; (n = read(out, b, sizeof(b))) > 0;) {
            buf.append(b, (size_t)n);
            for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
                std::lock_guard<std::mutex> g(lock_);
                lines_.push_back(buf.substr(0, nl));
                buf.erase(0, nl + 1);
            }
        }
        if (!buf.empty()) {
            std::lock_guard<std::mutex> g(lock_);
            lines_.push_back(buf);
        }
        close(out);
    });
    return true;
}

size_t process::count(const std::string &text)
{
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    for (const auto &l : lines_)
        n += l.find(text) != std::string::npos;
    return n;
}

bool process::wait(const std::string &text, size_t n, std::chrono::milliseconds t)
{
    auto until = std::chrono::steady_clock::now() + t;
    while (count(text) < n) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool process::until(const std::string &text, std::chrono::milliseconds within)
{
    for (auto end = std::chrono::steady_clock::now() + within;; std::this_thread::sleep_for(200ms)) {
        std::string out = all();
        if (out.find(text) != std::string::npos)
            return true;
        if (out.find("EVENT what=error") != std::string::npos || std::chrono::steady_clock::now() >= end)
            return false;
    }
}

std::string process::all()
{
    std::lock_guard<std::mutex> g(lock_);
    std::string s;
    for (const auto &l : lines_)
        s += l + "\n";
    return s;
}

int process::wait_exit(std::chrono::milliseconds t)
{
    if (pid <= 0)
        return -1;
    int st = 0;
    auto until = std::chrono::steady_clock::now() + t;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill_now();
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid = -1;
    status = st;
    if (reader_.joinable())
        reader_.join();
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void process::kill_now()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    if (reader_.joinable())
        reader_.join();
}

// --- fabric --------------------------------------------------------------------

namespace {

int run(const std::string &cmd)
{
    return netns::run(cmd);
}

std::string mac_of(int i)
{
    char b[32];
    snprintf(b, sizeof(b), "00:1b:21:%02x:%02x:01", (i >> 8) & 0xff, i & 0xff);
    return b;
}

std::string vmk_mac_of(int i)
{
    char b[32];
    snprintf(b, sizeof(b), "00:50:56:%02x:%02x:02", (i >> 8) & 0xff, i & 0xff);
    return b;
}

// The packet-security key file of every host and the supervisor.
constexpr const char *ISEC_KEYS = "/etc/hsw/stun-isec-keys";
constexpr const char *KEY_TEXT = "part1 = 000102030405 101112131415\n"
                                 "part2 = 060708090a 161718191a\n"
                                 "part3 = 0b0c0d0e0f 1b1c1d1e1f\n";

bool write_key_file(const std::string &path)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << KEY_TEXT;
        if (!f)
            return false;
    }
    return chmod(path.c_str(), 0600) == 0;
}

std::string uuid_of(int i)
{
    char b[64];
    snprintf(b, sizeof(b), "4c4c4544-0042-3510-8052-b4c04f56%04x", (unsigned)i);
    return b;
}

}  // namespace

fabric::fabric(const options &o) : opt(o) {}

fabric::~fabric()
{
    cleanup();
}

bool fabric::start_network(std::string *why)
{
    char tmpl[] = "/tmp/hsw-fabric-XXXXXX";
    if (!mkdtemp(tmpl)) {
        *why = "mkdtemp";
        return false;
    }
    dir = tmpl;
    bridge_ns = net_.add_namespace(opt.tag + "b");
    sup_ns = net_.add_namespace(opt.tag + "s");
    if (bridge_ns.empty() || sup_ns.empty()) {
        *why = "namespaces";
        return false;
    }
    names_ = {bridge_ns, sup_ns};
    if (net_.in(bridge_ns, "ip link add " + bridge + " type bridge stp_state 0 forward_delay 0") != 0 ||
        net_.in(bridge_ns, "ip link set " + bridge + " up") != 0) {
        *why = "the bridge";
        return false;
    }
    // A veth pair: one end into the namespace given, the other onto the bridge.
    auto wire = [&](const std::string &tag, const std::string &ns, std::string *end) {
        netns::veth_pair p = net_.add_veth(tag, ns, false);
        if (p.here.empty())
            return false;
        *end = p.there;
        names_.push_back(p.here);
        names_.push_back(p.there);
        return run("ip link set " + p.here + " netns " + bridge_ns) == 0 &&
               net_.in(bridge_ns, "ip link set " + p.here + " master " + bridge) == 0 &&
               net_.in(bridge_ns, "ip link set " + p.here + " up") == 0;
    };
    if (!wire(opt.tag + "v", sup_ns, &sup_if) ||
        net_.in(sup_ns, "ip link set " + sup_if + " address " + opt.sup_mac) != 0) {
        *why = "the supervisor's link";
        return false;
    }
    // Layer 3: a /24 of the test's pid, the supervisor at .254.
    uint32_t pid = (uint32_t)getpid();
    std::string net24 = "10." + std::to_string(100 + (pid >> 16) % 100) + "." + std::to_string((pid >> 8) & 255) + ".";
    if (opt.tunnel == "l3") {
        sup_ip = net24 + "254";
        if (net_.in(sup_ns, "ip addr add " + sup_ip + "/24 dev " + sup_if) != 0) {
            *why = "the supervisor's address";
            return false;
        }
    }
    if (!opt.tunnel.empty()) {
        isec_keys = dir + "/isec-keys";
        if (!write_key_file(isec_keys)) {
            *why = "the key file";
            return false;
        }
    }
    hosts.resize((size_t)opt.hosts);
    for (int i = 0; i < opt.hosts; i++) {
        host &h = hosts[(size_t)i];
        h.index = i;
        h.card = opt.first_card + (uint32_t)i;
        h.uuid = uuid_of(i);
        h.uplink_mac = mac_of(i);
        h.ns = net_.add_namespace(opt.tag + "h" + std::to_string(i));
        if (h.ns.empty() || !wire(opt.tag + "u" + std::to_string(i), h.ns, &h.uplink)) {
            *why = "the links of host " + std::to_string(i);
            return false;
        }
        names_.push_back(h.ns);
        h.root = dir + "/host" + std::to_string(i);
        std::filesystem::create_directories(h.root);
        if (opt.tunnel == "l3")
            h.l3_ip = net24 + std::to_string(i + 1);
        // The key file is read when the tunnel's module starts.
        if (!opt.tunnel.empty() && !write_key_file(h.root + ISEC_KEYS)) {
            *why = "the key file of host " + std::to_string(i);
            return false;
        }
    }
    return true;
}

bool fabric::start_hosts(std::string *why, bool with_dpa)
{    // Every host starts at once; then each is awaited and configured.
    for (host &h : hosts)
        if (!start_host(h)) {
            *why = "hswhost of host " + std::to_string(h.index) + " did not start";
            return false;
        }
    std::vector<std::string> whys(hosts.size());
    std::vector<std::thread> t;
    for (host &h : hosts)
        t.emplace_back([this, &h, &whys] {
            std::string w;
            if (!wait_host(h, &w) || !configure(h, &w))
                whys[(size_t)h.index] = w.empty() ? "failed" : w;
        });
    for (auto &th : t)
        th.join();
    for (size_t i = 0; i < whys.size(); i++)
        if (!whys[i].empty()) {
            *why = "host " + std::to_string(i) + ": " + whys[i];
            return false;
        }
    if (with_dpa)
        for (host &h : hosts)
            if (!start_dpa(h)) {
                *why = "hswdpa of host " + std::to_string(h.index);
                return false;
            }
    return true;
}

bool fabric::start_host(host &h)
{
    h.hswhost = std::make_shared<process>();
    std::string exe = hostproc::build_dir() + "/bin/hswhost";
    std::vector<std::string> env = {"HSW_HOST_ROOT=" + h.root};
    if ((size_t)h.index < opt.host_env.size())
        env.insert(env.end(), opt.host_env[(size_t)h.index].begin(), opt.host_env[(size_t)h.index].end());
    std::vector<std::string> argv = {exe, "-m",
                                     opt.module_dir.empty() ? hostproc::build_dir() + "/modules" : opt.module_dir,
                                     "--switch", "dvs1 size=1024", "--uplink",
                                     "vmnic0 backend=afpacket:" + h.uplink + " mac=" + h.uplink_mac + " pg=" +
                                         SYSTEM_PROFILE};
    if ((size_t)h.index < opt.uplink_keys.size() && !opt.uplink_keys[(size_t)h.index].empty())
        argv.back() += " " + opt.uplink_keys[(size_t)h.index];
    if (opt.tunnel == "l3") {
        argv.push_back("--vnic");
        argv.push_back("vmk1 backend=tap:vmk1@" + h.ns + " mac=" + vmk_mac_of(h.index) + " pg=" + L3_PROFILE);
    }
    return h.hswhost->start(h.ns, argv, env);
}

bool fabric::wait_host(host &h, std::string *why)
{
    if (!h.hswhost->wait("hswhost: up", 1, 60s)) {
        *why = "hswhost not up: " + h.hswhost->all();
        return false;
    }
    return true;
}

std::string fabric::switch_text(const host &) const
{
    std::string ctl = std::to_string(CTL_VLAN), pkt = std::to_string(PKT_VLAN), tv = std::to_string(TUNNEL_VLAN);
    std::string text = "data-version 1.0\n"
                       "switch-domain " + std::to_string(opt.domain) + "\n"
                       "system-primary-mac " + opt.sup_mac + "\n";
    // With a tunnel the tunnel's external control port and the uplink are
    // on the control VLAN, apart from the daemon's device on 3969.
    if (opt.tunnel == "l2")
        text += "qvs-mode L2\ncontrol-vlan " + tv + "\nprofile " + SYSTEM_PROFILE + " trunk " + tv + "\n";
    else if (opt.tunnel == "l3")
        text += "qvs-mode L3\ncontrol-vlan " + tv + "\nl3control-ipaddr " + sup_ip + "\nprofile " + L3_PROFILE +
                " capability l3control\nprofile " + L3_PROFILE + " access " + tv + "\nprofile " + SYSTEM_PROFILE +
                " access " + tv + "\n";
    else
        text += std::string("profile ") + SYSTEM_PROFILE + " trunk " + pkt + "," + ctl +
                (opt.uplink_vlans.empty() ? "" : "," + opt.uplink_vlans) + "\n" +
                (opt.uplink_native.empty() ? "" : std::string("profile ") + SYSTEM_PROFILE + " native-vlan " +
                                                      opt.uplink_native + "\n");
    return text + "end-version 1.0\n";
}

std::string fabric::ctl(const host &h, const std::string &cmd)
{
    return netns::output(hostproc::build_dir() + "/bin/hswhost ctl -r " + h.root + " " + cmd + " 2>&1");
}

std::string fabric::proc_command(const host &h, const std::string &text)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "socket";
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = h.root + "/proc/qssnet";
    snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        write(fd, text.data(), text.size()) != (ssize_t)text.size() || shutdown(fd, SHUT_WR) != 0) {
        close(fd);
        return "no procfs command file at " + path;
    }
    char b[512];
    for (ssize_t n; (n = read(fd, b, sizeof(b))) > 0;)
        answer.append(b, (size_t)n);
    close(fd);
    return answer;
}

// The host inserted before, as its operator sets it up: the slot in the
// host text, the host's UUID through the procfs command file, and the
// switch text (the domain, the supervisor's MAC and the system profile of
// the uplink's port group, which makes the control and packet VLANs the
// uplink's system VLANs).
bool fabric::configure(host &h, std::string *why)
{
    std::string out = ctl(h, "prop set switch com.orvalis.qvs.host.state text=slot%20" + std::to_string(h.card));
    if (out.find("error") != std::string::npos) {
        *why = "the host text: " + out;
        return false;
    }
    std::string text = switch_text(h);
    // A file under the host root, the text with its terminating NUL.
    std::string path = "/tmp/switch.txt";
    std::filesystem::create_directories(h.root + "/tmp");
    std::ofstream(h.root + path, std::ios::binary).write(text.c_str(), (std::streamsize)text.size() + 1);
    if (opt.tunnel == "l3") {
        // The control interface's address, in the host's kernel and as the
        // data path's management address.
        if (run("ip netns exec " + h.ns + " sh -c 'ip link set vmk1 address " + vmk_mac_of(h.index) +
                " && ip addr add " + h.l3_ip + "/24 dev vmk1 && ip link set vmk1 up'") != 0) {
            *why = "the control interface's address";
            return false;
        }
        std::string card_ip = "card ip " + h.l3_ip;
        std::string a = proc_command(h, card_ip);
        if (a.rfind(std::to_string(card_ip.size()), 0) != 0) {
            *why = "the management address: " + a;
            return false;
        }
    }
    std::string uuid = "card uuid vmware " + h.uuid;
    std::string answer = proc_command(h, uuid);
    if (answer.rfind(std::to_string(uuid.size()), 0) != 0) {
        *why = "the host's UUID: " + answer;
        return false;
    }
    out = ctl(h, "prop set switch com.orvalis.qvs.switch.config file=" + path);
    if (out.find("error") != std::string::npos) {
        *why = "the switch text: " + out;
        return false;
    }
    return true;
}

int fabric::dpcall(const host &h, const std::string &script, std::string *out)
{
    static std::mutex m;
    static int n = 0;
    std::string path;
    {
        std::lock_guard<std::mutex> g(m);
        path = dir + "/call" + std::to_string(n++) + ".txt";
    }
    std::ofstream(path) << script << "\n";
    std::string cmd = "HSW_HOST_ROOT=" + h.root + " " + hostproc::build_dir() + "/bin/dpcall -f " + path + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    std::string o;
    char buf[4096];
    for (size_t k; (k = fread(buf, 1, sizeof(buf), p)) > 0;)
        o.append(buf, k);
    int rc = pclose(p);
    if (out)
        *out = o;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string fabric::file(const host &h, const std::string &path)
{
    std::ifstream f(h.root + path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool fabric::start_dpa(host &h)
{
    h.hswdpa = std::make_shared<process>();
    std::vector<std::string> env = {"HSW_HOST_ROOT=" + h.root};
    if ((size_t)h.index < opt.dpa_env.size())
        env.insert(env.end(), opt.dpa_env[(size_t)h.index].begin(), opt.dpa_env[(size_t)h.index].end());
    return h.hswdpa->start(h.ns, {hostproc::build_dir() + "/bin/hswdpa", "-f"}, env);
}

int fabric::stop_dpa(host &h)
{
    if (!h.hswdpa || h.hswdpa->pid <= 0)
        return -1;
    kill(h.hswdpa->pid, SIGTERM);
    return h.hswdpa->wait_exit(DPA_STOP_LIMIT);
}

long fabric::rss_kib(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(f, l);)
        if (l.rfind("VmRSS:", 0) == 0)
            return atol(l.c_str() + 6);
    return 0;
}

void fabric::kill_dpa(host &h)
{
    if (h.hswdpa)
        h.hswdpa->kill_now();
}

bool fabric::restart_host(host &h, std::string *why, bool with_dpa)
{
    if (!start_host(h)) {
        *why = "hswhost of host " + std::to_string(h.index) + " did not start again";
        return false;
    }
    if (!wait_host(h, why) || !configure(h, why))
        return false;
    if (with_dpa && !start_dpa(h)) {
        *why = "hswdpa of host " + std::to_string(h.index);
        return false;
    }
    return true;
}

bool fabric::start_supervisor(process &sup, const std::string &scenario, const std::vector<std::string> &defines,
                              const std::string &pcap, const std::string &mac, const std::string &node)
{
    std::string d = source_dir() + "/tests/support/supervisor";
    std::vector<std::string> argv = {"/usr/bin/python3", d + "/hswsup", "--iface", sup_if, "--mac",
                                     mac.empty() ? opt.sup_mac : mac, "--domain", std::to_string(opt.domain),
                                     "--pcap", pcap.empty() ? dir + "/sup.pcap" : pcap};
    if (!node.empty())
        argv.insert(argv.end(), {"--node", node});
    if (opt.tunnel.empty()) {
        argv.insert(argv.end(), {"--vlan", std::to_string(CTL_VLAN)});
    } else if (opt.tunnel == "l2") {
        argv.insert(argv.end(), {"--tunnel", "l2", "--vlan", std::to_string(TUNNEL_VLAN), "--isec-keys", isec_keys});
    } else {
        std::string ips;
        for (const host &h : hosts)
            ips += (ips.empty() ? "" : ",") + h.l3_ip;
        argv.insert(argv.end(), {"--tunnel", "l3", "--sup-ip", sup_ip, "--host-ip", ips, "--isec-keys", isec_keys});
    }
    for (const auto &df : defines) {
        argv.push_back("-D");
        argv.push_back(df);
    }
    argv.push_back(d + "/scenarios/" + scenario + ".scn");
    return sup.start(sup_ns, argv) && sup.wait("EVENT what=listening ", 1, 20s);
}

bool fabric::stop(std::string *why)
{
    bool ok = true;
    for (host &h : hosts)
        if (h.hswdpa && h.hswdpa->pid > 0)
            kill(h.hswdpa->pid, SIGTERM);
    for (host &h : hosts)
        if (h.hswdpa && h.hswdpa->pid > 0) {
            int rc = h.hswdpa->wait_exit(DPA_STOP_LIMIT);
            if (rc != 0) {
                ok = false;
                *why += "hswdpa of host " + std::to_string(h.index) + " exited " + std::to_string(rc) + " (status " +
                        std::to_string(h.hswdpa->status) + "): " + h.hswdpa->all() + "; ";
            }
        }
    for (host &h : hosts)
        if (h.hswhost && h.hswhost->pid > 0)
            kill(h.hswhost->pid, SIGTERM);
    for (host &h : hosts)
        if (h.hswhost && h.hswhost->pid > 0) {
            int rc = h.hswhost->wait_exit(30s);
            if (rc != 0) {
                ok = false;
                *why += "hswhost of host " + std::to_string(h.index) + " exited " + std::to_string(rc) + ": " +
                        h.hswhost->all() + "; ";
            }
        }
    return ok;
}

void fabric::cleanup()
{
    if (cleaned_)
        return;
    cleaned_ = true;
    for (host &h : hosts) {
        if (h.hswdpa)
            h.hswdpa->kill_now();
        if (h.hswhost)
            h.hswhost->kill_now();
    }
    // Deleting a namespace removes the veth ends in it and their peers.
    for (host &h : hosts)
        if (!h.ns.empty())
            run("ip netns del " + h.ns);
    if (!sup_ns.empty())
        run("ip netns del " + sup_ns);
    if (!bridge_ns.empty())
        run("ip netns del " + bridge_ns);
    if (!dir.empty() && !getenv("HSW_TEST_KEEP_ROOT"))
        std::filesystem::remove_all(dir);
}

std::string fabric::leftovers()
{
    cleanup();
    std::string left;
    std::string nets = netns::output("ip netns list");
    std::string links = netns::output("ip -o link show");
    for (const std::string &n : names_) {
        if (nets.find(n) != std::string::npos)
            left += "namespace " + n + "; ";
        if (links.find(" " + n + "@") != std::string::npos || links.find(" " + n + ":") != std::string::npos)
            left += "link " + n + "; ";
    }
    for (const host &h : hosts)
        for (const auto &p : {h.hswhost, h.hswdpa})
            if (p && p->pid > 0 && kill(p->pid, 0) == 0)
                left += "process " + std::to_string(p->pid) + "; ";
    if (!dir.empty() && std::filesystem::exists(dir))
        left += "directory " + dir + "; ";
    return left;
}

}  // namespace fabric
