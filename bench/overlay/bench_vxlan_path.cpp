// A VM's frames through a running host over VXLAN beside the Linux kernel's
// vxlan device, by hand: one fabric host (hswhost with the four real
// modules and hswdpa) under the test supervisor (scenario vxlanbench), its
// VTEP vmknic on a tap of its namespace, a VM on a tap in segment bdA; on
// the fabric's bridge a Linux VTEP (the receiver, a vxlan device of VNI
// 5000), a Linux sender (a vxlan device of its own on a like veth) and a
// sink that holds the addresses of up to 64 further VTEPs. Each figure is
// taken for the VM and for the Linux sender in turn, on the same bridge to
// the same receiver:
//   - unicast frames/s (60 and 1,450 bytes) to the Linux VTEP's MAC, counted
//     as they arrive on the receiver's link (and dropped there by nftables);
//   - broadcast frames/s replicated to 1, 8 and 64 VTEPs (the segment's VTEP
//     list; the Linux device's all-zero entries), counted on the sink's link
//     (dropped there) and divided by the number of VTEPs;
//   - TCP Gbit/s by iperf3 to the receiver (the VM's tap offers segmentation;
//     the Linux sender's link does not segment in the tunnel:
//     tx-udp_tnl-segmentation off).
// Needs root, iperf3, ethtool and nft.
//   bench_vxlan_path [seconds per figure, default 3]
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fabric.h"
#include "hostproc.h"
#include "netns.h"

using namespace std::chrono_literals;

namespace {

constexpr const char *VTEP = "10.73.0.1", *VTEP_MAC = "00:50:56:73:01:fe";
constexpr const char *VM_MAC = "00:50:56:73:01:01", *VM_IP = "192.168.73.1";
constexpr const char *LINUX_VTEP = "10.73.0.250", *LINUX_MAC = "02:73:00:00:02:50", *LINUX_IP = "192.168.73.250";
constexpr const char *SEND_VTEP = "10.73.0.251", *SEND_MAC = "02:73:00:00:02:51", *SEND_IP = "192.168.73.251";
constexpr int MAX_VTEPS = 64;

// The sink's VTEP addresses: 10.73.0.100 on.
std::string sink_vtep(int i) { return "10.73.0." + std::to_string(100 + i); }

bool mac_bytes(const char *text, uint8_t *out)
{
    unsigned b[6];
    if (sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return false;
    for (int i = 0; i < 6; i++)
        out[i] = (uint8_t)b[i];
    return true;
}

uint16_t ip_sum(const uint8_t *p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        s += (uint32_t)(p[i] << 8 | p[i + 1]);
    while (s >> 16)
        s = (s & 0xffff) + (s >> 16);
    return (uint16_t)~s;
}

// A UDP frame of len bytes (no FCS) from src to dst (MACs and addresses) to
// the discard port, UDP checksum 0.
std::vector<uint8_t> udp_frame(const char *dmac, const char *smac, const char *sip, const char *dip, uint32_t len)
{
    std::vector<uint8_t> f(len, 0);
    mac_bytes(dmac, f.data());
    mac_bytes(smac, f.data() + 6);
    f[12] = 0x08;
    uint8_t *ip = f.data() + 14;
    const uint32_t ip_len = len - 14;
    ip[0] = 0x45;
    ip[2] = (uint8_t)(ip_len >> 8);
    ip[3] = (uint8_t)ip_len;
    ip[8] = 64;
    ip[9] = 17;
    inet_pton(AF_INET, sip, ip + 12);
    inet_pton(AF_INET, dip, ip + 16);
    const uint16_t c = ip_sum(ip, 20);
    ip[10] = (uint8_t)(c >> 8);
    ip[11] = (uint8_t)c;
    uint8_t *udp = ip + 20;
    udp[0] = 0x9c;
    udp[1] = 0x40;  // 40000
    udp[3] = 9;
    udp[4] = (uint8_t)((ip_len - 20) >> 8);
    udp[5] = (uint8_t)(ip_len - 20);
    return f;
}

// A child in namespace ns sends the frame on interface dev as fast as it
// can for the given time (bursts of 64 by sendmmsg): its pid, -1 on failure.
pid_t blast(const std::string &ns, const std::string &dev, const std::vector<uint8_t> &frame, double seconds)
{
    // The child of a process with threads allocates nothing.
    const std::string path = "/run/netns/" + ns;
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int nsfd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0)
        _exit(2);
    int fd = socket(AF_PACKET, SOCK_RAW, 0);
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_ifindex = (int)if_nametoindex(dev.c_str());
    if (fd < 0 || sll.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0)
        _exit(3);
    int buf = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buf, sizeof buf);
    constexpr int B = 64;
    mmsghdr m[B];
    iovec iov[B];
    for (int i = 0; i < B; i++) {
        iov[i] = {const_cast<uint8_t *>(frame.data()), frame.size()};
        m[i] = mmsghdr{};
        m[i].msg_hdr.msg_iov = &iov[i];
        m[i].msg_hdr.msg_iovlen = 1;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
        if (sendmmsg(fd, m, B, 0) < 0 && errno != ENOBUFS && errno != EAGAIN)
            _exit(4);
    _exit(0);
}

long rx_packets(const std::string &ns, const std::string &dev)
{
    std::string v = hostproc::sh_out("ip netns exec " + ns + " cat /sys/class/net/" + dev + "/statistics/rx_packets");
    return v.empty() ? -1 : std::stol(v);
}

// Frames/s arriving on (ns, dev) while the sender blasts: counted over the
// middle of the sending time.
double rate(const std::string &send_ns, const std::string &send_dev, const std::vector<uint8_t> &frame,
            const std::string &count_ns, const std::string &count_dev, double seconds)
{
    pid_t pid = blast(send_ns, send_dev, frame, seconds + 1.0);
    if (pid < 0)
        return -1;
    std::this_thread::sleep_for(500ms);
    long c0 = rx_packets(count_ns, count_dev);
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long c1 = rx_packets(count_ns, count_dev);
    double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        fprintf(stderr, "sender in %s failed: %d\n", send_ns.c_str(), st);
        return -1;
    }
    return (double)(c1 - c0) / dt;
}

// An iperf3 TCP run from ns to the receiver: Gbit/s received, and the
// sender's retransmissions.
std::string tcp(const std::string &ns, const std::string &recv_ns, double seconds, double *gbit)
{
    hostproc::sh("ip netns exec " + recv_ns + " iperf3 -s -1 -D -p 5301 >/dev/null 2>&1");
    std::string j;
    for (int k = 0; k < 50; k++) {
        if (hostproc::sh_out("ip netns exec " + recv_ns + " ss -ltn").find(":5301") != std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    j = hostproc::sh_out("ip netns exec " + ns + " iperf3 -c " + LINUX_IP + " -p 5301 -J -t " +
                         std::to_string((int)seconds) + " 2>&1");
    *gbit = -1;
    size_t r = j.find("\"sum_received\"");
    size_t b = r == std::string::npos ? r : j.find("\"bits_per_second\":", r);
    if (b != std::string::npos)
        *gbit = std::stod(j.substr(b + 18)) / 1e9;
    size_t s = j.find("\"sum_sent\"");
    size_t t = s == std::string::npos ? s : j.find("\"retransmits\":", s);
    return t == std::string::npos ? "?" : std::to_string(std::stol(j.substr(t + 14)));
}

void row(const char *what, double ours, double linux)
{
    printf("  %-34s %12.0f %12.0f   %.2fx\n", what, ours, linux, linux > 0 ? ours / linux : 0.0);
    fflush(stdout);
}

int run(double seconds)
{
    fabric::options o;
    o.hosts = 1;
    o.tag = "bp";
    o.uplink_vlans = "10";  // the VTEPs' transport VLAN, untagged on the bridge
    o.uplink_native = "10";
    fabric::fabric f(o);
    std::string why;
    if (!f.start_network(&why)) {
        fprintf(stderr, "network: %s\n", why.c_str());
        return 1;
    }
    netns::scope net;
    const std::string vm_ns = net.add_namespace("bv"), tap = net.name("bt");
    const fabric::host &a = f.hosts[0];
    std::string next[6], done = f.dir + "/done";
    std::vector<std::string> defs = {"TIMEOUT=30", "LONG=600", "DONE=" + done, "H1=" + a.node_text(),
                                     "S1=" + std::to_string(a.card)};
    for (int i = 1; i <= 5; i++) {
        next[i] = f.dir + "/next" + std::to_string(i);
        defs.push_back("NEXT" + std::to_string(i) + "=" + next[i]);
    }
    // First the Linux VTEP alone; then the sink's VTEPs in its place: 1,
    // then 8, then 64.
    std::string l2 = "del/" + std::string(LINUX_VTEP) + "/20,add/" + sink_vtep(0) + "/20", l3, l4;
    for (int i = 1; i < 8; i++)
        l3 += std::string(i > 1 ? "," : "") + "add/" + sink_vtep(i) + "/20";
    for (int i = 8; i < MAX_VTEPS; i++)
        l4 += std::string(i > 8 ? "," : "") + "add/" + sink_vtep(i) + "/20";
    defs.push_back("LIST1=add/" + std::string(VTEP) + "/" + std::to_string(a.card) + ",add/" + LINUX_VTEP + "/20");
    defs.push_back("LIST2=" + l2);
    defs.push_back("LIST3=" + l3);
    defs.push_back("LIST4=" + l4);
    defs.push_back("CONFIG=bd=bdA,swbd=5000,segid=5000,flags=3;vlan=10;"
                   "pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdA;"
                   "pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=10,cap=3");
    fabric::process sup;
    if (!f.start_supervisor(sup, "vxlanbench", defs) || !f.start_hosts(&why) ||
        !sup.until("EVENT what=step name=answered\n", 120s)) {
        fprintf(stderr, "start: %s\n%s", why.c_str(), sup.all().c_str());
        return 1;
    }
    std::ofstream(next[1]).put('\n');
    if (!sup.until("EVENT what=step name=paged\n", 120s)) {
        fprintf(stderr, "not paged\n%s", sup.all().c_str());
        return 1;
    }
    std::string made = hostproc::sh_out("ip -n " + a.ns + " tuntap add dev vmk1 mode tap && ip -n " + a.ns +
                                        " link set vmk1 address " + VTEP_MAC + " && ip -n " + a.ns + " addr add " +
                                        VTEP + "/24 dev vmk1 && ip -n " + a.ns + " link set vmk1 up && echo made 2>&1");
    std::string out = fabric::fabric::ctl(a, std::string("vnic add vmk1 backend=tap:vmk1 mac=") + VTEP_MAC +
                                                 " dvport=40 pg=vtep");
    std::string out2 = fabric::fabric::ctl(a, "vnic add vm0.eth0 backend=tap:" + tap + "@" + vm_ns + " mac=" +
                                                  VM_MAC + " dvport=30 pg=segA");
    net.in(vm_ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
    if (made.find("made") == std::string::npos || out.find("ok\n") == std::string::npos ||
        out2.find("ok\n") == std::string::npos ||
        net.in(vm_ns, "ip link set " + tap + " address " + VM_MAC + " up") != 0 ||
        net.in(vm_ns, "ip addr add " + std::string(VM_IP) + "/24 dev " + tap) != 0) {
        fprintf(stderr, "VM: %s%s%s\n", made.c_str(), out.c_str(), out2.c_str());
        return 1;
    }
    std::ofstream(next[2]).put('\n');
    if (!sup.until("EVENT what=step name=listed1\n", 120s)) {
        fprintf(stderr, "not listed\n%s", sup.all().c_str());
        return 1;
    }

    // The receiver, the Linux sender and the sink, each on its own link to
    // the bridge. Neither Linux link segments in the tunnel (a veth would
    // hand a large frame on whole).
    struct side {
        std::string ns;
        netns::veth_pair link;
    } rx{net.add_namespace("br"), {}}, tx{net.add_namespace("bs"), {}}, sink{net.add_namespace("bk"), {}};
    rx.link = net.add_veth("bw", rx.ns);
    tx.link = net.add_veth("bx", tx.ns);
    sink.link = net.add_veth("by", sink.ns);
    for (side *s : {&rx, &tx, &sink}) {
        if (s->link.here.empty() || netns::run("ip link set " + s->link.here + " netns " + f.bridge_ns) != 0 ||
            netns::run("ip -n " + f.bridge_ns + " link set " + s->link.here + " master " + f.bridge + " up") != 0) {
            fprintf(stderr, "links\n");
            return 1;
        }
        net.in(s->ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
    }
    const std::string rdev = " dev " + rx.link.there, tdev = " dev " + tx.link.there;
    std::vector<std::string> cmds = {
        "ip addr add " + std::string(LINUX_VTEP) + "/24" + rdev, "ip link set " + rx.link.there + " up",
        "ethtool -K " + rx.link.there + " tx-udp_tnl-segmentation off tx-udp_tnl-csum-segmentation off",
        std::string("ip link add vx type vxlan id 5000 dstport 4789 local ") + LINUX_VTEP + rdev,
        std::string("ip link set vx address ") + LINUX_MAC, std::string("ip addr add ") + LINUX_IP + "/24 dev vx",
        "ip link set vx up", std::string("bridge fdb append 00:00:00:00:00:00 dev vx dst ") + VTEP,
        std::string("bridge fdb append 00:00:00:00:00:00 dev vx dst ") + SEND_VTEP,
        std::string("ip neigh replace ") + VM_IP + " lladdr " + VM_MAC + " dev vx nud permanent"};
    for (const std::string &c : cmds)
        if (net.in(rx.ns, c) != 0) {
            fprintf(stderr, "receiver: %s\n", c.c_str());
            return 1;
        }
    cmds = {"ip addr add " + std::string(SEND_VTEP) + "/24" + tdev, "ip link set " + tx.link.there + " up",
            "ethtool -K " + tx.link.there + " tx-udp_tnl-segmentation off tx-udp_tnl-csum-segmentation off",
            std::string("ip link add vx type vxlan id 5000 dstport 4789 local ") + SEND_VTEP + tdev,
            std::string("ip link set vx address ") + SEND_MAC, std::string("ip addr add ") + SEND_IP + "/24 dev vx",
            "ip link set vx up", std::string("bridge fdb add ") + LINUX_MAC + " dev vx dst " + LINUX_VTEP,
            std::string("ip neigh replace ") + LINUX_IP + " lladdr " + LINUX_MAC + " dev vx nud permanent"};
    for (const std::string &c : cmds)
        if (net.in(tx.ns, c) != 0) {
            fprintf(stderr, "sender: %s\n", c.c_str());
            return 1;
        }
    std::string batch = f.dir + "/sink.batch";
    {
        std::ofstream b(batch);
        for (int i = 0; i < MAX_VTEPS; i++)
            b << "addr add " << sink_vtep(i) << "/24 dev " << sink.link.there << "\n";
        b << "link set " << sink.link.there << " up\n";
    }
    if (net.in(sink.ns, "ip -b " + batch) != 0) {
        fprintf(stderr, "sink\n");
        return 1;
    }
    net.in(vm_ns, std::string("ip neigh replace ") + LINUX_IP + " lladdr " + LINUX_MAC + " dev " + tap +
                      " nud permanent");
    // The receiver reaches the VM first: host A learns its MAC behind the
    // Linux VTEP; and the Linux sender reaches the receiver.
    int rc = 1;
    for (int k = 0; k < 20 && rc != 0; k++)
        rc = net.in(rx.ns, std::string("ping -q -c 1 -W 1 ") + VM_IP);
    if (rc != 0 || net.in(vm_ns, std::string("ping -q -c 2 -i 0.2 -W 1 ") + LINUX_IP) != 0 ||
        net.in(tx.ns, std::string("ping -q -c 2 -i 0.2 -W 1 ") + LINUX_IP) != 0) {
        fprintf(stderr, "no path to the receiver\n");
        return 1;
    }

    // Frames are counted where they arrive and dropped there at once (an
    // ingress hook of nftables; ARP passes), so that the receiving stack's
    // work does not set the rate.
    auto sink_drop = [&](const side &s, bool on) {
        if (!on)
            return net.in(s.ns, "nft delete table netdev hswsink");
        const std::string rules = f.dir + "/" + s.ns + ".nft";
        std::ofstream(rules) << "table netdev hswsink {\n  chain in {\n    type filter hook ingress device \""
                             << s.link.there << "\" priority 0;\n    ether type ip drop\n  }\n}\n";
        return net.in(s.ns, "nft -f " + rules);
    };
    if (sink_drop(rx, true) != 0 || sink_drop(sink, true) != 0) {
        fprintf(stderr, "nft\n");
        return 1;
    }
    printf("load %s", hostproc::sh_out("cut -d' ' -f1-3 /proc/loadavg").c_str());
    printf("  %-34s %12s %12s\n", "", "hswhost VM", "Linux vxlan");
    for (uint32_t len : {60u, 1450u}) {
        const double ours = rate(vm_ns, tap, udp_frame(LINUX_MAC, VM_MAC, VM_IP, LINUX_IP, len), rx.ns,
                                 rx.link.there, seconds);
        const double lx = rate(tx.ns, "vx", udp_frame(LINUX_MAC, SEND_MAC, SEND_IP, LINUX_IP, len), rx.ns,
                               rx.link.there, seconds);
        row(("unicast frames/s, " + std::to_string(len) + " B").c_str(), ours, lx);
    }
    sink_drop(rx, false);
    double g_ours = 0, g_lx = 0;
    std::string r_ours = tcp(vm_ns, rx.ns, seconds + 2, &g_ours);
    std::string r_lx = tcp(tx.ns, rx.ns, seconds + 2, &g_lx);
    printf("  %-34s %12.2f %12.2f   %.2fx  (retransmits %s / %s)\n", "TCP Gbit/s (iperf3)", g_ours, g_lx,
           g_lx > 0 ? g_ours / g_lx : 0.0, r_ours.c_str(), r_lx.c_str());
    printf("  TSO counter: %s", hostproc::sh_out("HSW_HOST_ROOT=" + a.root + " " + hostproc::build_dir() +
                                                 "/bin/hswcmd 'show vxlan-stats ltl 51' 2>&1 | grep TSO")
                                    .c_str());

    // Replication: the sink's VTEPs take the Linux VTEP's place.
    const auto bcast_ours = udp_frame("ff:ff:ff:ff:ff:ff", VM_MAC, VM_IP, "192.168.73.255", 60);
    const auto bcast_lx = udp_frame("ff:ff:ff:ff:ff:ff", SEND_MAC, SEND_IP, "192.168.73.255", 60);
    net.in(tx.ns, "bridge fdb del " + std::string(LINUX_MAC) + " dev vx dst " + LINUX_VTEP);
    int have = 0;
    const int counts[] = {1, 8, MAX_VTEPS};
    for (int step = 0; step < 3; step++) {
        std::ofstream(next[3 + step]).put('\n');
        if (!sup.until("EVENT what=step name=listed" + std::to_string(2 + step) + "\n", 120s)) {
            fprintf(stderr, "not listed\n%s", sup.all().c_str());
            return 1;
        }
        for (; have < counts[step]; have++)
            net.in(tx.ns, "bridge fdb append 00:00:00:00:00:00 dev vx dst " + sink_vtep(have));
        // The host resolves each new VTEP's address on the first flood.
        for (int k = 0; k < 3; k++) {
            net.in(vm_ns, "ping -q -b -c 1 -W 1 192.168.73.255 >/dev/null 2>&1");
            std::this_thread::sleep_for(300ms);
        }
        const double ours = rate(vm_ns, tap, bcast_ours, sink.ns, sink.link.there, seconds) / have;
        const double lx = rate(tx.ns, "vx", bcast_lx, sink.ns, sink.link.there, seconds) / have;
        row(("replicated to " + std::to_string(have) + " VTEPs, frames/s in").c_str(), ours, lx);
    }
    std::ofstream(done).put('\n');
    sup.until("EVENT what=step name=done\n", 30s);
    if (!f.stop(&why))
        fprintf(stderr, "stop: %s\n", why.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!netns::have_root()) {
        fprintf(stderr, "needs root: namespaces, a bridge, taps and veth pairs\n");
        return 2;
    }
    double seconds = argc > 1 ? atof(argv[1]) : 3.0;
    return run(seconds > 0 ? seconds : 3.0);
}
