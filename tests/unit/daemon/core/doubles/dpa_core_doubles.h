// Doubles of the daemon core's neighbours for its unit tests: an agent table
// (dpa_core_doubles.cpp) and helper threads that record what is done to them, and
// an AIPC start whose steps can fail (aipc_start_double.cpp, for the test
// of the bring-up, which links no AIPC transport).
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
// Puts the helper doubles into the helper table's rows in place of the
// helpers' own threads and notify functions.
void use_helper_doubles();

}  // namespace dbl
