// Recording doubles of the control-packet device module (ctldev) for the unit
// tests of the data-path module: its log registration and the notification
// frames written into the first device. The host binding module (trq) is its
// double, trq_double.h.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include <hsw/ctldev.h>
#include <hsw/qvs_log_registration.h>

#include "trq_double.h"
#include "vmk/vmk.h"

namespace qst {

struct state {
    std::mutex mu;
    bool l2_log = false;
    qvs_log_registration_t l2_reg = {};
    std::vector<std::vector<uint8_t>> frames;  // ctldev_notify_write_packet
    VMK_ReturnStatus frame_result = VMK_OK;
};

state &st();
// The frames and their answer, and trq's double's records and answers (its
// switch hooks and log registrations kept: they follow the module's load).
void reset();
std::vector<std::vector<uint8_t>> frames();

}  // namespace qst
