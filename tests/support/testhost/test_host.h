// The data path's test host in the test process: ctldev and trq from their
// static libraries and the data-path module (qssnet_module.cpp with every
// built subsystem and the seams of the providers not built yet), loaded as
// the three host modules they are, in their order. Tests that link doubles
// of a provider instead of its seam get those doubles.
#pragma once
#include <cstdint>

#include "vmk/vmk.h"

class hsw_test_host {
public:
    // Loads ctldev, trq and qssnet: true when all three loaded.
    bool start();
    // Unloads them in reverse and releases what the host kept for them.
    void stop();
    bool up() const { return up_; }

    vmk_ModuleID ctldev_id() const { return ctldev_; }
    vmk_ModuleID trq_id() const { return trq_; }
    vmk_ModuleID qssnet_id() const { return qssnet_; }

    ~hsw_test_host() { stop(); }

private:
    vmk_ModuleID ctldev_ = 0, trq_ = 0, qssnet_ = 0;
    bool up_ = false;
};
