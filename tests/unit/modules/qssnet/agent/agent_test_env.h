// Test support of the agent-call interface: the platform's test environment
// with a data-path heap, and one call request served in process with its
// buffers as the caller's user space.
#pragma once
#include <cstdint>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

// Brings up the platform's test environment and the data-path heap.
void agent_env_register(void);

// Serves req with buf1 and buf2 as user buffers 1 and 2 (their sizes are the
// regions' sizes; an empty vector is no region) and req itself as buffer 0:
// the dispatcher's status. req, buf1 and buf2 hold what was copied back.
uint32_t agent_call(qk_dpa_indirect_req &req, std::vector<uint8_t> &buf1, std::vector<uint8_t> &buf2,
                    uint32_t kind = 2);
