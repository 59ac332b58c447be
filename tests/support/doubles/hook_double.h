// A test double of the data path's switch hooks: every slot records its
// call; results are set per slot; the frame hooks keep (and release) what
// they take, or refuse.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <hsw/qvs_switch_hooks.h>

struct hook_call {
    uint32_t slot = 0;
    uint32_t event = 0;          // event, operation code or state
    uint32_t port = 0;
    qvs_portstate_t portstate{};
    qvs_linkchange_t link{};
    qvs_machook_t mac{};
    std::string name;            // switch name, text
    vmk_Portset *portset = nullptr;
    uint32_t count = 0;          // frames of a list, max ports, length
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint16_t> vlans;
    uint32_t qvs_hdl_type = 0;   // handle type trq recorded for the port during the call
};

namespace hook_double {

// Clears the record and the results (every slot answers 0, frames are taken).
void reset();
// The table with every slot set.
qvs_switch_hooks_t table();
// The table with slots cleared where mask has bit (1 << slot).
qvs_switch_hooks_t table_without(uint32_t mask);
std::vector<hook_call> calls();
std::vector<hook_call> calls_of(uint32_t slot);
size_t count(uint32_t slot);
void set_result(uint32_t slot, int32_t result);
// Packet hooks: refuse (answer -1) instead of taking the frames.
void set_refuse_frames(bool refuse);
// Refuse only every n-th frame in per-packet mode (0: none).
void set_refuse_every(uint32_t n);
// Called in the list-receive hook after recording (the frames are released
// after it returns).
void set_on_list(std::function<void(uint32_t port, vmk_PktList list)> fn);
// Frames taken and not yet released (always 0 after a call returns).
int64_t frames_held();

}  // namespace hook_double
