// The destruction and configuration fixture (see the header).
#include "cfg_fixture.h"
#include "qk_datapath.h"

#include <algorithm>

#include "service/qk_service.h"

namespace pc22 {

rec_state &rs()
{
    static rec_state s;
    return s;
}

namespace {

void note(const std::string &s)
{
    rs().calls.push_back(s);
}

uint32_t rec_remove_bd_port(uint32_t hwbd, uint32_t *ltl)
{
    note("bd-" + std::to_string(hwbd));
    return rs().remove_bd_port(hwbd, ltl);
}

void rec_cleanup_dr(uint32_t ltl)
{
    note("dr");
    rs().cleanup_dr(ltl);
}

uint32_t list_op(const char *name, void *req, uint32_t *len, uint32_t rc)
{
    note(name);
    auto *b = static_cast<uint8_t *>(req);
    rs().requests.emplace_back(b, b + *len);
    return rc;
}

}  // namespace

void PortCfg::SetUp()
{
    PortAddr::SetUp();
    rs() = rec_state{};
    rs().remove_bd_port = qk_porttable_ops.remove_bd_port;
    rs().cleanup_dr = qk_porttable_ops.cleanup_bd_dr_port;
    qk_porttable_ops.remove_bd_port = rec_remove_bd_port;
    qk_porttable_ops.cleanup_bd_dr_port = rec_cleanup_dr;
    qk_port_cfg_ops.reset_storm_control_port = [](uint32_t) { note("storm"); };
    qk_port_cfg_ops.deinit_dfw_port = [](qk_port_entry_t *) { note("dfw"); };
    qk_port_cfg_ops.del_all_pinst = [](uint32_t) -> uint32_t {
        note("pinst");
        return 0;
    };
    qk_port_cfg_ops.del_pinst_queue = [](uint32_t) -> uint32_t {
        note("queue");
        return 0;
    };
    qk_port_cfg_ops.dhcps_delete_ltl_bindings = [](uint32_t) { note("dhcp-bindings"); };
    qk_port_cfg_ops.dhcps_set_dhcp_trust_state = [](uint32_t, void *r, uint32_t *l) {
        return list_op("dhcp-trust", r, l, 0);
    };
    qk_port_cfg_ops.dhcps_set_dhcp_rate_limit = [](uint32_t, void *r, uint32_t *l) {
        return list_op("dhcp-rate", r, l, rs().fail_rate);
    };
    qk_port_cfg_ops.dhcps_set_dai_trust_state = [](uint32_t, void *r, uint32_t *l) {
        return list_op("dai-trust", r, l, 0);
    };
    qk_port_cfg_ops.dhcps_set_dai_rate_limit = [](uint32_t, void *r, uint32_t *l) {
        return list_op("dai-rate", r, l, 0);
    };
    qk_port_cfg_ops.dhcps_enable_ipsg_intf = [](uint32_t, void *r, uint32_t *l) { return list_op("ipsg", r, l, 0); };
    qk_port_cfg_ops.lisp_set_ipv4_port_config = [](uint32_t, void *r, uint32_t *l) {
        return list_op("lisp", r, l, 0);
    };
    qk_port_cfg_ops.ztg_sxp_set_sgt = [](uint32_t, void *r, uint32_t *l) { return list_op("sgt", r, l, 0); };
    qk_port_cfg_ops.l2lisp_set_interface = [](uint32_t, uint32_t *) -> uint32_t {
        note("l2lisp");
        return 0;
    };
    qk_port_cfg_ops.vns_sdp_set_l3_interface = [](uint32_t, uint32_t *) -> uint32_t {
        note("l3vns");
        return 0;
    };
    qk_port_cfg_ops.vns_sdp_orgcfg = [](uint32_t op, void *) -> uint32_t {
        note("org-" + std::to_string(op));
        return 0;
    };
    qk_port_cfg_ops.vns_sdp_ppcfg = [](uint32_t op, void *req) -> uint32_t {
        auto *r = static_cast<qk_vns_sdp_ppcfg_req_t *>(req);
        note("svcpath-" + std::to_string(op) + "-" + std::to_string(r->svcpath_index) + "-" + std::to_string(r->ltl));
        return 0;
    };
}

void PortCfg::TearDown()
{
    qk_datapath_join_port_config();
    PortAddr::TearDown();
}

int PortCfg::at(const std::string &call)
{
    auto &c = rs().calls;
    auto it = std::find(c.begin(), c.end(), call);
    return it == c.end() ? -1 : (int)(it - c.begin());
}

}  // namespace pc22
