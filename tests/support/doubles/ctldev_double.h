// The double of the control-packet device module (ctldev) for the tests that
// run the data path without it: every function and variable ctldev exports
// (hsw/ctldev.h), answering as ctldev with no devices and no sockets, with
// its log registration and the notification frames recorded. Linked with
// trq's double through the data-path archive qssnet_dp_doubled.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include <hsw/ctldev.h>
#include <hsw/qvs_log_registration.h>

struct ctldev_double_state {
    std::mutex mu;
    bool l2_log = false;
    qvs_log_registration_t l2_reg = {};
    std::vector<std::vector<uint8_t>> frames;  // ctldev_notify_write_packet
    VMK_ReturnStatus frame_result = VMK_OK;    // its answer
};

ctldev_double_state &ctldev_double();
// The frames written so far.
std::vector<std::vector<uint8_t>> ctldev_double_frames();
