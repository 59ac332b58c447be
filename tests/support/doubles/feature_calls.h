// Recording doubles of the per-port feature operations that the attribute
// applies call while their providers are absent: access lists and storm
// control, QoS policies, DHCP snooping settings, security tags and
// micro-segmentation table ids, NetFlow monitors, the service data path's
// organisation and layer-3 interface, and the VXLAN capability. Every call
// is recorded in order; results are set per operation name.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct feature_call {
    std::string op;     // the operation's name, e.g. "qk_dp_add_acl"
    uint32_t ltl = 0;
    std::string name;   // access list, policy or monitor name
    uint64_t a = 0, b = 0, c = 0;  // the operation's other arguments in order
    std::vector<uint8_t> record;   // qk_ztg_sxp_set_sgt: the request bytes
    feature_call() = default;
    feature_call(std::string o, uint32_t l, std::string n = "", uint64_t a0 = 0, uint64_t b0 = 0, uint64_t c0 = 0)
        : op(std::move(o)), ltl(l), name(std::move(n)), a(a0), b(b0), c(c0)
    {
    }
};

struct feature_double_state {
    std::vector<feature_call> calls;
    std::map<std::string, uint32_t> result;         // op -> status (default 0)
    std::map<std::pair<uint32_t, uint32_t>, std::string> monitors;  // (LTL, direction) -> installed monitor
};
feature_double_state &feature_double();
void feature_double_reset();
// The calls of one operation.
std::vector<feature_call> feature_calls(const std::string &op);
// Records a call and answers the operation's set result.
uint32_t feature_record(feature_call call);
// The VXLAN capability of a port (qk_port_cfg_ops.l2lisp_set_interface).
uint32_t l2lisp_set_interface_record(uint32_t ltl, uint32_t *value);
