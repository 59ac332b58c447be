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

}  // namespace dpadbl
