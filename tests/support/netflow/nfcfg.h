// The supervisor's NetFlow objects (SAP 306) for the tests, built with the
// daemon's message codec: a flow record of five nodes (the IPv4 5-tuple key
// at byte 28, then bytes, packets and the first and last time stamps, a
// record of 68 bytes, with the input and output programs that fill it), a
// monitor naming a record and exporters, an exporter table of one entry,
// the flow timers and a profile's or interface's monitor item. The flow
// definitions come from the flow-record library's heap, which start()
// makes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nfcfg {

using bytes = std::vector<uint8_t>;

// The heaps the codec and the flow-record library allocate from.
void start();

bytes record(const std::string &name);
bytes monitor(const std::string &name, uint32_t id, const std::string &record, const std::string &exporter1,
              const std::string &exporter2 = "", uint16_t template_id = 0);
// Destination and source IPv4 addresses in host order.
bytes exporter(const std::string &name, uint32_t dst, uint32_t src, uint16_t port, uint8_t dscp,
               uint32_t data_timeout, uint32_t stats_timeout);
bytes timers(uint32_t inactive, uint32_t active);
// direction 2 input, 3 output.
bytes item(uint32_t direction, const std::string &monitor);

std::string hex(const bytes &b);

}  // namespace nfcfg
