// The NetFlow benches' world: hswhost (its four modules) under a temporary
// host root and nfcapd on 127.0.0.1 writing under it, both stopped and the
// root removed when the world goes.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "hostproc.h"

struct bench_nf_host {
    std::string root;
    hostproc::host_proc host;
    pid_t nfcapd = -1;

    // The root made and HSW_HOST_ROOT set, hswhost started, nfcapd started
    // on the port; false (said on standard error) when the root or hswhost
    // is not there.
    bool start(uint16_t port);
    // nfcapd stopped (it prints the flows it received), then hswhost.
    ~bench_nf_host();
};
