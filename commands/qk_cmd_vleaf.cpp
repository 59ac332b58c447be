// Leaf forwarding-state commands: the leaf forwarding counters, single
// entries of the leaf forwarding state (VRF, bridge domain, a port's
// endpoint group, layer-2, layer-3 and longest-prefix-match entries), the
// policy-controller channel as the data path holds it and the endpoint
// multicast groups.
#include "qk_cmd_vleaf.h"

#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "qk_addr.h"
#include "qk_byteorder.h"
#include "qk_commands_log.h"

namespace {

enum : uint16_t {
    OP_CARD_QWPA_PARAMS_ACCESS = 1014,
    OP_VOVAD_GET_NS_GIPO = 1049,
    OP_VOVAD_EPP_GET_MCAST_META = 1050,
    OP_VOVAD_EPP_GET_NEXT_MCAST_ENTRY = 1051,
    OP_LEAF_FWD_COUNTERS = 1066,
    OP_LEAF_L2_ENTRY = 1067,
    OP_LEAF_L3_ENTRY = 1068,
    OP_LEAF_LPM_ENTRY = 1069,
    OP_LEAF_CLEAR_FWD_COUNTERS = 1075,
    OP_LEAF_PORT_EPG_ENTRY = 1077,
    OP_LEAF_BD_ENTRY = 1078,
    OP_LEAF_VRF_ENTRY = 1079,
    OP_GET_CP_VER = 1108,
};

constexpr uint32_t FWD_COUNTERS = 12;
constexpr uint32_t FWD_COUNTERS_LEN = 8 * FWD_COUNTERS;
constexpr uint32_t ENTRY_LEN = 40;
constexpr uint32_t PORT_EPG_LEN = 36;
constexpr uint32_t VRF_BD_LEN = 8;
static_assert(FWD_COUNTERS_LEN == 96);

// The data path's copy of the policy agent's parameters (operation 1014).
constexpr uint32_t QWPA_PARAMS_LEN = 376;
constexpr uint32_t P_CTRL_IP = 0, P_CTRL_PORT = 64, P_DVS_NAME = 96, P_INFRA_VLAN = 224, P_FTEP_IP = 228,
                   P_CHAN_STATUS = 368, P_SW_MODE = 372;
static_assert(P_SW_MODE + 1 <= QWPA_PARAMS_LEN);

const char *const FWD_NAMES[FWD_COUNTERS] = {
    "Uplink L2 Lookup Success:", "Uplink L2 Lookup Fail:", "Uplink L3 Lookup Success:", "Uplink L3 Lookup Fail:",
    "Veth L2 Lookup Success:",   "Veth L2 Lookup Fail:",   "Veth L3 Lookup Success:",   "Veth L3 Lookup Fail:",
    "LPM Lookup Success:",       "LPM Lookup Fail:",       "L3 Forwarded to Spine Proxy:", "L3 Forwarded to Border Leaf:"};

const char *const CHAN_NAMES[] = {"Discovering",  "Send discover",      "Receive discover", "Discovered",
                                  "Version mismatch", "Disconnected",   "Connecting",       "Send hello",
                                  "Receive hello", "Send id",           "Send functionality", "Connected",
                                  "Active",        "Inactive",          "Connection attempt", "Invalid DVS"};


uint32_t get(uint16_t op, uint32_t key, void *buf, uint32_t len)
{
    memset(buf, 0, len);
    return qk_dpa_call_indirect_simple(op, key, QK_DPA_FLAG_OUT, buf, len);
}

// A number word: false when it is refused (why goes with the failure).
bool number(const char *word, uint32_t *value)
{
    return qk_cmd_number(word, "number", 0, UINT32_MAX, value);
}

bool empty(const char *args)
{
    return !args || !*args;
}

// A word after the current one (null when none).
const char *next(const char *w)
{
    return w ? qk_find_next_arg(w) : nullptr;
}

// The number of a single-number lookup: 0 with *value, 1 after an
// argument error (printed).
int one_number(const char *fn, const char *args, const char *usage, uint32_t *value)
{
    if (empty(args)) {
        hsw_rcli_printf("No valid parameters specified.\n");
        if (usage)
            hsw_rcli_printf("%s", usage);
        return 1;
    }
    CMD_DEBUG("%s: Args=(%s)\n", fn, args);
    if (!number(args, value)) {
        if (usage)
            hsw_rcli_printf("%s", usage);
        return 1;
    }
    if (next(args)) {
        hsw_rcli_printf("Too many parameters to the command.\n");
        if (usage)
            hsw_rcli_printf("%s", usage);
        return 1;
    }
    return 0;
}

enum class third { MAC, IP };

// The words of a three-word lookup: the number, the keyword (compared on
// its own length), the MAC or address. 0, or 1 after an error (printed).
int three_words(const char *fn, const char *args, const char *usage, const char *keyword, third kind,
                uint32_t *value, uint8_t *mac, uint32_t *ip)
{
    if (empty(args)) {
        hsw_rcli_printf("No valid parameters specified.\n%s", usage);
        return 1;
    }
    CMD_DEBUG("%s: Args=(%s)\n", fn, args);
    const char *w2 = next(args);
    const char *w3 = next(w2);
    if (!number(args, value)) {
        hsw_rcli_printf("%s", usage);
        return 1;
    }
    if (w2 && strncmp(w2, keyword, strlen(keyword)) != 0) {
        hsw_rcli_printf("%s", usage);
        return 1;
    }
    if (w3) {
        char text[64];
        strncpy_until_space(text, sizeof text, w3);
        bool bad;
        if (kind == third::MAC) {
            bad = qk_parse_mac_address(mac, text) != 0;
            if (bad)
                hsw_rcli_printf("Failed to parse mac address\n");
        } else {
            uint32_t net = 0;
            bad = qk_parse_ip_address(&net, text) != 0;
            const uint8_t *o = reinterpret_cast<const uint8_t *>(&net);
            *ip = (uint32_t)o[0] << 24 | (uint32_t)o[1] << 16 | (uint32_t)o[2] << 8 | o[3];
        }
        if (bad) {
            hsw_rcli_printf("%s", usage);
            return 1;
        }
        if (next(w3)) {
            hsw_rcli_printf("Too many parameters to the command.\n%s", usage);
            return 1;
        }
        return 0;
    }
    hsw_rcli_printf("Too few parameters to the command.\n%s", usage);
    return 1;
}

// The lookup buffer goes both ways (the data path sees the key fields).
uint32_t lookup(uint16_t op, uint32_t key, uint8_t *buf)
{
    return qk_dpa_call_indirect_simple(op, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, buf, ENTRY_LEN);
}

void print_ip(const char *fmt, uint32_t net)
{
    char text[32];
    snprintf_ip_address(text, sizeof text, net);
    hsw_rcli_printf(fmt, text);
}

}  // namespace

int qk_show_vleaffs_fwd_counters(char *)
{
    uint8_t rec[FWD_COUNTERS_LEN];
    if (get(OP_LEAF_FWD_COUNTERS, 0, rec, sizeof rec) != QK_DPA_STATUS_OK) {
        hsw_rcli_printf("Failed to get fwd counters\n");
        return 1;
    }
    hsw_rcli_printf("Forwarding Counters\n");
    for (uint32_t i = 0; i < FWD_COUNTERS; i++) {
        uint64_t v;
        memcpy(&v, rec + 8 * i, 8);
        hsw_rcli_printf("%-34s%10llu\n", FWD_NAMES[i], (unsigned long long)v);
    }
    return 0;
}

int qk_clear_vleaffs_fwd_counters(char *)
{
    if (qk_dpa_call_indirect_simple(OP_LEAF_CLEAR_FWD_COUNTERS, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0) !=
        QK_DPA_STATUS_OK) {
        hsw_rcli_printf("Failed to clear fwd counters\n");
        return 1;
    }
    hsw_rcli_printf("Forwarding Counters Cleared\n");
    return 0;
}

int qk_show_vleaffs_vrf(char *args)
{
    uint32_t vrf = 0;
    if (one_number("qk_show_vleaffs_vrf", args, nullptr, &vrf) != 0)
        return 1;
    hsw_rcli_printf("VRF Entry for vrf: %d\n", (int)vrf);
    uint8_t r[VRF_BD_LEN];
    if (get(OP_LEAF_VRF_ENTRY, vrf, r, sizeof r) != QK_DPA_STATUS_OK)
        return 1;
    hsw_rcli_printf("vrf vnid: %d\n", qk_get_host16(r));
    hsw_rcli_printf("lpm_id: %d\n", qk_get_host16(r + 2));
    hsw_rcli_printf("border leaf ip: %x\n", qk_get_host32(r + 4));
    return 0;
}

int qk_show_vleaffs_bd(char *args)
{
    const char *usage = "Usage: hswcmd show vleaf bd <bd_vnid> \n";
    uint32_t bd = 0;
    if (one_number("qk_show_vleaffs_bd", args, usage, &bd) != 0)
        return 1;
    hsw_rcli_printf("BD Entry for bd: %d\n", (int)bd);
    uint8_t r[VRF_BD_LEN];
    if (get(OP_LEAF_BD_ENTRY, bd, r, sizeof r) != QK_DPA_STATUS_OK) {
        hsw_rcli_printf("Failed to get BD Entry\n");
        return 1;
    }
    hsw_rcli_printf("bd vnid: %d\n", qk_get_host16(r));
    hsw_rcli_printf("bd unk flood: %d\n", r[2]);
    hsw_rcli_printf("flood ltl: %d\n", (int)qk_get_host32(r + 4));
    return 0;
}

int qk_show_vleaffs_port_epg(char *args)
{
    const char *usage = "Usage: hswcmd show vleaf epg ltl <ltl_val> \n";
    uint32_t ltl = 0;
    if (one_number("qk_show_vleaffs_port_epg", args, usage, &ltl) != 0)
        return 1;
    hsw_rcli_printf("EPG Entry for LTL: %d\n", (int)ltl);
    uint8_t r[PORT_EPG_LEN];
    if (get(OP_LEAF_PORT_EPG_ENTRY, ltl, r, sizeof r) != QK_DPA_STATUS_OK) {
        hsw_rcli_printf("Failed to get EPG Entry\n");
        return 1;
    }
    hsw_rcli_printf("epg vnid: %d\n", qk_get_host16(r));
    hsw_rcli_printf("bd vnid: %d\n", qk_get_host16(r + 2));
    hsw_rcli_printf("bd unk flood: %d\n", r[4]);
    hsw_rcli_printf("flood ltl: %d\n", (int)qk_get_host32(r + 8));
    hsw_rcli_printf("vrf vnid: %d\n", qk_get_host16(r + 12));
    hsw_rcli_printf("lpm_id: %d\n", qk_get_host16(r + 14));
    hsw_rcli_printf("border leaf ip: %x\n", qk_get_host32(r + 16));
    hsw_rcli_printf("spine proxy ip: %d\n", (int)qk_get_host32(r + 32));
    const uint8_t *g = r + 20, *s = r + 26;
    hsw_rcli_printf("pervasive gw mac: %x:%x:%x:%x:%x:%x\n", g[0], g[1], g[2], g[3], g[4], g[5]);
    hsw_rcli_printf("svi mac: %x:%x:%x:%x:%x:%x\n", s[0], s[1], s[2], s[3], s[4], s[5]);
    return 0;
}

int qk_show_vleaffs_l2_entry(char *args)
{
    const char *usage = "Usage: hswcmd show vleaf l2 bd <bd_val> mac <xx:xx:xx:xx:xx:xx>\n";
    uint32_t bd = 0, ip = 0;
    uint8_t mac[6] = {};
    if (three_words("qk_show_vleaffs_l2_entry", args, usage, "mac", third::MAC, &bd, mac, &ip) != 0)
        return 1;
    hsw_rcli_printf("L2 Entry for BD: %d MAC: %x:%x:%x:%x:%x:%x\n", (int)bd, mac[0], mac[1], mac[2], mac[3], mac[4],
                    mac[5]);
    uint8_t r[ENTRY_LEN] = {};
    memcpy(r, &bd, 4);
    memcpy(r + 8, mac, 6);
    if (lookup(OP_LEAF_L2_ENTRY, bd, r) != QK_DPA_STATUS_OK) {
        hsw_rcli_printf("Failed to get L2 Entry\n");
        return 1;
    }
    hsw_rcli_printf("LTL: %d, EPG: %d, Encap-IP: %x, Hit-counter: %d\n", (int)qk_get_host32(r + 16), (int)qk_get_host32(r + 20),
                    qk_get_host32(r + 24), (int)qk_get_host32(r + 28));
    return 0;
}

int qk_show_vleaffs_l3_entry(char *args)
{
    const char *usage = "Usage: hswcmd show vleaf l3 vrf <vrf_val> ip <ddd.ddd.ddd.ddd>\n";
    uint32_t vrf = 0, ip = 0;
    uint8_t mac[6];
    if (three_words("qk_show_vleaffs_l3_entry", args, usage, "ip", third::IP, &vrf, mac, &ip) != 0)
        return 1;
    hsw_rcli_printf("L3 Entry for VRF: %d IP: %X\n", (int)vrf, ip);
    uint8_t r[ENTRY_LEN] = {};
    memcpy(r, &vrf, 4);
    memcpy(r + 4, &ip, 4);
    if (lookup(OP_LEAF_L3_ENTRY, vrf, r) != QK_DPA_STATUS_OK) {
        hsw_rcli_printf("Failed to get L3 Entry\n");
        return 1;
    }
    hsw_rcli_printf("LTL: %d, EPG: %d, Encap-IP: %x, Hit-counter: %d\n", (int)qk_get_host32(r + 16), (int)qk_get_host32(r + 20),
                    qk_get_host32(r + 24), (int)qk_get_host32(r + 28));
    return 0;
}

int qk_show_vleaffs_lpm_entry(char *args)
{
    const char *usage = "Usage: hswcmd show vleaf lpm <vrf> prefix <ddd.ddd.ddd.ddd> \n";
    uint32_t vrf = 0, prefix = 0;
    uint8_t mac[6];
    if (three_words("qk_show_vleaffs_lpm_entry", args, usage, "prefix", third::IP, &vrf, mac, &prefix) != 0)
        return 1;
    hsw_rcli_printf("LPM Entry for VRF: %d PREFIX: %x\n", (int)vrf, prefix);
    uint8_t r[ENTRY_LEN] = {};
    memcpy(r, &vrf, 4);
    memcpy(r + 4, &prefix, 4);
    if (lookup(OP_LEAF_LPM_ENTRY, vrf, r) != QK_DPA_STATUS_OK) {
        hsw_rcli_printf("Failed to get LPM Entry\n");
        return 1;
    }
    hsw_rcli_printf("BD: %d, Route Type: %d\n", (int)qk_get_host32(r + 32), r[36]);
    return 0;
}

int qk_show_vleaffs_lpm_counters(char *)
{
    return 0;
}

int qk_show_vovad_epp_mcast(char *)
{
    uint8_t meta[8];
    get(OP_VOVAD_EPP_GET_MCAST_META, 0, meta, sizeof meta);
    hsw_rcli_printf("Number of Group Additions %d\n", (int)qk_get_host32(meta));
    hsw_rcli_printf("Number of Group Deletions %d\n", (int)qk_get_host32(meta + 4));
    hsw_rcli_printf("Multicast Address        EP Ref Count\n");
    uint8_t e[8] = {};
    while (qk_dpa_call_indirect_simple(OP_VOVAD_EPP_GET_NEXT_MCAST_ENTRY, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, e,
                                       sizeof e) == QK_DPA_STATUS_OK) {
        char text[32];
        snprintf_ip_address(text, sizeof text, qk_get_host32(e));
        hsw_rcli_printf("%16s %6d \n", text, (int)qk_get_host32(e + 4));
    }
    return 0;
}

int qk_show_opflex(char *)
{
    uint8_t p[QWPA_PARAMS_LEN];
    if (get(OP_CARD_QWPA_PARAMS_ACCESS, 0, p, sizeof p) != QK_DPA_STATUS_OK) {
        hsw_rcli_printf("dpa_qk_card_qwpa_params_access failed\n");
        return -1;
    }
    uint8_t v[4];
    if (get(OP_GET_CP_VER, 0, v, sizeof v) != QK_DPA_STATUS_OK) {
        hsw_rcli_printf("%s: failed to get cp version\n", "qk_show_opflex");
        return -1;
    }
    if (qk_get_host32(v) <= 2) {
        uint32_t st = qk_get_host32(p + P_CHAN_STATUS);
        hsw_rcli_printf("Status: %u (%s)\n", st,
                        st < sizeof CHAN_NAMES / sizeof CHAN_NAMES[0] ? CHAN_NAMES[st] : "Unknown");
    }
    hsw_rcli_printf("Dvs name: %.128s\n", reinterpret_cast<const char *>(p + P_DVS_NAME));
    hsw_rcli_printf("Remote IP: %.64s Port: %.32s\n", reinterpret_cast<const char *>(p + P_CTRL_IP),
                    reinterpret_cast<const char *>(p + P_CTRL_PORT));
    hsw_rcli_printf("Infra vlan: %u\n", qk_get_host32(p + P_INFRA_VLAN));
    print_ip("FTEP IP: %s\n", qk_get_host32(p + P_FTEP_IP));
    uint8_t mode = p[P_SW_MODE];
    hsw_rcli_printf("Switching Mode: %s\n", mode == 1 ? "LS" : mode == 2 ? "NS" : "");
    uint8_t g[4];
    if (get(OP_VOVAD_GET_NS_GIPO, 0, g, sizeof g) != QK_DPA_STATUS_OK) {
        hsw_rcli_printf("dpa_qk_vovad_get_ns_gipo failed\n");
        return -1;
    }
    print_ip("NS GIPO: %s\n", qk_get_host32(g));
    return 0;
}
