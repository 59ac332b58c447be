// Doubles of the daemon's providers for the tests of their users: a
// programmable data-path call channel that records every call, and
// recording stand-ins of the agents and layers the supervisor framework
// calls (one file per provider; a test links the library and gets only the
// providers it uses). Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dpadbl {

using bytes = std::vector<uint8_t>;

struct call {
    uint16_t opcode;
    uint32_t key;
    uint8_t flags;
    bytes in;        // buffer 1 as given (with QK_DPA_FLAG_IN)
    uint32_t len;    // buffer length, or the count for a counted buffer of length 0
    uint32_t count;  // the count word given (0 without one)
    uint32_t given;  // buffer 1's length as given
};

struct data_path {
    std::map<uint16_t, uint32_t> fail;                   // opcode -> status answered
    std::map<std::pair<uint16_t, uint32_t>, bytes> out;  // (opcode, key) -> bytes written back
    std::map<uint16_t, bytes> out_any;                   // opcode -> bytes written back, any key
    std::vector<call> calls;
    // Answers a call before the tables above: true when it did, with the
    // status in *status (buffer 2 is null for one-buffer calls).
    std::function<bool(const call &c, void *buf1, uint32_t len1, void *buf2, uint32_t len2, uint32_t *status)>
        answer;
    bool allplatform_fails = false;  // the supervisor-mode platform start fails
};

data_path &dp();
std::vector<call> calls_of(uint16_t opcode);
// Calls of the neighbours, one line each ("lacp_process_db", "heartbeat 0x501", ...).
std::vector<std::string> &log();
// Lines of the log that start with the text.
size_t logged(const std::string &prefix);
// The port agent's automatic configuration purge (0 off).
extern int auto_config_purge;
void reset();

// The neighbours' answers a test sets (none by default: each double's own
// answer, given in its comment); reset() leaves them.
struct hooks {
    // helper_double.cpp: no helper runs (0), none takes a frame (0).
    int (*launch_helper)(uint16_t id) = nullptr;
    int (*cleanup_helper)(uint16_t id) = nullptr;
    int (*helper_frame)(uint8_t *frame, uint32_t length) = nullptr;
    // core_double.cpp: the agents start (0); the debug FIFO has nothing (0).
    int (*module_init)() = nullptr;
    int (*fifo_read)() = nullptr;
    // pfm_double.cpp: the switch reset (0); a switch added, nothing to do.
    int (*hsw_reset)() = nullptr;
    void (*dvs_added)() = nullptr;
    // portagent_double.cpp: a vMotion event, nothing to send (0).
    int (*vmotion)(uint32_t kind, uint32_t port, uint32_t flags, const char *uuid, uint32_t node) = nullptr;
    // framework_double.cpp: no shutdown asked (0); the agent queue bound (0,
    // agent_hzq_queue left as it is) and unbound (agent_hzq_queue -1); no
    // heartbeat due (0).
    int (*shutdown)() = nullptr;
    int (*hzq_bind)(uint32_t node) = nullptr;
    void (*hzq_unbind)() = nullptr;
    int (*heartbeat)(uint32_t *last) = nullptr;
};
hooks &hook();

}  // namespace dpadbl
