// The DPA shows of other agents' tables: the VXLAN agent's MAC report and
// version tables, the bridge-domain agent's cache, the IGMP snooping
// configuration and the platform-manager agent's statistics. Main thread only: the agents change these tables on the
// same thread, so no entry changes during a walk.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "agents/bd/qk_bd_agent.h"
#include "agents/vxlan/qk_vxlan_agent.h"
#include "agents/l2mcast/qk_l2mcast_agent.h"
#include "agents/pfm/qk_pfm_agent.h"
#include "dpa_cmds.h"
#include "hsw_rcli.h"
#include "qk_mactext.h"

namespace {

// An entry's record, copied out: list data starts 20 bytes into the entry,
// short of the record's alignment.
template <typename T> T entry_data(const qk_int32_list_entry_t *e)
{
    // The bytes go into a properly aligned local, so T must be trivially copyable. The
    // bridge-domain cache uses a pointer type as T: there only the pointer is copied, and the
    // record it names is read in place.
    T v;
    memcpy(&v, e->data, sizeof v);
    return v;
}

void ip_text(uint32_t net_order, char *buf, size_t size)
{
    const uint8_t *a = reinterpret_cast<const uint8_t *>(&net_order);
    snprintf(buf, size, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
}

// The VXLAN agent keeps VTEPs as the data path gives them, in host order.
void ip_text_host(uint32_t host_order, char *buf, size_t size)
{
    // For example 0x0A000001 in host order becomes 10.0.0.1. An address already in network order
    // must go to ip_text instead, or its octets come out reversed on a little-endian host.
    ip_text(htonl(host_order), buf, size);
}

// "R", "I" or "-", then the add/delete, stale and wait marks (48 at most).
void qk_vxlan_report_flags(const vxlan_cpm_report_entry_t *e, char *buf, size_t size)
{
    // Bit 0x02 wins over a known VTEP, so "I" appears only when that bit is clear and the address
    // is non-zero. State 0x0b, for instance, gives "R(Add)(Stale)".
    const char *who = (e->state & 0x02) ? "R" : e->vtep ? "I" : "-";
    const char *what = (e->state & 0x04) ? ((e->state & 0x01) ? "(Add, No VTEP)" : "(Del, No VTEP)")
                                         : ((e->state & 0x01) ? "(Add)" : "(Del)");
    snprintf(buf, size, "%s%s%s%s", who, what, (e->state & 0x08) ? "(Stale)" : "", (e->state & 0x10) ? "(Wait)" : "");
}

}  // namespace

int qk_show_vxlan_table(char *)
{
    hsw_rcli_printf("Flags:  R - Report to CPM  I - CPM Informed \n");
    hsw_rcli_printf("Add: MAC to be distributed\n");
    hsw_rcli_printf("Delete: MAC to be un-distributed\n");
    hsw_rcli_printf("Stale - Stale entry in CPM\n");
    hsw_rcli_printf("No VTEP - NO VTEP. Entry to be removed from CPM\n");
    hsw_rcli_printf("Wait - Wait for Attach from CPM\n");
    hsw_rcli_printf("BD       MAC Address       if-index         Id      VTEP        Flags  VM IP-cnt   Retry\n");
    // The callback captures nothing and needs no context, hence the null argument. The legend and
    // header are already out, so a table without entries still shows them.
    vxlan_walk_report_table(
        [](const vxlan_cpm_report_entry_t *e, void *) {
            char vtep[16], flags[49];
            ip_text_host(e->vtep, vtep, sizeof vtep);
            qk_vxlan_report_flags(e, flags, sizeof flags);
            hsw_rcli_printf("%d   %s   0x%08x  %7d   %10s %8s %8d   %5d\n", (int)e->bd,
                            qk_mac_str(e->mac).s, e->if_index,
                            (int)e->id, vtep, flags, (int)e->vm_ip_cnt, (int)e->retry);
        },
        nullptr);
    return 0;
}

int qk_show_vxlan_version_table(char *)
{
    hsw_rcli_printf("Global Variables \n");
    vxlan_dump_global_var();
    hsw_rcli_printf("Hash      SWBD      VTEP-Ver      VTEP-Mismatches     MAC-Ver      MAC-Mismatches   Created on DP   "
                    "Need version check\n");
    // The walk's callback has no captures, so the totals reach it through the context pointer as
    // this array; index 0 and 1 must match their use in the callback.
    uint32_t resync[2] = {0, 0};  // VTEP, MAC
    vxlan_walk_version_table(
        [](uint32_t b, const vtep_mac_version_entry_t *e, void *arg) {
            uint32_t *r = static_cast<uint32_t *>(arg);
            // A set resync bit adds one to its total and prints -1 in place of the stored version.
            // Flags 0x07 thus show -1 for both versions, 1 under "Created on DP", and raise both
            // totals.
            bool vr = e->flags & 0x02, mr = e->flags & 0x04;
            r[0] += vr;
            r[1] += mr;
            hsw_rcli_printf("%3d    %7d    %7d       %5d             %7d            %5d             %5d             %5d\n",
                            (int)b, (int)e->swbd, vr ? -1 : (int)e->vtep_version, (int)e->vtep_mismatches,
                            mr ? -1 : (int)e->mac_version, (int)e->mac_mismatches, (int)(e->flags & 0x01),
                            (int)e->need_version_check);
        },
        resync);
    uint32_t vtep_resync = resync[0], mac_resync = resync[1];
    hsw_rcli_printf("Total number of BD's that need VTEP resync - %u\n", vtep_resync);
    hsw_rcli_printf("Total number of BD's that need MAC resync - %u\n", mac_resync);
    return 0;
}

int qk_show_dpa_cache_table(char *)
{
    vxlan_dump_count();
    hsw_rcli_printf("\n            BD      Count   DSN RDSN         VTEP              Slot\n");
    // With no table or no buckets, the output ends after the counts and the header, and the result
    // is still 0.
    qk_int32hash_tbl_t *t = qk_bd_cache_table;
    if (!t || t->count == 0)
        return 0;
    // Here count is the number of buckets, not of entries; each bucket's chain is then followed to
    // its end.
    for (uint32_t b = 0; b < t->count; b++)
        for (const qk_int32_list_entry_t *le = t->buckets[b].first; le; le = le->next) {
            const qk_bd_cache_entry *e = entry_data<const qk_bd_cache_entry *>(le);
            if (!e)
                continue;
            hsw_rcli_printf("SwBd %10d  %5d  %3d %3d\n", (int)le->key, (int)e->vtep_count, (int)e->bd_dsn,
                            (int)e->bd_bgp_dsn);
            for (const qk_int32_list_entry_t *ve = e->vtep_list.first; ve; ve = ve->next) {
                const qk_bd_vtep_entry *v = entry_data<const qk_bd_vtep_entry *>(ve);
                if (!v)
                    continue;
                // The flag picks the column for the one sequence number: four spaces go before it
                // for RDSN or after it for DSN. Both forms have the same width, which keeps the
                // VTEP column aligned.
                bool rdsn = v->flags & QK_VTEP_FLAG_BGP;
                // The cache keeps a VTEP's address as the supervisor's
                // message decodes it: in host order.
                char ip[16];
                ip_text_host(v->ip, ip, sizeof ip);
                hsw_rcli_printf("                        %s%3d%s", rdsn ? "    " : "", (int)v->dsn, rdsn ? "" : "    ");
                hsw_rcli_printf("          %-15s ", ip);
                hsw_rcli_printf("     %d \n", (int)v->slot);
            }
        }
    return 0;
}

namespace {

const char *on_off(uint8_t flags, uint8_t bit) { return (flags & bit) ? "ON" : "OFF"; }

// A zero timestamp means no time was recorded and gives age 0. Otherwise it is the difference in
// seconds: 100 against 40 gives 60.
int age_of(uint32_t now, uint32_t then) { return then ? (int)(now - then) : 0; }

// Takes the top byte first, so the argument must be in host order: 0xE0000001 prints 224.0.0.1.
void print_host_ip(uint32_t a) { printf("%d.%d.%d.%d", (int)(a >> 24), (int)(a >> 16 & 0xff), (int)(a >> 8 & 0xff), (int)(a & 0xff)); }

}  // namespace

int qssdpa_show_igmp_snoop(char *)
{
    // Read once, so that the ages in one listing are measured from the same moment.
    uint32_t now = (uint32_t)time(nullptr);
    printf("\nIGMP Snooping Config:\n");
    if (const qk_igmp_snoop_global_t *g = qk_igmp_snoop_get_global_cfg()) {
        // One load into a local makes the lines below describe the same value. Relaxed order keeps
        // the read whole but orders nothing against the other fields.
        uint8_t flags = (uint8_t)__atomic_load_n(&g->flags, __ATOMIC_RELAXED);
        printf("Global Config:\n");
        printf("  IGMP Snoping %s\n", on_off(flags, 0x01));
        printf("  Link-local group suppression: %s\n", on_off(flags, 0x08));
    } else {
        printf("ERROR: Cannot read global IGMP config.\n");
    }
    // The counter is wider than the 16-bit id on purpose: a uint16_t would wrap from 65535 to 0
    // and the loop would never end. Ids without a configuration are skipped.
    for (uint32_t bd = 1; bd <= 65535; bd++) {
        const qk_igmp_snoop_bd_cfg_t *c = qk_igmp_snoop_get_bd_cfg((uint16_t)bd);
        if (!c)
            continue;
        uint8_t flags = (uint8_t)__atomic_load_n(&c->flags, __ATOMIC_RELAXED);
        printf("BD %d:\n", (int)bd);
        printf("  IGMP Snoping %s\n", on_off(flags, 0x01));
        printf("  IGMPv2 Fast Leave: %s\n", on_off(flags, 0x04));
        printf("  IGMPv3 Explicit Tracking: %s\n", on_off(flags, 0x02));
        printf("  Link-local group suppression: %s\n", on_off(flags, 0x08));
        printf("  Last member query interval: %d\n", (int)c->last_mbr_query_int);
        printf("  Robustness Variable: %d\n", (int)c->robustness);
        printf("  Querier Version: %d\n", (int)c->querier_version);
        printf("  Last Query Times: -%ds, -%ds, -%ds\n", age_of(now, c->query_times[0].sec),
               age_of(now, c->query_times[1].sec), age_of(now, c->query_times[2].sec));
        printf("  Group count: %d\n", (int)c->groups.count);
        if (c->groups.count)
            printf("  Groups:\n");
        for (const qk_int32_list_entry_t *ge = c->groups.first; ge; ge = ge->next) {
            const qk_igmp_snoop_group_t *g = qk_igmp_entry_rec<qk_igmp_snoop_group_t>(ge);
            printf("    ");
            print_host_ip(g->group);
            printf(", members: ");
            for (const qk_int32_list_entry_t *me = g->members.first; me; me = me->next) {
                const qk_igmp_snoop_member_t *m = qk_igmp_entry_rec<qk_igmp_snoop_member_t>(me);
                printf("%d (v%d, -%ds), ", (int)m->ltl, (int)m->version, age_of(now, m->last_report.sec));
                // Sources are listed only under a group entry with a non-zero key, and only when
                // the member tracks some.
                if (ge->key != 0 && m->eht.count) {
                    printf("\n      v3 Explicit-Tracking info:");
                    for (const qk_int32_list_entry_t *se = m->eht.first; se; se = se->next) {
                        printf("        SrcIP: ");
                        // The source key is in the opposite byte order to the group address above,
                        // so it is swapped before printing: 0x0100000A becomes 0x0A000001, shown
                        // as 10.0.0.1.
                        print_host_ip(__builtin_bswap32(se->key));
                        printf("\n");
                    }
                }
            }
            printf("\n");
        }
    }
    printf("\n");
    // Standard output may be fully buffered when it is a pipe or a file; flushing delivers the
    // whole listing before the command returns.
    fflush(stdout);
    return 0;
}

int qk_show_pfm_stats(char *)
{
    qk_pfmagent_dump_stats();
    return 0;
}
