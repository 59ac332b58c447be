/*
 * Answers the port agent's calls from one shared state object that tests script through fake() and
 * read back through called() and vteps(). Most of the services with scripted answers first append
 * a line to the call log, then return the matching field; some also change the VTEP table, the
 * single configuration bitmap or a ppid entry, so that later calls see the effect. The functions
 * near the end mostly give fixed answers and leave no line. Nothing is locked, so the calls must
 * not overlap between threads, and a test should call reset() before it scripts anything.
 */
#include "qwpa_fake.h"

#include <cstdio>
#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "dpa_platform_timer.h"
#include "agents/port/qk_portagent.h"
#include "agents/port/qk_ppid.h"
#include "agents/port/qk_port_policy_sm.h"
#include "core/dpa_cmd_handlers.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qk_qwpa_dom.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_later.h"
#include "agents/qwpa/qwpa_cfg.h"

qk_opflex_misc_stats_t opflex_misc_stats;

namespace qwpafake {

namespace {

agent state;
qk_qwpa_cfg_bm bitset;

// The argument is written in hex: add_ep for interface 18 is logged as "add_ep 0x12". Expected
// texts in tests must use that form.
void log(const char *what, uint32_t a)
{
    char line[64];
    snprintf(line, sizeof line, "%s 0x%x", what, a);
    state.calls.push_back(line);
}

// Cuts the text to size - 1 bytes and always terminates it: "abcdef" into 4 bytes gives "abc". The
// size must be at least 1, since size - 1 would wrap around at 0.
void text(char *dst, const std::string &s, size_t size)
{
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    memcpy(dst, s.data(), n);
    dst[n] = 0;
}

}  // namespace

agent &fake() { return state; }

void reset()
{
    // Assigning a fresh agent restores the defaults from the header and empties the log. The
    // object itself stays, so references from fake() remain valid.
    state = agent();
    opflex_misc_stats = {};
    // Also frees the bitmap if the previous test never gave it back.
    memset(&bitset, 0, sizeof bitset);
}

size_t called(const std::string &prefix)
{
    size_t n = 0;
    // A match counts at position 0 only, so this is a prefix test. "add_ep 0x1" also counts
    // "add_ep 0x12", and "setup_for_epp" counts the "setup_for_epp changed" lines as well.
    for (const std::string &l : state.calls)
        n += l.rfind(prefix, 0) == 0;
    return n;
}

std::vector<uint32_t> vteps()
{
    std::vector<uint32_t> out;
    for (uint32_t l : state.vtep_table)
        if (l)
            out.push_back(l);
    return out;
}

qk_qwpa_port_trans_resp_t attach_resp(uint32_t if_index, const uint8_t *mac, const std::string &alias,
                                      uint8_t status, const std::string &eppdn, uint64_t table_id)
{
    qk_qwpa_port_trans_resp_t r;
    // Zeroes the fields not set below, among them isDetach, which is what makes this an attach
    // answer.
    memset(&r, 0, sizeof r);
    r.ifindex = if_index;
    memcpy(r.mac, mac, 6);
    text(r.alias, alias, sizeof r.alias);
    text(r.eppdn, eppdn, sizeof r.eppdn);
    r.transitionStatus = status;
    // An answer without an alias is marked to be used by its eppdn: alias "web" gives 0, an empty
    // alias gives 1.
    r.useEppdn = alias.empty() ? 1 : 0;
    r.tableId = table_id;
    return r;
}

qk_qwpa_port_trans_resp_t detach_resp(uint32_t if_index, const uint8_t *mac, const std::string &alias,
                                      const std::string &eppdn)
{
    // Built as an attach answer with status 1, then turned into a detach by the flag.
    qk_qwpa_port_trans_resp_t r = attach_resp(if_index, mac, alias, 1, eppdn);
    r.isDetach = 1;
    return r;
}

qk_opflex_epp_spec epp_spec(const std::string &alias, uint8_t encap_type, uint32_t encap_value)
{
    qk_opflex_epp_spec s;
    memset(&s, 0, sizeof s);
    text(s.alias, alias, sizeof s.alias);
    s.encap_type = encap_type;
    s.encap_value = encap_value;
    return s;
}

}  // namespace qwpafake

using qwpafake::bitset;
using qwpafake::state;

int qk_opflex_add_ep(qk_attach_info *i)
{
    // A null info is logged as 0, which looks the same as interface index 0.
    qwpafake::log("add_ep", i ? i->if_index : 0);
    return state.add_ep;
}
int qk_opflex_add_reported_ep(qk_attach_info *i)
{
    qwpafake::log("add_reported_ep", i ? i->if_index : 0);
    return state.add_reported_ep;
}
int qk_opflex_add_tunnel_ep(qk_attach_info *i)
{
    qwpafake::log("add_tunnel_ep", i ? i->if_index : 0);
    return state.add_tunnel_ep;
}
int qk_opflex_remove_ep(qk_attach_info *i)
{
    qwpafake::log("remove_ep", i ? i->if_index : 0);
    return state.remove_ep;
}
int qk_qwpa_setup_for_epp(qk_attach_info *i, int changed)
{
    qwpafake::log(changed ? "setup_for_epp changed" : "setup_for_epp", i ? i->if_index : 0);
    return state.setup_for_epp;
}
int qk_qwpa_request_useg_info(const qk_qwpa_port_trans_resp_t *r)
{
    // The log keeps only the low 32 bits of the table id: 0x100000005 appears as 0x5.
    qwpafake::log("request_useg_info", r ? (uint32_t)r->tableId : 0);
    return 0;
}
void qk_qwpa_release_xmit_slot(void) { qwpafake::log("release_xmit_slot", 0); }
qk_profile_cfg *qk_qwpa_add_vnic_prof(qk_opflex_epp_spec *spec)
{
    qwpafake::log("add_vnic_prof", 0);
    if (!spec || !state.make_vnic_prof)
        return nullptr;
    uint32_t ppid = qk_get_ppid(spec->alias, nullptr);
    // A ppid of 0 counts as no id, so no profile is allocated and the caller gets null.
    qk_profile_cfg *p = ppid ? qk_alloc_add_profile(ppid) : nullptr;
    if (p) {
        snprintf(p->alias, sizeof p->alias, "%s", spec->alias);
        // The encap value is stored whatever encap_type says and is cut to 16 bits, so specs
        // should keep it below 65536.
        p->cfg.access_vlan = (uint16_t)spec->encap_value;
    }
    return p;
}
void qk_qwpa_build_epp_prof_from_sod(qk_opflex_epp_spec *spec, const qk_sys_prof_cfg_t *answer)
{
    qwpafake::log("build_epp_prof_from_sod", answer ? answer->value : 0);
    // Only these four fields are overwritten; the alias and the rest of the spec stay as the
    // caller set them.
    if (spec && answer) {
        spec->port_mode = (uint8_t)answer->port_mode;
        spec->sw_mode = (uint8_t)answer->sw_mode;
        spec->encap_type = (uint8_t)answer->cfg_type;
        spec->encap_value = answer->value;
    }
}
qk_qwpa_cfg_bm *qk_qwpa_cfg_bm_alloc(void)
{
    qwpafake::log("cfg_bm_alloc", 0);
    // There is one bitmap, and a nonzero size marks it as taken. A second request before the free
    // gets null, as does any request while bm_available is false.
    if (!state.bm_available || bitset.size)
        return nullptr;
    bitset.size = QK_QWPA_CFG_BM_SZ;
    return &bitset;
}
void qk_qwpa_cfg_bm_free(qk_qwpa_cfg_bm *bm)
{
    qwpafake::log("cfg_bm_free", 0);
    if (bm)
        bm->size = 0;
}
int qk_qwpa_get_encap_info(const qk_attach_data_t *, uint32_t *type, uint32_t *value)
{
    qwpafake::log("get_encap_info", 0);
    // On a scripted error the outputs are left unwritten, so the caller must check the result
    // first.
    if (state.encap_rc != 0)
        return state.encap_rc;
    *type = state.encap_type;
    *value = state.encap_value;
    return 0;
}
int qk_qwpa_ctrl_port_set_params(uint32_t ltl, const qk_attach_data_t *)
{
    qwpafake::log("ctrl_port_set_params", ltl);
    return 0;
}
void qk_qwpa_clear_ctrl_port_params(void) { qwpafake::log("clear_ctrl_port_params", 0); }
void opflex_vtep_setup(uint32_t ltl, int add)
{
    qwpafake::log(add ? "vtep_setup add" : "vtep_setup del", ltl);
    // Looks for the LTL first, so adding one that is already present changes nothing and the table
    // holds no duplicates. A delete empties the slot without moving the others.
    for (uint32_t &slot : state.vtep_table)
        if (slot == ltl) {
            if (!add)
                slot = 0;
            return;
        }
    // A new LTL takes the first free slot: with 18, 0, 20 in the first three, adding 19 fills the
    // middle one. When all seven are taken, the add is logged but dropped.
    if (add)
        for (uint32_t &slot : state.vtep_table)
            if (!slot) {
                slot = ltl;
                return;
            }
}
int qk_opflex_initialize(int reinit)
{
    qwpafake::log("opflex_initialize", (uint32_t)reinit);
    return 0;
}
namespace opflex {
int opflexGetChannelStatus(uint32_t *chan0, uint32_t *chan1)
{
    // The states are filled in even when chan_rc reports a failure, and either pointer may be
    // null.
    if (chan0)
        *chan0 = state.chan[0];
    if (chan1)
        *chan1 = state.chan[1];
    return state.chan_rc;
}
}  // namespace opflex
// A profile request sent takes the next sequence number and leaves the
// entry in REQ_SENT; held, in IN_PENDING_Q.
int qk_qwpa_send_request(uint32_t req_type, void *object, int is_pending, int is_outstanding)
{
    char line[64];
    snprintf(line, sizeof line, "send_request %u %d %d", req_type, is_pending, is_outstanding);
    state.calls.push_back(line);
    // Only request types in this range carry a ppid entry; the object of another type must not be
    // cast, so it is left untouched.
    if (req_type >= QK_QWPA_REQ_EPCP && req_type <= QK_QWPA_REQ_EPP && object) {
        auto *e = static_cast<qk_ppid_entry *>(object);
        if (state.send_request == 0) {
            // Incremented before use, so with the default of 100 the first request sent gets 101.
            e->seqnum = ++state.seqnum;
            e->download_state = QK_PPID_DOWNLOAD_STATE_REQ_SENT;
        } else if (state.send_request == 5) {
            // A held request takes no sequence number. It is not added to pending_ppids either; a
            // test that wants it found in the queue must list it there itself.
            e->download_state = QK_PPID_DOWNLOAD_STATE_IN_PENDING_Q;
        }
    }
    return state.send_request;
}
int qk_qwpa_is_elem_in_pending_q(uint32_t if_index, uint32_t ppid, uint32_t *notif_opc)
{
    if (notif_opc)
        *notif_opc = 0;
    // Only lookups by ppid are answered from the script; a nonzero interface index is reported as
    // not queued.
    if (if_index || !ppid)
        return 0;
    for (uint32_t p : state.pending_ppids)
        if (p == ppid)
            return 1;
    return 0;
}
void qk_qwpa_cleanup_opflex_ppid_entry(qk_ppid_entry *e)
{
    qwpafake::log("cleanup_opflex_ppid_entry", e ? e->ppid : 0);
    if (!e)
        return;
    e->seqnum = 0;
    e->resend_cnt = 0;
    e->req_outstanding = 0;
    e->epcp_timestamp[0] = e->epcp_timestamp[1] = 0;
    // The handle is cleared after the cancel, so a second cleanup of the same entry does not
    // cancel it again. The download state is not changed here.
    if (e->resend_timer) {
        dpa_platform_timer_cancel(e->resend_timer);
        e->resend_timer = 0;
    }
}
uint32_t qk_qwpa_get_global_inval_seq_num_cnt(void) { return state.inval_seq_cnt; }
uint32_t qk_qwpa_get_global_resend_cnt(void) { return state.resend_cnt; }
int qk_qwpa_port_transition_timeout_hdlr(qk_attach_info *info)
{
    qwpafake::log("transition_timeout", info ? info->if_index : 0);
    return 0;
}
int qk_qwpa_process_epp_download_per_intf(qk_attach_info *info)
{
    qwpafake::log("epp_download_per_intf", info ? info->if_index : 0);
    // Only a value of 1 is reset to 0; other sequence numbers are kept.
    if (info && info->qwpa_seq_num == 1)
        info->qwpa_seq_num = 0;
    return 0;
}

// The rest of the agent's start, channel status and commands that the port
// agent, the configuration agent and the command table reach.
int qk_qwpa_agent_init(void) { return 0; }
void qk_qwpa_agent_exit(void) {}
void qk_qwpa_handle_dvs_status(int) {}
int qk_get_vmm_domain_name(char *buf)
{
    if (buf)
        buf[0] = '\0';
    return 0;
}
int qk_opflex_is_useg_enabled(void) { return 0; }
int qk_qwpa_is_ctrl_vmk_pg(qk_profile_cfg *p) { return p && (p->flags & QK_PROF_FLAG_CTRL_VMK) ? 1 : 0; }
int quill_moss_is_channel_active(void)
{
    // One channel in state 11 or 12 is enough, so the default of 12 and 0 counts as active.
    // chan_rc plays no part.
    return state.chan[0] == 11 || state.chan[0] == 12 || state.chan[1] == 11 || state.chan[1] == 12;
}
void qk_qwpa_dequeue_elem_from_pending_q(void) {}
int qssdpa_cmd_dump_opflex_channel(char *) { return 0; }
int qssdpa_cmd_dump_opflex_ctrl_port_info(char *) { return 0; }
void qk_qwpa_remove_profile_from_pending_q(uint32_t ppid) { qwpafake::log("remove_profile_from_pending_q", ppid); }
// Fails without writing its outputs, so callers must not read them.
int qk_qwpa_get_global_resend_timeout(uint32_t *, uint32_t *) { return -1; }
int qk_qwpa_set_global_resend_timeout(uint32_t, uint32_t) { return -1; }
void qk_qwpa_dump_pending_q(void) {}
int qk_opflex_change_stats_timeout(uint16_t) { return -1; }
int qssdpa_cmd_cancel_opflex_stats_timeout(char *) { return 0; }
int qssdpa_cmd_is_opflex_stats_timeout_running(char *) { return 0; }

// The configuration functions of the agent's profiles the configuration
// agent's tables name, and the domain and local VLAN commands: nothing done.
int qk_copy_epp_sw_encap_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_epp_sw_encap_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_epp_sw_encap_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_is_epp_sw_encap_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
// Both parse functions refuse their input and leave the holder unfilled, while the other
// configuration functions here report 0.
int qk_qwpa_config_parse(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_qwpa_config_parse_vlan(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_qwpa_create_vnic_prof_cfg(qk_profile_cfg *, void *) { return 0; }
int qssdpa_cmd_dump_opflex_local_vlan_table(char *) { return 0; }
int qssdpa_cmd_dump_opflex_domain_config(char *) { return 0; }
