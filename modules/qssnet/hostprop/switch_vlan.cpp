// The VLAN lines of the switch text (control-vlan, inband-vlan, port) and
// the VLAN moves they rest on. Every port change goes to the port's
// host-given settings copy.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "bridge/qk_bd.h"
#include "hostprop/qk_switch_data.h"
#include "card/qk_card.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "qk_binheap.h"
#include "uplink/qk_inband.h"

namespace {

uint32_t priv(uint32_t ltl)
{
    return ltl | QK_PORT_KEY_PRIV;
}

void set_cbl_forwarding(uint32_t ltl, uint32_t vlan, uint32_t *rc = nullptr)
{
    qk_cbl_req_t req = {};
    req.vlan = (uint16_t)vlan;
    req.state = 1;
    uint32_t r = qk_set_port_cbl_state(priv(ltl), &req);
    if (rc)
        *rc = r;
}

uint32_t create_bd(uint32_t vlan)
{
    qk_bd_info info;
    memset(&info, 0, sizeof(info));
    info.vlan = (uint16_t)vlan;
    info.vdc = 1;
    info.swbd = vlan;
    info.seg_id = 0;
    return qk_create_bd(1, &info);
}

void set_admin(uint32_t ltl, uint32_t state)
{
    qk_set_port_admin_state(priv(ltl), &state);
}

void set_mode(uint32_t ltl, uint32_t mode)
{
    qk_set_port_mode(priv(ltl), &mode);
}

void set_native(uint32_t ltl, uint32_t vlan)
{
    qk_set_port_native_vlan(priv(ltl), &vlan);
}

// The LTL a port line names: a port whose device name starts with the word,
// else the naming formula; 0 for none.
uint32_t cmd_port_ltl(const char *word)
{
    const char *fn = "cbridge_ifname_to_ltl";
    size_t len = 0;
    while (word[len] && !isspace((unsigned char)word[len]))
        len++;
    QK_SWD_LOG(0x10, "Checking for platform device ports for \"%.*s\" len %d", (int)len, word, (int)len);
    uint8_t *info = static_cast<uint8_t *>(qk_heap_alloc_internal(qk_datapath_heap, QK_PORT_INFO_SIZE, fn, __LINE__));
    if (!info) {
        QK_SWD_LOG(0x80, "SWD_NO_MEMORY %s: Error in alloc from datapath heap", fn);
        return 0;
    }
    uint32_t ltl = 0, found = 0;
    int32_t prev = -1;
    while (qk_get_next_valid_port((uint32_t)prev, &ltl) == QK_PT_OK) {
        prev = (int32_t)ltl;
        memset(info, 0, QK_PORT_INFO_SIZE);
        if (qk_get_port_info(ltl, info) != QK_PT_OK)
            continue;
        const char *name = reinterpret_cast<const char *>(info + QK_PORT_INFO_DEV_NAME);
        QK_SWD_LOG(0x10, "Checking ltl %d name \"%.63s\"", (int)ltl, name);
        if (len > 0 && strncmp(name, word, len) == 0) {
            QK_SWD_LOG(0x10, "Found matching ltl %d", (int)ltl);
            found = 1;
            break;
        }
    }
    qk_heap_free(qk_datapath_heap, info);
    if (found)
        return ltl;
    QK_SWD_LOG(0x10, "No match for \"%.*s\"; using formula", (int)len, word);
    struct {
        const char *prefix;
        uint32_t base, max;
    } forms[] = {{"vmnic", 18, 31}, {"eth", 18, 31}, {"veth", 50, 989}};
    for (const auto &f : forms) {
        size_t pl = strlen(f.prefix);
        if (strncmp(word, f.prefix, pl) == 0 && isdigit((unsigned char)word[pl])) {
            uint32_t n = (uint32_t)strtoul(word + pl, nullptr, 0) % 65536;
            return n <= f.max ? f.base + n : 0;
        }
    }
    if (stris(word, "aipc") == 0)
        return 2;
    if (stris(word, "inband") == 0)
        return 1;
    return 0;
}

}  // namespace

uint32_t switch_read_number(const char *word)
{
    return word ? (uint32_t)strtoul(word, nullptr, 0) : 0;
}

uint32_t switch_vlan_hwbd(uint32_t vlan)
{
    qk_bd_info info;
    memset(&info, 0, sizeof(info));
    info.vdc = 1;
    info.vlan = (uint16_t)vlan;
    if (vlan == 0 || vlan > 4095 || qk_vlan_lookup_hwbd(0, &info) != 0)
        return 0;
    return info.hwbd;
}

int switch_create_vlan(uint32_t vlan)
{
    if (create_bd(vlan) != 0) {
        QK_SWD_LOG(0x80, "SWD_INVAL_ARGS Can't create vlan %d", (int)vlan);
        return -1;
    }
    return 0;
}

int switch_create_reserved_vlan_if_needed(uint32_t vlan)
{
    if (switch_vlan_hwbd(vlan))
        return 0;
    if (create_bd(vlan) != 0) {
        QK_SWD_LOG(0x80, "SWD_HWBD_CREATE Can't create HWBD for VLAN %d", (int)vlan);
        return -1;
    }
    QK_SWD_LOG(0x10, "%s: Call qk_hwbd_create for vlan %d. Got hwbd %d", "switch_create_reserved_vlan_if_needed",
               (int)vlan, (int)switch_vlan_hwbd(vlan));
    return 0;
}

void switch_create_vlans_from_list(const char *list, const char *fail_text)
{
    for (const char *w = list; w; w = qk_find_next_arg(w)) {
        uint32_t vlan = switch_read_number(w);
        QK_SWD_LOG(0x10, "vlan %u", vlan);
        if (create_bd(vlan) != 0) {
            QK_SWD_LOG(0x10, fail_text ? fail_text : "Can't create HWBD for vlan %d", (int)vlan);
            return;
        }
    }
}

int qssnet_activate_vlan_on_port(uint32_t ltl, uint32_t vlan)
{
    const char *fn = "qssnet_activate_vlan_on_port";
    uint32_t mode = 0;
    qk_get_port_mode(priv(ltl), &mode);
    if (mode == 1) {
        uint32_t v = vlan;
        qk_add_trunk_vlan(ltl, &v);
    } else {
        uint32_t hwbd = switch_vlan_hwbd(vlan);
        if (!hwbd) {
            QK_SWD_LOG(0x10, "%s: Failed setting FORWARDING for ltl %d VLAN %d", fn, (int)ltl, (int)vlan);
            return -1;
        }
        uint32_t l = ltl;
        qk_add_bd_port(hwbd, &l);
    }
    qk_update_lacp_vlan_membership(ltl, vlan, 1);
    QK_SWD_LOG(0x10, "%s: Setting ltl %d to FORWARDING for VLAN %d", fn, (int)ltl, (int)vlan);
    uint32_t rc = 0;
    set_cbl_forwarding(ltl, vlan, &rc);
    QK_SWD_LOG(0x10, "%s: Set CBL State returned %d", fn, (int)rc);
    return (int)rc;
}

int switch_move_port_to_vlan(uint32_t ltl, uint32_t vlan)
{
    const char *fn = "switch_move_port_to_vlan";
    set_mode(ltl, 0);
    uint32_t old = 0;
    qk_get_port_native_vlan(priv(ltl), &old);
    QK_SWD_LOG(0x10, "%s: old vlan [%d] new vlan [%d] ltl [%d]", fn, (int)old, (int)vlan, (int)ltl);
    if (vlan == old && vlan != 1) {
        QK_SWD_LOG(0x10, "%s: Vlans match, setting FORWARDING for ltl %d VLAN %d", fn, (int)ltl, (int)vlan);
        set_cbl_forwarding(ltl, vlan);
        return 0;
    }
    set_native(ltl, vlan);
    qk_update_lacp_vlan_membership(ltl, old, 0);
    if (uint32_t old_bd = switch_vlan_hwbd(old)) {
        QK_SWD_LOG(0x10, "Removing port %d from vlan %d", (int)ltl, (int)old);
        // Under the host-given copy's key: the domain keeps a port in a VLAN
        // that copy forwards, and an access port's copy answers its one state
        // for every VLAN, so the plain LTL would leave the port in both.
        uint32_t key = priv(ltl);
        qk_remove_bd_port(old_bd, &key);
    }
    uint32_t bd = switch_vlan_hwbd(vlan);
    if (!bd) {
        QK_SWD_LOG(0x80, "SWD_HWBD_LKUP Can't find vlan %d", (int)vlan);
        return -1;
    }
    QK_SWD_LOG(0x10, "Adding port %d to vlan %d bd %d", (int)ltl, (int)vlan, (int)bd);
    uint32_t l = ltl;
    qk_add_bd_port(bd, &l);
    qk_update_lacp_vlan_membership(ltl, vlan, 1);
    QK_SWD_LOG(0x10, "%s: Setting ltl %d to FORWARDING on vlan %d", fn, (int)ltl, (int)vlan);
    set_cbl_forwarding(ltl, vlan);
    return 0;
}

uint32_t qk_set_port_to_vlan(uint32_t ltl, uint32_t vlan)
{
    if (switch_create_vlan(vlan) < 0)
        return ~0u;
    return switch_move_port_to_vlan(ltl, vlan) == 0 ? 0 : ~0u;
}

int qk_add_port_to_vlan(uint32_t ltl, uint32_t vlan, uint8_t mode)
{
    const char *fn = "qk_add_port_to_vlan";
    if (ltl < 18 || ltl > 1047) {
        QK_SWD_LOG(0x10, "%s: LTL number must be between %d and %d inclusive.", fn, 18, 1047);
        return -1;
    }
    if (vlan < 1 || vlan > 4095) {
        QK_SWD_LOG(0x10, "%s: VLAN %d is out of range 1-%d.", fn, (int)vlan, 4095);
        return -1;
    }
    switch_create_vlan(vlan);
    if (mode == 0) {
        switch_move_port_to_vlan(ltl, vlan);
        return 0;
    }
    if (mode == 1) {
        qssnet_activate_vlan_on_port(ltl, vlan);
        return 0;
    }
    return -1;
}

int switch_cmd_control_vlan(char *args)
{
    if (!args)
        return 0;
    uint32_t vlan = switch_read_number(args);
    QK_SWD_LOG(0x10, "system-vlan %u", vlan);
    qk_set_card_control_vlan(0, &vlan);
    switch_create_vlan(vlan);
    switch_create_reserved_vlan_if_needed(QK_RESERVED_VLAN_CTRL);
    switch_move_port_to_vlan(10, vlan);
    switch_move_port_to_vlan(8, QK_RESERVED_VLAN_CTRL);
    switch_move_port_to_vlan(9, QK_RESERVED_VLAN_CTRL);
    qk_update_one_stun_ltl_mac_addr(10, -1);
    return 0;
}

int switch_cmd_inband_vlan(char *args)
{
    if (!args)
        return 0;
    uint32_t vlan = switch_read_number(args);
    QK_SWD_LOG(0x10, "inband-vlan %u", vlan);
    qk_set_card_packet_vlan(0, &vlan);
    switch_create_vlan(vlan);
    switch_create_reserved_vlan_if_needed(QK_RESERVED_VLAN_PKT);
    switch_move_port_to_vlan(12, vlan);
    switch_move_port_to_vlan(11, QK_RESERVED_VLAN_PKT);
    switch_move_port_to_vlan(1, QK_RESERVED_VLAN_PKT);
    switch_move_port_to_vlan(5, QK_RESERVED_VLAN_PKT);
    uint32_t reserved = QK_RESERVED_VLAN_PKT;
    if (qk_set_inband_vlan(0, &reserved) != 0)
        QK_SWD_LOG(0x80, "SWD_INB_VLAN %s: Failed moving inband_vlan to %d", "switch_cmd_inband_vlan", (int)vlan);
    qk_update_one_stun_ltl_mac_addr(12, -1);
    return 0;
}

int switch_cmd_port(char *args)
{
    QK_SWD_LOG(0x10, "Port command");
    return cmd_port(args);
}

int cmd_port(char *args)
{
    if (!args)
        return 0;
    QK_SWD_LOG(0x10, "port %s", args);
    uint32_t ltl = cmd_port_ltl(args);
    if (ltl == 0)
        return 0;
    char *mode_word = qk_find_next_arg(args);
    uint32_t mode;
    if (mode_word && stris(mode_word, "trunk") == 0) {
        QK_SWD_LOG(0x10, "Setting trunk for ltl %d", (int)ltl);
        mode = 1;
    } else if (mode_word && stris(mode_word, "access") == 0) {
        QK_SWD_LOG(0x10, "Setting access for ltl %d", (int)ltl);
        mode = 0;
    } else {
        set_admin(ltl, 0);
        set_mode(ltl, 0);
        return 0;
    }
    set_mode(ltl, mode);
    char *list = qk_find_next_arg(mode_word);
    if (!list) {
        set_native(ltl, 1);
        qssnet_activate_vlan_on_port(ltl, 1);
        if (mode == 1)
            for (uint32_t v = 1; v <= 4095; v++) {
                QK_SWD_LOG(0x10, "add vlan %d to trunk", (int)v);
                qssnet_activate_vlan_on_port(ltl, v);
            }
    } else {
        switch_create_vlans_from_list(list, nullptr);
        uint32_t first = switch_read_number(list);
        if (ltl == 1) {
            QK_SWD_LOG(0x10, "%s: Setting Inband VLAN to %d", "cmd_port", (int)first);
            if (qk_set_inband_vlan(0, &first) != 0)
                QK_SWD_LOG(0x10, "Setting Inband VLAN failed");
        }
        if (mode == 1) {
            set_native(ltl, 1);
            QK_SWD_LOG(0x10, "add vlan %d to trunk", 1);
            qssnet_activate_vlan_on_port(ltl, 1);
            for (char *w = list; w; w = qk_find_next_arg(w)) {
                uint32_t v = switch_read_number(w);
                QK_SWD_LOG(0x10, "add vlan %d to trunk", (int)v);
                qssnet_activate_vlan_on_port(ltl, v);
            }
        } else {
            set_native(ltl, first);
            QK_SWD_LOG(0x10, "add vlan %d to %s", (int)first, "port");
            qssnet_activate_vlan_on_port(ltl, first);
        }
    }
    set_admin(ltl, 1);
    return 0;
}

int qk_vlan_list_walk(const char *text, void (*add)(uint32_t vlan, void *ctx), void *ctx)
{
    if (!text)
        return -1;
    uint32_t num = 0, start = 0;
    bool range = false;
    for (int i = 0;; i++) {
        char c = text[i];
        bool end = c == '\0' || isspace((unsigned char)c);
        if (isdigit((unsigned char)c)) {
            num = num * 10 + (uint32_t)(c - '0');
            if (num > 100000)
                num = 100000;
            continue;
        }
        if (!end && c != ',' && c != '-') {
            QK_SWD_LOG(0x10, "BAD vlan list. char %d is non-numeric", i + 1);
            return -1;
        }
        if (num < 1 || num > 4095) {
            QK_SWD_LOG(0x10, "Bad vlan list. char %d is a vlan %d out of range", i + 1, (int)num);
            return -1;
        }
        if (c == '-') {
            if (range) {
                QK_SWD_LOG(0x10, "BAD vlan list. char %d is a second hypen in a range", i + 1);
                return -1;
            }
            range = true;
            start = num;
            num = 0;
            continue;
        }
        uint32_t from = range ? start : num;
        if (range && num <= start) {
            QK_SWD_LOG(0x10, "BAD vlan list. Range end should be > Range begin");
            return -1;
        }
        for (uint32_t v = from; v <= num; v++) {
            QK_SWD_LOG(0x10, "Adding vlan : %d", (int)v);
            add(v, ctx);
        }
        range = false;
        num = 0;
        if (end)
            return 0;
    }
}

int qk_parse_vlan_list(const char *text, qk_int32_list_t *list)
{
    return qk_vlan_list_walk(
        text, [](uint32_t v, void *l) { qk_int32_list_add(static_cast<qk_int32_list_t *>(l), v); }, list);
}

void bmp4096_init(qk_bmp4096_t *bitmap)
{
    QK_ASSERT(bitmap != nullptr);
    if (bitmap)
        qk_bmp_init(bitmap);
}
