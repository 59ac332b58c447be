// The VXLAN agent's debug entry points: the retry interval setting, the
// dumps of its state and counters, and the walks of its two tables for the
// DPA shows.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "agents/bd/qk_bd_agent.h"
#include "qk_mactext.h"
#include "qk_vxlan_agent.h"
#include "qk_vxlan.h"

namespace {

// The dumps' time stamp and rewind.
void dump_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void dump_line(const char *fmt, ...)
{
    if (ftell(stdout) > (1L << 20))
        rewind(stdout);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    char stamp[32];
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    printf("%s.%06d: ", stamp, (int)tv.tv_usec);
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

const char *tf(uint32_t v) { return v == 1 ? "TRUE" : "FALSE"; }

}  // namespace

int vxlan_set_retry_timer_interval(uint32_t seconds)
{
    vxlan_retry_intvl = (uint32_t)((uint64_t)seconds * 1000000u / 100000u);
    return 0;
}

void vxlan_dump_global_var(void)
{
    dump_line("num_update_timer_interval %u \n", num_update_timer_interval);
    dump_line("total_report_cpm_count %u \n", total_report_cpm_count);
    dump_line("num_act_vtep_xfaces %u \n", num_act_vtep_xfaces);
    dump_line("DPA READY = %s\n", tf(dpa_ready));
    dump_line("num_swbds %u \n", num_swbds);
    dump_line("missing_swbds %u \n", missing_swbds);
    dump_line("get_vtep_txnid %u \n", get_vtep_txnid);
    dump_line("get_mac_txnid %u \n", get_mac_txnid);
    dump_line("vxlan_retry_intvl %u \n", vxlan_retry_intvl);
    dump_line("get_mac_sent = %s \n", tf(get_mac_sent));
    dump_line("get_vtep_sent = %s \n", tf(get_vtep_sent));
    dump_line("vtep_mismatch_syslog_sent = %s \n", tf(vtep_mismatch_syslog_sent));
    dump_line("mac_mismatch_syslog_sent = %s \n", tf(mac_mismatch_syslog_sent));
    dump_line("delete_notif_rx(Pending MAC deletes) = %s \n", tf(delete_notif_rx));
    dump_line("update timer ticks that pending deletes not sent %d \n", (int)num_intv_no_delete);
    dump_line("VxLAN update timer state: %d\n", (int)vxlan_timer_state);
    dump_line("CPM connected: %s\n", cpm_online ? "TRUE" : "FALSE");
    const uint8_t *r = cpm_report_tbl.retry_cursor.mac, *d = cpm_report_tbl.delete_cursor.mac;
    dump_line("Last retry slot %d MAC %s \n", (int)cpm_report_tbl.retry_cursor.bucket, qk_mac_str(r).s);
    dump_line("Last delete slot %d MAC %s \n", (int)cpm_report_tbl.delete_cursor.bucket,
              qk_mac_str(d).s);
    fflush(stdout);
}

void vxlan_dump_count(void)
{
    dump_line("Total number of VTEPs in DPA BD cache %d\n", (int)dpa_global_vtep_count);
    dump_line("Number of VTEPs cleared recently from DPA BD cache %d\n", (int)dpa_stale_vteps_cleared);
    dump_line("Total number of VTEPs cleared from DPA BD cache %d\n", (int)dpa_total_stale_vteps_cleared);
    dump_line("Number of swbds whose VTEPs were cleared recently from DPA BD cache %d\n",
              (int)dpa_swbds_stale_vtep_cleared);
    dump_line("Total number swbds whose VTEPs were cleared from DPA BD cache %d\n",
              (int)dpa_total_swbds_stale_vtep_cleared);
    dump_line("Number of times version mismatch messages helped in finding VTEP mismatches %d\n",
              (int)global_vtep_version_msg_count);
    dump_line("Number of times version mismatch messages helped in finding MAC mismatches %d\n",
              (int)global_mac_version_msg_count);
    fflush(stdout);
}

void vxlan_walk_report_table(vxlan_report_walk_fn fn, void *arg)
{
    for (uint32_t b = 0; cpm_report_tbl.buckets && b < cpm_report_tbl.count; b++)
        for (const qk_vxlan_mac_node *n = cpm_report_tbl.buckets[b].head; n; n = n->next) {
            vxlan_cpm_report_entry_t e = {};
            e.bd = n->bd;
            memcpy(e.mac, n->mac, 6);
            e.state = n->flags;
            e.if_index = n->lif;
            e.id = n->gif;
            e.vtep = vxlan_ipv4(n->vtep_addr);
            e.vm_ip_cnt = n->vm_ip_count;
            e.retry = n->retries;
            fn(&e, arg);
        }
}

void vxlan_walk_version_table(vxlan_version_walk_fn fn, void *arg)
{
    for (uint32_t b = 0; vtep_mac_version_tbl.buckets && b < vtep_mac_version_tbl.count; b++)
        for (const qk_vxlan_version_node *n = vtep_mac_version_tbl.buckets[b].head; n; n = n->next) {
            vtep_mac_version_entry_t e = {};
            e.swbd = n->swbd;
            e.vtep_version = (int32_t)n->vtep_version;
            e.vtep_mismatches = n->vtep_mismatches;
            e.mac_version = (int32_t)n->mac_version;
            e.mac_mismatches = n->mac_mismatches;
            e.flags = n->flags;
            e.need_version_check = n->need_version_check;
            fn(b, &e, arg);
        }
}
