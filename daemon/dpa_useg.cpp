// The micro-segmentation port summary: for every virtual port, or one, its
// micro-segment table id, MAC and IP address, host port and a forwarding
// state with its cause, derived from the port's information in the data
// path. All output on standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "bitset.h"
#include "dpa_call.h"
#include "core/dpa_tools.h"
#include "dpa_cmds.h"
#include "qk_byteorder.h"
#include "qk_mactext.h"

namespace {

enum : uint16_t {
    USEG_OP_GET_PORT_INFO = 44,
    USEG_OP_GET_BD_INFO = 48,
    USEG_OP_GET_PORT_CBL_STATE = 96,
    USEG_OP_GET_CARD_TUNNEL_MODE = 390,
    USEG_OP_GET_PORT_VLAN_LIST = 595,
    USEG_OP_GET_NUMBER_OF_VLANS = 617,
    USEG_OP_GET_NEXT_HWBD = 619,
    USEG_OP_HSW_IS_LEAF_MODE = 1033,
    USEG_OP_GET_LTL_USEG = 1106,
};

// The port's micro-segment entry (operation 1106).
constexpr uint32_t USEG_ENTRY_SIZE = 24;
constexpr uint32_t USEG_OFF_TABLE_ID = 0, USEG_OFF_LTL = 8, USEG_OFF_IP = 12, USEG_OFF_FLAGS = 16,
                   USEG_OFF_FLAGS2 = 17, USEG_OFF_MAC = 18;
constexpr uint8_t USEG_FLAG_UNRESOLVED = 0x01, USEG_FLAG2_HIDDEN = 0x08;

// The port information (operation 44, resolved values).
constexpr uint32_t USEG_PORT_INFO_SIZE = 1148;
constexpr uint32_t USEG_KEY_RESOLVED = 0x2000000;
constexpr uint32_t PI_MODE = 24, PI_TYPE = 25, PI_LINK = 26, PI_ADMIN = 27, PI_BLOCK_REASON = 28, PI_CBL = 592,
                   PI_ATTACH_STATE = 598, PI_ERRDIS = 785, PI_HOST_PORT = 787, PI_ENCAP = 1128, PI_SEGMENT = 1132;
constexpr uint8_t PI_MODE_TRUNK = 1;
constexpr uint32_t ENCAP_VXLAN = 2;

constexpr uint32_t VLAN_LIST_SIZE = 516;  // size word and 4,096 bits
constexpr uint32_t VLAN_BITMAP_BYTES = 512;
constexpr uint32_t BD_INFO_SIZE = 180;
constexpr uint32_t BD_OFF_VLAN = 4, BD_OFF_WORD = 24, BD_OFF_HALF = 40;
constexpr uint32_t CBL_REQ_SIZE = 6;
constexpr uint32_t TUNNEL_MODE_L3 = 3;
constexpr int DASH_WIDTH = 92;

bool read_u32(uint16_t op, uint32_t *value)
{
    *value = 0;
    return qk_dpa_call_indirect_simple(op, 0, QK_DPA_FLAG_OUT, value, sizeof *value) == QK_DPA_STATUS_OK;
}

// The data path's leaf mode (one byte), 0 when the call fails.
bool leaf_mode(void)
{
    uint8_t leaf = 0;
    uint32_t count = 1;
    return qk_dpa_call_indirect1(USEG_OP_HSW_IS_LEAF_MODE, 0, QK_DPA_FLAG_OUT, &leaf, sizeof leaf, &count) == 0 &&
           leaf != 0;
}

void dashes(void)
{
    char line[DASH_WIDTH + 2];
    memset(line, '-', DASH_WIDTH);
    line[DASH_WIDTH] = '\n';
    line[DASH_WIDTH + 1] = '\0';
    fputs(line, stdout);
}

// Members of the port's VLAN list; -1 when it cannot be read.
int vlan_members(uint32_t ltl)
{
    uint8_t list[VLAN_LIST_SIZE];
    memset(list, 0, sizeof list);
    uint32_t size = VLAN_BITMAP_BYTES;
    memcpy(list, &size, 4);
    if (qk_dpa_call_indirect_simple(USEG_OP_GET_PORT_VLAN_LIST, ltl | USEG_KEY_RESOLVED,
                                    QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, list,
                                    VLAN_LIST_SIZE) != QK_DPA_STATUS_OK)
        return -1;
    int n = 0;
    for (uint32_t i = 0; i < VLAN_BITMAP_BYTES; i++)
        n += __builtin_popcount(list[4 + i]);
    return n;
}

// Whether the port forwards in the VLAN of some hardware bridge domain
// (the first one found ends the walk).
bool forwards_in_some_domain(uint32_t ltl)
{
    uint32_t bd = 0;
    for (;;) {
        uint32_t next = bd;
        if (qk_dpa_call_indirect_simple(USEG_OP_GET_NEXT_HWBD, bd, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &next,
                                        sizeof next) != QK_DPA_STATUS_OK ||
            next == 0 || next == bd)
            return false;
        bd = next;
        uint8_t info[BD_INFO_SIZE];
        memset(info, 0, sizeof info);
        if (qk_dpa_call_indirect_simple(USEG_OP_GET_BD_INFO, bd, QK_DPA_FLAG_OUT, info, sizeof info) !=
            QK_DPA_STATUS_OK)
            continue;
        if (qk_get_host16(info + BD_OFF_HALF) == 1 && qk_get_host32(info + BD_OFF_WORD) == 0)
            continue;
        uint8_t req[CBL_REQ_SIZE];
        memset(req, 0, sizeof req);
        uint16_t vlan = qk_get_host16(info + BD_OFF_VLAN);
        memcpy(req, &vlan, 2);
        if (qk_dpa_call_indirect_simple(USEG_OP_GET_PORT_CBL_STATE, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, req,
                                        sizeof req) == QK_DPA_STATUS_OK &&
            req[2] != 0)
            return true;
    }
}

struct useg_state {
    const char *state;
    const char *cause;
};

useg_state port_state(uint32_t ltl, const uint8_t *info, uint32_t nvlans, uint32_t reserve, bool leaf)
{
    uint8_t cbl = info[PI_CBL];
    if (info[PI_MODE] == PI_MODE_TRUNK) {
        int members = vlan_members(ltl);
        if (members < 0)
            members = 0;
        if (leaf && (info[PI_TYPE] == 1 || info[PI_TYPE] == 3))
            return {members > 0 ? "FWD" : "BLK", " - "};
        if (cbl != 0)
            return {(uint32_t)members == nvlans - reserve ? "FWD" : "F/B", " - "};
        if (members != 0 || forwards_in_some_domain(ltl))
            return {"F/B", " - "};
        return {"BLK", " - "};
    }
    if (cbl != 0)
        return {"FWD", " - "};
    if (!leaf)
        return {"BLK", dpa_tools.errdis_cause(info[PI_ERRDIS])};
    if (info[PI_BLOCK_REASON] == 1)
        return {"BLK", "BPDU Viol"};
    if (info[PI_BLOCK_REASON] == 2)
        return {"BLK", "Zero Mac"};
    uint16_t attach = qk_get_host16(info + PI_ATTACH_STATE);
    if (attach == 147)
        return {"BLK", "WAIT ACK"};
    if (attach == 229)
        return {"BLK", "WAIT EPP"};
    return {"BLK", " - "};
}

}  // namespace

int qk_show_port_useg_summary(char *args, int all)
{
    uint32_t want = 0;
    if (!all) {
        if (!args || !*args)
            return 0;
        want = (uint32_t)strtoul(args, nullptr, 0);
    }
    if (all) {
        printf(" LTL  Table_id            portmac            hsw-port        state   Cause    vlan/vnid\n");
        dashes();
    }
    uint32_t nvlans = 0, mode = 0;
    read_u32(USEG_OP_GET_NUMBER_OF_VLANS, &nvlans);
    uint32_t reserve = read_u32(USEG_OP_GET_CARD_TUNNEL_MODE, &mode) && mode != TUNNEL_MODE_L3 ? 5 : 4;
    bool leaf = leaf_mode();
    bool unresolved_seen = false;
    uint32_t after = 0;
    for (;;) {
        uint8_t e[USEG_ENTRY_SIZE];
        memset(e, 0, sizeof e);
        if (qk_dpa_call_indirect_simple(USEG_OP_GET_LTL_USEG, after, QK_DPA_FLAG_OUT, e, sizeof e) !=
            QK_DPA_STATUS_OK)
            break;
        uint32_t ltl = qk_get_host32(e + USEG_OFF_LTL);
        if (ltl <= after)
            break;  // the walk only moves forward
        after = ltl;
        uint64_t table_id = qk_get_host64(e + USEG_OFF_TABLE_ID);
        if (table_id == 0 || (e[USEG_OFF_FLAGS2] & USEG_FLAG2_HIDDEN))
            continue;
        if (!all && ltl != want)
            continue;
        char mac[24], ip[16];
        const uint8_t *m = e + USEG_OFF_MAC, *a = e + USEG_OFF_IP;
        qk_mac_format(mac, sizeof mac, m);
        snprintf(ip, sizeof ip, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
        bool unresolved = (e[USEG_OFF_FLAGS] & USEG_FLAG_UNRESOLVED) != 0;
        if (unresolved) {
            unresolved_seen = true;
            if (all)
                printf("*");
        }
        uint8_t info[USEG_PORT_INFO_SIZE];
        memset(info, 0, sizeof info);
        bool have = qk_dpa_call_indirect_simple(USEG_OP_GET_PORT_INFO, ltl | USEG_KEY_RESOLVED, QK_DPA_FLAG_OUT, info,
                                                sizeof info) == QK_DPA_STATUS_OK;
        if (!have && !all)
            continue;
        useg_state st = have ? port_state(ltl, info, nvlans, reserve, leaf) : useg_state{"BLK", " - "};
        char host_port[USEG_PORT_INFO_SIZE - PI_HOST_PORT + 1];
        memset(host_port, 0, sizeof host_port);
        if (have)
            memcpy(host_port, info + PI_HOST_PORT, strnlen((const char *)info + PI_HOST_PORT, PI_ENCAP - PI_HOST_PORT));
        uint32_t segment = have ? qk_get_host32(info + PI_SEGMENT) : 0;
        if (!all) {
            printf(" LTL : %s%u\n", unresolved ? "*" : "", ltl);
            printf(" Table ID : %llu\n", (unsigned long long)table_id);
            printf(" Port MAC : %s\n", mac);
            printf(" HSW Port : %s\n", host_port);
            printf(" Admin : %s\n", info[PI_ADMIN] == 1 ? "UP" : "DOWN");
            printf(" Link : %s\n", info[PI_LINK] == 1 ? "UP" : "DOWN");
            printf(" State : %s\n", st.state);
            printf(" Cause : %s\n", st.cause);
            printf(" VLAN/VNID : %u\n", segment);
            printf(" Last IP : %s\n", ip);
            fflush(stdout);
            qk_qwpa_useg_dump(0, ltl);
            if (qk_get_host32(info + PI_ENCAP) == ENCAP_VXLAN)
                qk_cdm_dump_grp_ip_from_vnid(segment);
            if (unresolved)
                printf("\n * indicates unresolved");
            fflush(stdout);
            return 0;
        }
        printf("%u  %llu  %15s  %10s %5s%s %5s   %4u\n", ltl, (unsigned long long)table_id, mac, host_port, st.state,
               strcmp(st.state, "F/B") == 0 ? "*" : " ", st.cause, segment);
    }
    if (all) {
        dashes();
        fflush(stdout);
        qk_qwpa_useg_dump(1, 0);
        if (unresolved_seen)
            printf("\n * indicates unresolved");
    }
    fflush(stdout);
    return 0;
}

int qk_show_port_useg_summary_all(char *args) { return qk_show_port_useg_summary(args, 1); }
int qk_show_port_useg_summary_ltl(char *args) { return qk_show_port_useg_summary(args, 0); }
