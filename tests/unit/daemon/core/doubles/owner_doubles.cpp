// Doubles of the owners the DPA commands with arguments call: each records
// its call as "name(args)" in dbl::owner_calls. Every function of the
// stand-in files they replace is defined here.
#include "doubles/owner_doubles.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "agents/vxlan/qk_vxlan_agent.h"
#include "agents/lisp/qk_lisp.h"
#include "agents/l2mcast/qk_l2mcast_agent.h"
#include "agents/port/qk_port_agent.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qk_qwpa_dom.h"
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

namespace dbl {
std::vector<std::string> owner_calls;
// Shared by the resend and statistics time-out calls below. A test that sets it to -1 must put it
// back to 0, or the time-out commands of later tests fail too.
int owner_result = 0;
uint32_t veth_ltl = 0;
}  // namespace dbl

namespace {
// The format attribute lets the compiler check each call's arguments against its format string, as
// it does for printf.
void record(const char *format, ...) __attribute__((format(printf, 1, 2)));
void record(const char *format, ...)
{
    // vsnprintf cuts a longer record to 159 characters and still ends it with a null, so an
    // oversized call shows up shortened.
    char text[160];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    dbl::owner_calls.push_back(text);
}
}  // namespace

// The policy agent and the OpFlex agent's commands.
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_opflex_local_vlan_table, "double")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_opflex_channel, "double")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_opflex_domain_config, "double")
QSSDPA_CMD_ABSENT(qssdpa_cmd_cancel_opflex_stats_timeout, "double")
QSSDPA_CMD_ABSENT(qssdpa_cmd_is_opflex_stats_timeout_running, "double")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_opflex_ctrl_port_info, "double")
QSSDPA_CMD_ABSENT(qk_useg_dump_cmd, "double")
QSSDPA_CMD_ABSENT(qk_dump_port_hist, "double")
QSSDPA_CMD_ABSENT(qk_clear_port_hist_cmd, "double")
int qk_qwpa_get_global_resend_timeout(uint32_t *min_sec, uint32_t *max_sec)
{
    // Both outputs are filled whatever owner_result holds, so a failing answer still comes with 45
    // and 900, and the caller has to go by the return value.
    record("get_resend()");
    *min_sec = 45;
    *max_sec = 900;
    return dbl::owner_result;
}
int qk_qwpa_set_global_resend_timeout(uint32_t min_sec, uint32_t max_sec)
{
    record("set_resend(%u,%u)", min_sec, max_sec);
    return dbl::owner_result;
}
void qk_qwpa_dump_pending_q(void) { record("pending_q()"); }
int qk_qwpa_ruleset_verify(uint32_t pp_id)
{
    record("ruleset_verify(%u)", pp_id);
    return 0;
}
int qk_opflex_change_stats_timeout(uint16_t minutes)
{
    // The record shows the value after it was narrowed to 16 bits: 65537 minutes would appear here
    // as 1, so the range check has to come before the call.
    record("stats_timeout(%u)", minutes);
    return dbl::owner_result;
}
int qk_qwpa_useg_dump(int heading, uint32_t ltl)
{
    record("useg_dump(%d,%u)", heading, ltl);
    // Besides the record, a marker goes into the command output, so a test can see where among the
    // command's own lines the dump was made.
    hsw_rcli_printf("<useg_dump %d %u>\n", heading, ltl);
    return 0;
}

// The VXLAN and LISP agents.
void qk_restart_lisp_timer(uint32_t seconds) { record("lisp_timer(%u)", seconds); }
int vxlan_set_retry_timer_interval(uint32_t seconds)
{
    record("vxlan_retry(%u)", seconds);
    return 0;
}
// This and the count dump leave no entry in owner_calls; their calls can be seen just in the
// command output.
void vxlan_dump_global_var(void) { hsw_rcli_printf("<vxlan globals>\n"); }
void vxlan_dump_count(void) { hsw_rcli_printf("<vxlan counts>\n"); }
// Both tables start out null, and the walks below then visit nothing. A test that points them at
// its own table has to keep it alive while walks can run.
qk_int32hash_tbl_t *dbl_cpm_report_tbl;
qk_int32hash_tbl_t *dbl_vtep_mac_version_tbl;
// The tables' records in bucket and list order.
void vxlan_walk_report_table(vxlan_report_walk_fn fn, void *arg)
{
    qk_int32hash_tbl_t *t = dbl_cpm_report_tbl;
    for (uint32_t b = 0; t && b < t->count; b++)
        for (const qk_int32_list_entry_t *le = t->buckets[b].first; le; le = le->next) {
            // The callback gets the address of a local copy. It must not keep that pointer after
            // it returns, and what it writes there does not reach the table. Copying bytes also
            // puts no alignment demand on the list's data.
            vxlan_cpm_report_entry_t e;
            memcpy(&e, le->data, sizeof e);
            fn(&e, arg);
        }
}
void vxlan_walk_version_table(vxlan_version_walk_fn fn, void *arg)
{
    qk_int32hash_tbl_t *t = dbl_vtep_mac_version_tbl;
    for (uint32_t b = 0; t && b < t->count; b++)
        for (const qk_int32_list_entry_t *le = t->buckets[b].first; le; le = le->next) {
            vtep_mac_version_entry_t e;
            memcpy(&e, le->data, sizeof e);
            // Unlike the report walk, this one also hands over the bucket number.
            fn(b, &e, arg);
        }
}

// The port agent.
int qk_port_debug_attach_dump(uint32_t ifindex)
{
    record("attach_dump(0x%x)", ifindex);
    return 0;
}
int qk_port_openflex_dump_attach(uint32_t ifindex)
{
    record("openflex_attach_dump(0x%x)", ifindex);
    return 0;
}
uint32_t qk_ifindex_to_lltl(uint32_t ifindex)
{
    // The answer does not depend on ifindex, so the record is what shows that the caller built the
    // right index. With veth_ltl at 0 the checker command reports that no valid port is bound.
    record("ifindex_to_lltl(0x%x)", ifindex);
    return dbl::veth_ltl;
}
