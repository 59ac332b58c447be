// The checks of a consistency-check pass: the port check by port mode, the
// VLAN check, the hardware VLAN check of uplinks and port channels, the
// pinning, private-VLAN association and iSCSI pinning checks, and the
// uplink check. Each difference is one report.
#include <cstring>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_bd_info.h>

#include "bitset.h"
#include "dpa_call.h"
#include "dpa_ccheck.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "core/dpa_log.h"
#include "qk_byteorder.h"

namespace {

// Compares each port's VLANs, pinning and MAC entry with the data path's tables and reports what
// differs. The port check reads one information record, passes over ports that are not up and
// chooses the further checks by port mode; the uplink check walks the physical ports by itself.
// All of them read fixed-size byte records at known offsets and keep no state between calls.
// Several checks ask again whether checking is allowed, so a pass can fall silent midway.
// Differences travel as reports, and the VLAN check stops at its first one.
constexpr uint16_t CC_OP_LOOKUP_BD_FT_ENTRY = 16, CC_OP_GET_NEXT_VALID_PORT = 25, CC_OP_GET_BD_INFO = 48,
                   CC_OP_GET_PORT_MAC = 68, CC_OP_GET_CARD_MAC = 75, CC_OP_GET_CHANNEL_MEMBERS = 120,
                   CC_OP_GET_PORT_PC_ENTRY = 122, CC_OP_GET_CHANNEL_PORT_INDEX = 124, CC_OP_LOOKUP_PVLAN = 148,
                   CC_OP_GET_VETH_PHYS_PINNING = 386, CC_OP_GET_QSSNET_PORT_INFO = 428, CC_OP_BEACON_GET_CONFIG = 519,
                   CC_OP_BD_CHECK_PORT = 589, CC_OP_BD_CHECK_DR_SANITY = 590, CC_OP_GET_PORT_VLAN_LIST = 595,
                   CC_OP_GET_PC_SGID_STATE = 596, CC_OP_VLAN_LOOKUP_HWBD = 621;

// VLANS, SGIDS and SGID_SLOTS are counts, and PC_NONE is the first invalid channel entry: 0 to 7
// are usable, 8 means none.
constexpr uint32_t BD_INFO_SIZE = 180, MEMBERS_SIZE = 1280, FTE_SIZE = 44, PVLAN_SIZE = 8, VLAN_LIST_SIZE = 516,
                   QSSNET_PORT_SIZE = 705, VLAN_BITMAP_BYTES = 512, VLANS = 4096, SGIDS = 32, SGID_SLOTS = 8,
                   PC_NONE = 8;
// Bits of the flags byte at offset 22 of a forwarding entry.
constexpr uint32_t FTE_STATIC = 0x01, FTE_PVLAN = 0x04, FTE_SECURE = 0x08;
constexpr uint32_t MODE_ACCESS = 0, MODE_TRUNK = 1, MODE_PVLAN_PROMISC = 2, MODE_PVLAN_HOST = 3;
constexpr uint32_t PVLAN_ISOLATED = 4, PVLAN_COMMUNITY = 5;

// Fields of the port information record.
constexpr uint32_t PI_LTL = 0, PI_MODE = 24, PI_LINK = 26, PI_ADMIN = 27, PI_ACCESS_VLAN = 32, PI_SEC_VLAN = 34,
                   PI_PRI_VLAN = 36, PI_VLAN_BITMAP = 44, PI_FWD_STATE = 592, PI_SGID = 604, PI_PINNED_LTL = 740;
// These assertions keep the offset reads inside their buffers: 740 + 4 and 44 + 4 + 512 = 560
// against 1148, 193 + 512 = 705 for the uplink record, and 128 + 32 * 8 * 4 = 1152 against 1280
// for the members.
static_assert(PI_PINNED_LTL + 4 <= QK_CCHECK_PORT_INFO_SIZE);
static_assert(PI_VLAN_BITMAP + 4 + VLAN_BITMAP_BYTES <= QK_CCHECK_PORT_INFO_SIZE);
static_assert(VLAN_LIST_SIZE == 4 + VLAN_BITMAP_BYTES);
static_assert(QSSNET_PORT_SIZE == 193 + VLANS / 8);
static_assert(MEMBERS_SIZE >= 128 + SGIDS * SGID_SLOTS * 4);

// Records are requested with the resolved bit in the key, so it is stripped before the LTL is
// compared or used as a key.
uint32_t ltl_of(const uint8_t *info) { return qk_get_host32(info + PI_LTL) & ~QK_CCHECK_KEY_RESOLVED; }
// Uplinks are LTL 18-49, just below the virtual ports, and port channels 1040-1047, just above
// them; no LTL belongs to two ranges.
bool is_uplink(uint32_t ltl) { return ltl >= 18 && ltl <= 49; }
bool is_channel(uint32_t ltl) { return ltl >= 1040 && ltl <= 1047; }

// The info record names the port the report is about. A null uplink lets qk_ccheck_log put that
// same record in its place where the code needs one.
void report(int code, const uint8_t *info, uint32_t a = 0, uint32_t b = 0, const uint8_t *mac = nullptr,
            const uint8_t *uplink = nullptr)
{
    qk_ccheck_args_t args = {a, b, mac, uplink};
    qk_ccheck_log(code, &args, info);
}

// The current value of *out is loaded into the call's buffer, so it must be initialised. It is
// overwritten even on failure, hence callers look at the status first.
uint32_t call_u32(uint16_t op, uint32_t key, uint32_t *out, uint8_t flags = QK_DPA_FLAG_OUT)
{
    uint32_t v = *out;
    uint32_t st = qk_dpa_call_indirect_simple(op, key, flags, &v, sizeof v);
    *out = v;
    return st;
}

// The VLAN's hardware bridge domain and its record: 0 both read, 1 when
// operation 621 failed, 2 when operation 48 failed.
int lookup_bd(uint32_t vlan, uint32_t *hwbd, uint8_t *bd_info)
{
    uint8_t rec[QK_BD_INFO_SIZE];
    // The VLAN travels inside the request record, so the call's key is simply 0.
    qk_bd_info_vlan_request(rec, (uint16_t)vlan);
    if (qk_dpa_call_indirect_simple(CC_OP_VLAN_LOOKUP_HWBD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec, sizeof rec) !=
        QK_DPA_STATUS_OK)
        return 1;
    *hwbd = qk_bd_info_hwbd(rec);
    memset(bd_info, 0, BD_INFO_SIZE);
    if (qk_dpa_call_indirect_simple(CC_OP_GET_BD_INFO, *hwbd, QK_DPA_FLAG_OUT, bd_info, BD_INFO_SIZE) !=
        QK_DPA_STATUS_OK)
        return 2;
    return 0;
}

// A port's MAC (operation 68, a counted buffer).
uint32_t port_mac(uint32_t ltl, uint8_t *mac)
{
    uint32_t count = 6;
    return qk_dpa_call_indirect1(CC_OP_GET_PORT_MAC, ltl, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, mac, 0, &count);
}

// The port's VLAN list (operation 595): true when read.
bool vlan_list(uint32_t ltl, uint8_t *list)
{
    memset(list, 0, VLAN_LIST_SIZE);
    uint32_t size = VLAN_BITMAP_BYTES;
    // The list is a size word followed by 512 bytes of bits, and the size is filled in before the
    // call.
    memcpy(list, &size, 4);
    uint32_t count = VLAN_LIST_SIZE;
    if (qk_dpa_call_indirect1(CC_OP_GET_PORT_VLAN_LIST, ltl | QK_CCHECK_KEY_RESOLVED,
                              QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, list, 0, &count) !=
        QK_DPA_STATUS_OK)
        return false;
    memcpy(list, &size, 4);  // the bitmap's own size, whatever came back
    return true;
}

// The cast works because the list has the layout of a bitset: its size word, then the bits.
bool list_has(const uint8_t *list, uint32_t vlan) { return bitset_is_bit_set((const bitset *)list, (int)vlan); }

bool list_empty(const uint8_t *list)
{
    // Starts after the size word, which is nonzero even when no VLAN is set.
    for (uint32_t i = 0; i < VLAN_BITMAP_BYTES; i++)
        if (list[4 + i])
            return false;
    return true;
}

// The uplink LTL of a static pinning, 0 when none.
uint32_t static_pinning(uint32_t ltl)
{
    uint32_t up = 0;
    // A failed lookup counts as no pinning, so the port then goes through the ordinary pinning
    // check.
    if (call_u32(CC_OP_GET_VETH_PHYS_PINNING, ltl, &up) != QK_DPA_STATUS_OK)
        return 0;
    return up;
}

// Entry stays PC_NONE until the lookup answers, so a failed or out-of-range lookup returns before
// any members are read. The members record holds 32 counts, one per SGID, then eight LTL slots for
// each SGID.
bool channel_members(uint32_t ltl, uint32_t *entry, uint8_t *members)
{
    *entry = PC_NONE;
    if (call_u32(CC_OP_GET_PORT_PC_ENTRY, ltl, entry) != QK_DPA_STATUS_OK || *entry >= PC_NONE)
        return false;
    memset(members, 0, MEMBERS_SIZE);
    return qk_dpa_call_indirect_simple(CC_OP_GET_CHANNEL_MEMBERS, *entry, QK_DPA_FLAG_OUT, members, MEMBERS_SIZE) ==
           QK_DPA_STATUS_OK;
}

}  // namespace

// Returns 1 when the VLAN is missing or a needed read failed, and 0 when it is programmed or there
// is nothing to judge. A channel passes only if every member does, which it finds by calling
// itself for each one.
int qk_ccheck_phy_hw_vlan_prog(uint32_t ltl, uint32_t vlan, uint32_t *no_members)
{
    if (is_channel(ltl)) {
        uint32_t entry;
        uint8_t members[MEMBERS_SIZE];
        if (!channel_members(ltl, &entry, members))
            return 1;
        bool any = false;
        for (uint32_t g = 0; g < SGIDS; g++) {
            uint32_t n = qk_get_host32(members + (4 * g));
            if (n == 0)
                continue;
            any = true;
            // A count above 8 would run into the next SGID's slots, so it is capped.
            if (n > SGID_SLOTS)
                n = SGID_SLOTS;
            for (uint32_t k = 0; k < n; k++) {
                // Slots follow the 128 bytes of counts: SGID 2, slot 3 is at 128 + 4 * (2 * 8 + 3)
                // = 204.
                uint32_t m = qk_get_host32(members + (128 + 4 * (g * SGID_SLOTS + k)));
                if (qk_ccheck_phy_hw_vlan_prog(m, vlan, nullptr))
                    return 1;
            }
        }
        // An empty channel still returns 0 and is told apart by this flag alone. It is written
        // only when a channel passes, so the caller must start it at 0.
        if (no_members)
            *no_members = any ? 0 : 1;
        return 0;
    }
    if (is_uplink(ltl)) {
        uint8_t info[QK_CCHECK_PORT_INFO_SIZE];
        memset(info, 0, sizeof info);
        if (dpa_qk_get_port_info(ltl | QK_CCHECK_KEY_RESOLVED, info) != QK_DPA_STATUS_OK) {
            CC_LOG(QKDEBUG_DEBUG, "%s: Failed to get port info for LTL %d\n", __func__, (int)ltl);
            return 0;
        }
        // Only trunk uplinks are held to the hardware bitmap; any other mode passes.
        if (info[PI_MODE] != MODE_TRUNK)
            return 0;
        uint8_t port[QSSNET_PORT_SIZE];
        memset(port, 0, sizeof port);
        if (qk_dpa_call_indirect_simple(CC_OP_GET_QSSNET_PORT_INFO, ltl, QK_DPA_FLAG_OUT, port, sizeof port) !=
            QK_DPA_STATUS_OK) {
            CC_LOG(QKDEBUG_LOG, "DPA_PORT_ERR %s: Failed to get pd port info for %d\n", __func__, (int)ltl);
            return 1;
        }
        // Without this bound the read below could pass the end of the record; VLAN 4095 uses its
        // last word, bytes 697 to 704.
        if (vlan >= VLANS)
            return 1;
        uint64_t word;
        // Copied because offset 193 is not aligned for a 64-bit read. VLAN 100 is in word 1, at
        // offset 201, as bit 36.
        memcpy(&word, port + 193 + 8 * (vlan / 64), 8);
        return (word >> (vlan % 64)) & 1 ? 0 : 1;
    }
    return 0;
}

// Goes from bridge domain to flood list, DR, hardware VLAN and finally the MAC entry; each step
// needs the one before, so the first failure ends it. The return value is 0 either way. An
// expected value of 1 means forwarding, anything else not.
int qk_ccheck_ltl_vlan(const uint8_t *info, uint32_t vlan, uint32_t expected)
{
    if (qk_ccheck_skip())
        return 0;
    uint32_t ltl = ltl_of(info);
    uint32_t hwbd = 0;
    uint8_t bd[BD_INFO_SIZE];
    // Both failures of the lookup give the same report: the VLAN has no usable bridge domain.
    if (lookup_bd(vlan, &hwbd, bd) != 0) {
        report(QK_CCHECK_VLAN_NOT_CREATED, info, vlan);
        return 0;
    }
    // The call may write to its buffer, so it gets a copy and ltl stays good for the later steps.
    uint32_t probe = ltl;
    if (qk_dpa_call_indirect_simple(CC_OP_BD_CHECK_PORT, hwbd, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &probe,
                                    sizeof probe) !=
        QK_DPA_STATUS_OK) {
        // A failing status here means the port is not in the flood list, which is a difference
        // only for a forwarding port. A blocked port is done at this point.
        if (expected == 1)
            report(QK_CCHECK_FWD_NOT_IN_FLOOD, info, vlan);
        else
            CC_LOG(QKDEBUG_DEBUG, "LTL %d not FWD on VLAN %d\n", (int)ltl, (int)vlan);
        return 0;
    }
    CC_LOG(QKDEBUG_DEBUG, "LTL %d present in VLAN %d flood list\n", (int)ltl, (int)vlan);
    if (expected != 1) {
        report(QK_CCHECK_BLOCKING_IN_FLOOD, info, vlan);
        return 0;
    }
    // The DR is an LTL, an uplink or a channel, and the hardware check below takes it as its port;
    // 0 means none was chosen.
    uint32_t dr = qk_get_host32(bd + 8);
    if (dr == 0) {
        report(QK_CCHECK_NO_DR, info, vlan);
        return 0;
    }
    uint32_t sane = 0;
    if (call_u32(CC_OP_BD_CHECK_DR_SANITY, hwbd, &sane, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT) != QK_DPA_STATUS_OK ||
        sane == 0) {
        report(QK_CCHECK_DR_SANITY, info, vlan);
        return 0;
    }
    uint32_t no_members = 0;
    // A nonzero result and an empty channel get separate reports, because an empty channel passes
    // the member loop without testing anything.
    if (qk_ccheck_phy_hw_vlan_prog(dr, vlan, &no_members)) {
        report(QK_CCHECK_DR_NO_HW_VLAN, info, vlan, dr);
        return 0;
    }
    if (no_members) {
        report(QK_CCHECK_DR_NO_MEMBERS, info, vlan, dr);
        return 0;
    }
    CC_LOG(QKDEBUG_DEBUG, "LTL(%d): VLAN(%d) Sanity passed\n", (int)ltl, (int)vlan);

    uint8_t mac[6] = {0};
    // The internal ports, LTL 10 and 12, take their MAC from the card with keys 4 and 2; other
    // ports have one of their own.
    uint32_t st = ltl == 10   ? qk_dpa_call_indirect_simple(CC_OP_GET_CARD_MAC, 4, QK_DPA_FLAG_OUT, mac, 6)
                  : ltl == 12 ? qk_dpa_call_indirect_simple(CC_OP_GET_CARD_MAC, 2, QK_DPA_FLAG_OUT, mac, 6)
                              : port_mac(ltl, mac);
    // Without the MAC there is nothing to look up, so the check ends without a report.
    if (st != QK_DPA_STATUS_OK)
        return 0;
    uint8_t fte[FTE_SIZE];
    memset(fte, 0, sizeof fte);
    uint8_t key[6];
    // The lookup's buffers go both ways; the separate key keeps mac intact for the report.
    memcpy(key, mac, 6);
    if (qk_dpa_call_indirect2(CC_OP_LOOKUP_BD_FT_ENTRY, hwbd, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2, key,
                              sizeof key, nullptr, fte, sizeof fte, nullptr) != QK_DPA_STATUS_OK) {
        report(QK_CCHECK_BIA_MAC, info, vlan, 0, mac);
        return 0;
    }
    uint8_t flags = fte[22];
    // An entry that exists but leads to another port is as wrong as a missing one.
    if (qk_get_host32(fte + 0) != ltl) {
        CC_LOG(QKDEBUG_DEBUG, "LTL %d : Burnt-in-mac's ltl (%d) incorrect\n", (int)ltl, (int)qk_get_host32(fte + 0));
        report(QK_CCHECK_BIA_MAC, info, vlan, 0, mac);
        return 0;
    }
    // A private-VLAN host port's entry sits in the primary VLAN, so it must also carry the flag
    // and the port's own secondary VLAN.
    if (info[PI_MODE] == MODE_PVLAN_HOST) {
        if (!(flags & FTE_PVLAN)) {
            CC_LOG(QKDEBUG_DEBUG, "LTL %d : Burnt-in-mac's pvlan flag not set\n", (int)ltl);
            report(QK_CCHECK_BIA_MAC, info, vlan, 0, mac);
            return 0;
        }
        uint32_t svlan = qk_get_host32(fte + 4), mine = qk_get_host16(info + PI_SEC_VLAN);
        if (svlan != mine) {
            CC_LOG(QKDEBUG_DEBUG, "LTL %d : Burnt-in-mac's svlan (%d) != %d\n", (int)ltl, (int)svlan, (int)mine);
            report(QK_CCHECK_BIA_MAC, info, vlan, 0, mac);
            return 0;
        }
    }
    // A secure entry is accepted as it is; only the others must have the static flag.
    if (flags & FTE_SECURE)
        return 0;
    if (!(flags & FTE_STATIC)) {
        CC_LOG(QKDEBUG_DEBUG, "LTL %d : Burnt-in-mac's static flag not set\n", (int)ltl);
        report(QK_CCHECK_BIA_MAC, info, vlan, 0, mac);
        return 0;
    }
    CC_LOG(QKDEBUG_DEBUG, "LTL(%d) : Static MAC Sanity passed\n", (int)ltl);
    return 0;
}

// Returns 1 after reporting a difference and 0 when the pinning is good, absent or not checked
// now.
int qk_ccheck_pinning(const uint8_t *info)
{
    if (qk_ccheck_skip())
        return 0;
    uint32_t ltl = ltl_of(info);
    // Statically pinned ports are left to qk_ccheck_iscsi_pinning.
    if (uint32_t up = static_pinning(ltl)) {
        CC_LOG(QKDEBUG_DEBUG, "LTL %d: Skipping pinning checks as this is a iscsi vmk pinned to Phys. LTL %d\n",
               (int)ltl, (int)up);
        return 0;
    }
    uint32_t pc_ltl = qk_get_host32(info + PI_PINNED_LTL);
    if (pc_ltl == 0)
        return 0;
    uint32_t sgid = qk_get_host32(info + PI_SGID);
    // An SGID of 32 or more means none is assigned. The test also bounds the index into the member
    // counts below.
    if (sgid >= SGIDS) {
        report(QK_CCHECK_NO_SGID, info, pc_ltl);
        return 1;
    }
    uint32_t entry = PC_NONE;
    if (call_u32(CC_OP_GET_PORT_PC_ENTRY, pc_ltl, &entry) != QK_DPA_STATUS_OK || entry >= PC_NONE) {
        CC_LOG(QKDEBUG_DEBUG, "LTL %d: get_pce failed\n", (int)ltl);
        report(QK_CCHECK_SGID_NO_MEMBER, info);
        return 1;
    }
    uint32_t port_index = 0;
    // The entry found for the channel must lead back to the same LTL; otherwise its member list
    // would belong to another channel.
    if (call_u32(CC_OP_GET_CHANNEL_PORT_INDEX, entry, &port_index) != QK_DPA_STATUS_OK || port_index != pc_ltl) {
        CC_LOG(QKDEBUG_DEBUG, "LTL %d: pce->port_index(%d) doesn't match pc_ltl(%d)\n", (int)ltl, (int)port_index,
               (int)pc_ltl);
        report(QK_CCHECK_SGID_NO_MEMBER, info);
        return 1;
    }
    uint8_t members[MEMBERS_SIZE];
    memset(members, 0, sizeof members);
    if (qk_dpa_call_indirect_simple(CC_OP_GET_CHANNEL_MEMBERS, entry, QK_DPA_FLAG_OUT, members, sizeof members) !=
        QK_DPA_STATUS_OK) {
        CC_LOG(QKDEBUG_DEBUG, "LTL %d: get_pc_mbrs failed\n", (int)ltl);
        report(QK_CCHECK_SGID_NO_MEMBER, info);
        return 1;
    }
    // The counts come first in the record, one word per SGID, so SGID 5 is read at offset 20.
    if (qk_get_host32(members + (4 * sgid)) == 0) {
        CC_LOG(QKDEBUG_DEBUG, "LTL %d: No Ethernet ports part of SGID %d on PC %d\n", (int)ltl, (int)sgid,
               (int)pc_ltl);
        report(QK_CCHECK_SGID_NO_MEMBER, info);
        return 1;
    }
    uint8_t beacon[4] = {0};
    // If the configuration cannot be read, the report shows action 2, printed as "Repin".
    uint32_t recovery = 2;
    if (qk_dpa_call_indirect_simple(CC_OP_BEACON_GET_CONFIG, 0, QK_DPA_FLAG_OUT, beacon, sizeof beacon) ==
        QK_DPA_STATUS_OK)
        recovery = beacon[3];
    // The SGID goes in as the first word and its state comes back in the second. State 1 is
    // inactive, and a failed call is reported the same way.
    uint32_t sg[2] = {sgid, 0};
    if (qk_dpa_call_indirect_simple(CC_OP_GET_PC_SGID_STATE, pc_ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, sg,
                                    sizeof sg) == QK_DPA_STATUS_OK &&
        sg[1] != 1) {
        CC_LOG(QKDEBUG_DEBUG, "LTL %d: Pinning Sanity passed\n", (int)ltl);
        return 0;
    }
    CC_LOG(QKDEBUG_DEBUG, "LTL %d: SGID %d on PC %d is INACTIVE\n", (int)ltl, (int)sgid, (int)pc_ltl);
    report(QK_CCHECK_SGID_INACTIVE, info, recovery);
    return 1;
}

// Returns 0 for a good association or a skipped check, -1 when the secondary VLAN has no hardware
// bridge domain, and 1 for the other differences.
int qk_ccheck_pvlan_assoc(const uint8_t *info, uint32_t primary, uint32_t secondary)
{
    if (qk_ccheck_skip())
        return 0;
    uint32_t hwbd = 0;
    uint8_t bd[BD_INFO_SIZE];
    if (int r = lookup_bd(secondary, &hwbd, bd)) {
        report(QK_CCHECK_SEC_VLAN, info, secondary);
        return r == 1 ? -1 : 1;
    }
    // The request carries just the secondary VLAN at offset 2; the reply is read as the primary
    // VLAN at offset 0 and the type at offset 4.
    uint8_t pv[PVLAN_SIZE] = {0};
    uint16_t s16 = (uint16_t)secondary;
    memcpy(pv + 2, &s16, 2);
    if (qk_dpa_call_indirect_simple(CC_OP_LOOKUP_PVLAN, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, pv, sizeof pv) ==
        QK_DPA_STATUS_OK) {
        uint32_t type = qk_get_host32(pv + 4);
        // Both must hold: for secondary 200 under primary 100, a reply of type 4 with primary 300
        // is still reported.
        if ((type == PVLAN_ISOLATED || type == PVLAN_COMMUNITY) && qk_get_host16(pv + 0) == primary) {
            CC_LOG(QKDEBUG_DEBUG, "LTL(%d): Pri(%d) <-> Sec(%d), PVLAN Type(%s)\n", (int)ltl_of(info), (int)primary,
                   (int)secondary, type == PVLAN_ISOLATED ? "I" : "C");
            return 0;
        }
    }
    report(QK_CCHECK_PVLAN_ASSOC, info, primary, secondary);
    return 1;
}

int qk_ccheck_iscsi_pinning(const uint8_t *info, uint32_t vlan)
{
    uint32_t ltl = ltl_of(info);
    uint32_t up = static_pinning(ltl);
    if (up == 0)
        return 0;
    // A pinning to anything but a physical port is logged and not judged.
    if (!is_uplink(up)) {
        CC_LOG(QKDEBUG_DEBUG, "LTL %d: ISCSI Pinned LTL %d not physical port\n", (int)ltl, (int)up);
        return 0;
    }
    uint8_t upinfo[QK_CCHECK_PORT_INFO_SIZE];
    memset(upinfo, 0, sizeof upinfo);
    if (dpa_qk_get_port_info(up | QK_CCHECK_KEY_RESOLVED, upinfo) != QK_DPA_STATUS_OK) {
        CC_LOG(QKDEBUG_DEBUG, "LTL %d: ISCSI Pinned LTL %d invalid\n", (int)ltl, (int)up);
        return 0;
    }
    uint8_t list[VLAN_LIST_SIZE];
    if (vlan_list(up, list) && !list_empty(list)) {
        // The VLAN must be in the uplink's list and also in hardware; the hardware is asked only
        // when the list has it.
        if (!list_has(list, vlan) || qk_ccheck_phy_hw_vlan_prog(up, vlan, nullptr))
            report(QK_CCHECK_ISCSI_UPLINK, info, 0, 0, nullptr, upinfo);
        else
            CC_LOG(QKDEBUG_DEBUG, "LTL (%d): ISCSI Pinning Sanity passed\n", (int)ltl);
        return 0;
    }
    CC_LOG(QKDEBUG_DEBUG, "LTL %d: ISCSI Pinned LTL %d not carrying any VLANS\n", (int)ltl, (int)up);
    // Reached when the list is empty and also when it could not be read; both count as an uplink
    // carrying no VLAN.
    report(QK_CCHECK_ISCSI_UPLINK, info, 0, 0, nullptr, upinfo);
    return 0;
}

// The last two checks complement each other: the first leaves statically pinned ports alone and
// the second looks at no others.
void qk_ccheck_common_access_port(const uint8_t *info, uint32_t vlan, uint32_t forwarding)
{
    qk_ccheck_ltl_vlan(info, vlan, forwarding);
    qk_ccheck_pinning(info);
    qk_ccheck_iscsi_pinning(info, vlan);
}

// Returns -1 only when the port's record cannot be read; differences do not show in the result.
int dpa_ccheck_port(uint32_t ltl)
{
    uint8_t info[QK_CCHECK_PORT_INFO_SIZE];
    memset(info, 0, sizeof info);
    if (dpa_qk_get_port_info(ltl | QK_CCHECK_KEY_RESOLVED, info) != QK_DPA_STATUS_OK) {
        CC_LOG(QKDEBUG_DEBUG, "Failed to get Port Info for LTL %d\n", (int)ltl);
        return -1;
    }
    // A port that is down in either way is expected to have nothing programmed, so it is passed
    // over without a report.
    if (info[PI_ADMIN] != 1 || info[PI_LINK] != 1) {
        CC_LOG(QKDEBUG_DEBUG, "LTL %d has Admin(%s)/Link(%s)\n", (int)ltl, info[PI_ADMIN] == 1 ? "UP" : "DN",
               info[PI_LINK] == 1 ? "UP" : "DN");
        return 0;
    }
    uint32_t fwd = info[PI_FWD_STATE];
    uint32_t primary = qk_get_host16(info + PI_PRI_VLAN);
    switch (info[PI_MODE]) {
    case MODE_ACCESS:
        qk_ccheck_common_access_port(info, qk_get_host16(info + PI_ACCESS_VLAN), fwd);
        break;
    case MODE_TRUNK: {
        uint8_t list[VLAN_LIST_SIZE];
        // Each VLAN in a trunk's list is expected to forward. If the list cannot be read, only the
        // pinning is checked.
        if (vlan_list(ltl, list))
            for (uint32_t v = 0; v < VLANS; v++)
                if (list_has(list, v))
                    qk_ccheck_ltl_vlan(info, v, 1);
        qk_ccheck_pinning(info);
        break;
    }
    case MODE_PVLAN_PROMISC: {
        const uint8_t *bm = info + PI_VLAN_BITMAP;  // {u32 size, bits}
        uint8_t set[4 + VLAN_BITMAP_BYTES];
        uint32_t size = VLAN_BITMAP_BYTES;
        // The copy gets its own size word, so the bit tests cover 512 bytes whatever size the
        // record states.
        memcpy(set, &size, 4);
        memcpy(set + 4, bm + 4, VLAN_BITMAP_BYTES);
        // The primary VLAN is left out because it has no association with itself; it is checked
        // below as the port's access VLAN.
        for (uint32_t v = 1; v < VLANS; v++)
            if (v != primary && list_has(set, v))
                qk_ccheck_pvlan_assoc(info, primary, v);
        qk_ccheck_common_access_port(info, primary, fwd);
        break;
    }
    case MODE_PVLAN_HOST:
        // A host port is checked on its primary VLAN; the secondary matters for the association
        // here and again in the MAC entry.
        qk_ccheck_pvlan_assoc(info, primary, qk_get_host16(info + PI_SEC_VLAN));
        qk_ccheck_common_access_port(info, primary, fwd);
        break;
    default:
        report(QK_CCHECK_PORT_MODE, info);
        break;
    }
    return 0;
}

int qk_ccheck_eth_ports(void)
{
    // Starts one below the first uplink, so the search for the next port can return LTL 18.
    uint32_t ltl = 17;
    for (;;) {
        uint32_t next = 0;
        // Stops at the first port past the uplinks. Requiring a larger LTL each time keeps a
        // repeated answer from looping forever.
        if (call_u32(CC_OP_GET_NEXT_VALID_PORT, ltl, &next) != QK_DPA_STATUS_OK || !is_uplink(next) || next <= ltl)
            break;
        // Must come before the continue statements below, or a port that is passed over would be
        // fetched again.
        ltl = next;
        uint8_t info[QK_CCHECK_PORT_INFO_SIZE];
        memset(info, 0, sizeof info);
        if (dpa_qk_get_port_info(ltl | QK_CCHECK_KEY_RESOLVED, info) != QK_DPA_STATUS_OK)
            continue;
        // Only the admin state is tested here; an uplink that is enabled but has no link still
        // gets its native VLAN checked.
        if (info[PI_ADMIN] != 1) {
            report(QK_CCHECK_UPLINK_ADMIN_DOWN, info);
            continue;
        }
        uint32_t hwbd = 0;
        uint8_t bd[BD_INFO_SIZE];
        // For an uplink the access VLAN field is reported as the native VLAN. One that has no
        // bridge domain is the difference looked for.
        if (lookup_bd(qk_get_host16(info + PI_ACCESS_VLAN), &hwbd, bd) != 0)
            report(QK_CCHECK_NATIVE_VLAN, info);
    }
    return 0;
}
