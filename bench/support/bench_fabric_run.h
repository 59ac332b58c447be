// What the fabric benches share: the start-up of a fabric under the test
// supervisor with its error lines, the seconds since a moment and the
// resident memory of hswhost and hswdpa per host.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "fabric.h"

namespace bench_fabric {

double since(std::chrono::steady_clock::time_point t0);

// The bridge, the supervisor's link and the hosts' namespaces: false (the
// reason printed) when they cannot be made.
bool network(fabric::fabric &f);

// The supervisor on the scenario with the defines, then every host with
// hswdpa; *t0 is the moment the hosts start. False (printed) when a step
// fails.
bool start(fabric::fabric &f, fabric::process &sup, const std::string &scenario,
           const std::vector<std::string> &defines, std::chrono::steady_clock::time_point *t0);

// Prints the resident memory of hswhost and of hswdpa per host: least,
// median, most and mean.
void memory(const fabric::fabric &f);

}  // namespace bench_fabric
