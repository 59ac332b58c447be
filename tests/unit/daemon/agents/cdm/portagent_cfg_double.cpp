// The port agent's configuration functions for the apply tests (linked as an
// object, so it replaces the stand-in whole): the item functions answer as
// the absent port agent, except the copies of the admin state, port mode
// and MTU into the download record; the apply answers, the port-channel
// attach records and the automatic purge setting are recorded or settable.
#include <cstdio>
#include <cstring>
#include <string>

#include "agents/port/portagent_cfg.h"
#include "agents/port/qk_port_policy_profile.h"
#include "dpa_doubles.h"

namespace {
// The type decides how the untyped record is cast: a profile for CDM_OID_TYPE_PROFILE, an
// interface for every other value. A network record must therefore not be passed here. The result
// points into the record itself, so it is valid as long as the record is.
qk_prof_intf_cfg *block(uint32_t oid_type, void *rec)
{
    return oid_type == CDM_OID_TYPE_PROFILE ? &static_cast<qk_profile_cfg *>(rec)->cfg
                                            : &static_cast<qk_interface_cfg *>(rec)->cfg;
}
// Gives one log line, such as "pc_attach_create 0x16000007". The longest text made here has 27
// characters, which fits the 48-byte buffer with its NUL; a longer one would be cut by snprintf.
std::string hexline(const char *what, uint32_t v)
{
    char l[48];
    snprintf(l, sizeof l, "%s 0x%x", what, (unsigned)v);
    return l;
}
}  // namespace

// Returns 0 and leaves the record and the holder untouched, like the other functions here that
// take a holder and return 0.
int qk_auto_mac_learn_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_bpdu_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_capability_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
// The detach functions return 0 and record nothing, so a test cannot see from the log that one was
// called.
int qk_capability_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
// One of the three copies that do real work: the download record gets the value from the profile
// or interface that t names. The caller decides whether to copy at all, which is why a removed
// admin state can stay 0 in the download.
int qk_copy_admin_state(uint32_t t, qk_cfg_for_dp_t *dp, void *rec)
{
    dp->admin_state = block(t, rec)->admin_state;
    return 0;
}
int qk_copy_admin_state_cfg_change(uint32_t, void *, void *) { return 0; }
// Returns 0 although nothing is copied: the download record keeps what its field held before the
// call, and the caller sees no difference from a real copy.
int qk_copy_auto_mac_learn_cfg(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_auto_mac_learn_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_bpdu_cfg(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_bpdu_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_capability_cfg(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_capability_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_ctrl_pinning_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_ctrl_pinning_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_disable_loop_detect_cfg(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_disable_loop_detect_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_ip_addr_cfg(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_ip_addr_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_pinning_cfg(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_pinning_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_pkt_pinning_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_pkt_pinning_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_port_duplex_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_port_duplex_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
// The source field is called mode and the target port_mode.
int qk_copy_port_mode(uint32_t t, qk_cfg_for_dp_t *dp, void *rec)
{
    dp->port_mode = block(t, rec)->mode;
    return 0;
}
int qk_copy_port_mode_cfg_change(uint32_t, void *, void *) { return 0; }
// An MTU of 9000 set in a profile's or interface's cfg reaches the download record here, where the
// apply tests look for it.
int qk_copy_port_mtu(uint32_t t, qk_cfg_for_dp_t *dp, void *rec)
{
    dp->mtu = block(t, rec)->mtu;
    return 0;
}
// The change copy does nothing even for the MTU; the value itself is copied by the function above.
int qk_copy_port_mtu_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_port_speed_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_port_speed_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_port_storm_bcast_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_port_storm_bcast_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_port_storm_mcast_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_port_storm_mcast_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_port_storm_ucast_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_copy_port_storm_ucast_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_uufb_cfg(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_copy_uufb_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_ctrl_pinning_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_disable_loop_detect_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_ip_addr_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
// As the comparisons return 0 for every record, the apply tests write the config_change bytes
// themselves instead of having them worked out from two configurations.
int qk_is_admin_state_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_port_duplex_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_port_mode_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_port_mtu_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_port_speed_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_port_storm_bcast_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_port_storm_mcast_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_port_storm_ucast_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_is_port_trunk_dynamic_changed(uint32_t, void *, qk_cfg_holder *) { return 0; }
// The four parsers return -1 where their neighbours return 0, and put nothing into the holder.
// Tests that need parsed settings write them straight into the cfg and present fields of a record.
int qk_parse_cdm_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_parse_ethpm_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_parse_hsw_mgr_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_parse_vim_config(const void *, uint32_t, cdm_od_op_t *, qk_cfg_holder *) { return -1; }
int qk_pinning_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_pkt_pinning_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
// Attaching returns 0 without a log line, unlike the port-channel attach functions at the end.
int qk_port_attach_trunk_dynamic_cfg(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_port_copy_trunk_dynamic_cfg_change(uint32_t, void *, void *) { return 0; }
int qk_port_copy_trunk_dynamic_cfg_for_dp(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }
int qk_port_ctrl_pinning_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_port_pkt_pinning_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t) { return 0; }
int qk_uufb_cfg_change(uint32_t, void *, qk_cfg_holder *) { return 0; }
int qk_vim_cfg_delete(cdm_oid_t *) { return 0; }
// The variable is read at each call, so a test can switch the setting between two steps without a
// restart of the agent.
int is_auto_config_purge_enabled(void) { return dpadbl::auto_config_purge; }
int qk_print_capability_flags(uint32_t) { return 0; }
// The profile's flags and change bytes stay as they are, so what a test sees in them was not
// altered by this call.
void qk_qwpa_reset_ppid_download_state(qk_profile_cfg *) {}
void qk_qwpa_audit_profiles(void) {}
int qk_ppid_reset_epcp_state(void) { return 0; }
void qk_flush_all_epps(void) {}
// No port is looked up or added, here or for networks: a port list holds just what the test and
// the agent's own code put there.
int qk_find_and_add_ports_to_prof(qk_profile_cfg *) { return 0; }
int qk_find_and_add_ports_to_nw(qk_network_cfg *) { return 0; }
// Logs the first 4 bytes of the answer as a number in the host's byte order. They are copied with
// memcpy because an untyped pointer need not be aligned. The answer must not be null and must have
// at least 4 bytes. The apply test compares the number of these lines with the number of requests
// sent.
void qk_portagent_port_status_update(void *answer)
{
    uint32_t n = 0;
    memcpy(&n, answer, 4);
    dpadbl::log().push_back("port_status_update " + std::to_string(n));
}
// Creation and deletion go to the one log that the status updates use too, so their order relative
// to each other can be checked. The index is written in hexadecimal, while the status line has a
// decimal number.
int qk_portagent_pc_attach_create(uint32_t i)
{
    dpadbl::log().push_back(hexline("pc_attach_create", i));
    return 0;
}
void qk_portagent_pc_attach_delete(uint32_t i) { dpadbl::log().push_back(hexline("pc_attach_delete", i)); }
