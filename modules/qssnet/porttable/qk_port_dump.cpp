// Debug dumps of the port table and its consistency check: lines written
// with the host's plain log call, tables only read.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ltl/qk_pixmtable.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "platform/qk_platform_vmk.h"
#include "qk_binheap.h"

// Prints port settings, trunk VLANs, MAC addresses and counters, and sets the resolved, system and
// supervisor values side by side. Text goes through qk_port_dump_printf to the hook declared here
// when one is set, else to the VMkernel log. The dumps walk the valid ports with each_port. Those
// that need the port information record take one from the data-path heap, refill it for each port,
// read it through info_view and free it at the end.
void (*qk_port_dump_line)(const char *line);

void qk_port_dump_printf(const char *fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // The hook gets a pointer into this stack frame, so it must copy a line it wants to keep. The
    // line is already cut to 511 characters.
    if (qk_port_dump_line)
        qk_port_dump_line(line);
    else
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "%s", line);
}

namespace {

#define OUT(...) qk_port_dump_printf(__VA_ARGS__)

// Fields of the port information record (qk_get_port_info).
struct info_view {
    // Borrowed, not owned. The accessors read the buffer at each call, so one view stays good
    // while the record is refilled for the next port.
    const uint8_t *b;
    uint32_t u32(uint32_t off) const
    {
        uint32_t v;
        memcpy(&v, b + off, 4);
        return v;
    }
    uint16_t u16(uint32_t off) const
    {
        uint16_t v;
        memcpy(&v, b + off, 2);
        return v;
    }
    uint32_t if_index() const { return u32(4); }
    uint32_t pc_ltl() const { return u32(16); }
    uint8_t mode() const { return b[24]; }
    uint8_t type() const { return b[25]; }
    uint8_t port_state() const { return b[26]; }
    uint8_t admin_state() const { return b[27]; }
    uint16_t native_vlan() const { return u16(32); }
    uint16_t secondary_vlan() const { return u16(34); }
    uint16_t primary_vlan() const { return u16(36); }
    uint32_t pvlan_type() const { return u32(40); }
    // The bitmap starts at byte 48, lowest VLAN in the top bit of each byte: VLAN 10 is in byte
    // 49, shifted right by 5. v must stay below 4096.
    bool pvlan_bit(uint32_t v) const { return (b[48 + v / 8] >> (7 - v % 8)) & 1; }
    uint8_t cbl() const { return b[592]; }
    const char *device() const { return reinterpret_cast<const char *>(b + QK_PORT_INFO_DEV_NAME); }
};

// "priv": the system copy; "dpa" or "cp": the supervisor copy; anything
// else: the resolved values.
uint32_t selector_bits(const char *arg)
{
    // Just the prefix is compared, so "private" selects the system copy too.
    if (arg && strncmp(arg, "priv", 4) == 0)
        return QK_PORT_KEY_PRIV;
    if (arg && (strncmp(arg, "dpa", 3) == 0 || strncmp(arg, "cp", 2) == 0))
        return 0;
    return QK_PORT_KEY_ACTUAL;
}

template <typename F> void each_port(F f)
{
    // Starting from 0 would name LTL 0 as already visited, so the walk starts from a number that
    // no port has. Any nonzero return ends it.
    uint32_t prev = 0xffffffffu, next = 0;
    while (qk_get_next_valid_port(prev, &next) == 0) {
        f(next);
        prev = next;
    }
}

template <typename F> void each_bd(F f)
{
    // Here 0 is both the starting value and an end mark, so bridge domain 0 is never handed to f.
    uint32_t hwbd = 0, next = 0;
    while (qk_porttable_ops.get_next_hwbd(hwbd, &next) == 0 && next != 0) {
        f(next);
        hwbd = next;
    }
}

uint8_t *alloc_info(void)
{
    auto *b = static_cast<uint8_t *>(qk_heap_alloc_internal(qk_datapath_heap, QK_PORT_INFO_SIZE, __func__, __LINE__));
    if (!b)
        QK_PTBL_DBG("%s: Error in alloc from datapath heap", "qk_port_table_dump");
    return b;
}

void port_line(uint32_t ltl, const info_view &v)
{
    const char *dev = v.device();
    // Anything other than a physical port shows as VIRT, channels included, and any state other
    // than 1 shows as DOWN.
    OUT("%5d   %8x  %5d %1s %5d  %08x  %4s   %4s  %4s  %2d %6s %-30s\n\n", (int)ltl, v.if_index(),
        (int)v.native_vlan(), v.mode() == QK_PORT_MODE_TRUNK ? "T" : " ", (int)v.pc_ltl(), (unsigned)v.mode(),
        v.type() == QK_PORT_TYPE_PHYS ? "PHYS" : "VIRT", v.admin_state() == 1 ? "UP" : "DOWN",
        v.port_state() == 1 ? "UP" : "DOWN", (int)v.cbl(), v.mode() == QK_PORT_MODE_TRUNK ? "TRUNK" : "ACCESS",
        dev[0] ? dev : "                              ");
}

void port_pvlan_lines(uint32_t ltl, const info_view &v)
{
    switch (v.mode()) {
    case QK_PORT_MODE_TRUNK:
        if (v.pvlan_type() == QK_PVLAN_TYPE_PROMISCUOUS)
            OUT("        pvlan promiscuous trunk port %d\n\n", (int)v.primary_vlan());
        // Runs for every trunk port, promiscuous or not. VLANs mapped to themselves are left out:
        // 100 mapped to 200 prints "100 --> 200", 100 mapped to 100 prints nothing.
        for (uint32_t vlan = 0; vlan < QK_VLAN_COUNT; vlan++) {
            qk_pvlan_promis_req_t req{0, (uint16_t)vlan};
            if (qk_get_port_pvlan_promiscuous_table(ltl, &req) == 0 && req.mapped_vlan != vlan)
                OUT("            %d --> %d\n\n", (int)vlan, (int)req.mapped_vlan);
        }
        break;
    case QK_PORT_MODE_PVLAN_HOST:
        if (v.pvlan_type() == QK_PVLAN_TYPE_COMMUNITY)
            OUT("     pvlan community %d %d\n\n", (int)v.primary_vlan(), (int)v.secondary_vlan());
        else if (v.pvlan_type() == QK_PVLAN_TYPE_ISOLATED)
            OUT("     pvlan isolated %d %d\n\n", (int)v.primary_vlan(), (int)v.secondary_vlan());
        break;
    case QK_PORT_MODE_PVLAN_PROMISCUOUS:
        OUT("            pvlan promiscuous %d\n\n", (int)v.primary_vlan());
        for (uint32_t vlan = 0; vlan < QK_VLAN_COUNT; vlan++)
            if (v.pvlan_bit(vlan))
                OUT("            %d\n\n", (int)vlan);
        break;
    default:
        break;
    }
}

const char *mode_name(uint32_t m)
{
    static const char *const names[] = {"ACCESS", "TRUNK", "PVLAN-PROM", "PVLAN-HOST"};
    return m < 4 ? names[m] : "NONE";
}
const char *type_name(uint32_t t)
{
    // A copy still at its initial type, QK_PORT_TYPE_ANY (255), shows as "NONE".
    return t == 1 ? "PHY" : t == 2 ? "VIR" : t == 3 ? "CHN" : "NONE";
}
const char *state_name(uint32_t s)
{
    return s == 1 ? "UP" : s == 2 ? "DOWN" : "NONE";
}

// An unsigned integer in C notation; false when the word is not one.
bool parse_number(const char *arg, uint32_t *out)
{
    if (!arg || !*arg)
        return false;
    char *end = nullptr;
    // Base 0 takes the base from the prefix: "0x20" and "040" both give 32. The whole word must be
    // used up, so "12a" is refused rather than read as 12.
    unsigned long v = strtoul(arg, &end, 0);
    if (end == arg || *end != '\0')
        return false;
    *out = (uint32_t)v;
    return true;
}

}  // namespace

uint32_t qk_port_table_dump(const char *arg)
{
    uint32_t bits = selector_bits(arg);
    OUT("  LTL   if_index   vlan    bndl    device  type  admin state cbl   mode      VM, vmknic, or vswif name\n\n");
    uint8_t *b = alloc_info();
    if (!b)
        return QK_PT_FAIL;
    info_view v{b};
    each_port([&](uint32_t ltl) {
        // This return leaves the lambda, not the dump: a port whose record cannot be read is
        // skipped and the walk goes on.
        if (qk_get_port_info(ltl | bits, b) != 0)
            return;
        port_line(ltl, v);
        port_pvlan_lines(ltl, v);
    });
    qk_heap_free(qk_datapath_heap, b);
    return QK_PT_OK;
}

// The VLANs tried for each trunk port come from the bridge domains, so a VLAN without one is not
// listed.
uint32_t qk_trunk_table_dump(const char *arg)
{
    uint32_t bits = selector_bits(arg);
    uint8_t *b = alloc_info();
    if (!b)
        return QK_PT_FAIL;
    info_view v{b};
    each_port([&](uint32_t ltl) {
        // The mode is looked at only after a successful read; otherwise the buffer could still
        // hold the previous port's record.
        if (qk_get_port_info(ltl | bits, b) != 0 || v.mode() != QK_PORT_MODE_TRUNK)
            return;
        OUT("Trunk port %d native_vlan %d CBL %d\n\n", (int)ltl, (int)v.native_vlan(), (int)v.cbl());
        each_bd([&](uint32_t hwbd) {
            uint32_t vlan = 0;
            if (!qk_porttable_ops.bd_vlan(hwbd, &vlan))
                return;
            qk_cbl_req_t req{(uint16_t)vlan, 0, 0, 0};
            if (qk_get_port_cbl_state(ltl | bits, &req) == 0 && req.state == QK_CBL_FORWARDING)
                OUT("vlan(%d) cbl %d, \n", (int)vlan, 1);
        });
        OUT("\n\n");
    });
    qk_heap_free(qk_datapath_heap, b);
    return QK_PT_OK;
}

uint32_t qk_port_table_mac_dump(const char *)
{
    OUT("LTL     mac address\n\n");
    each_port([](uint32_t ltl) {
        uint8_t m[6];
        uint32_t len = 6;
        if (qk_get_port_mac_addr(ltl, m, &len) == 0)
            OUT("%5d     %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n\n", (int)ltl, m[0], m[1], m[2], m[3], m[4], m[5]);
    });
    return QK_PT_OK;
}

uint32_t qk_porttable_print_stats(const char *)
{
    OUT("  LTL  received     bytes      sent     bytes   txflood    rxdrop    txdrop\n\n");
    each_port([](uint32_t ltl) {
        // Asked for through qk_get_port_stats and not read from the entry, since a channel's own
        // counters hold offsets.
        qk_port_stats_t s{};
        if (qk_get_port_stats(ltl, &s) != 0)
            return;
        OUT("%5d %9ld %9ld %9ld %9ld %9ld %9ld %9ld\n\n", (int)ltl, (long)s.rx_pkts, (long)s.rx_bytes, (long)s.tx_pkts,
            (long)s.tx_bytes, (long)s.tx_flood_pkts, (long)s.rx_drops, (long)s.tx_drops);
    });
    OUT("\n\n");
    OUT("  LTL  accessed\n\n");
    // These LTLs are counted through by number, not by the valid-port walk, and those with a zero
    // count are left out.
    for (uint32_t ltl = QK_MD_FIRST_LTL; ltl <= QK_MD_LAST_LTL; ltl++) {
        uint64_t n = 0;
        if (qk_pixm_list_get_stats(ltl, &n) == 0 && n != 0)
            OUT("%5d %9ld\n\n", (int)ltl, (long)n);
    }
    return QK_PT_OK;
}

// A nonzero short_form prints modes, types and states as names and leaves out the forwarding
// state; zero prints raw numbers with it. Three values on a line are the resolved, the system and
// the supervisor one, in that order.
void qk_dump_port_info(uint32_t ltl, uint32_t short_form)
{
    OUT("\n\n");
    qk_pg_port_info_t priv{}, cp{};
    // All sources are read before the first value is printed, so a port that lacks one gives just
    // the blank line and no partial report.
    if (qk_get_port_priv_info(ltl, 1, &priv) != 0 || qk_get_port_priv_info(ltl, 0, &cp) != 0)
        return;
    uint8_t *b = alloc_info();
    if (!b)
        return;
    info_view v{b};
    if (qk_get_port_info(ltl | QK_PORT_KEY_ACTUAL, b) != 0) {
        qk_heap_free(qk_datapath_heap, b);
        return;
    }
    OUT("LTL              : %d\n\n", (int)ltl);
    OUT("if_index         : %d\n\n", (int)v.if_index());
    OUT("vlan             : %d, %d, %d\n\n", (int)v.native_vlan(), (int)priv.native_vlan, (int)cp.native_vlan);
    if (!short_form) {
        OUT("CBL Access       :\n\n");
        if (v.mode() == QK_PORT_MODE_TRUNK) {
            each_bd([&](uint32_t hwbd) {
                uint32_t vlan = 0;
                if (!qk_porttable_ops.bd_vlan(hwbd, &vlan))
                    return;
                OUT("Vlan(%4d) : \n", (int)vlan);
                uint32_t present = 0;
                // A, P and C mark the resolved, system and supervisor state. A missing letter
                // means that the VLAN is not forwarding there or that the query failed.
                if (qk_get_trunk_cbl_state(ltl, vlan, &present) == 1 && present)
                    OUT("A(%d), \n", 1);
                if (qk_get_priv_trunk_cbl_state(ltl, vlan, &present) == 1 && present)
                    OUT("P(%d), \n", 1);
                if (qk_get_cp_trunk_cbl_state(ltl, vlan, &present) == 1 && present)
                    OUT("C(%d)\n", 1);
                OUT("\n\n");
            });
        } else {
            OUT("Vlan(%d) : A(%d), P(%d), C(%d)\n\n", (int)v.native_vlan(), (int)v.cbl(), (int)priv.cbl_state,
                (int)cp.cbl_state);
        }
        OUT("Port Mode        : %d, %d, %d\n\n", (int)v.mode(), (int)priv.port_mode, (int)cp.port_mode);
        OUT("Port Type        : %d, %d, %d\n\n", (int)v.type(), (int)priv.port_type, (int)cp.port_type);
        OUT("Port State       : %d, %d, %d\n\n", (int)v.port_state(), (int)priv.port_state, (int)cp.port_state);
        OUT("Port Admin State : %d, %d, %d\n\n", (int)v.admin_state(), (int)priv.admin_state, (int)cp.admin_state);
    } else {
        OUT("Port Mode        : %s, %s, %s\n\n", mode_name(v.mode()), mode_name(priv.port_mode),
            mode_name(cp.port_mode));
        OUT("Port Type        : %s, %s, %s\n\n", type_name(v.type()), type_name(priv.port_type),
            type_name(cp.port_type));
        // A port that is up, but down in the supervisor copy alone, reads "UP, UP, DOWN".
        OUT("Port State       : %s, %s, %s\n\n", state_name(v.port_state()), state_name(priv.port_state),
            state_name(cp.port_state));
        OUT("Port Admin State : %s, %s, %s\n\n", state_name(v.admin_state()), state_name(priv.admin_state),
            state_name(cp.admin_state));
    }
    qk_heap_free(qk_datapath_heap, b);
}

uint32_t qk_ccheck_port(const char *arg)
{
    if (arg) {
        uint32_t ltl = 0;
        // An empty word and LTL 0 are refused like any word that is not a number; the result is
        // QK_PT_OK all the same.
        if (!parse_number(arg, &ltl) || ltl == 0)
            OUT("Invalid LTL\n\n");
        else
            qk_dump_port_info(ltl, 0);
        return QK_PT_OK;
    }
    OUT("Running consisteny checker on ports...\n\n");
    OUT("inconsistencies are printed as (real, priv, cp)\n\n");
    each_port([](uint32_t ltl) { qk_dump_port_info(ltl, 1); });
    return QK_PT_OK;
}
