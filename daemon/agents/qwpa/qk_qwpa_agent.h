// The OpFlex policy agent, as the platform manager calls it.
#pragma once
// The host's switch was created (non-zero) or removed (0).
void qk_qwpa_handle_dvs_status(int status);
// Debug entry points of the DPA command table.
#include <cstdint>
// The port-attach retry time-outs in seconds: 0, or -1 without an output.
int qk_qwpa_get_global_resend_timeout(uint32_t *min_sec, uint32_t *max_sec);
// 0, or -1 when the minimum is below 30, the maximum above 1,800 or below the minimum.
int qk_qwpa_set_global_resend_timeout(uint32_t min_sec, uint32_t max_sec);
void qk_qwpa_dump_pending_q(void);
// Asks the controller to verify the rule set of a port-profile id: the
// request engine's result; 0 for an unknown id, 1 when the entry has no
// rule set to verify or a request under way.
int qk_qwpa_ruleset_verify(uint32_t pp_id);
// Restarts the statistics report timer with a period of that many minutes:
// 0, or -1 when the timer does not run (the reason logged or printed).
int qk_opflex_change_stats_timeout(uint16_t minutes);
// The micro-segment lines of one LTL or of all (0), with the heading when set: 0.
int qk_qwpa_useg_dump(int heading, uint32_t ltl);

// The encapsulation of a port's endpoint group (data-path operation 1129).
#pragma pack(push, 1)
struct qk_epg_encap_t {
    uint32_t type;
    uint32_t value;  // VNID or VLAN
    uint8_t override_flag;
};
#pragma pack(pop)
static_assert(sizeof(qk_epg_encap_t) == 9);
struct qk_attach_data_t;
// Reports an endpoint's counters (the port's 400-byte data-path record) to
// the policy controller: 0 when the report was handed over.
int qk_opflex_send_port_stats_report(uint32_t if_index, const qk_attach_data_t *att_data, const void *port_stats,
                                     const qk_epg_encap_t *encap);
// Copies the VMM domain name (at most 128 characters, terminated) into buf;
// empty when none is known. 0.
int qk_get_vmm_domain_name(char *buf);
// The OpFlex policy agent's start (0 or non-zero) and stop.
int qk_qwpa_agent_init(void);
void qk_qwpa_agent_exit(void);
