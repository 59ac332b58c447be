// Port table dumps. show port: the data path's port table, one line per configured port, with
// its forwarding state and, for a blocked port, the cause.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <hsw/qk_bd_info.h>
#include <hsw/qk_dpa_indirect.h>

#include "bitset.h"
#include "dpa_call.h"
#include "hsw_rcli.h"
#include "if_name.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_port_info.h"
#include "qk_cmd_port_dump.h"
#include "qk_cmd_port_print.h"
#include "qk_platform.h"
#include "qk_byteorder.h"

namespace {

// Prints the port table in several layouts that share one walk: qk_port_next gives the LTL after
// prev, qk_port_fetch reads a copy of its record, idle ports are passed over and the rest are
// printed as rows. When hsw_rcli_fromdpa is 1, the dumps other than the port-channel one print a
// single port per call and store its LTL in hsw_rcli_more_output. That LTL comes back as the
// cookie of the next call, and 0 ends the listing. A cookie of -1 stands for the first call, the
// one that prints the column header.
constexpr uint16_t QK_OP_GET_BD_INFO = 48;
constexpr uint16_t QK_OP_GET_PORT_IS_LACP = 394;
constexpr uint16_t QK_OP_GET_CARD_TUNNEL_MODE = 390;
constexpr uint16_t QK_OP_GET_PORT_VLAN_LIST = 595;
constexpr uint16_t QK_OP_GET_NUMBER_OF_VLANS = 617;
constexpr uint16_t QK_OP_GET_NEXT_HWBD = 619;

// The highest sub-group id that show port prints; a larger one leaves the SGID column blank.
constexpr uint32_t QK_PORT_SGID_MAX = 31;
constexpr uint16_t QK_OP_GET_PORT_PVLAN_PROMISCUOUS_TABLE = 165;
constexpr uint32_t QK_PVLAN_PROM_TRUNK = 3, QK_PVLAN_ISOLATED = 4, QK_PVLAN_COMMUNITY = 5;
constexpr uint32_t QK_PORT_VIRT_LAST = 1039;
constexpr size_t QK_PORT_OLD_ARGS = 240;
constexpr uint32_t QK_EPG_ENCAP_VLAN = 1;
constexpr uint32_t QK_TUNNEL_MODE_PLAIN = 3;
constexpr uint16_t QK_LEAF_WAIT_ACK = 147, QK_LEAF_WAIT_EPP = 229;
// Length without the zero. The buffer in qk_port_print_row is one byte longer, and the %.31s in
// qk_port_state has to agree with it.
constexpr uint32_t QK_CAUSE_MAX = 31;


// The VLAN bitmap of operation 595: size word then 4,096 bits.
struct qk_cmd_vlan_list_t {
    uint32_t size;
    uint8_t bits[512];
};
// The fetch passes sizeof list as its element count, so padding would alter the request: 4 + 512 =
// 516.
static_assert(sizeof(qk_cmd_vlan_list_t) == 516);

// Gives the number of VLANs set in the port's list, from 0 to 4096. A failed call also gives 0,
// which the caller cannot tell from an empty list. key is the LTL with the copy selector ORed in.
int qk_port_vlan_count(uint32_t key)
{
    qk_cmd_vlan_list_t list;
    memset(&list, 0, sizeof list);
    list.size = 512;
    // A counted call: the bitmap goes as 516 one-byte elements.
    uint32_t count = sizeof list;
    if (qk_dpa_call_indirect1(QK_OP_GET_PORT_VLAN_LIST, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT,
                              &list, 0, &count) != 0)
        return 0;
    // The bits are counted over a fixed 512 bytes, so the size word in the reply is checked
    // against that number first.
    if (list.size != 512)
        qk_assert_bad_final("b->size == BITBYTES(BITSIZE)", __FILE__, __LINE__, "bmp4096_bitcount");
    int n = 0;
    for (uint8_t b : list.bits)
        n += __builtin_popcount(b);
    return n;
}

// Whether the trunk forwards on any bridge domain's VLAN.
bool qk_port_forwards_on_a_domain(uint32_t key)
{
    uint32_t hwbd = 0, next = 0;
    while (qk_port_call(QK_OP_GET_NEXT_HWBD, hwbd, QK_DPA_FLAG_OUT, &next, sizeof next) == 0) {
        // Advance before the record is read, so that a domain skipped below is not asked for
        // again.
        hwbd = next;
        uint8_t bd[QK_BD_INFO_SIZE] = {};
        if (qk_port_call(QK_OP_GET_BD_INFO, hwbd, QK_DPA_FLAG_OUT, bd, sizeof bd) != 0)
            continue;
        // A segment is left out only while its encapsulation field is 0; with a value there it is
        // tested through its VLAN field like an ordinary domain.
        if (qk_get_le16(bd + QK_BD_INFO_SEG_FLAG) == 1 && qk_get_le32(bd + QK_BD_INFO_ENCAP) == 0)
            continue;
        qk_port_cbl_rec rec;
        memset(&rec, 0, sizeof rec);
        rec.vlan = qk_get_le16(bd + QK_BD_INFO_VLAN);
        if (dpa_qk_get_port_cbl_state(key, &rec) == 0 && rec.state != 0)
            return true;
    }
    return false;
}

// Carries the settings and findings of one listing from row to row. The handler fixes copy,
// internal and leaf, while printing the rows may change reserved_vlans and any_partial.
struct qk_port_listing_t {
    uint32_t copy;
    bool internal;
    uint32_t reserved_vlans;  // 4, or 5 once a tunnel mode other than plain was seen
    bool any_partial;
    bool leaf;
};

// State and Cause (cause at most 31 characters).
const char *qk_port_state(qk_port_listing_t *l, const qk_cmd_port_info_t *p, char *cause, size_t size)
{
    // This dash stays for trunks, for forwarding ports and for leaf ports that match none of the
    // codes below.
    snprintf(cause, size, " - ");
    uint32_t key = p->ltl | l->copy;
    if (p->mode == QK_PORT_MODE_TRUNK) {
        uint32_t c = (uint32_t)qk_port_vlan_count(key), n = 0, tunnel = 0;
        qk_port_call(QK_OP_GET_NUMBER_OF_VLANS, 0, QK_DPA_FLAG_OUT, &n, sizeof n);
        if (qk_port_call(QK_OP_GET_CARD_TUNNEL_MODE, 0, QK_DPA_FLAG_OUT, &tunnel, sizeof tunnel) == 0 &&
            tunnel != QK_TUNNEL_MODE_PLAIN)
            l->reserved_vlans = 5;
        // On a leaf the VLAN list alone decides for physical and channel trunks; their CBL state
        // and the total number of VLANs play no part.
        if (l->leaf && (p->type == QK_PORT_TYPE_PHYS || p->type == QK_PORT_TYPE_CHAN))
            return c != 0 ? "FWD" : "BLK";
        // The walk over the bridge domains makes several calls per domain, so it comes last and
        // runs only when the first two tests say no.
        bool fwd = p->cbl_state != 0 || c != 0 || qk_port_forwards_on_a_domain(key);
        if (!fwd)
            return "BLK";
        // FWD needs the CBL state and a full list: with n 104 and 4 reserved, c must be 100, and
        // 99 gives F/B. The subtraction is unsigned, so an n below the reserved number wraps to a
        // value far above 4096, which c cannot reach, and the answer is F/B.
        if (p->cbl_state != 0 && c == n - l->reserved_vlans)
            return "FWD";
        return "F/B";
    }
    if (p->cbl_state != 0)
        return "FWD";
    // A block reason of 1 or 2 takes precedence over the wait code, so only one cause is shown.
    if (l->leaf) {
        if (p->leaf_block_reason == 1)
            snprintf(cause, size, "BPDU Viol");
        else if (p->leaf_block_reason == 2)
            snprintf(cause, size, "Zero Mac");
        else if (p->leaf_wait_code == QK_LEAF_WAIT_ACK)
            snprintf(cause, size, "WAIT ACK");
        else if (p->leaf_wait_code == QK_LEAF_WAIT_EPP)
            snprintf(cause, size, "WAIT EPP");
    } else {
        // Outside leaf mode the cause is the short text of the error-disable event, cut to what
        // the buffer holds beside its zero.
        snprintf(cause, size, "%.31s", qk_get_errdis_event_short_str(p->err_disable_event));
    }
    return "BLK";
}

// Prints one port and notes in l whether it was partly blocked, which the handler needs afterwards
// for the footnote.
void qk_port_print_row(qk_port_listing_t *l, const qk_cmd_port_info_t *p)
{
    char cpm[32] = "";
    if (p->ltl <= QK_PORT_INTERNAL_LAST)
        snprintf(cpm, sizeof cpm, "Internal");
    // Replaces the Internal label, so a port in the internal range that has an interface index
    // shows its short name instead.
    if (p->if_index != 0)
        snprintf_if_index_short(cpm, 16, (if_index_t)p->if_index);
    char sgid[16] = "";
    uint32_t sg = 0;
    bool show_sg = false;
    if (p->type == QK_PORT_TYPE_PHYS) {
        sg = p->sub_grp_id;
        show_sg = true;
    } else if (p->type == QK_PORT_TYPE_VIRT) {
        sg = p->pinned_sub_grp_id;
        // In leaf mode a virtual port shows its pinned sub-group only with VLAN encapsulation.
        // Channels and other types leave show_sg false and the column blank.
        show_sg = !l->leaf || p->epg_encap == QK_EPG_ENCAP_VLAN;
    }
    if (show_sg && sg <= QK_PORT_SGID_MAX)
        snprintf(sgid, sizeof sgid, "%u", sg);
    // A row has room for one label, so with several flags set the order VXLAN, VMOTION,
    // L3VNSERVICE decides.
    const char *type = p->vxlan_if ? "VXLAN" : p->vmotion_if ? "VMOTION" : p->l3vnservice_if ? "L3VNSERVICE" : "";
    char cause[QK_CAUSE_MAX + 1];
    const char *state = qk_port_state(l, p, cause, sizeof cause);
    // Compares the text, so this literal has to match the one qk_port_state returns; otherwise the
    // star and the footnote are lost.
    bool partial = strcmp(state, "F/B") == 0;
    if (partial)
        l->any_partial = true;
    hsw_rcli_printf("%5u   %8s   %4s %4s  %5s%s %8s %6u  %4s  %3u  %7u  %-8s    %8s\n", p->ltl, cpm,
                    p->admin_state == QK_PORT_STATE_UP ? "UP" : "DOWN", p->link_state == QK_PORT_STATE_UP ? "UP" : "DOWN",
                    state, partial ? "*" : " ", cause, p->pc_ltl, sgid, (unsigned)p->org_id, (unsigned)p->svc_path, type,
                    p->dev_name);
}

void qk_port_print_footnote(void)
{
    hsw_rcli_printf("\n* %s: Port is BLOCKED on some of the vlans.\n       One or more vlans are either not created or\n"
                    "       not in the list of allowed vlans for this port.\n Please run \"hswcmd show port vlans\" to "
                    "see the details. \n",
                    "F/B");
}

// The next hardware bridge domain after hwbd (0 to start) and its record.
bool qk_port_next_domain(uint32_t *hwbd, uint8_t *bd)
{
    uint32_t next = 0;
    while (qk_port_call(QK_OP_GET_NEXT_HWBD, *hwbd, QK_DPA_FLAG_OUT, &next, sizeof next) == 0) {
        *hwbd = next;
        memset(bd, 0, QK_BD_INFO_SIZE);
        // A domain whose record cannot be read is passed over, and *hwbd has already moved on to
        // it, so the walk still advances. After a false return bd holds no record to use.
        if (qk_port_call(QK_OP_GET_BD_INFO, next, QK_DPA_FLAG_OUT, bd, QK_BD_INFO_SIZE) == 0)
            return true;
    }
    return false;
}

const char *qk_port_type_name(uint8_t type)
{
    return type == QK_PORT_TYPE_PHYS ? "PHYS" : type == QK_PORT_TYPE_VIRT ? "VIRT" : type == QK_PORT_TYPE_CHAN ? "CHAN" : "NONE";
}

const char *qk_port_mode_name(uint8_t mode)
{
    static const char *const names[] = {"Access", "Trunk", "PVProm", "PVHost"};
    // A mode of 4 or more gives an empty text and leaves the column blank.
    return mode < 4 ? names[mode] : "";
}

void qk_port_old_header(void)
{
    hsw_rcli_printf("  LTL    IfIndex   Vlan/    Bndl  SG_ID Pinned_SGID  Type  Admin State      CBL Mode   Name\n");
    hsw_rcli_printf("                  SegId\n");
}

// One port of show port-old with its private-VLAN lines.
void qk_port_old_row(const qk_cmd_port_info_t *p)
{
    // The native VLAN is the fallback. It gives way to the number at offset 16 only when the
    // port's access domain can be read and is a segment.
    uint32_t vlan_or_seg = p->native_vlan;
    uint8_t bd[QK_BD_INFO_SIZE] = {};
    if (qk_port_call(QK_OP_GET_BD_INFO, p->access_hw_bd, QK_DPA_FLAG_OUT, bd, sizeof bd) == 0 &&
        qk_get_le16(bd + QK_BD_INFO_SEG_FLAG) == 1)
        vlan_or_seg = qk_get_le32(bd + 16);
    hsw_rcli_printf("%5d   %8x  %5d %1s %5d  %5d %11d  %4s   %4s  %4s  %3d %6s %s\n", (int)p->ltl, p->if_index,
                    (int)vlan_or_seg, p->mode == QK_PORT_MODE_TRUNK ? "T" : " ", (int)p->pc_ltl, (int)p->sub_grp_id,
                    (int)p->pinned_sub_grp_id, qk_port_type_name(p->type),
                    p->admin_state == QK_PORT_STATE_UP ? "UP" : "DOWN", p->link_state == QK_PORT_STATE_UP ? "UP" : "DOWN",
                    (int)p->cbl_state, qk_port_mode_name(p->mode), p->dev_name);
    if (p->mode == QK_PORT_MODE_TRUNK) {
        if (p->pvlan_type == QK_PVLAN_PROM_TRUNK)
            hsw_rcli_printf("        pvlan promiscuous trunk port\n");
        uint32_t hwbd = 0;
        // bd is reused here as the buffer of the walk; what the row needed from the access domain
        // was taken from it before.
        while (qk_port_next_domain(&hwbd, bd)) {
            if (qk_get_le16(bd + QK_BD_INFO_SEG_FLAG) == 1)
                continue;
            uint16_t vlan = qk_get_le16(bd + QK_BD_INFO_VLAN);
            // The VLAN goes in as bytes 2 and 3, low byte first, and the mapped VLAN is read back
            // from bytes 0 and 1. VLAN 300, which is 0x012c, gives 0, 0, 0x2c, 0x01.
            uint8_t req[4] = {0, 0, (uint8_t)vlan, (uint8_t)(vlan >> 8)};
            if (qk_port_call(QK_OP_GET_PORT_PVLAN_PROMISCUOUS_TABLE, p->ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, req,
                             sizeof req) != 0)
                continue;
            uint16_t mapped = qk_get_le16(req);
            // A VLAN mapped to itself is no translation and prints nothing.
            if (mapped != vlan)
                hsw_rcli_printf("            %d --> %d\n", (int)vlan, (int)mapped);
        }
    } else if (p->mode == QK_PORT_MODE_PV_HOST) {
        if (p->pvlan_type == QK_PVLAN_COMMUNITY)
            hsw_rcli_printf("        pvlan community %d %d\n", (int)p->pvlan_primary, (int)p->pvlan_secondary);
        else if (p->pvlan_type == QK_PVLAN_ISOLATED)
            hsw_rcli_printf("        pvlan isolated %d %d\n", (int)p->pvlan_primary, (int)p->pvlan_secondary);
    } else if (p->mode == QK_PORT_MODE_PV_PROM) {
        hsw_rcli_printf("            pvlan promiscuous %d\n", (int)p->pvlan_primary);
        if (p->vlan_size != 0)
            for (int v = 0; v < 4096; v++)
                if (p->vlan_bits[v / 8] & (0x80u >> (v % 8)))
                    hsw_rcli_printf("            %d\n", v);
    }
}

// The remote show port-old: one port a call, continued by its LTL.
int qk_port_fromdpa_table_dump(char *args)
{
    char text[QK_PORT_OLD_ARGS];
    // strtok_r writes into its text, so it works on this copy. A null argument becomes an empty
    // text, which selects the resolved copy from the first port on.
    snprintf(text, sizeof text, "%s", args ? args : "");
    uint32_t copy = QK_PORT_COPY_RESOLVED;
    int32_t cookie = -1;
    char *save = nullptr;
    char *w = strtok_r(text, " \n", &save);
    // The accepted form is an optional copy word, then the word cookie and a number. The text cpm
    // cookie 42 prints, from the CPM copy, the first port after LTL 42 that is not idle. Copy
    // words are matched by their first letters, cookie in full.
    if (w && strncmp(w, "priv", 4) == 0) {
        copy = QK_PORT_COPY_SYSTEM;
        w = strtok_r(nullptr, " \n", &save);
    } else if (w && strncmp(w, "cpm", 3) == 0) {
        copy = QK_PORT_COPY_CPM;
        w = strtok_r(nullptr, " \n", &save);
    }
    if (w) {
        if (strcmp(w, "cookie") != 0) {
            hsw_rcli_printf("Error : invalid param received  \n");
            return -1;
        }
        char *n = strtok_r(nullptr, " \n", &save);
        if (!n) {
            hsw_rcli_printf("Error : no cookie param received  \n");
            return -1;
        }
        if (!qk_cmd_number(n, "cookie", QK_CMD_COOKIE_MIN, INT32_MAX, &cookie)) {
            hsw_rcli_printf("Error : invalid param received  \n");
            return -1;
        }
    }
    if (cookie == -1)
        qk_port_old_header();
    int32_t prev = cookie;
    uint32_t ltl = 0;
    qk_cmd_port_info_t info;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        // Ends the call without a row but with the LTL stored, so the next call goes on behind
        // this port.
        if (!qk_port_fetch(ltl, copy, &info)) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
        // Idle ports are passed within the same call, so they do not cost the caller an empty
        // reply each.
        if (qk_port_is_idle(&info))
            continue;
        qk_port_old_row(&info);
        hsw_rcli_more_output = ltl;
        return 0;
    }
    hsw_rcli_more_output = 0;
    return 0;
}

// Whether show portdevice lists the port.
bool qk_port_device_listed(uint32_t ltl, qk_cmd_port_info_t *info)
{
    // The order of the tests matters: the range is checked before a fetch is spent, and the idle
    // test reads info only after the fetch has succeeded. Callers may use info only when the
    // result is true.
    return ltl > QK_PORT_INTERNAL_LAST && ltl <= QK_PORT_VIRT_LAST && qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, info) &&
           !qk_port_is_idle(info);
}

void qk_port_device_row(const qk_cmd_port_info_t *p)
{
    hsw_rcli_printf("%5d %24s  %s\n", (int)p->ltl, p->dev_type, p->dev_name);
}

}  // namespace

// Lists the resolved copy without the internal ports by default. The word internal adds them;
// system and cpm switch to another copy and include them as well.
int qk_cmd_port_table_dump(char *args)
{
    qk_port_listing_t l = {QK_PORT_COPY_RESOLVED, false, 4, false, qk_cmd_hsw_is_leaf_mode() != 0};
    // In the assignments below the braced list is evaluated before it is stored, so l.leaf still
    // carries the mode read above.
    if (args && strncmp(args, "internal", 8) == 0)
        l.internal = true;
    else if (args && strncmp(args, "system", 6) == 0)
        l = {QK_PORT_COPY_SYSTEM, true, 4, false, l.leaf};
    else if (args && strncmp(args, "cpm", 3) == 0)
        l = {QK_PORT_COPY_CPM, true, 4, false, l.leaf};
    bool remote = hsw_rcli_fromdpa == 1;
    // A cookie is looked for only in a remote call with arguments; a local run keeps -1, prints
    // the header and walks from the start.
    int32_t cookie = remote && args ? qk_get_ltl_cookie_frm_args(args) : -1;
    if (cookie == -1)
        hsw_rcli_printf("  LTL   CPM Port  Admin Link  State    Cause  PC-LTL  SGID  ORG  svcpath  Type    Hsw Port\n");
    int32_t prev = cookie;
    uint32_t ltl = 0;
    qk_cmd_port_info_t info;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        if (!qk_port_fetch(ltl, l.copy, &info)) {
            // A remote call ends at an unreadable port and lets the next one go on behind it,
            // while a local run moves on in the loop.
            if (remote) {
                hsw_rcli_more_output = ltl;
                return 0;
            }
            continue;
        }
        if (qk_port_is_idle(&info) || (ltl <= QK_PORT_INTERNAL_LAST && !l.internal))
            continue;
        qk_port_print_row(&l, &info);
        if (remote) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    // Each remote call builds l anew, so any_partial knows nothing of the rows sent earlier, and
    // the last reply prints the footnote in every case. In a local run the flag covers the whole
    // table.
    if (remote) {
        hsw_rcli_more_output = 0;
        qk_port_print_footnote();
    } else if (l.any_partial) {
        qk_port_print_footnote();
    }
    return 0;
}

// Hands a remote call to the one-port form and otherwise prints the whole table at once. The word
// priv selects the system copy. Ports whose record cannot be read are skipped.
int qk_port_old_table_dump(char *args)
{
    if (hsw_rcli_fromdpa == 1)
        return qk_port_fromdpa_table_dump(args);
    uint32_t copy = QK_PORT_COPY_RESOLVED;
    if (args && strncmp(args, "priv", 4) == 0)
        copy = QK_PORT_COPY_SYSTEM;
    else if (args && strncmp(args, "cpm", 3) == 0)
        copy = QK_PORT_COPY_CPM;
    qk_port_old_header();
    int32_t prev = -1;
    uint32_t ltl = 0;
    qk_cmd_port_info_t info;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        if (qk_port_fetch(ltl, copy, &info) && !qk_port_is_idle(&info))
            qk_port_old_row(&info);
    }
    return 0;
}

// Works like qk_cmd_port_table_dump but reads the resolved copy only; internal is the one word it
// looks for besides the cookie.
int qk_port_dvport_info_table_dump(char *args)
{
    bool internal = args && strncmp(args, "internal", 8) == 0;
    bool remote = hsw_rcli_fromdpa == 1;
    int32_t cookie = remote && args ? qk_get_ltl_cookie_frm_args(args) : -1;
    if (cookie == -1)
        hsw_rcli_printf("  LTL  CPM Port  DVPortID       DVPortGroup  Hsw Port\n");
    int32_t prev = cookie;
    uint32_t ltl = 0;
    qk_cmd_port_info_t info;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        if (!qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &info)) {
            if (remote) {
                hsw_rcli_more_output = ltl;
                return 0;
            }
            continue;
        }
        if (qk_port_is_idle(&info) || (ltl <= QK_PORT_INTERNAL_LAST && !internal))
            continue;
        char cpm[32] = "";
        if (ltl <= QK_PORT_INTERNAL_LAST)
            snprintf(cpm, sizeof cpm, "Internal");
        if (info.if_index != 0)
            snprintf_if_index_short(cpm, 16, (if_index_t)info.if_index);
        hsw_rcli_printf("%5u  %8s  %8u  %16s  %s\n", ltl, cpm, info.dv_port_id, info.pg_name, info.dev_name);
        if (remote) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    if (remote)
        hsw_rcli_more_output = 0;
    return 0;
}

// The whole argument is the cookie number, with no keyword in front as in the remote show
// port-old. A text that fails to parse returns -1 before the header is printed.
int qk_portdevice_type_fromdpa_table_dump(char *args)
{
    qk_cmd_port_info_t info;
    uint32_t ltl = 0;
    int32_t cookie = -1;
    if (args && *args && !qk_cmd_number(args, "cookie", QK_CMD_COOKIE_MIN, INT32_MAX, &cookie))
        return -1;
    if (cookie == -1)
        hsw_rcli_printf("  LTL              Device Type  Device Name\n");
    int32_t prev = cookie;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        if (!qk_port_device_listed(ltl, &info))
            continue;
        qk_port_device_row(&info);
        hsw_rcli_more_output = ltl;
        return 0;
    }
    hsw_rcli_more_output = 0;
    return 0;
}

// The local form uses the same filter and row helper as the remote one, so both list by the same
// rules; only the paging differs.
int qk_show_port_device_type(char *args)
{
    if (hsw_rcli_fromdpa == 1)
        return qk_portdevice_type_fromdpa_table_dump(args);
    qk_cmd_port_info_t info;
    uint32_t ltl = 0;
    hsw_rcli_printf("  LTL              Device Type  Device Name\n");
    int32_t prev = -1;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        if (qk_port_device_listed(ltl, &info))
            qk_port_device_row(&info);
    }
    return 0;
}

// Prints the whole table in one call and does not look at hsw_rcli_fromdpa.
int qk_port_pc_table_dump(char *args)
{
    bool internal = args && strncmp(args, "internal", 8) == 0;
    hsw_rcli_printf("  LTL   CPM Port  PC LTL  PC Mode  SGID  Pinned\n");
    hsw_rcli_printf("                                         SGID\n");
    int32_t prev = -1;
    uint32_t ltl;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        qk_cmd_port_info_t info;
        if (!qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &info))
            continue;
        if (qk_port_is_idle(&info) || (ltl <= QK_PORT_INTERNAL_LAST && !internal))
            continue;
        char cpm[32] = "Internal";
        if (info.if_index != 0)
            snprintf_if_index_short(cpm, 16, (if_index_t)info.if_index);
        // Stays blank for a port that is not a channel. A channel shows LACP only when the call
        // succeeds with a nonzero answer, so a failed call shows as ON.
        const char *mode = "";
        if (qk_port_is_channel(ltl)) {
            uint32_t lacp = 0;
            mode = qk_port_call(QK_OP_GET_PORT_IS_LACP, ltl, QK_DPA_FLAG_OUT, &lacp, sizeof lacp) == 0 && lacp
                       ? "LACP"
                       : "ON";
        }
        char sgid[16] = "", pinned[16] = "";
        // The two columns are tested differently: sub_grp_id is printed up to 31, while
        // pinned_sub_grp_id is left blank only at exactly 32.
        if (info.sub_grp_id <= 31)
            snprintf(sgid, sizeof sgid, "%u", info.sub_grp_id);
        if (info.pinned_sub_grp_id != 32)
            snprintf(pinned, sizeof pinned, "%u", info.pinned_sub_grp_id);
        hsw_rcli_printf("%5u   %8s  %6u  %7s  %4s  %6s\n", ltl, cpm, info.pc_ltl, mode, sgid, pinned);
    }
    return 0;
}
