// What the fabric benches share (bench_fabric_run.h).
#include "bench_fabric_run.h"

#include <algorithm>
#include <cstdio>

namespace bench_fabric {

namespace {

// v is a copy, so sorting leaves the caller's order alone. It must hold at least one value:
// front(), back() and the division by the size need one. With an even count the median is the
// upper middle, so of 4 values it is v[2], the third smallest.
void figures(const char *what, std::vector<long> v)
{
    std::sort(v.begin(), v.end());
    long sum = 0;
    for (long x : v)
        sum += x;
    printf("  %-8s RSS KiB per host: min %ld, median %ld, max %ld, mean %ld\n", what, v.front(), v[v.size() / 2],
           v.back(), sum / (long)v.size());
}

}  // namespace

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool network(fabric::fabric &f)
{
    std::string why;
    if (f.start_network(&why))
        return true;
    fprintf(stderr, "network: %s\n", why.c_str());
    return false;
}

// *t0 is written only once the supervisor has started, which keeps its start-up out of the
// measured time. When the hosts then fail, the supervisor is not stopped here.
bool start(fabric::fabric &f, fabric::process &sup, const std::string &scenario,
           const std::vector<std::string> &defines, std::chrono::steady_clock::time_point *t0)
{
    if (!f.start_supervisor(sup, scenario, defines)) {
        fprintf(stderr, "supervisor did not start\n");
        return false;
    }
    *t0 = std::chrono::steady_clock::now();
    std::string why;
    if (!f.start_hosts(&why)) {
        fprintf(stderr, "hosts: %s\n", why.c_str());
        return false;
    }
    return true;
}

// f needs at least one host, as figures() cannot take an empty list.
void memory(const fabric::fabric &f)
{
    std::vector<long> host_rss, dpa_rss;
    for (const fabric::host &h : f.hosts) {
        host_rss.push_back(fabric::fabric::rss_kib(h.hswhost->pid));
        dpa_rss.push_back(fabric::fabric::rss_kib(h.hswdpa->pid));
    }
    figures("hswhost", host_rss);
    figures("hswdpa", dpa_rss);
}

}  // namespace bench_fabric
