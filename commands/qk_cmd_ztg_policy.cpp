// Security-group tag commands: the global ZTG state, the tag-pair policies
// and the RBACLs with their counters (both tables fetched 300 entries a call
// with a continuation cookie), the per-port tag settings and the adding of
// one tag-pair policy.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qkdebug_level.h>

#include "dpa_call.h"
#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_ztg.h"
#include "qk_commands_log.h"
#include "qk_log.h"

namespace {

enum : uint16_t {
    OP_ZTG_SXP_GET_CONFIG_STATE = 726,
    OP_ZTG_SET_PORT_SGT = 921,
    OP_ZTG_SET_PORT_ENABLE = 922,
    OP_ZTG_SET_PORT_TRUST = 923,
    OP_ZTG_SET_PORT_ENFORCEMENT = 924,
    OP_ZTG_SET_PORT_PROPAGATE = 925,
    OP_ZTG_SET_POLICY = 929,
    OP_ZTG_GET_POL_TABLE = 941,
    OP_ZTG_GET_RBACL_TABLE = 942,
};
constexpr uint32_t WALK_MAX = 300, POL_REQ = 12, POL_RSP = 39612, POL_ENT = 132, POL_HDR = 10;
constexpr uint32_t RBACL_REQ = 136, RBACL_RSP = 42136, RBACL_ENT = 140, RBACL_HDR = 136, NAME_LEN = 128;
constexpr uint32_t MAPPING_LEN = 133, SET_NAME_MAX = 63, SGT_MAX = 65535;
constexpr const char *POL_USAGE = "Usage: hswcmd set ztg role-based sgt  <sgt> dgt <dgt> access-list <access-list>";

// The word at w, for a message.
std::string word_at(const char *w)
{
    size_t n = 0;
    while (w && w[n] && w[n] != ' ' && w[n] != '\t' && w[n] != ';')
        n++;
    return std::string(w ? w : "", n);
}

// The words of the argument text (at most max + 1 are kept).
std::vector<const char *> words(const char *args, size_t max)
{
    std::vector<const char *> out;
    const char *p = args;
    while (p && (*p == ' ' || *p == '\t'))
        p++;
    while (p && *p && *p != '\n' && out.size() <= max) {
        out.push_back(p);
        p = qk_find_next_arg(p);
    }
    return out;
}

struct port_setting {
    const char *fn;
    const char *confirm;
    const char *usage;
    uint16_t op;
    bool sgt;
};

int set_port(const port_setting &s, char *args)
{
    if (!args || !*args) {
        hsw_rcli_printf("No valid parameters specified.\n");
        hsw_rcli_printf("%s\n", s.usage);
        return 1;
    }
    CMD_DEBUG("%s: Args=(%s)\n", s.fn, args);
    std::vector<const char *> w = words(args, 3);
    if (w.size() >= 2 && strncmp(w[1], "ltl", 3) != 0) {
        hsw_rcli_printf("%s\n", s.usage);
        return 1;
    }
    if (w.size() > 3) {
        hsw_rcli_printf("Too many parameters to the command.\n");
        hsw_rcli_printf("%s\n", s.usage);
        return 1;
    }
    if (w.size() < 3) {
        hsw_rcli_printf("Too few parameters to the command.\n");
        hsw_rcli_printf("%s\n", s.usage);
        return 1;
    }
    uint32_t v, ltl;
    if (!qk_cmd_number(w[2], "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &ltl)) {
        hsw_rcli_printf("%s\n", s.usage);
        return 1;
    }
    uint32_t st;
    int shown;
    if (s.sgt) {
        if (!qk_cmd_number(w[0], "SGT", 0, SGT_MAX, &v)) {
            hsw_rcli_printf("SGT %s is not in the range %d..%d\n", word_at(w[0]).c_str(), 0, (int)SGT_MAX);
            hsw_rcli_printf("%s\n", s.usage);
            return 1;
        }
        uint16_t sgt = (uint16_t)v;
        st = qk_dpa_call_indirect_simple(s.op, ltl, QK_DPA_FLAG_IN, &sgt, sizeof sgt);
        shown = sgt;
    } else {
        if (!qk_cmd_number(w[0], "value", 0, UINT32_MAX, &v)) {
            hsw_rcli_printf("%s\n", s.usage);
            return 1;
        }
        // Any value other than 0 switches the setting on.
        uint8_t b = v != 0;
        st = qk_dpa_call_indirect_simple(s.op, ltl, QK_DPA_FLAG_IN, &b, sizeof b);
        shown = b;
    }
    // A refusal (a missing port) is not confirmed.
    if (st != 0) {
        hsw_rcli_printf("Failed to set for ltl %d: status %u\n", (int)ltl, (unsigned)st);
        return 1;
    }
    hsw_rcli_printf(s.confirm, shown, (int)ltl);
    return 0;
}

}  // namespace

int qk_show_ztg_config(char *)
{
    hsw_rcli_printf("ZTG Global Configuration:\n");
    uint8_t st[5] = {};
    uint32_t count = 1;
    qk_dpa_call_indirect1(OP_ZTG_SXP_GET_CONFIG_STATE, 0, QK_DPA_FLAG_OUT, st, sizeof st, &count);
    uint16_t dsgt;
    memcpy(&dsgt, st + 2, 2);
    hsw_rcli_printf("ZTG is: %s\n", st[0] ? "Disabled" : "Enabled");
    hsw_rcli_printf("ZTG Device Tracking is: %s\n", st[1] ? "Enabled" : "Disabled");
    hsw_rcli_printf("Device SGT is %d\n", (int)dsgt);
    hsw_rcli_printf("RBACL Stats is %s\n", st[4] ? "Enabled" : "Disabled");
    return 0;
}

int qk_show_ztg_policy(char *)
{
    hsw_rcli_printf("%-8s %-15s %-80s\n", "SGT", "DGT", "RBACL");
    uint8_t req[POL_REQ] = {};
    const uint32_t max = WALK_MAX;
    memcpy(req, &max, 4);
    std::vector<uint8_t> rsp(POL_RSP);
    for (;;) {
        std::fill(rsp.begin(), rsp.end(), 0);
        qk_dpa_call_indirect2(OP_ZTG_GET_POL_TABLE, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2, req,
                              sizeof req, nullptr, rsp.data(), POL_RSP, nullptr);
        uint32_t n = qk_cmd_rd32(rsp.data());
        QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_DEBUG, "Received Policy tbl for %d policies cookie: %d\n", (int)n,
               (int)rsp[8]);
        if (n > WALK_MAX)
            n = WALK_MAX;
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t *e = rsp.data() + POL_HDR + POL_ENT * i;
            uint16_t s, d;
            memcpy(&s, e, 2);
            memcpy(&d, e + 2, 2);
            char name[NAME_LEN + 1] = {};
            memcpy(name, e + 4, NAME_LEN);
            hsw_rcli_printf("%-8d %-15d %-80s\n", (int)s, (int)d, name);
        }
        if (rsp[8] == 0)
            break;
        memcpy(req + 4, rsp.data() + 4, 4);
        req[8] = rsp[8];
    }
    return 0;
}

int qk_show_ztg_access_list(char *)
{
    hsw_rcli_printf("%-80s\n", "Global RBACL List Permit/Deny/No-Match\n");
    hsw_rcli_printf("------ ----- ---- -------------------- ");
    uint8_t req[RBACL_REQ] = {};
    const uint32_t max = WALK_MAX;
    memcpy(req, &max, 4);
    std::vector<uint8_t> rsp(RBACL_RSP);
    for (;;) {
        std::fill(rsp.begin(), rsp.end(), 0);
        qk_dpa_call_indirect2(OP_ZTG_GET_RBACL_TABLE, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2, req,
                              sizeof req, nullptr, rsp.data(), RBACL_RSP, nullptr);
        uint32_t n = qk_cmd_rd32(rsp.data());
        QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_DEBUG, "Received rbacl tbl for %d rbacl cookie: %d\n", (int)n,
               (int)rsp[132]);
        if (n > WALK_MAX)
            n = WALK_MAX;
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t *e = rsp.data() + RBACL_HDR + RBACL_ENT * i;
            char name[NAME_LEN + 1] = {};
            memcpy(name, e, NAME_LEN);
            hsw_rcli_printf("%10s %u/%u/%u\n", name, (unsigned)qk_cmd_rd32(e + 132), (unsigned)qk_cmd_rd32(e + 128),
                            (unsigned)qk_cmd_rd32(e + 136));
        }
        memset(req + 4, 0, NAME_LEN);
        memcpy(req + 4, rsp.data() + 4, NAME_LEN - 1);
        if (rsp[132] == 0)
            break;
        req[132] = rsp[132];
    }
    return 0;
}

int qk_ztg_set_sgt(char *args)
{
    return set_port({"qk_ztg_set_sgt", "Set sgt to %d for ltl %d\n", "Usage: hswcmd set ztg sgt <integer> ltl <ltl-num>",
                     OP_ZTG_SET_PORT_SGT, true},
                    args);
}

int qk_ztg_set_enable(char *args)
{
    return set_port({"qk_ztg_set_enable", "Set enable to %d for ltl %d\n",
                     "Usage: hswcmd set ztg enable <0/1> ltl <ltl-num>", OP_ZTG_SET_PORT_ENABLE, false},
                    args);
}

int qk_ztg_set_trust(char *args)
{
    return set_port({"qk_ztg_set_trust", "Set trust to %d for ltl %d\n", "Usage: hswcmd set ztg trust <0/1> ltl <ltl-num>",
                     OP_ZTG_SET_PORT_TRUST, false},
                    args);
}

int qk_ztg_set_enforcement(char *args)
{
    return set_port({"qk_ztg_set_enforcement", "Set enforcement to %d for ltl %d\n",
                     "Usage: hswcmd set ztg enforcement <0/1> ltl <ltl-num>", OP_ZTG_SET_PORT_ENFORCEMENT, false},
                    args);
}

int qk_ztg_set_propagate(char *args)
{
    return set_port({"qk_ztg_set_propagate", "Set propagate to %d for ltl %d\n",
                     "Usage: hswcmd set ztg propagate <0/1> ltl <ltl-num>", OP_ZTG_SET_PORT_PROPAGATE, false},
                    args);
}

int qk_ztg_set_pol(char *args)
{
    const char *fn = "qk_ztg_set_pol";
    if (!args || !*args) {
        hsw_rcli_printf("No valid parameters specified.\n");
        hsw_rcli_printf("%s\n", POL_USAGE);
        return 1;
    }
    CMD_DEBUG("%s: Args=(%s)\n", fn, args);
    std::vector<const char *> w = words(args, 5);
    uint32_t sgt = 0, dgt = 0;
    char name[SET_NAME_MAX + 1] = {};
    for (size_t i = 0; i < w.size() && i < 5; i++) {
        CMD_DEBUG("%s: Case %d args %s\n", fn, (int)i, w[i]);
        switch (i) {
        case 0:
            if (!qk_cmd_number(w[0], "SGT", 0, SGT_MAX, &sgt)) {
                hsw_rcli_printf("SGT %s is not in the range %d..%d\n", word_at(w[0]).c_str(), 0, (int)SGT_MAX);
                hsw_rcli_printf("%s\n", POL_USAGE);
                return 1;
            }
            break;
        case 1:
            if (strncmp(w[1], "dgt", 3) != 0) {
                hsw_rcli_printf("%s:Expected dgt , but args is  %s\n", fn, w[1]);
                hsw_rcli_printf("%s\n", POL_USAGE);
                return 1;
            }
            break;
        case 2:
            if (!qk_cmd_number(w[2], "DGT", 0, SGT_MAX, &dgt)) {
                hsw_rcli_printf("DGT %s is not in the range %d..%d\n", word_at(w[2]).c_str(), 0, (int)SGT_MAX);
                hsw_rcli_printf("%s\n", POL_USAGE);
                return 1;
            }
            break;
        case 3: {
            char kw[12] = {};
            strncpy_until_space(kw, sizeof kw, w[3]);
            if (strcmp(kw, "access-list") != 0) {
                hsw_rcli_printf("%s\n", POL_USAGE);
                return 1;
            }
            break;
        }
        case 4: strncpy_until_space(name, sizeof name, w[4]); break;
        }
    }
    if (w.size() > 5) {
        hsw_rcli_printf("Too many parameters to the command.\n");
        hsw_rcli_printf("%s\n", POL_USAGE);
        return 1;
    }
    if (w.size() < 5) {
        hsw_rcli_printf("Too few parameters to the command.\n");
        hsw_rcli_printf("%s\n", POL_USAGE);
        return 1;
    }
    uint8_t rec[MAPPING_LEN] = {};
    const uint16_t s16 = (uint16_t)sgt, d16 = (uint16_t)dgt;
    memcpy(rec + 1, &s16, 2);
    memcpy(rec + 3, &d16, 2);
    memcpy(rec + 5, name, strlen(name));
    const uint32_t st = qk_dpa_call_indirect_simple(OP_ZTG_SET_POLICY, 0, QK_DPA_FLAG_IN, rec, sizeof rec);
    // A policy the data path refused (its pool full) is not confirmed.
    if (st != 0) {
        hsw_rcli_printf("Failed to set sgt %d dgt %d for rbacl %s: status %u\n", (int)sgt, (int)dgt, name,
                        (unsigned)st);
        return 1;
    }
    hsw_rcli_printf("Set sgt to %d dgt to %d for rbacl %s\n", (int)sgt, (int)dgt, name);
    return 0;
}
