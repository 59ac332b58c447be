// The bridge-domain agent's test environment: the configuration agent's
// (cdm_env.h) with the bridge-domain agent started, a data path whose
// operation 4 answers hardware domain 100 + VLAN and whose MAC walk (917)
// takes two calls, and the supervisor's VLAN messages built byte by byte.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cdm_env.h"

namespace bdt {

using cdmt::bytes;
inline constexpr uint32_t SAP_VLAN = 167, SAP_ALIAS = 444, SAP_PPM = 489;
inline constexpr uint32_t HWBD_BASE = 100;

bytes access_item(uint32_t vlan);
bytes native_item(uint32_t vlan);
bytes allowed_item(const std::vector<uint32_t> &vlans);
bytes vlan_obj(uint8_t type, uint8_t state);
// Object operations: a VLAN object; a profile with VLAN item blobs.
bytes vlan_op(uint32_t vlan, const bytes &blob_data, uint8_t seed, uint8_t cmd = 1);
bytes prof_op(uint32_t pp_id, const std::vector<bytes> &items, uint8_t seed, uint8_t cmd = 1);

// The VLANs created (op 4) and destroyed (op 620) since the last clear, in
// order (segment domains left out).
std::vector<uint32_t> created();
std::vector<uint32_t> destroyed();

}  // namespace bdt

class BdTest : public CdmTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The statuses of an update.
    std::vector<uint32_t> statuses(const std::vector<cdmt::bytes> &ops);
    void attach(uint32_t pp_id, uint32_t ltl);
    void detach(uint32_t pp_id, uint32_t ltl);
};
