// The fabric's start-up by hand: for each host count given (default 8, 16
// and 32), N hosts on one bridge under the test supervisor; prints the time
// from the start to every hswhost up and configured with hswdpa started, the
// time until the supervisor has heard every host's channel come up (or that
// it did not within a minute), and the resident memory of hswhost and hswdpa
// per host. Needs root.
//   bench_fabric [N...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_fabric_run.h"
#include "fabric.h"

using namespace std::chrono_literals;
using bench_fabric::since;

namespace {

int one(int n)
{
    fabric::options o;
    o.hosts = n;
    o.tag = std::string("bf");
    fabric::fabric f(o);
    fabric::process sup;
    std::chrono::steady_clock::time_point t0;
    if (!bench_fabric::network(f) ||
        !bench_fabric::start(f, sup, "channel", {"COUNT=" + std::to_string(n), "TIMEOUT=60"}, &t0))
        return 1;
    double hosts_up = since(t0);
    bool channels = sup.wait("what=step name=channels", 1, 60s);
    double channels_up = since(t0);
    std::this_thread::sleep_for(2s);
    printf("%d hosts:\n  hosts up and hswdpa started: %.2f s\n", n, hosts_up);
    if (channels)
        printf("  all channels up: %.2f s\n", channels_up);
    else
        printf("  channels up: %zu of %d after %.0f s\n", sup.count("what=host "), n, channels_up);
    bench_fabric::memory(f);
    sup.kill_now();
    std::string why;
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
