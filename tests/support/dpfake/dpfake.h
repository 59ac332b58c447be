// A data path for daemon tests: the device "qssnet" answering the 48-byte
// call request as the data path sizes and copies its buffers, recording every
// call. It answers operation 284 with a chosen version text, operation 1014
// with a switch-mode record whose mode byte is chosen, and every other call
// with status 0 (buffer 2, when asked for, holds buffer 1 with its bits
// inverted, repeated; other out-buffers as they came). Usable in-process (dpfake_start) or as
// the module qssnet.so in hswhost (dpfake_module.cpp, which logs each call to
// the host log).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "vmk/vmk_module.h"

// ioctl command (not 0) that sets the mode byte answered from then on to the
// argument word.
inline constexpr uint32_t DPFAKE_IOCTL_SET_MODE = 7;

struct dpfake_call {
    uint16_t opcode;
    uint16_t version;
    uint8_t flags1;
    uint32_t ident;
    uint32_t elements1;
    uint32_t len1;  // buffer 1 as the data path sized it
    uint32_t len2;
    std::vector<uint8_t> in;  // buffer 1 as copied in (empty without IN/BUF2)
    bool refused = false;     // its version word was not the one accepted
};

struct dpfake_config {
    std::string version = "dpfake-version";
    uint8_t mode = 1;              // switch mode answered by 1014
    uint32_t mode_after = 0;       // 1014 reads answered with mode 0 first
    uint32_t fail_opcode = 0;      // answered with status 1 (0: none)
    // The request version word accepted; a call with another is answered
    // with status 6 (and recorded with its version).
    uint16_t request_version = QK_DPA_VERSION;
    void (*on_call)(const dpfake_call &) = nullptr;  // called for each call
    // Answers a call in place of the above when it sets *handled: the
    // status, with buffer 1 (or buffer 2) as the answer (in-process only).
    uint32_t (*answer)(const dpfake_call &, std::vector<uint8_t> &b1, std::vector<uint8_t> &b2,
                       bool *handled) = nullptr;
};

// Registers the device for the given module (in-process): VMK status.
int dpfake_register(vmk_ModuleID module, const dpfake_config &cfg);
void dpfake_unregister(void);
std::vector<dpfake_call> dpfake_calls(void);
void dpfake_clear(void);
// Calls seen with an opcode.
std::vector<dpfake_call> dpfake_calls_of(uint16_t opcode);
