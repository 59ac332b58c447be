// Pinning, channel-type and LTL-map shows: how virtual ports are tied to
// uplinks, and the leaf mode's MAC pinning.
#include "qk_cmd_pinning.h"

#include <cstdio>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "if_name.h"
#include "qk_cmd_port_info.h"
#include "qk_cmd_vtep_print.h"
#include "qk_byteorder.h"

namespace {

enum : uint16_t {
    OP_PIXM_LLTL_GET_GLTL = 163,
    OP_GET_PORT_VETH_TO_PHYS_PINNING = 386,
    OP_GET_PORT_CHANNEL_TYPE = 580,
    OP_GET_QWPA_MACPIN_GLOBAL = 1084,
    OP_GET_QWPA_VMK_PNIC_INFO = 1085,
    OP_GET_VTEPS_INFO = 1086,
};

// Sub-groups are numbered 0 to 31, so 32 marks an empty entry, both for a port's effective
// sub-group and in its backup list.
constexpr uint32_t NO_SUB_GROUP = 32;
// Both ranges include their ends. Index 0 of the PNIC table corresponds to UPLINK_FIRST, so moving
// that constant also shifts the uplinks printed from the table.
constexpr uint32_t UPLINK_FIRST = 18, UPLINK_LAST = 49;
constexpr uint32_t VIRT_FIRST = 50, VIRT_LAST = 1039;
constexpr uint8_t MODE_MAC_PINNING = 4;
constexpr uint32_t EPG_ENCAP_VXLAN = 2;
// The sub-group list holds the primary at entry 0 and the backups at entries 1 to 7.
constexpr uint32_t BACKUP_SGIDS = 7;

// The MAC-pinning global record (operation 1084).
struct qk_macpin_global {
    uint8_t active_vteps;
    uint8_t active_uplinks;
    uint8_t opflex_vtep_added;
    // Sits at byte 3, the same byte that the port-channel table dump reads from this operation.
    uint8_t mode;
    uint8_t reserved;
    uint8_t pending_uplinks;
    // Six single bytes come before it, so it falls on offset 6 without padding and closes the
    // 8-byte record.
    uint16_t dr_uplink;
};
static_assert(sizeof(qk_macpin_global) == 8);

bool is_uplink(uint32_t ltl) { return ltl >= UPLINK_FIRST && ltl <= UPLINK_LAST; }
bool is_virtual(uint32_t ltl) { return ltl >= VIRT_FIRST && ltl <= VIRT_LAST; }

// The supervisor's sub-group list entry i (0 the primary) of a port record.
uint32_t cpm_sgid(const uint8_t *raw, uint32_t i) { return qk_get_le32(raw + (608 + 4 * i)); }

// The uplink a virtual port is statically (iSCSI) pinned to, 0 for none.
uint32_t iscsi_uplink(uint32_t ltl)
{
    uint32_t uplink = 0;
    // A failed call gives the same 0 as an unpinned port, so callers see one "no uplink" case.
    if (qk_port_call(OP_GET_PORT_VETH_TO_PHYS_PINNING, ltl, QK_DPA_FLAG_OUT, &uplink, sizeof uplink) != 0)
        return 0;
    return uplink;
}

// The raw resolved record of a port and its decoded fields.
bool fetch_raw(uint32_t ltl, uint8_t *raw, qk_cmd_port_info_t *p)
{
    // raw must have room for QK_PORT_INFO_SIZE bytes. Callers keep it beside the decoded fields
    // because they also read some values straight from their offsets.
    memset(raw, 0, QK_PORT_INFO_SIZE);
    // The key combines the LTL with the flag that selects the resolved copy of the port's record.
    if (qk_port_call(44, ltl | QK_PORT_COPY_RESOLVED, QK_DPA_FLAG_OUT, raw, QK_PORT_INFO_SIZE) != 0)
        return false;
    qk_port_info_decode(raw, p);
    return true;
}

// The walk of show pinning and show static pinning config: each kept port
// with its record and iSCSI uplink.
template <typename Row>
void pinning_walk(Row row)
{
    // One buffer serves the whole walk, so row must use raw during its call and not hold on to the
    // pointer.
    uint8_t raw[QK_PORT_INFO_SIZE];
    int32_t prev = -1;
    uint32_t ltl;
    while (qk_port_next(prev, &ltl)) {
        // prev has to advance before the first continue, or a skipped port would be asked for
        // again and again.
        prev = (int32_t)ltl;
        // Keeps LTLs 1 to 17 and the virtual range, which leaves out LTL 0, the uplinks and the
        // port-channels.
        if (!((ltl >= 1 && ltl <= 17) || (ltl >= VIRT_FIRST && ltl <= VIRT_LAST)))
            continue;
        uint32_t iscsi = iscsi_uplink(ltl);
        qk_cmd_port_info_t p;
        if (!fetch_raw(ltl, raw, &p))
            continue;
        // Either kind of pinning keeps the port. With no iSCSI uplink and sub-group 32 it is
        // dropped; with uplink 20 and sub-group 32 it stays.
        if (iscsi == 0 && p.pinned_sub_grp_id == NO_SUB_GROUP)
            continue;
        row(ltl, raw, p, iscsi);
    }
}

const char *channel_type_name(uint32_t type)
{
    // Type 0 has an empty name, and the one caller skips it beforehand. Types 1 to 6 are named,
    // and larger ones get the invalid text.
    static const char *const names[] = {"", "Static", "MAC Pinning", "KNP", "Manual", "Active", "Passive"};
    return type < sizeof names / sizeof names[0] ? names[type] : "Invalid Channel type";
}

void rule(char c, int n)
{
    // n must stay below 64 to leave room for the terminator. The longest rule drawn here is 59.
    char line[64];
    memset(line, c, (size_t)n);
    line[n] = '\0';
    hsw_rcli_printf("%s\n", line);
}

}  // namespace

int qk_show_pinning(char *)
{
    hsw_rcli_printf("  LTL    IfIndex  PC_LTL  CPM_SGID  Eff_SGID  iSCSI_LTL*  Name\n");
    pinning_walk([](uint32_t ltl, const uint8_t *raw, const qk_cmd_port_info_t &p, uint32_t iscsi) {
        // The port-channel LTL and the supervisor's primary sub-group come from the raw record,
        // the effective sub-group from the decoded one, so a difference between configured and
        // effective pinning shows in one row.
        hsw_rcli_printf("%5d   %8x  %6d  %8d  %8d  %9d   %s\n", (int)ltl, p.if_index, (int)qk_get_le32(raw + 740),
                        (int)cpm_sgid(raw, 0), (int)p.pinned_sub_grp_id, (int)iscsi, p.dev_name);
    });
    hsw_rcli_printf("\niSCSI_LTL* : iSCSI pinning overrides DQK-HM pinning\n");
    return 0;
}

int qk_show_pinning_cpm_cfg(char *)
{
    hsw_rcli_printf("  LTL    IfIndex  CPM_SGID  Backup_SGID\n");
    pinning_walk([](uint32_t ltl, const uint8_t *raw, const qk_cmd_port_info_t &p, uint32_t) {
        // Seven values of up to ten digits with six commas need 76 characters and a terminator,
        // which fits in 80.
        char backup[80] = "";
        size_t at = 0;
        for (uint32_t i = 1; i <= BACKUP_SGIDS; i++) {
            uint32_t sg = cpm_sgid(raw, i);
            if (sg == NO_SUB_GROUP)
                continue;
            // at is 0 until something is written, so the comma appears only between values:
            // entries 3, 32, 5 give "3,5". Stopping on truncation keeps at inside the buffer and
            // the remaining size from wrapping.
            int n = snprintf(backup + at, sizeof backup - at, at ? ",%u" : "%u", sg);
            if (n < 0 || (size_t)n >= sizeof backup - at)
                break;
            at += (size_t)n;
        }
        hsw_rcli_printf("%5d   %8x  %8d  %s\n", (int)ltl, p.if_index, (int)cpm_sgid(raw, 0), backup);
    });
    return 0;
}

int qk_show_iscsi_pinning(char *)
{
    hsw_rcli_printf("%-8s %-8s %-16s %-8s\n", "Vmknic", "LTL", "Pinned_Uplink", "LTL");
    int32_t prev = -1;
    uint32_t ltl;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        if (!is_virtual(ltl))
            continue;
        qk_cmd_port_info_t vmk, up;
        if (!qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &vmk))
            continue;
        uint32_t uplink = iscsi_uplink(ltl);
        if (uplink == 0)
            continue;
        // The pinning is still worth a row when the uplink's record cannot be read, so its name is
        // left blank and its LTL printed.
        if (!qk_port_fetch(uplink, QK_PORT_COPY_RESOLVED, &up))
            up.dev_name[0] = '\0';
        hsw_rcli_printf("%-8s %-8d %-16s %-8d\n", vmk.dev_name, (int)ltl, up.dev_name, (int)uplink);
    }
    return 0;
}

int qk_show_iscsi_nics(char *)
{
    hsw_rcli_printf("%-8s %-8s %-16s\n", "Uplink", "LTL", "HW Offload");
    uint8_t raw[QK_PORT_INFO_SIZE];
    int32_t prev = -1;
    uint32_t ltl;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        qk_cmd_port_info_t p;
        // The range test comes first, so records are fetched for uplinks only.
        if (!is_uplink(ltl) || !fetch_raw(ltl, raw, &p))
            continue;
        // The offload flag is read directly from byte 770 of the raw record, and any nonzero value
        // counts as Yes.
        hsw_rcli_printf("%-8s %-8d %-16s\n", p.dev_name, (int)ltl, raw[770] ? "Yes" : "No");
    }
    return 0;
}

int qk_show_channel_type(char *)
{
    bool header = false;
    // Starting from 17 makes 18 the first LTL that can come back.
    int32_t prev = (int32_t)UPLINK_FIRST - 1;
    uint32_t ltl;
    // The walk ends at the first port that is not an uplink, which relies on qk_port_next
    // returning LTLs in ascending order.
    while (qk_port_next(prev, &ltl) && is_uplink(ltl)) {
        prev = (int32_t)ltl;
        uint32_t type = 0;
        // A failed read and type 0 are both skipped, and the header is held back until a port has
        // a type to show.
        if (qk_port_call(OP_GET_PORT_CHANNEL_TYPE, ltl, QK_DPA_FLAG_OUT, &type, sizeof type) != 0 || type == 0)
            continue;
        if (!header) {
            hsw_rcli_printf("LTL   Channel_Type\n");
            hsw_rcli_printf("------------------\n");
            header = true;
        }
        hsw_rcli_printf("%3d   %s\n", (int)ltl, channel_type_name(type));
    }
    return 0;
}

int qk_show_ltl_map(char *)
{
    hsw_rcli_printf("Local-LTL Global LTL\n");
    hsw_rcli_printf("--------------------\n");
    // Starts at the uplinks but has no upper limit, so the ports after them are mapped too.
    int32_t prev = (int32_t)UPLINK_FIRST - 1;
    uint32_t ltl;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        uint32_t gltl = 0;
        // A failed lookup prints its own line in place of the row, so each port visited stays
        // accounted for.
        if (qk_port_call(OP_PIXM_LLTL_GET_GLTL, ltl, QK_DPA_FLAG_OUT, &gltl, sizeof gltl) == 0)
            hsw_rcli_printf("%9d %10x \n", (int)ltl, gltl);
        else
            hsw_rcli_printf("Could not get GLTL for LTL %d\n", (int)ltl);
    }
    return 0;
}

int qk_show_lrx_mac_pinning(char *)
{
    qk_macpin_global g = {};
    // Clearing the record after a failure leaves mode 0, so the command reports that the mode is
    // not MAC pinning and returns 0.
    if (qk_port_call(OP_GET_QWPA_MACPIN_GLOBAL, 0, QK_DPA_FLAG_OUT, &g, sizeof g) != 0)
        memset(&g, 0, sizeof g);
    if (g.mode != MODE_MAC_PINNING) {
        hsw_rcli_printf("Pinning mode is not MAC PINNING\n");
        return 0;
    }
    qk_vmk_pnic_info_t pnic[QK_VMK_PNIC_ENTRIES] = {};
    qk_vtep_info vtep[QK_VTEP_ENTRIES] = {};
    // Both tables are fetched before anything is printed, so a failure of either gives just the
    // error line and -1.
    if (qk_port_call(OP_GET_QWPA_VMK_PNIC_INFO, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, pnic, sizeof pnic) != 0 ||
        qk_port_call(OP_GET_VTEPS_INFO, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, vtep, sizeof vtep) != 0) {
        hsw_rcli_printf("Error getting vmk pinning information\n");
        return -1;
    }
    hsw_rcli_printf("\n         VTEP info table             \n");
    rule('=', 39);
    qk_display_vtep_table_dump(vtep);
    hsw_rcli_printf("\n\nVTEP - PNIC - SGID table    \n");
    rule('=', 32);
    qk_display_vtep_pnic_table_dump(vtep);
    hsw_rcli_printf("\nPNIC - VTEP table               \n");
    rule('=', 32);
    qk_display_vmk_pnic_table_dump(pnic);

    // A usable interface needs both a VTEP and an uplink, so the smaller count applies: 4 VTEPs
    // and 2 uplinks give 2. The zero test below also protects the modulo in the port loop.
    uint32_t usable = g.active_vteps < g.active_uplinks ? g.active_vteps : g.active_uplinks;
    if (usable == 0) {
        hsw_rcli_printf(" \nNo active VTEP interfaces\n");
    } else {
        // Entry 0 of the VTEP table supplies the DR port's vmknic. Virtual ports are spread over
        // the entries from 1 on.
        hsw_rcli_printf("\nDR port(VMK/PNIC): %d/%d\n", (int)vtep[0].vmk_ltl, (int)g.dr_uplink);
        hsw_rcli_printf("\nVM-LTL    VMK-LTL    PNIC-LTL       VETH_NAME\n");
        rule('=', 59);
        int32_t prev = -1;
        uint32_t ltl;
        while (qk_port_next(prev, &ltl)) {
            prev = (int32_t)ltl;
            qk_cmd_port_info_t p;
            // Lists only virtual ports whose record can be read and whose encapsulation is VXLAN.
            if (!is_virtual(ltl) || !qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &p) || p.epg_encap != EPG_ENCAP_VXLAN)
                continue;
            hsw_rcli_printf("%5d\t", (int)ltl);
            // Computes the port's VTEP from its LTL. LTL 100 with 4 usable gives 50 + 12 + 100 =
            // 162, and 162 % 4 + 1 = 3. The result lies between 1 and usable, so the DR entry 0 is
            // never picked.
            uint32_t index = ((ltl / 2) + (ltl / 8) + ltl) % usable + 1;
            // With more usable interfaces than the table's eight VTEPs the
            // column is left out; an index past the table, or an empty VTEP
            // entry, names no vmknic: not pinned.
            uint32_t vmk = index < QK_VTEP_ENTRIES ? vtep[index].vmk_ltl : 0;
            bool in_table = vmk != 0;
            if (usable <= 8)
                hsw_rcli_printf("%7d\t", (int)vmk);
            bool found = false;
            // The position in the PNIC table identifies the uplink: a match at i = 2 means LTL 20.
            // Without a vmknic the search is skipped, since its 0 would match an empty PNIC entry.
            for (uint32_t i = 0; in_table && i < QK_VMK_PNIC_ENTRIES; i++) {
                if (pnic[i].vmk_ltl == vmk) {
                    hsw_rcli_printf("%10d", (int)(UPLINK_FIRST + i));
                    found = true;
                    break;
                }
            }
            if (!found)
                hsw_rcli_printf("%15s\t", "not pinned");
            if (p.dev_name[0])
                hsw_rcli_printf("%24s\n", p.dev_name);
            else
                hsw_rcli_printf("\n");
        }
    }
    // The totals follow in both cases, so they also show which count was 0 when there is no usable
    // interface.
    hsw_rcli_printf("\nNumber of active vteps : %d\n", (int)g.active_vteps);
    hsw_rcli_printf("Number of active uplinks : %d\n", (int)g.active_uplinks);
    hsw_rcli_printf("Number of pending uplinks : %d\n", (int)g.pending_uplinks);
    hsw_rcli_printf("Usable interfaces : %d\n", (int)usable);
    hsw_rcli_printf("OpFlex VTEP added : %s\n", g.opflex_vtep_added ? "Y" : "N");
    return 0;
}
