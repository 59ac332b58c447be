// The AIPC transport's start and stop as the infrastructure bring-up calls
// them: each start can be made to fail, each stop is recorded.
#include <cstdlib>

#include "aipc/aipc.h"
#include "aipc/qk_upacket.h"
#include "doubles/dpa_core_doubles.h"

namespace dbl {
std::vector<std::string> infra_log;
std::string infra_fail;
}  // namespace dbl

int aipc_init(void) { return dbl::infra_fail == "aipc" ? -1 : 0; }
void aipc_exit(void) { dbl::infra_log.push_back("aipc_exit"); }
int qk_upacket_init(void) { return dbl::infra_fail == "upacket" ? -1 : 0; }
void qk_upacket_exit(void) { dbl::infra_log.push_back("upacket_exit"); }
int qk_platform_packet_heap_init(void) { return dbl::infra_fail == "pkt_heap" ? -1 : 0; }
void qk_platform_packet_heap_exit(void) { dbl::infra_log.push_back("pkt_heap_exit"); }
