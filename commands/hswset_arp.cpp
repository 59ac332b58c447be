// hswset's ARP, proxy-ARP and private-VLAN MAC rows: static entries of a
// VLAN's ARP table, table deletion, sticky resolution and age, published
// entries, ARP-filtered ports and the filter, and the private VLANs'
// distributed MAC entries.
#include "hswset_arp.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include <hsw/qk_arp_rec.h>
#include <hsw/qk_bd_info.h>
#include <hsw/qk_dpa_indirect.h>
#include <hsw/qkdebug_level.h>

#include "dpa_call.h"
#include "hswset_cmd.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_cmdparse.h"
#include "qk_commands_log.h"
#include "qk_log.h"
#include "qk_mactext.h"

namespace {

enum : uint16_t {
    OP_ADD_BD_FT_ENTRY = 17,
    OP_REMOVE_BD_FT_ENTRY = 18,
    OP_GET_NEXT_VALID_PORT = 25,
    OP_GET_PORT_INFO = 44,
    OP_ARP_ADD_ENTRY = 420,
    OP_ARP_DEL_ENTRY = 421,
    OP_ARP_TEST_STICKY_RESOLVE = 599,
    OP_ARP_SET_STICKY_AGE = 600,
    OP_VLAN_LOOKUP_HWBD = 621,
    OP_GET_HWBD_FOR_SWBD = 623,
    OP_ARP_PROXY_ADD_ENTRY = 909,
    OP_ARP_PROXY_DEL_ENTRY = 910,
    OP_ARP_FILTER_SET_LTL = 911,
    OP_ARP_FILTER_CFG = 912,
    OP_ARP_DEL_TABLE = 1006,
};

constexpr uint32_t PORT_INFO_SIZE = 1148;
constexpr uint32_t PORT_INFO_DEV_NAME = 787;
constexpr uint32_t RESOLVE_SRC_LTL = 6;
constexpr uint32_t RESOLVE_APP = 1;
constexpr uint32_t RESOLVE_MARKER = 0xCACABEEF;
constexpr uint32_t VLAN_MAX = 4095;

// The MAC entry record of operations 17 and 18.
struct qk_fte_cmd_rec {
    uint32_t dest;
    uint32_t secondary_vlan;
    uint8_t reserved8[8];
    uint8_t mac[6];
    uint8_t flags;
    uint8_t reserved23;
    uint32_t removal;
    uint8_t reserved28[4];
    uint32_t primary_vlan;
    uint8_t reserved36[8];
};
static_assert(sizeof(qk_fte_cmd_rec) == 44);
static_assert(__builtin_offsetof(qk_fte_cmd_rec, mac) == 16 && __builtin_offsetof(qk_fte_cmd_rec, flags) == 22 &&
              __builtin_offsetof(qk_fte_cmd_rec, removal) == 24 &&
              __builtin_offsetof(qk_fte_cmd_rec, primary_vlan) == 32);
constexpr uint8_t PVLAN_MAC_FLAGS = 0x05;

// The word at w, up to white space.
void word(char *dst, size_t n, const char *w)
{
    strncpy_until_space(dst, n, w);
}

// A VLAN word (1-4095): false when refused, with why for the failure.
bool vlan_word(const char *w, uint32_t *vlan)
{
    return qk_cmd_number(w, "VLAN", 1, VLAN_MAX, vlan);
}

// The IPv4 address of the word in host order: false when it is missing or
// not an address.
bool ip_word(const char *w, uint32_t *ip)
{
    if (!w)
        return false;
    char text[64];
    word(text, sizeof text, w);
    uint32_t net = 0;
    if (qk_parse_ip_address(&net, text) != 0)
        return false;
    *ip = ntohl(net);
    return true;
}

bool mac_word(const char *w, uint8_t *mac)
{
    if (!w)
        return false;
    char text[64];
    word(text, sizeof text, w);
    return qk_parse_mac_address(mac, text) == 0;
}

uint32_t call_in(uint16_t op, uint32_t key, void *buf, uint32_t len)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_IN, buf, len, &count);
}

uint32_t call_in_out(uint16_t op, uint32_t key, void *buf, uint32_t len)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, buf, len, &count);
}

uint32_t call_key(uint16_t op, uint32_t key)
{
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
}

// The hardware domain of a VLAN (operation 621): false when the call fails.
bool vlan_hwbd(uint32_t vlan, uint32_t *hwbd)
{
    uint8_t rec[QK_BD_INFO_SIZE];
    qk_bd_info_vlan_request(rec, (uint16_t)vlan);
    if (call_in_out(OP_VLAN_LOOKUP_HWBD, 0, rec, sizeof rec) != 0)
        return false;
    *hwbd = qk_bd_info_hwbd(rec);
    return true;
}

// The hardware domain of a software domain (operation 623).
bool swbd_hwbd(uint32_t swbd, uint32_t *hwbd)
{
    uint8_t rec[QK_BD_INFO_SIZE] = {};
    memcpy(rec + QK_BD_INFO_SWBD, &swbd, 4);
    if (call_in_out(OP_GET_HWBD_FOR_SWBD, 0, rec, sizeof rec) != 0)
        return false;
    *hwbd = qk_bd_info_hwbd(rec);
    return true;
}

// Steps 1-3 of the proxy commands: the domain of word 1's VLAN and the
// address of word 2. 0 done, else the command's result.
int proxy_target(const char *fn, char *args, uint32_t *hwbd, uint32_t *ip)
{
    uint32_t vlan;
    if (!vlan_word(args, &vlan))
        return -1;
    SET_LOG(QKDEBUG_DEBUG, "%s: vlan: %d\n", fn, (int)vlan);
    if (!vlan_hwbd(vlan, hwbd)) {
        SET_LOG(QKDEBUG_LOG, "ARP_INVALID_LOOKUP %s: Can't get HWBD for vlan %d\n", fn, (int)vlan);
        qkcmd_refusal("no bridge domain for VLAN %u", vlan);
        return 1;
    }
    SET_LOG(QKDEBUG_DEBUG, "%s: bd:%d\n", fn, (int)*hwbd);
    if (!ip_word(qk_find_next_arg(args), ip)) {
        qk_cmd_refuse_word("IPv4 address", qk_find_next_arg(args));
        return -1;
    }
    SET_LOG(QKDEBUG_DEBUG, "%s: ip %x\n", fn, *ip);
    return 0;
}

// The LTL of a name by the formula: prefix rows take the number behind
// the prefix.
uint32_t ltl_by_formula(const char *name, size_t n)
{
    struct row {
        const char *prefix;
        uint32_t max, base;
    };
    static const row rows[] = {{"vmnic", 31, 18}, {"eth", 31, 18}, {"tap", 989, 50}, {"veth", 989, 50}};
    for (const row &r : rows) {
        size_t p = strlen(r.prefix);
        if (strncmp(name, r.prefix, p) != 0)
            continue;
        if (p >= n || name[p] < '0' || name[p] > '9')
            return 0;
        int64_t v;
        return qk_parse_number(name + p, 0, 0, r.max, &v) == QK_NUM_OK ? r.base + (uint32_t)v : 0;
    }
    if (stris(name, "aipc") == 0)
        return 2;
    if (stris(name, "inband") == 0)
        return 1;
    if (stris(name, "span") == 0)
        return 3;
    if (strncmp(name, "l2", 2) == 0) {
        if (n <= 2 || name[2] < '0' || name[2] > '9')
            return 0;
        int64_t v;
        return qk_parse_number(name + 2, 0, 0, 9, &v) == QK_NUM_OK ? 8 + (uint32_t)v : 0;
    }
    if (stris(name, "inband-ps") == 0)
        return 5;
    return 0;
}

}  // namespace

uint32_t cbridge_ifname_to_ltl(const char *name)
{
    if (!name)
        return 0;
    size_t n = 0;
    while (name[n] && name[n] != ' ' && name[n] != '\t' && name[n] != '\n')
        n++;
    uint32_t prev = 0xFFFFFFFFu;
    for (;;) {
        uint32_t next = 0, count = 1;
        if (qk_dpa_call_indirect1(OP_GET_NEXT_VALID_PORT, prev, QK_DPA_FLAG_OUT, &next, sizeof next, &count) != 0)
            break;
        SET_LOG(QKDEBUG_DEBUG, "Checking ltl %d\n", (int)next);
        prev = next;
        uint8_t info[PORT_INFO_SIZE] = {};
        count = 1;
        if (qk_dpa_call_indirect1(OP_GET_PORT_INFO, next, QK_DPA_FLAG_OUT, info, sizeof info, &count) != 0)
            continue;
        const char *dev = reinterpret_cast<const char *>(info + PORT_INFO_DEV_NAME);
        size_t dev_len = strnlen(dev, PORT_INFO_SIZE - PORT_INFO_DEV_NAME);
        SET_LOG(QKDEBUG_DEBUG, "ltl %d dev %.*s\n", (int)next, (int)dev_len, dev);
        if (n > 0 && dev_len >= n && strncmp(dev, name, n) == 0) {
            SET_LOG(QKDEBUG_DEBUG, "Found matching ltl %d\n", (int)next);
            return next;
        }
    }
    SET_LOG(QKDEBUG_DEBUG, "No port named %.*s: using the name formula\n", (int)n, name);
    return ltl_by_formula(name, n);
}

int hswset_arp_filter_ifname(char *args, int add)
{
    if (!args)
        return -1;
    uint32_t ltl = cbridge_ifname_to_ltl(args);
    if (ltl == 0) {
        qkcmd_refusal("no port named %s", args);
        qk_print("Couldn't get the ltl from intf: %s\n", args);
        return -1;
    }
    uint32_t st = call_in(OP_ARP_FILTER_SET_LTL, add ? 1 : 0, &ltl, sizeof ltl);
    if (st != 0) {
        qk_print("Error: failed to %s arp filter for ltl %d\n", add ? "add" : "del", (int)ltl);
        return -1;
    }
    return 0;
}

int hswset_add_arp_entry(char *args)
{
    if (!args)
        return 0;
    uint32_t vlan;
    if (!vlan_word(args, &vlan))
        return -1;
    SET_LOG(QKDEBUG_DEBUG, "vlan %d\n", (int)vlan);
    char *w2 = qk_find_next_arg(args);
    qk_arp_entry_call rec = {};
    if (!ip_word(w2, &rec.ip)) {
        qk_cmd_refuse_word("IPv4 address", w2);
        return -1;
    }
    SET_LOG(QKDEBUG_DEBUG, "ip %x\n", rec.ip);
    char *w3 = qk_find_next_arg(w2);
    SET_LOG(QKDEBUG_DEBUG, "mac %s\n", w3 ? w3 : "");
    if (!mac_word(w3, rec.mac)) {
        qk_cmd_refuse_word("MAC address", w3);
        return -1;
    }
    if (call_in(OP_ARP_ADD_ENTRY, vlan, &rec, sizeof rec) != 0) {
        qk_print("Error adding entry\n");
        return -1;
    }
    return 0;
}

int hswset_del_arp_entry(char *args)
{
    if (!args)
        return 0;
    uint32_t vlan;
    if (!vlan_word(args, &vlan))
        return -1;
    SET_LOG(QKDEBUG_DEBUG, "vlan %d\n", (int)vlan);
    qk_arp_entry_call rec = {};
    if (!ip_word(qk_find_next_arg(args), &rec.ip)) {
        qk_cmd_refuse_word("IPv4 address", qk_find_next_arg(args));
        return -1;
    }
    SET_LOG(QKDEBUG_DEBUG, "ip %x\n", rec.ip);
    if (call_in(OP_ARP_DEL_ENTRY, vlan, &rec, sizeof rec) != 0) {
        qk_print("Error deleting entry\n");
        return -1;
    }
    return 0;
}

int hswset_del_arp_table(char *args)
{
    if (!args)
        return (int)call_key(OP_ARP_DEL_TABLE, 0);
    uint32_t vlan;
    if (!vlan_word(args, &vlan)) {
        char w[16];
        word(w, sizeof w, args);
        qk_print("Error: vlan %s is out of range \n", w);
        return -1;
    }
    uint32_t hwbd = 0;
    if (!vlan_hwbd(vlan, &hwbd) || hwbd == 0) {
        qk_print("Error: Unable to get hwbd from vlan:%d", (int)vlan);
        return -1;
    }
    call_key(OP_ARP_DEL_TABLE, hwbd);
    return 0;
}

int hswset_resolve_sticky_arp_entry(char *args)
{
    static const char *fn = "hswset_resolve_sticky_arp_entry";
    if (!args)
        return 1;
    uint8_t buf[2 * sizeof(qk_arp_resolve_req)] = {};
    qk_arp_resolve_req req = {};
    if (!qk_cmd_number(args, "bridge domain", 0, UINT32_MAX, &req.bd))
        return 1;
    SET_LOG(QKDEBUG_DEBUG, "%s: bd:%d \n", fn, (int)req.bd);
    if (!ip_word(qk_find_next_arg(args), &req.ip)) {
        qk_cmd_refuse_word("IPv4 address", qk_find_next_arg(args));
        return 1;
    }
    req.src_ltl = RESOLVE_SRC_LTL;
    req.app = RESOLVE_APP;
    req.ctxt_tag = RESOLVE_MARKER;
    SET_LOG(QKDEBUG_DEBUG, "ip:%i ", (int)req.ip);
    SET_LOG(QKDEBUG_DEBUG, "src_ltl:0x%x ", RESOLVE_SRC_LTL);
    memcpy(buf, &req, sizeof req);
    uint32_t count = sizeof req;
    uint32_t st = qk_dpa_call_indirect1(OP_ARP_TEST_STICKY_RESOLVE, 0,
                                        QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, buf, sizeof req,
                                        &count);
    if (st != 0) {
        qk_print("Entry not resolved!\n");
        return 1;
    }
    memcpy(&req, buf, sizeof req);
    char mac[20];
    snprintf_mac_address(mac, sizeof mac, req.mac);
    SET_LOG(QKDEBUG_DEBUG, "Resolved mac:%s ", mac);
    return 0;
}

int hswset_change_sticky_age(char *args)
{
    if (!args)
        return 0;
    uint32_t age;
    if (!qk_cmd_number(args, "age", 0, UINT32_MAX, &age))
        return -1;
    SET_LOG(QKDEBUG_DEBUG, "age: %d\n", (int)age);
    uint32_t app = RESOLVE_APP;
    if (call_in(OP_ARP_SET_STICKY_AGE, age, &app, sizeof app) != 0) {
        qk_print("Error setting age[%d]\n", (int)age);
        return 1;
    }
    SET_LOG(QKDEBUG_DEBUG, "%s: Sticky age changed succesfully\n", "hswset_change_sticky_age");
    return 0;
}

int hswset_arp_proxy_add_entry(char *args)
{
    static const char *fn = "hswset_arp_proxy_add_entry";
    if (!args)
        return 0;
    qk_arp_entry_call rec = {};
    if (int r = proxy_target(fn, args, &rec.bd, &rec.ip); r != 0)
        return r;
    if (!mac_word(qk_find_next_arg(qk_find_next_arg(args)), rec.mac)) {
        qk_cmd_refuse_word("MAC address", qk_find_next_arg(qk_find_next_arg(args)));
        qk_print("Invalid mac. Try format aa:bb:cc:dd:ee:ff\n");
        return -1;
    }
    SET_LOG(QKDEBUG_DEBUG, "%s: mac: %s\n", fn, qk_mac_str(rec.mac).s);
    if (call_in(OP_ARP_PROXY_ADD_ENTRY, 0, &rec, sizeof rec) != 0) {
        qk_print("Error adding proxy arp entry\n");
        return -1;
    }
    return 0;
}

int hswset_arp_proxy_del_entry(char *args)
{
    static const char *fn = "hswset_arp_proxy_del_entry";
    if (!args)
        return 0;
    qk_arp_entry_call rec = {};
    if (int r = proxy_target(fn, args, &rec.bd, &rec.ip); r != 0)
        return r;
    if (call_in(OP_ARP_PROXY_DEL_ENTRY, 0, &rec, sizeof rec) != 0) {
        qk_print("Error deleting proxy arp entry\n");
        return -1;
    }
    return 0;
}

int hswset_arp_filter_port(char *args) { return hswset_arp_filter_ifname(args, 1); }

int hswset_arp_unfilter_port(char *args) { return hswset_arp_filter_ifname(args, 0); }

int hswset_arp_filter_cfg(char *args)
{
    if (!args)
        return -1;
    uint32_t enable;
    if (strncmp(args, "enable", 6) == 0)
        enable = 1;
    else if (strncmp(args, "disable", 7) == 0)
        enable = 0;
    else {
        qk_cmd_refuse_word("action", args);
        qk_print("Unknown action: %s", args);
        return -1;
    }
    if (call_key(OP_ARP_FILTER_CFG, enable) != 0) {
        qk_print("Error %sabling arp filter\n", enable ? "En" : "Dis");
        return -1;
    }
    return 0;
}

int hswset_add_pvlan_mac_entry(char *args)
{
    if (!args)
        return 0;
    char *w2 = qk_find_next_arg(args);
    char *w3 = w2 ? qk_find_next_arg(w2) : nullptr;
    qk_fte_cmd_rec rec = {};
    uint32_t primary, secondary;
    if (!vlan_word(args, &primary) || !vlan_word(w2, &secondary))
        return -1;
    if (!mac_word(w3, rec.mac)) {
        qk_cmd_refuse_word("MAC address", w3);
        return -1;
    }
    SET_LOG(QKDEBUG_DEBUG, "primary-vlan %d\n", (int)primary);
    SET_LOG(QKDEBUG_DEBUG, "secondary-vlan %d\n", (int)secondary);
    uint32_t hwbd = 0;
    if (!swbd_hwbd(primary, &hwbd)) {
        qkcmd_refusal("no bridge domain for VLAN %u", primary);
        return -1;
    }
    rec.secondary_vlan = secondary;
    rec.flags = PVLAN_MAC_FLAGS;
    if (call_in(OP_ADD_BD_FT_ENTRY, hwbd, &rec, sizeof rec) != 0) {
        qk_print("Failed to add pvlan mac entry \n");
        return -1;
    }
    return 0;
}

int hswset_del_pvlan_mac_entry(char *args)
{
    if (!args)
        return 0;
    qk_fte_cmd_rec rec = {};
    uint32_t primary;
    if (!vlan_word(args, &primary))
        return -1;
    if (!mac_word(qk_find_next_arg(args), rec.mac)) {
        qk_cmd_refuse_word("MAC address", qk_find_next_arg(args));
        return -1;
    }
    SET_LOG(QKDEBUG_DEBUG, "vlan %d\n", (int)primary);
    uint32_t hwbd = 0;
    if (!swbd_hwbd(primary, &hwbd)) {
        qkcmd_refusal("no bridge domain for VLAN %u", primary);
        return -1;
    }
    rec.removal = 1;
    rec.primary_vlan = primary;
    if (call_in(OP_REMOVE_BD_FT_ENTRY, hwbd, &rec, sizeof rec) != 0) {
        qk_print("Failed to del pvlan mac entry \n");
        return -1;
    }
    return 0;
}
