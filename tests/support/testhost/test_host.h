// The data path's test host in the test process: ctldev and trq from their
// static libraries and the data-path module (qssnet_module.cpp with every
// built subsystem and the seams of the providers not built yet), loaded as
// the three host modules they are, in their order. Tests that link doubles
// of a provider instead of its seam get those doubles.
//
// Tests of data-path code below its module (its hooks and the subsystems it
// calls doubled) load only ctldev and trq: they construct the host with no
// data-path module and link hsw_test_host_core instead of hsw_test_host.
#pragma once
#include <cstdint>

#include "vmk/vmk.h"

// A module's entry points, run as that module.
struct hsw_test_module {
    const char *name;
    int (*init)(void);
    void (*cleanup)(void);
};

// The data-path module "qssnet" (in hsw_test_host).
extern const hsw_test_module hsw_test_qssnet;

class hsw_test_host {
public:
    // datapath: the module loaded after trq, or none.
    explicit hsw_test_host(const hsw_test_module *datapath = &hsw_test_qssnet) : datapath_(datapath) {}

    // Loads ctldev, trq and the data-path module: true when all loaded.
    bool start();
    // Unloads them in reverse and releases what the host kept for them: the
    // number of things a module still held or used when unloaded (0 when it
    // left nothing).
    uint32_t stop();
    bool up() const { return up_; }

    vmk_ModuleID ctldev_id() const { return ctldev_; }
    vmk_ModuleID trq_id() const { return trq_; }
    vmk_ModuleID qssnet_id() const { return qssnet_; }

    ~hsw_test_host() { stop(); }

private:
    const hsw_test_module *datapath_;
    vmk_ModuleID ctldev_ = 0, trq_ = 0, qssnet_ = 0;
    bool up_ = false;
};
