// The data path's procfs command file "cbridge": a write runs its text line
// by line through the command table, a read answers the table's help.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <hsw/qk_attach_notify.h>

#include "acl/qk_acl.h"
#include "agent/qk_dpa_ops.h"
#include "attach/qk_attach.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "hostprop/qk_switch_data.h"
#include "card/qk_card.h"
#include "cmdfile/qk_cmdfile.h"
#include "flood/qk_flood.h"
#include "ltl/qk_pixmtable.h"
#include "monitor/qk_span.h"
#include "platform/qk_proc.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "qk_addr.h"
#include "qk_binheap.h"
#include "qk_cmdparse.h"
#include "qk_heap.h"
#include "qk_mactext.h"
#include "qkdebug.h"
#include "uplink/qk_inband.h"
#include "cmdfile/qk_cmdfile_log.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_port_stage_inline.h"

namespace {

qk_proc_entry_t *cbridge_proc_entry;

uint32_t priv(uint32_t ltl)
{
    return ltl | QK_PORT_KEY_PRIV;
}

int invalid_args(void)
{
    CBR_LOG(0x80, "CBRIDGE_INV_ARGS Invalid argument");
    return -1;
}

// ---- VLANs and ports ----
int cmd_vlan(char *args)
{
    switch_create_vlans_from_list(args, "Can't create vlan %d");
    return 0;
}

int cmd_no_vlan(char *args)
{
    if (!args)
        return 0;
    uint32_t vlan = switch_read_number(args);
    uint32_t bd = switch_vlan_hwbd(vlan);
    if (!bd) {
        CBR_LOG(0x80, "CBRIDGE_NO_VLAN Can't find vlan %d", (int)vlan);
        return 0;
    }
    uint32_t creator = 1;
    if (qk_destroy_hwbd(bd, &creator) != 0)
        CBR_LOG(0x80, "CBRIDGE_REM_HWID Can't destroy vlan %d bd %d", (int)vlan, (int)bd);
    return 0;
}

// Forwarding on the VLAN on the host-given copy: the trunk VLAN of a trunk
// port, the VLAN's domain for any other port.
void qssnet_cmd_activate_vlan(uint32_t ltl, uint32_t vlan)
{
    uint32_t mode = 0;
    qk_get_port_mode(priv(ltl), &mode);
    if (mode == 1) {
        uint32_t v = vlan;
        qk_add_trunk_vlan(ltl, &v);
    } else if (uint32_t bd = switch_vlan_hwbd(vlan)) {
        uint32_t l = ltl;
        qk_add_bd_port(bd, &l);
    }
    qk_cbl_req_t req = {};
    req.vlan = (uint16_t)vlan;
    req.state = 1;
    qk_set_port_cbl_state(priv(ltl), &req);
}

int qssnet_cmd_add_port(char *args)
{
    if (!args)
        return 0;
    CBR_LOG(0x10, "port %s", args);
    uint32_t ltl = cbridge_ifname_to_ltl(args);
    if (ltl == 0)
        return 0;
    char *mode_word = qk_find_next_arg(args);
    uint32_t mode;
    if (mode_word && stris(mode_word, "trunk") == 0) {
        CBR_LOG(0x10, "Setting trunk for ltl %d", (int)ltl);
        mode = 1;
    } else if (mode_word && stris(mode_word, "access") == 0) {
        CBR_LOG(0x10, "Setting access for ltl %d", (int)ltl);
        mode = 0;
    } else {
        uint32_t zero = 0;
        qk_set_port_admin_state(priv(ltl), &zero);
        qk_set_port_mode(priv(ltl), &zero);
        return 0;
    }
    qk_set_port_mode(priv(ltl), &mode);
    char *list = qk_find_next_arg(mode_word);
    uint32_t one = 1;
    if (!list) {
        qk_set_port_native_vlan(priv(ltl), &one);
        qssnet_cmd_activate_vlan(ltl, 1);
        if (mode == 1)
            for (uint32_t v = 1; v <= 4095; v++) {
                CBR_LOG(0x10, "add vlan %d to trunk", (int)v);
                qssnet_cmd_activate_vlan(ltl, v);
            }
    } else {
        uint32_t first = switch_read_number(list);
        if (ltl == 1) {
            CBR_LOG(0x10, "%s: Setting Inband VLAN to %d", "qssnet_cmd_add_port", (int)first);
            if (qk_set_inband_vlan(0, &first) != 0)
                CBR_LOG(0x10, "Setting Inband VLAN failed");
        }
        if (mode == 1) {
            qk_set_port_native_vlan(priv(ltl), &one);
            qssnet_cmd_activate_vlan(ltl, 1);
            for (char *w = list; w; w = qk_find_next_arg(w)) {
                uint32_t v = switch_read_number(w);
                CBR_LOG(0x10, "add vlan %d to trunk", (int)v);
                qssnet_cmd_activate_vlan(ltl, v);
            }
        } else {
            qk_set_port_native_vlan(priv(ltl), &first);
            CBR_LOG(0x10, "add vlan %d to %s", (int)first, "port");
            qssnet_cmd_activate_vlan(ltl, first);
        }
    }
    qk_set_port_admin_state(priv(ltl), &one);
    return 0;
}

int cmd_age_vlan(char *args)
{
    if (!args || stris(args, "all") == 0) {
        qk_print("all not implemented; use vlan numbers\n");
        return 0;
    }
    uint32_t vlan = switch_read_number(args);
    CBR_LOG(0x10, "age vlan %u", vlan);
    if (uint32_t bd = switch_vlan_hwbd(vlan)) {
        CBR_LOG(0x10, "age bd %u", bd);
        uint32_t zero = 0;
        qk_age_bd(bd, &zero);
    }
    return 0;
}

int cmd_clear_l2(char *args)
{
    if (!args || stris(args, "all") == 0) {
        qk_print("all not implemented; use bd numbers\n");
        return 0;
    }
    uint32_t vlan = switch_read_number(args);
    CBR_LOG(0x10, "clear l2 vlan %u", vlan);
    if (uint32_t bd = switch_vlan_hwbd(vlan)) {
        CBR_LOG(0x10, "clear l2 bd %u", bd);
        uint32_t kind = 0;
        qk_flush_bd_ft(bd, &kind);
    }
    return 0;
}

// ---- The card ----
// A text of the card record, with its terminating zero.
int card_text(char *args, uint32_t (*set)(uint32_t, const char *, uint32_t *), uint32_t key, const char *what)
{
    if (!args)
        return 0;
    uint32_t n = (uint32_t)strlen(args) + 1;
    set(key, args, &n);
    CBR_LOG(0x10, "Set card %s %s", what, args);
    return 0;
}
int cmd_card_uuid(char *args) { return card_text(args, qk_set_card_uuid, 2, "uuid"); }
int cmd_card_name(char *args) { return card_text(args, qk_set_card_name, 0, "name"); }
int cmd_card_switch(char *args) { return card_text(args, qk_set_card_switch_name, 0, "switch name"); }
int cmd_card_switchuuid(char *args) { return card_text(args, qk_set_card_switch_uuid, 0, "switch uuid"); }
int cmd_card_domain(char *args)
{
    if (!args)
        return 0;
    uint32_t d = switch_read_number(args);
    CBR_LOG(0x10, "card domain %u", d);
    if (qk_set_card_domain(0, &d) == 0)
        CBR_LOG(0x10, "Set card domain %d", (int)d);
    return 0;
}
int cmd_card_slot(char *args)
{
    if (!args)
        return 0;
    uint32_t s = switch_read_number(args);
    CBR_LOG(0x10, "card slot %u", s);
    if (qk_set_card_number(0, &s) == 0)
        CBR_LOG(0x10, "Set card slot %d", (int)s);
    return 0;
}
int cmd_card_ip(char *args)
{
    uint32_t ip = 0;
    if (!args || qk_parse_ip_address(&ip, args) != 0)
        return 0;
    CBR_LOG(0x10, "card ip %u", ip);
    if (qk_set_card_management_ip(0, &ip) == 0)
        CBR_LOG(0x10, "Set card ip %08x", ip);
    return 0;
}
int cmd_primary_mac(char *args)
{
    uint8_t m[6];
    if (!args || qk_parse_mac_address(m, args) != 0)
        return 0;
    CBR_LOG(0x10, "zorba mac %s", qk_mac_str(m).s);
    if (qk_set_card_pri_cpm_mac(0, m) != 0)
        CBR_LOG(0x80, "CBRIDGE_PRI_CPM_MAC Problem setting Pri CPM MAC Address");
    return 0;
}
int cmd_cp_version(char *args)
{
    return args ? switch_cmd_cp_version(args) : 0;
}

// ---- Dumps ----
#define DUMP_CMD(fn, call) \
    int fn(char *args)     \
    {                      \
        call(args);        \
        return 0;          \
    }
DUMP_CMD(cmd_dump_l2_all, qk_l2_table_dump_all)
DUMP_CMD(cmd_dump_l2, qk_l2_table_dump_bd)
DUMP_CMD(cmd_dump_card, qk_card_dump)
DUMP_CMD(cmd_dump_port, qk_port_table_dump)
DUMP_CMD(cmd_dump_pc, qk_pc_table_dump)
DUMP_CMD(cmd_dump_portmac, qk_port_table_mac_dump)
DUMP_CMD(cmd_dump_trunk, qk_trunk_table_dump)
DUMP_CMD(cmd_dump_bd, qk_bd_table_dump)
DUMP_CMD(cmd_dump_datapath, qk_datapath_print_stats)
DUMP_CMD(cmd_dump_stats, qk_porttable_print_stats)
DUMP_CMD(cmd_dump_inband, qk_inband_list_mac_table)
DUMP_CMD(cmd_ccheck_port, qk_ccheck_port)
DUMP_CMD(cmd_ccheck_bd, qk_ccheck_bd)
#undef DUMP_CMD

int cmd_dump_span(char *)
{
    qk_dump_span_sessions();
    return 0;
}

// ---- Print and drop switches ----
struct stage_switch {
    const char *word;
    uint32_t *flag;
    uint32_t *vlan;  // null: no VLAN filter
    uint32_t *ltl;   // null: no LTL filter
};

int set_switch(char *args, const stage_switch *table, size_t n, bool print)
{
    if (!args)
        return 0;
    bool off = args[0] == '-';
    const char *word = off ? args + 1 : args;
    for (size_t i = 0; i < n; i++) {
        const stage_switch &s = table[i];
        if (stris(word, s.word) != 0)
            continue;
        __atomic_store_n(s.flag, off ? 0u : 1u, __ATOMIC_RELAXED);
        if (!print || off)
            return 0;
        char *filter = qk_find_next_arg(args);
        if (!filter) {
            if (s.vlan)
                *s.vlan = 0;
            if (s.ltl)
                *s.ltl = 0;
        } else if (stris(filter, "vlan") == 0) {
            char *num = qk_find_next_arg(filter);
            if (num && s.vlan) {
                *s.vlan = switch_read_number(num);
                if (s.ltl)
                    *s.ltl = 0;
                CBR_LOG(0x10, "print vlan %d", (int)*s.vlan);
            }
        } else if (stris(filter, "ltl") == 0) {
            char *num = qk_find_next_arg(filter);
            if (num && s.ltl) {
                *s.ltl = switch_read_number(num);
                CBR_LOG(0x10, "print ltl %d", (int)*s.ltl);
            }
        } else {
            uint32_t ltl = cbridge_ifname_to_ltl(filter);
            if (s.ltl)
                *s.ltl = ltl;
            if (s.vlan)
                *s.vlan = 0;
            CBR_LOG(0x10, "print interface %s ltl %d", filter, (int)ltl);
        }
        return 0;
    }
    return 0;
}

int cmd_print(char *args)
{
    static const stage_switch table[] = {
        {"ingress", &qk_fwd.print_ingress, &qk_fwd.print_ingress_vlan, &qk_fwd.print_ingress_ltl},
        {"egress", &qk_fwd.print_egress, &qk_fwd.print_egress_vlan, &qk_fwd.print_egress_ltl},
        {"flood", &qk_print_flood, nullptr, nullptr},
        {"aipc", &qk_fwd.print_aipc, nullptr, nullptr},
        {"cpu", &qk_fwd.print_cpu, nullptr, nullptr},
        {"inband", &qk_fwd.print_inband, nullptr, nullptr},
        {"span", &qk_fwd.print_span, nullptr, nullptr},
        {"dbus", &qk_fwd.print_dbus, nullptr, nullptr},
        {"bad", &qk_fwd.print_bad, nullptr, &qk_fwd.print_bad_ltl},
        {"drop", &qk_fwd.print_drop, nullptr, &qk_fwd.print_drop_ltl},
    };
    return set_switch(args, table, sizeof table / sizeof table[0], true);
}

int cmd_drop(char *args)
{
    static const stage_switch table[] = {
        {"ingress", &qk_fwd.drop_ingress, nullptr, nullptr}, {"egress", &qk_fwd.drop_egress, nullptr, nullptr},
        {"flood", &qk_drop_flood, nullptr, nullptr},            {"aipc", &qk_fwd.drop_aipc, nullptr, nullptr},
        {"cpu", &qk_fwd.drop_cpu, nullptr, nullptr},
    };
    return set_switch(args, table, sizeof table / sizeof table[0], false);
}

int cmd_debug(char *args)
{
    if (args)
        qkdebug_cmd_set_print(qkdebug_control_table(), args);
    return 0;
}
int cmd_dump_debug(char *)
{
    qkdebug_cmd_print_settings(qkdebug_control_table());
    return 0;
}

// ---- CBL, private VLANs, multicast, ports ----
int cmd_cbl_state(char *args)
{
    char *vw = args ? qk_find_next_arg(args) : nullptr;
    char *sw = vw ? qk_find_next_arg(vw) : nullptr;
    if (!sw)
        return invalid_args();
    uint32_t ltl = cbridge_ifname_to_ltl(args);
    qk_cbl_req_t req = {};
    req.vlan = (uint16_t)switch_read_number(vw);
    req.state = (uint8_t)switch_read_number(sw);
    qk_set_port_cbl_state(priv(ltl), &req);
    return 0;
}

int cmd_cbl_checking(char *)
{
    CBR_LOG(0x10, "qssnet_cmd_cbl_checking has been deprecated");
    return 0;
}

const char *pvlan_type_name(uint32_t type)
{
    static const char *const names[] = {"NORMAL", "", "", "PRIMARY", "ISOLATED", "COMMUNITY"};
    return type <= 5 ? names[type] : nullptr;
}

int qssnet_cmd_pvlan_list(char *args)
{
    CBR_LOG(0x10, "qssnet_cmd_pvlan_list(%s)", args ? args : "");
    qk_print("svlan pvlan      type\n");
    uint32_t start = 0, length = 9300;
    bool all = args != nullptr;
    if (args) {
        start = switch_read_number(args);
        if (char *l = qk_find_next_arg(args))
            length = switch_read_number(l);
    }
    for (uint64_t i = start; i < (uint64_t)start + length && i < QK_VLAN_TABLE_SIZE; i++) {
        const qk_pvlan_entry &e = qk_pvlan_table[i];
        if (!all && e.type == 0)
            continue;
        if (const char *name = pvlan_type_name(e.type))
            qk_print("%5d %5d %9s\n", (int)i, (int)e.primary, name);
        else
            qk_print("%5d %5d %9d\n", (int)i, (int)e.primary, (int)e.type);
    }
    return 0;
}

int qssnet_cmd_pvlan_prom_list(char *args)
{
    CBR_LOG(0x10, "qssnet_cmd_pvlan_prom_list(%s)", args ? args : "");
    if (!args)
        return invalid_args();
    uint32_t ltl = cbridge_ifname_to_ltl(args);
    char name[64];
    strncpy_until_space(name, sizeof name, args);
    qk_print("pvlan promiscuous trunk table %s %d\n", name, (int)ltl);
    for (uint32_t i = 0; i < 4096; i++) {
        qk_pvlan_promis_req_t req;
        memset(&req, 0, sizeof req);
        req.vlan = (uint16_t)i;
        if (qk_get_port_pvlan_promiscuous_table(ltl, &req) != 0)
            continue;
        if ((i == 0 && req.mapped_vlan != 0) || (i != 0 && req.mapped_vlan != i))
            qk_print("%d --> %d\n", (int)i, (int)req.mapped_vlan);
    }
    return 0;
}

// A secondary VLAN of 4095 and above lies outside the table: refused.
int qssnet_cmd_pvlan_set(char *args)
{
    CBR_LOG(0x10, "qssnet_cmd_pvlan_set(%s)", args ? args : "");
    char *pw = args ? qk_find_next_arg(args) : nullptr;
    char *tw = pw ? qk_find_next_arg(pw) : nullptr;
    if (!tw)
        return invalid_args();
    uint32_t sec = switch_read_number(args), pri = switch_read_number(pw), type = switch_read_number(tw);
    CBR_LOG(0x10, "sec_vlan = %d", (int)sec);
    CBR_LOG(0x10, "pri_vlan = %d", (int)pri);
    CBR_LOG(0x10, "vlan_type = %d", (int)type);
    if (sec >= QK_VLAN_TABLE_SIZE)
        return invalid_args();
    qk_pvlan_table[sec].primary = (uint16_t)pri;
    qk_pvlan_table[sec].type = type;
    return 0;
}

int cmd_multicast_table(char *)
{
    for (uint32_t ltl = QK_MD_FIRST_DYN_LTL; ltl <= QK_MD_LAST_LTL; ltl++) {
        qk_int32_list_t *list = qk_pixm_get_md_list(ltl, 0);
        if (!list)
            continue;
        qk_print("%10d ", (int)ltl);
        for (uint32_t m = qk_int32_list_find_next(list, 0); m != 0; m = qk_int32_list_find_next(list, m))
            qk_print("    %d", (int)m);
        qk_print("\n");
    }
    return 0;
}

int cmd_connect_ports(char *)
{
    qk_notify_all_connected_ports(2, nullptr);
    return 0;
}

int qssnet_cmd_profile_install(char *args)
{
    if (!args)
        return 0;
    uint32_t ltl = switch_read_number(args);
    char *name = qk_find_next_arg(args);
    if (!name)
        return 0;
    char pg[QK_PROFILE_NAME] = {};
    strncpy_until_space(pg, sizeof pg, name);
    CBR_LOG(0x10, "Applying profile [%s] to ltl[%d]", pg, (int)ltl);
    qssnet_port_pg_data_update(ltl, pg);
    return 0;
}

// ---- Attach and detach notifications ----
// The next word copied into a field of size bytes; false when none.
bool take_word(char **cursor, char *field, size_t size)
{
    if (!*cursor)
        return false;
    strncpy_until_space(field, size, *cursor);
    *cursor = qk_find_next_arg(*cursor);
    return true;
}

int qssnet_cmd_attach(uint8_t kind, char *args)
{
    qk_attach_notify_t rec;
    memset(&rec, 0, sizeof rec);
    rec.attach_op = kind;
    rec.uuid_type = QK_ATTACH_UUID_VM;
    rec.alias_type = QK_ATTACH_ALIAS_PORT_GROUP;
    rec.attached = kind == QK_ATTACH_OP_ATTACH_VM ? 1 : 0;
    rec.kind = QK_ATTACH_RECORD_KIND;
    rec.conn_type = QK_ATTACH_CONN_VM;
    char *w = args;
    char word[96];
    do {
        if (!take_word(&w, rec.vm_uuid, sizeof rec.vm_uuid))
            break;
        if (!take_word(&w, word, sizeof word))
            break;
        rec.ds_port = switch_read_number(word);
        if (kind == QK_ATTACH_OP_ATTACH_VM) {
            if (!take_word(&w, rec.vm_name, sizeof rec.vm_name))
                break;
            if (!take_word(&w, word, sizeof word))
                break;
            if (qk_parse_mac_address(rec.mac, word) != 0)
                strncpy_until_space(rec.profile_alias, sizeof rec.profile_alias, word);
            else if (!take_word(&w, rec.profile_alias, sizeof rec.profile_alias))
                break;
        }
        if (!take_word(&w, word, sizeof word))
            break;
        uint32_t ltl = cbridge_ifname_to_ltl(word);
        rec.port_index = ltl - QK_LTL_FIRST_VETH;
    } while (false);
    CBR_LOG(0x08, "attach %s", args ? args : "");
    qk_datapath_attach(&rec);
    return 0;
}

int cmd_attach(char *args)
{
    return qssnet_cmd_attach(QK_ATTACH_OP_ATTACH_VM, args);
}
int cmd_detach(char *args)
{
    return qssnet_cmd_attach(QK_ATTACH_OP_DETACH_VM, args);
}

#define ROW(handler, args, help, ...) {QKCMD_COMMAND, handler, nullptr, help, args, {__VA_ARGS__}, 0}
#define HELP(kind, text) {kind, nullptr, nullptr, text, nullptr, {}, 0}
constexpr const char *BD_ARGS = "[<bd-number> | all";
constexpr const char *DUMP_ARGS = "<priv|dpa|cp>";
qkcmd_entry_t cbridge_cmds[] = {
    HELP(QKCMD_HELP, "qssnet help - write the following commands to /proc/qssnet:"),
    HELP(QKCMD_HELP, ""),
    ROW(cmd_attach, "<uuid> <port-number> <vmname> <macaddr> <pgname> <vethname>",
        "Send an attach notification for a VM port", "attach", "vm"),
    ROW(cmd_detach, "<uuid> <port-number> <vethname>", "Send a detach notification for a VM port", "detach", "vm"),
    ROW(cmd_vlan, "<vlan list>", "Add one or more vlans", "vlan"),
    ROW(cmd_no_vlan, "<vlan list>", "Remove one or more vlans", "no", "vlan"),
    HELP(QKCMD_CONTINUE, "e.g. vmnic1 veth23 aipc inband"),
    ROW(qssnet_cmd_add_port, "<ifname> <mode> <vlan list>", "Enable a port", "port"),
    HELP(QKCMD_CONTINUE, "e.g. port vmnic1 trunk 43 44 45"),
    HELP(QKCMD_CONTINUE, "e.g. port aipc access 44"),
    HELP(QKCMD_CONTINUE, "e.g. port vmnic1 disable"),
    ROW(cmd_age_vlan, BD_ARGS, "Run aging on the given VLAN (dynamic only)", "age", "vlan"),
    ROW(cmd_clear_l2, BD_ARGS, "Clear l2 table for BD (dynamic only)", "clear", "l2"),
    ROW(cmd_card_uuid, "<string>", "Set the host UUID string", "card", "uuid", "vmware"),
    ROW(cmd_card_name, "<string>", "Set the host name string", "card", "name"),
    ROW(cmd_card_switch, "<string>", "Set the switch name string", "card", "switch"),
    ROW(cmd_card_switchuuid, "<string>", "Set the switch uuid string", "card", "switchuuid"),
    ROW(cmd_card_domain, "<1..4094>", "Set the domain number", "card", "domain"),
    ROW(cmd_card_slot, "<2..254>", "Set the slot number", "card", "slot"),
    ROW(cmd_card_ip, "ddd.ddd.ddd.ddd", "Set the management IP address", "card", "ip"),
    ROW(switch_cmd_ignore, "xx:xx:xx:xx:xx:xx", "Set our AIPC MAC address", "aipc", "mac"),
    ROW(cmd_primary_mac, "xx:xx:xx:xx:xx:xx", "Set the ZORBA MAC address", "system-primary-mac"),
    ROW(cmd_cp_version, "<version string>", "CP Version", "cp-version"),
    ROW(cmd_dump_l2_all, nullptr, "Dump the L2 table", "dump", "l2", "all"),
    ROW(cmd_dump_l2, "<bd-number>", "Dump the L2 table", "dump", "l2"),
    ROW(cmd_dump_card, nullptr, "Dump the card's global info", "dump", "card"),
    ROW(cmd_dump_port, DUMP_ARGS, "Dump the port table", "dump", "port"),
    ROW(cmd_dump_pc, nullptr, "Dump the port channel table", "dump", "pc"),
    ROW(cmd_dump_portmac, nullptr, "Dump the port table MAC entries", "dump", "portmac"),
    ROW(cmd_dump_trunk, "<priv|dpa|cp>)", "Dump the trunk ports in the port table", "dump", "trunk"),
    ROW(cmd_dump_bd, nullptr, "Dump the BD table", "dump", "bd"),
    ROW(cmd_dump_datapath, nullptr, "Dump the data path stats", "dump", "datapath"),
    ROW(cmd_dump_stats, nullptr, "Dump port stats", "dump", "stats"),
    ROW(cmd_dump_inband, nullptr, "Dump the Inband MAC table", "dump", "inband"),
    ROW(cmd_dump_span, nullptr, "Dump SPAN Session info", "dump", "span"),
    ROW(cmd_print, "<stage>", "Print packets", "print"),
    HELP(QKCMD_CONTINUE, "Stages: ingress, egress, flood, aipc"),
    HELP(QKCMD_CONTINUE, "Stages: inband, dbus, bad, drop"),
    HELP(QKCMD_CONTINUE, "Leading \"-\" disables; e.g. print -ingress"),
    ROW(cmd_drop, "<stage>", "Drop packets", "drop"),
    HELP(QKCMD_CONTINUE, "Stages: ingress, egress, flood, aipc"),
    HELP(QKCMD_CONTINUE, "Stages: inband, dbus, bad, drop"),
    HELP(QKCMD_CONTINUE, "Leading \"-\" disables; e.g. drop -ingress"),
    ROW(cmd_debug, "<module|all> [-][all|none|default|e|w|n|i|d|t]", "Enable and disable debug levels", "debug"),
    ROW(cmd_dump_debug, nullptr, "Display debug settings", "dump", "debug"),
    ROW(qssnet_cmd_list_acls, nullptr, "List all ACL ids", "acl", "list"),
    ROW(qssnet_cmd_print_acl, nullptr, "Print the ACL tree", "acl", "print"),
    ROW(qssnet_cmd_install_pacl, nullptr, "Install PACL <acl_id> <ltl>", "acl", "install"),
    ROW(qssnet_cmd_uninstall_pacl, nullptr, "Uninstall PACL <acl_id> <ltl>", "acl", "uninstall"),
    ROW(qssnet_cmd_list_pacls, nullptr, "List all installed PACLs", "acl", "list", "pacls"),
    ROW(qssnet_cmd_acl_stats, nullptr, "Display acl stats <acl_id>", "acl", "stats"),
    ROW(qssnet_cmd_acl_enable_stats, nullptr, "Enable acl stats enable <acl_id>", "acl", "stats", "enable"),
    ROW(qssnet_cmd_acl_clear_stats, nullptr, "Clear acl stats <acl_id>", "acl", "stats", "clear"),
    ROW(cmd_cbl_state, "<ltl> <vlan> <state>", "Set CBL state for a LTL/VLAN", "cbl", "state"),
    ROW(cmd_cbl_checking, "<ltl> <dir> <enable>", "Set CBL checking for a LTL", "cbl", "checking"),
    ROW(qssnet_cmd_pvlan_list, "<start> <length>", "List PVLAN table", "pvlan", "list"),
    ROW(qssnet_cmd_pvlan_list, "[<start> <length>]", "Print PVLAN table", "pvlan", "table"),
    ROW(qssnet_cmd_pvlan_prom_list, "<ifname>", "List PVLAN promiscuous table", "pvlan", "prom"),
    ROW(qssnet_cmd_pvlan_set, "<sec-vlan> <pri-vlan> <type>", "Set PVLAN table", "pvlan", "set"),
    ROW(cmd_multicast_table, "<group-addr>", "Print multicast table", "multicast", "table"),
    ROW(cmd_connect_ports, "ports", "Connect all ports", "connect"),
    ROW(qssnet_cmd_profile_print, nullptr, "Print all privileged profiles", "profile", "print"),
    ROW(switch_cmd_profile,
        "<name> <physical|virtual|access <vlan>|trunk <vlan list>|duplex <full|half>|speed <10|100|1000|auto>|"
        "channel-group auto>",
        "Switch profile", "system", "profile"),
    ROW(qssnet_cmd_profile_install, nullptr, "Install privileged profile <ltl> <profile>", "profile", "install"),
    ROW(cmd_ccheck_port, nullptr, "Consistency checker on QK ports", "ccheck", "port"),
    ROW(cmd_ccheck_bd, nullptr, "Consistency checker on QK BDs", "ccheck", "bd"),
    ROW(switch_cmd_inband_vlan, "<1..4094>", "Set Packet VLAN", "inband-vlan"),
    ROW(switch_cmd_control_vlan, "<1..4094>", "Control VLAN", "control-vlan"),
    HELP(QKCMD_END, nullptr),
};
#undef ROW
#undef HELP

}  // namespace

uint32_t cbridge_ifname_to_ltl(const char *name)
{
    if (!name)
        return 0;
    size_t len = 0;
    while (name[len] && !isspace((unsigned char)name[len]))
        len++;
    CBR_LOG(0x10, "Checking for platform device ports for \"%.*s\" len %d", (int)len, name, (int)len);
    uint8_t *info = static_cast<uint8_t *>(
        qk_heap_alloc_internal(qk_datapath_heap, QK_PORT_INFO_SIZE, "cbridge_ifname_to_ltl", __LINE__));
    if (!info) {
        CBR_LOG(0x80, "CBRIDGE_NO_MEM %s: Error in alloc from datapath heap", "cbridge_ifname_to_ltl");
        return 1;
    }
    uint32_t ltl = 0;
    int32_t prev = -1;
    bool found = false;
    while (len > 0 && qk_get_next_valid_port((uint32_t)prev, &ltl) == QK_PT_OK) {
        prev = (int32_t)ltl;
        CBR_LOG(0x10, "Checking ltl %d", (int)ltl);
        memset(info, 0, QK_PORT_INFO_SIZE);
        if (qk_get_port_info(ltl, info) != QK_PT_OK)
            continue;
        const char *dev = reinterpret_cast<const char *>(info + QK_PORT_INFO_DEV_NAME);
        CBR_LOG(0x10, "Checking ltl %d name \"%.63s\"", (int)ltl, dev);
        if (strncmp(dev, name, len) == 0) {
            CBR_LOG(0x10, "Found matching ltl %d", (int)ltl);
            found = true;
            break;
        }
    }
    qk_heap_free(qk_datapath_heap, info);
    if (found)
        return ltl;
    CBR_LOG(0x10, "No match for \"%.*s\"; using formula", (int)len, name);
    static const struct {
        const char *prefix;
        uint32_t base, max;
    } forms[] = {{"vmnic", 18, 31}, {"eth", 18, 31}, {"tap", 50, 989}, {"veth", 50, 989}, {"l2", 8, 9}};
    for (const auto &f : forms) {
        size_t pl = strlen(f.prefix);
        if (strncmp(name, f.prefix, pl) == 0 && isdigit((unsigned char)name[pl])) {
            uint32_t n = (uint32_t)strtoul(name + pl, nullptr, 0) % 65536;
            return n <= f.max ? f.base + n : 0;
        }
    }
    static const struct {
        const char *word;
        uint32_t ltl;
    } words[] = {{"aipc", 2}, {"inband", 1}, {"span", 3}, {"inband-ps", 5}};
    for (const auto &w : words)
        if (stris(name, w.word) == 0)
            return w.ltl;
    return 0;
}

int cbridge_proc_read(char *buffer, int length, int *eof, void *data)
{
    CBR_LOG(0x10, "read_proc(buffer %p, length %d, eof %p, *eof %d, data %p)", (void *)buffer, length, (void *)eof,
            eof ? *eof : 0, data);
    if (eof)
        *eof = 1;
    return qkcmd_snprintf_help(cbridge_cmds, buffer, length);
}

int cbridge_proc_write(const char *buffer, int length, void *data)
{
    CBR_LOG(0x10, "read_proc(buffer %p, length %d, data %p)", (const void *)buffer, length, data);
    if (!buffer || length <= 0)
        return length;
    CBR_LOG(0x10, "buff:%.*s", length, buffer);
    qkcmd_parse_multiple(cbridge_cmds, buffer, length, 0);
    return length;
}

int cbridge_procfs_init(void)
{
    cbridge_proc_entry = qk_create_proc(nullptr, "cbridge", nullptr, cbridge_proc_read, cbridge_proc_write);
    if (!cbridge_proc_entry) {
        CBR_LOG(0x80, "CBRIDGE_QSSNET Can't create qssnet /proc entry");
        return -1;
    }
    return 0;
}

void cbridge_procfs_exit(void)
{
    if (cbridge_proc_entry)
        qk_destroy_proc(cbridge_proc_entry);
    cbridge_proc_entry = nullptr;
}
