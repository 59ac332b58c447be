// The fabric's start-up by hand: for each host count given (default 8, 16
// and 32), N hosts on one bridge under the test supervisor; prints the time
// from the start to every hswhost up and configured with hswdpa started, the
// time until the supervisor has heard every host's channel come up (or that
// it did not within a minute), and the resident memory of hswhost and hswdpa
// per host. Needs root.
//   bench_fabric [N...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "fabric.h"

using namespace std::chrono_literals;

namespace {

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void figures(const char *what, std::vector<long> v)
{
    std::sort(v.begin(), v.end());
    long sum = 0;
    for (long x : v)
        sum += x;
    printf("  %-8s RSS KiB per host: min %ld, median %ld, max %ld, mean %ld\n", what, v.front(), v[v.size() / 2],
           v.back(), sum / (long)v.size());
}

int one(int n)
{
    fabric::options o;
    o.hosts = n;
    o.tag = std::string("bf");
    fabric::fabric f(o);
    std::string why;
    if (!f.start_network(&why)) {
        fprintf(stderr, "network: %s\n", why.c_str());
        return 1;
    }
    fabric::process sup;
    if (!f.start_supervisor(sup, "channel", {"COUNT=" + std::to_string(n), "TIMEOUT=60"})) {
        fprintf(stderr, "supervisor did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(1s);  // the supervisor's socket is bound
    auto t0 = std::chrono::steady_clock::now();
    if (!f.start_hosts(&why)) {
        fprintf(stderr, "hosts: %s\n", why.c_str());
        return 1;
    }
    double hosts_up = since(t0);
    bool channels = sup.wait("what=step name=channels", 1, 60s);
    double channels_up = since(t0);
    std::this_thread::sleep_for(2s);
    std::vector<long> host_rss, dpa_rss;
    for (const fabric::host &h : f.hosts) {
        host_rss.push_back(fabric::fabric::rss_kib(h.hswhost->pid));
        dpa_rss.push_back(fabric::fabric::rss_kib(h.hswdpa->pid));
    }
    printf("%d hosts:\n  hosts up and hswdpa started: %.2f s\n", n, hosts_up);
    if (channels)
        printf("  all channels up: %.2f s\n", channels_up);
    else
        printf("  channels up: %zu of %d after %.0f s\n", sup.count("what=host "), n, channels_up);
    figures("hswhost", host_rss);
    figures("hswdpa", dpa_rss);
    sup.kill_now();
    bool ok = f.stop(&why);
    std::string left = f.leftovers();
    printf("  stop: %s%s\n", ok ? "every process exited 0" : why.c_str(), left.empty() ? "" : (" left: " + left).c_str());
    fflush(stdout);
    return ok && left.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (geteuid() != 0) {
        fprintf(stderr, "bench_fabric: needs root\n");
        return 2;
    }
    std::vector<int> counts;
    for (int i = 1; i < argc; i++)
        counts.push_back(atoi(argv[i]));
    if (counts.empty())
        counts = {8, 16, 32};
    int rc = 0;
    for (int n : counts)
        rc |= one(n);
    return rc;
}
