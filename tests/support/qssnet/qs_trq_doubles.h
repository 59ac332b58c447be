// Recording doubles of the host binding module (trq) and the control-packet
// device module (ctldev) for the unit tests of the data-path module: the hook table
// it registered, the log registrations, transmit, input queue, properties,
// names, and the notification frames written into the first device.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <hsw/ctldev.h>
#include <hsw/qvs_log_registration.h>
#include <hsw/qvs_switch_hooks.h>
#include <hsw/qvs_trq.h>

#include "vmk/vmk.h"

namespace qst {

struct tx_record {
    uint32_t port_id;
    uint32_t count;
};

struct input_record {
    uint32_t port_id;
    std::vector<uint8_t> frame;
    uint16_t vlan;
};

struct state {
    std::mutex mu;
    bool hooks_registered = false;
    qvs_switch_hooks_t hooks = {};
    uint32_t register_calls = 0, unregister_calls = 0;
    bool trq_log = false, l2_log = false;
    qvs_log_registration_t trq_reg = {}, l2_reg = {};
    uint32_t portmap_asserts = 0;
    std::vector<tx_record> tx;          // qvs_transmit_packet (count 1) and lists
    std::vector<tx_record> knp;
    int tx_result = 0;
    std::vector<input_record> inputs;
    std::string portset;                // qvs_get_portset_id, empty: none
    int props_result = 0;
    uint32_t props_registered = 0, props_unregistered = 0;
    std::string switch_uuid = "a1b2c3d4-e5f6-0718-293a-4b5c6d7e8f90";
    int switch_uuid_result = 0;
    uint32_t switch_uuid_reads = 0;
    std::map<uint32_t, std::string> port_names;
    std::vector<std::vector<uint8_t>> frames;  // ctldev_notify_write_packet
    VMK_ReturnStatus frame_result = VMK_OK;
    uint32_t helpers = 0;                // helper requests run
    bool refuse_helper = false;
};

state &st();
void reset();
std::vector<std::vector<uint8_t>> frames();

}  // namespace qst
