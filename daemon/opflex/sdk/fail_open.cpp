// The fail-open watcher.
#include "opflex/sdk/fail_open.h"

#include <climits>

#include "opflex/sdk/connmgr.h"
#include "opflex/sdk/opflex_timeval.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/logging.h"
#include "opflex/sdk/rconn.h"

// Measures on each fail_open_run how long the switch has been without an admitting controller and
// switches fail-open mode on by storing that time. last_disconn_secs is therefore both the mode
// flag and the time of the latest log line, and fail_open_wait arms the poll timer for the
// deadline that the run before it left.
VLOG_DEFINE_THIS_MODULE(fail_open);

namespace opflex {

fail_open *fail_open_create(qwproto *qwp, connmgr *mgr)
{
    fail_open *fo = (fail_open *)xzalloc(sizeof *fo);
    fo->qwp = qwp;
    fo->mgr = mgr;
    fo->last_disconn_secs = 0;
    fo->next_bogus_packet_in = LLONG_MAX;
    fo->bogus_packet_counter = rconn_packet_counter_create();
    return fo;
}

void fail_open_destroy(fail_open *fo)
{
    if (!fo)
        return;
    fail_open_maybe_recover(fo);
    rconn_packet_counter_destroy(fo->bogus_packet_counter);
    xfree(fo);
}

void fail_open_run(fail_open *fo)
{
    int disconn_secs = (int)connmgr_failure_duration(fo->mgr);
    // A probe interval of 5 gives a trigger of 15 seconds; INT_MAX without controllers keeps the
    // mode from being entered.
    int trigger = connmgr_has_controllers(fo->mgr) ? 3 * connmgr_get_max_probe_interval(fo->mgr) : INT_MAX;
    if (disconn_secs > 0 && disconn_secs >= trigger) {
        if (!fo->last_disconn_secs) {
            VLOG_WARN("Could not connect to controller (or switch failed controller's post-connection admission "
                      "control policy) for %d seconds, failing open",
                      disconn_secs);
            fo->last_disconn_secs = disconn_secs;
        } else if (disconn_secs > fo->last_disconn_secs + 60) {
            VLOG_INFO("Still in fail-open mode after %d seconds disconnected from controller", disconn_secs);
            fo->last_disconn_secs = disconn_secs;
        }
    }
    if (fo->last_disconn_secs) {
        if (connmgr_is_any_controller_connected(fo->mgr)) {
            long long now = time_msec();
            // LLONG_MAX means no deadline. One still ahead is kept, since renewing it on every run
            // would push it away for ever.
            if (fo->next_bogus_packet_in == LLONG_MAX || now >= fo->next_bogus_packet_in)
                fo->next_bogus_packet_in = now + 2000;
        } else {
            fo->next_bogus_packet_in = LLONG_MAX;
        }
    }
}

void fail_open_wait(fail_open *fo)
{
    if (fo->next_bogus_packet_in != LLONG_MAX)
        poll_timer_wait_until(fo->next_bogus_packet_in);
}

void fail_open_maybe_recover(fail_open *)
{
}

void fail_open_flushed(fail_open *)
{
}

bool fail_open_is_active(const fail_open *fo)
{
    return fo->last_disconn_secs != 0;
}

}  // namespace opflex
