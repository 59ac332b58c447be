// Doubles of the daemon core's neighbours for its unit tests: agents and
// helpers that record what is done to them, an AIPC layer whose start steps
// can fail.
#pragma once
#include <atomic>
#include <string>
#include <vector>

namespace dbl {

// "start:<agent>" and "stop:<agent>" in call order.
extern std::vector<std::string> agent_log;
// The agent whose start fails ("" none).
extern std::string agent_fail;

// "aipc_exit", "upacket_exit", "pkt_heap_exit" in call order.
extern std::vector<std::string> infra_log;
// Which of "aipc", "upacket", "pkt_heap" fails its start ("" none).
extern std::string infra_fail;

// Helper doubles: wake-ups of each helper thread (index = id) and the
// messages their notify functions got.
extern std::atomic<int> helper_wakeups[4];
extern std::vector<void *> helper_messages[4];

}  // namespace dbl
