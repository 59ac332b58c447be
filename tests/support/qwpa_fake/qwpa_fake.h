// A fake OpFlex policy agent for the tests of the port agent's OpFlex mode:
// every service of agents/qwpa/qk_qwpa_svc.h, each call recorded as one line,
// the answers scripted, and builders of the controller's answers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "agents/qwpa/qk_qwpa_svc.h"

namespace qwpafake {

struct agent {
    int add_ep = 1;               // 1 sent or queued, 2 waiting for the EPG, 3 EPP known, -1
    int add_reported_ep = 0;
    int add_tunnel_ep = 0;
    int remove_ep = 0;
    int setup_for_epp = 0;
    int encap_rc = 0;
    uint32_t encap_type = 1, encap_value = 300;
    bool bm_available = true;
    bool make_vnic_prof = true;   // qk_qwpa_add_vnic_prof makes the profile
    uint32_t chan[2] = {12, 0};
    int chan_rc = 0;
    uint32_t inval_seq_cnt = 0, resend_cnt = 0;
    uint32_t vtep_table[7] = {};  // the VTEP table's LTLs
    int send_request = 0;         // 0 sent, 5 held, 1 failed
    uint32_t seqnum = 100;        // the last sequence number a profile request took
    std::vector<uint32_t> pending_ppids;  // ppid entries in the pending queue
    std::vector<std::string> calls;
};

agent &fake();
void reset();
// Lines of the call log that start with the text.
size_t called(const std::string &prefix);
// The VTEP table's LTLs in slot order, free slots left out.
std::vector<uint32_t> vteps();

// The controller's answer to a port's attach (status 1 ACK, 2 NACK) or detach.
qk_qwpa_port_trans_resp_t attach_resp(uint32_t if_index, const uint8_t *mac, const std::string &alias,
                                      uint8_t status = 1, const std::string &eppdn = "", uint64_t table_id = 0);
qk_qwpa_port_trans_resp_t detach_resp(uint32_t if_index, const uint8_t *mac, const std::string &alias,
                                      const std::string &eppdn = "");
// An EPP spec for an alias.
qk_opflex_epp_spec epp_spec(const std::string &alias, uint8_t encap_type = 1, uint32_t encap_value = 300);

}  // namespace qwpafake
