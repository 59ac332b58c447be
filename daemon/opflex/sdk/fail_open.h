// The fail-open watcher: when no controller has admitted the switch for
// three probe intervals it enters fail-open mode (two log lines and a
// timer; nothing else in the system changes).
#pragma once

namespace opflex {

struct qwproto;
struct connmgr;
struct rconn_packet_counter;

struct fail_open {
    qwproto *qwp;
    connmgr *mgr;
    int last_disconn_secs;  // 0: not in fail-open mode
    long long next_bogus_packet_in;
    rconn_packet_counter *bogus_packet_counter;
};

fail_open *fail_open_create(qwproto *qwp, connmgr *mgr);
void fail_open_destroy(fail_open *fo);
void fail_open_run(fail_open *fo);
void fail_open_wait(fail_open *fo);
void fail_open_maybe_recover(fail_open *fo);
void fail_open_flushed(fail_open *fo);
bool fail_open_is_active(const fail_open *fo);

}  // namespace opflex
