// One VXLAN segment across 32 hosts, by hand: 32 fabric hosts on one bridge
// under the test supervisor's MAC distribution (scenario vxlan32), each with
// its VTEP vmknic on a tap of its namespace and one VM in segment bdA. Once
// every host has the segment's VTEP list, each VM pings every VM after it
// (all 496 pairs, each retried for up to 30 s); prints the time until every
// pair answered (or the pairs that did not), then the resident memory of
// hswhost and hswdpa per host. Needs root.
//   bench_vxlan_fabric
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_fabric_run.h"
#include "fabric.h"
#include "hostproc.h"
#include "netns.h"

using namespace std::chrono_literals;
using bench_fabric::since;

namespace {

constexpr int HOSTS = 32;

std::string vtep(int i) { return "10.72." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1); }
std::string vm_ip(int i) { return "192.168.72." + std::to_string(i + 1); }
// The last byte separates the two NICs of a host: 0x01 for its VM, 0xfe for its vmk1. Host 31's
// vmk1 is 00:50:56:72:1f:fe.
std::string mac(int i, int last)
{
    char b[24];
    snprintf(b, sizeof b, "00:50:56:72:%02x:%02x", i, last);
    return b;
}

// Runs in lockstep with the supervisor's scenario: it waits for a step's event, then creates the
// next file to let the scenario go on. Elapsed times count from t0, except the ping time, which
// counts from t1.
int run()
{
    fabric::options o;
    o.hosts = HOSTS;
    o.tag = "bx";
    o.uplink_vlans = "10";  // the VTEPs' transport VLAN, untagged on the bridge
    o.uplink_native = "10";
    fabric::fabric f(o);
    if (!bench_fabric::network(f))
        return 1;
    netns::scope vms;
    std::vector<std::string> vm_ns(HOSTS), tap(HOSTS);
    for (int i = 0; i < HOSTS; i++) {
        vm_ns[(size_t)i] = vms.add_namespace("x" + std::to_string(i));
        tap[(size_t)i] = vms.name("y" + std::to_string(i));
    }
    const std::string next1 = f.dir + "/next1", next2 = f.dir + "/next2", next3 = f.dir + "/next3",
                      done = f.dir + "/done";
    std::string list;
    for (int i = 0; i < HOSTS; i++)
        list += std::string(i ? "," : "") + "add/" + vtep(i) + "/" + std::to_string(f.hosts[(size_t)i].card);
    // The profile names segA and vtep in CONFIG are the ones the vnic add commands below pass as
    // pg=, so they must change together.
    std::vector<std::string> defs = {"TIMEOUT=60", "LONG=300", "NEXT1=" + next1, "NEXT2=" + next2, "NEXT3=" + next3,
                                     "DONE=" + done, "LIST=" + list,
                                     "CONFIG=bd=bdA,swbd=5000,segid=5000,flags=3;vlan=10;"
                                     "pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdA;"
                                     "pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=10,cap=3"};
    for (int i = 0; i < HOSTS; i++) {
        // The scenario's names count from 1 while the hosts count from 0: hosts[0] becomes H1 and
        // S1.
        defs.push_back("H" + std::to_string(i + 1) + "=" + f.hosts[(size_t)i].node_text());
        defs.push_back("S" + std::to_string(i + 1) + "=" + std::to_string(f.hosts[(size_t)i].card));
    }
    fabric::process sup;
    std::chrono::steady_clock::time_point t0;
    if (!bench_fabric::start(f, sup, "vxlan32", defs, &t0))
        return 1;
    printf("%d hosts up and configured: %.1f s\n", HOSTS, since(t0));
    fflush(stdout);
    // The newline in the pattern ties the match to the end of the line, so a longer step name
    // cannot satisfy it.
    if (!sup.until("EVENT what=step name=answered\n", 300s)) {
        fprintf(stderr, "not answered\n%s", sup.all().c_str());
        return 1;
    }
    // The temporary stream creates the file and closes it at the end of the statement, so the file
    // is complete before the next wait begins.
    std::ofstream(next1).put('\n');
    if (!sup.until("EVENT what=step name=paged\n", 300s)) {
        fprintf(stderr, "not paged\n%s", sup.all().c_str());
        return 1;
    }
    printf("online and paged: %.1f s\n", since(t0));
    fflush(stdout);
    for (int i = 0; i < HOSTS; i++) {
        const fabric::host &h = f.hosts[(size_t)i];
        // The commands are chained with &&, so "made" is printed only when the tap was created,
        // addressed and brought up.
        std::string made = hostproc::sh_out("ip -n " + h.ns + " tuntap add dev vmk1 mode tap && ip -n " + h.ns +
                                            " link set vmk1 address " + mac(i, 0xfe) + " && ip -n " + h.ns +
                                            " addr add " + vtep(i) + "/16 dev vmk1 && ip -n " + h.ns +
                                            " link set vmk1 up && echo made 2>&1");
        // The VTEP's tap lies in the host's own namespace; the VM's tap below is placed in the
        // VM's namespace by the @ suffix. Each vnic gets the same MAC as its tap.
        std::string out = fabric::fabric::ctl(h, "vnic add vmk1 backend=tap:vmk1 mac=" + mac(i, 0xfe) +
                                                     " dvport=40 pg=vtep");
        out += fabric::fabric::ctl(h, "vnic add vm" + std::to_string(i) + ".eth0 backend=tap:" + tap[(size_t)i] +
                                          "@" + vm_ns[(size_t)i] + " mac=" + mac(i, 1) + " dvport=30 pg=segA");
        // Done before the link comes up, so the VM sends no IPv6 autoconfiguration traffic into
        // the segment.
        vms.in(vm_ns[(size_t)i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        int rc = vms.in(vm_ns[(size_t)i], "ip link set " + tap[(size_t)i] + " address " + mac(i, 1) + " up") |
                 vms.in(vm_ns[(size_t)i], "ip addr add " + vm_ip(i) + "/24 dev " + tap[(size_t)i]);
        if (made.find("made") == std::string::npos || out.find("ok\n") == std::string::npos || rc != 0) {
            fprintf(stderr, "host %d: %s%s\n", i, made.c_str(), out.c_str());
            return 1;
        }
    }
    // A missing report is only printed, and the run goes on. The space after the node's text keeps
    // one node from matching another whose text merely starts the same.
    for (int i = 0; i < HOSTS; i++)
        if (!sup.until("EVENT what=macdist-report frm=" + f.hosts[(size_t)i].node_text() + " ", 120s))
            fprintf(stderr, "no report from host %d\n", i);
    std::ofstream(next2).put('\n');
    // The result of this wait is not used; the wait for "listed" below decides whether the run
    // continues.
    sup.until("EVENT what=step name=synced\n", 300s);
    std::ofstream(next3).put('\n');
    if (!sup.until("EVENT what=step name=listed\n", 300s)) {
        fprintf(stderr, "not listed\n%s", sup.all().c_str());
        return 1;
    }
    printf("segment listed on every host: %.1f s\n", since(t0));
    fflush(stdout);

    // Each VM pings the VMs after it, all VMs at once; a pair that does not
    // answer within 30 s is written to the VM's file.
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < HOSTS - 1; i++) {
        std::string peers;
        for (int j = i + 1; j < HOSTS; j++)
            peers += " " + vm_ip(j);
        const std::string file = f.dir + "/unreached" + std::to_string(i);
        // The single quotes leave $p and $n to the inner shell, while the peers and file name are
        // already filled in. A failed ping waits about a second, so 30 tries make the 30 s limit;
        // then the address is recorded and break moves on to the next peer. The .done file marks
        // the VM as finished, and the trailing & lets all VMs run at once.
        hostproc::sh("ip netns exec " + vm_ns[(size_t)i] + " sh -c 'for p in" + peers +
                     "; do n=0; until ping -q -c 1 -W 1 $p >/dev/null 2>&1; do n=$((n+1)); "
                     "[ $n -ge 30 ] && { echo $p >> " + file + "; break; }; done; done; touch " + file +
                     ".done' >/dev/null 2>&1 &");
    }
    // The limit covers the slowest case: VM 0 has 31 peers at 30 s each, 930 s, and 30 * 31 * 2 +
    // 100 = 1960 polls of half a second allow 980 s.
    for (int i = 0; i < HOSTS - 1; i++)
        for (int k = 0; k < 30 * 31 * 2 + 100; k++) {
            if (std::ifstream(f.dir + "/unreached" + std::to_string(i) + ".done"))
                break;
            std::this_thread::sleep_for(500ms);
        }
    const double reach = since(t1);
    int missed = 0;
    for (int i = 0; i < HOSTS - 1; i++) {
        std::string m = hostproc::sh_out("cat " + f.dir + "/unreached" + std::to_string(i) + " 2>/dev/null");
        // The file holds one address per line, so each newline is one missed pair. A VM that
        // reached all its peers has no file, and cat then yields nothing.
        for (char c : m)
            missed += c == '\n';
        if (!m.empty())
            printf("  VM %d did not reach: %s", i, m.c_str());
    }
    printf("%d of %d pairs answered; time to full reach %.1f s\n", HOSTS * (HOSTS - 1) / 2 - missed,
           HOSTS * (HOSTS - 1) / 2, reach);
    // Measured before the stop below, while the processes are still running.
    bench_fabric::memory(f);
    std::ofstream(done).put('\n');
    sup.until("EVENT what=step name=done\n", 30s);
    std::string why;
    if (!f.stop(&why))
        fprintf(stderr, "stop: %s\n", why.c_str());
    // Only missed pairs decide the exit code here; a failed stop is printed but does not change
    // it.
    return missed == 0 ? 0 : 1;
}

}  // namespace

int main()
{
    if (!netns::have_root()) {
        fprintf(stderr, "bench_vxlan_fabric: needs root (namespaces, a bridge, taps, veth pairs)\n");
        return 1;
    }
    return run();
}
