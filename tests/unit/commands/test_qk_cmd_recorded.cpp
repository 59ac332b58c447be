// The shows whose data-path operations have no subsystem on the running host
// yet, against recorded replies: a data path in-process that answers them
// with fixed records laid out as the operations give them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <hsw/qk_useg_rec.h>

#include "dpa_call.h"
#include "dpfake.h"
#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_cmd_card_info.h"
#include "hsw_pkt_display.h"
#include "qk_cmd_dfw_flows.h"
#include "qk_cmd_heap.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_igmp.h"
#include "qk_cmd_l2.h"
#include "qk_cmd_pc.h"
#include "qk_cmd_port_misc.h"
#include "qk_cmd_span.h"
#include "qk_cmd_vlan_profile.h"
#include "qk_cmd_useg_ports.h"
#include "qk_cmd_useg_tables.h"
#include "hsw_cmd.h"
#include "qk_cmd_port_misc.h"
#include "qk_cmd_port_print.h"
#include "qk_cmd_qos.h"
#include "qk_cmd_sched.h"
#include "qk_cmd_useg_ports.h"
#include "qk_log.h"
#include <hsw/qkdebug_level.h>
#include "vmk/vmk_module.h"

namespace {

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) { memcpy(b.data() + off, &v, 4); }
void put64(std::vector<uint8_t> &b, size_t off, uint64_t v) { memcpy(b.data() + off, &v, 8); }

// Queuing state toggled by operation 475.
bool queuing;
// The port-channel mode byte of leaf mode (operation 1084).
int leaf_pc_mode = -1;
// The card number answers (operation 54).
bool card_number_known;
// Bridge domain 5 (VLAN 100) of the MAC-table listing: a VXLAN segment
// (segment 5000) and its encapsulation (1 native).
bool l2_segment;
uint32_t l2_encap;
// Ports 20-22 with service paths 5-7 on operations 25 and 44.
bool svc_ports;
// The nodes of svc_ports without the ports.
bool svc_no_ports;

// Ports 20-22 on paths 5 (nodes 3, 0 and 9), 6 (none) and 7 (not valid);
// node 3 configured on hardware BD 12 (software BD 4012), node 9 not.
uint32_t answer_svc(const dpfake_call &c, std::vector<uint8_t> &b1, bool *handled)
{
    *handled = true;
    switch (c.opcode) {
    case 25: {
        int32_t prev = (int32_t)c.ident;
        if (prev >= 22 || svc_no_ports)
            return 3;
        put32(b1, 0, prev < 20 ? 20 : prev + 1);
        return 0;
    }
    case 44: {
        uint32_t ltl = c.ident & 0xFFFFFF;
        std::fill(b1.begin(), b1.end(), 0);
        put32(b1, 0, ltl);
        b1[25] = ltl == 22 ? 1 : 2;  // 22 is no virtual port
        b1[32] = 10;  // native VLAN 10: in use
        b1[780] = (uint8_t)(ltl - 15);  // service-path id
        return 0;
    }
    case 707:
        if (c.ident == 6)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        b1[0] = c.ident == 5;
        b1[2] = 4;
        for (uint32_t k = 0; k < 4; k++) {
            b1[8 + 16 * k] = (uint8_t)(k == 0 ? 3 : k == 1 ? 0 : k == 2 ? 9 : 4);
            put32(b1, 8 + 16 * k + 8, k + 1);
            put32(b1, 8 + 16 * k + 12, 40 + k);
        }
        return 0;
    case 459:
        if (c.ident != 3 && c.ident != 9 && c.ident != 4)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        if (c.ident == 4) {  // over layer 3, its alternative MAC set, no MTU
            b1[0] = 1;
            const uint8_t ip[4] = {10, 9, 8, 4};
            memcpy(b1.data() + 4, ip, 4);
            for (int i = 0; i < 6; i++) {
                b1[10 + i] = (uint8_t)(0xc0 + i);
                b1[16 + i] = (uint8_t)(0xd0 + i);
            }
            b1[22] = 13;
            b1[25] = 1;
            b1[27] = 1;
            b1[28] = 0x0b;
            b1[29] = 1;
        }
        if (c.ident == 3) {
            b1[0] = 1;
            const uint8_t ip[4] = {10, 9, 8, 7};
            memcpy(b1.data() + 4, ip, 4);
            b1[8] = 0xdc;  // MTU 1500
            b1[9] = 0x05;
            b1[22] = 12;
            for (int i = 0; i < 6; i++)
                b1[16 + i] = (uint8_t)(0xa0 + i);
            b1[27] = 2;
            b1[28] = 0x06;
        }
        return 0;
    case 48:
        if (c.ident != 12)
            return 2;
        put32(b1, 36, 4012);
        return 0;
    default:
        *handled = false;
        return 0;
    }
}

// The micro-segmentation brief listing in four replies: table 7 with two
// rule sets and its error mark, then table 8's 150 in chunks of 100, 49, 1.
uint32_t answer_useg_brief(const std::vector<uint8_t> &b1, std::vector<uint8_t> &b2)
{
    qk_useg_brief_cursor cur;
    memcpy(&cur, b1.data(), sizeof cur);
    auto r = std::make_unique<qk_useg_brief_reply>();
    auto row = [&](uint32_t i, uint64_t table, const std::string &name) {
        r->rows[i].table_id = table;
        snprintf(r->rows[i].eppdn, sizeof r->rows[i].eppdn, "%s", name.c_str());
    };
    if (cur.step == 0) {
        r->count = 2;
        row(0, 7, "eppA");
        row(1, 7, "eppB");
        r->error = 1;
        r->step = 2;
        r->slot = 3;
    } else if (cur.slot == 3) {
        r->count = 150;
        r->rows_n = 100;
        for (uint32_t i = 0; i < 100; i++)
            row(i, 8, "r" + std::to_string(i));
        r->table_id = 8;
        snprintf(r->eppdn, sizeof r->eppdn, "r100");
        r->slot = 4;
        r->step = 1;
    } else if (strcmp(cur.eppdn, "r100") == 0) {
        r->count = 150;
        r->rows_n = 49;
        for (uint32_t i = 0; i < 49; i++)
            row(i, 8, "r" + std::to_string(100 + i));
        r->table_id = 8;
        snprintf(r->eppdn, sizeof r->eppdn, "r149");
        r->slot = 4;
        r->step = 1;
    } else {
        r->count = 150;
        r->rows_n = 1;
        row(0, 8, "r149");
        r->step = 0;
        r->tables = 2;
        r->rulesets = 152;
    }
    memcpy(b2.data(), r.get(), std::min(b2.size(), sizeof *r));
    return 0;
}

// Table 7's rule sets one a call: eppA (two MAC rules, one IP rule), then
// eppB (no rule) with the table's ports 50-52 and 60; other tables none.
uint32_t answer_useg_info(const std::vector<uint8_t> &b1, std::vector<uint8_t> &b2)
{
    qk_useg_info_cursor cur;
    memcpy(&cur, b1.data(), sizeof cur);
    if (cur.table_id != 7)
        return 0xFFFFFFFFu;
    auto r = std::make_unique<qk_useg_info_reply>();
    r->table_id = 7;
    if (cur.eppdn[0] == '\0') {
        snprintf(r->eppdn, sizeof r->eppdn, "eppA");
        const uint8_t macs[2][6] = {{0x02, 0, 0, 0, 0, 0x0a}, {0x02, 0, 0, 0, 0, 0x0b}};
        memcpy(r->mac, macs, sizeof macs);
        r->nmac = 2;
        r->ip[0] = 0x0a010000;
        r->plen[0] = 16;
        r->nip = 1;
        r->ip_dups = 1;
        r->mac_dups = 2;
        r->more = 1;
    } else {
        snprintf(r->eppdn, sizeof r->eppdn, "eppB");
    }
    r->bitmap_size = 128;
    for (uint32_t ltl : {50u, 51u, 52u, 60u})
        r->ports[ltl / 8] |= (uint8_t)(0x80u >> (ltl % 8));  // the bit set's order
    memcpy(b2.data(), r.get(), std::min(b2.size(), sizeof *r));
    return 0;
}

// Port 20's policy instances: ingress with classes 10 (no policer) and 11
// (policer 20) and two match-any filter counters, egress without counters,
// ingress queuing whose counters do not read, no egress queuing.
uint32_t answer_pinst(const dpfake_call &c, std::vector<uint8_t> &b1, std::vector<uint8_t> &b2)
{
    const uint8_t use = c.in.size() >= 19 ? c.in[12] : 0;
    switch (c.opcode) {
    case 239:
        if (use == 5 || b2.size() < 4)
            return 1;
        b2[0] = use == 1 ? 2 : 1;  // classes
        b2[2] = use == 1 ? 2 : 0;  // filter counters
        return 0;
    case 240: {
        if (use == 2)
            return 4;
        if (use == 4)
            return 1;
        const size_t need = 19 + 2 * 160;
        if (b1.size() < need)
            return 2;
        put32(b1, 19, 10);
        put64(b1, 19 + 8, 100);
        put64(b1, 19 + 16, 1);
        put32(b1, 19 + 56, 0xFFFFFFFFu);
        const size_t r = 19 + 160;
        put32(b1, r, 11);
        put64(b1, r + 8, 2000);
        put64(b1, r + 16, 20);
        put32(b1, r + 56, 20);
        // The configuration with a high word its lines drop, the counters.
        for (uint32_t k = 0; k < 12; k++)
            put64(b1, r + 64 + 8 * k, (k < 6 ? 0x100000000ull : 0) + 10 * k + 1);
        return 0;
    }
    case 260:
        if (b1.size() < 19 + 40)
            return 2;
        for (uint32_t f = 0; f < 2; f++) {
            put32(b1, 19 + 20 * f, 7 + f);
            put64(b1, 19 + 20 * f + 4, 300 + f);
            put64(b1, 19 + 20 * f + 12, 3 + f);
        }
        return 0;
    default:
        return 2;
    }
}

// The daemon's heap elements relayed by operation 610: two, then one and
// done (or a failure when asked).
uint32_t dpa_heap_calls;
bool dpa_heap_fails;

// The card's answers: the heartbeat value and the leaf mode chosen.
uint32_t heartbeat;
bool leaf;
// The scheduler record's total cycles (0: every designated-receiver counter
// at its own offset instead) and the cycles per second (0: the call fails).
uint64_t sched_cycles, cycles_per_sec;
constexpr uint32_t DR_OFFSETS[] = {144, 152, 160, 168, 176, 184, 192, 200, 208, 512,
                                   248, 232, 216, 224, 240, 1024, 592, 600, 608, 616};

uint32_t answer_card(const dpfake_call &c, std::vector<uint8_t> &b1, bool *handled)
{
    *handled = true;
    switch (c.opcode) {
    case 50:  // the card answers: show card goes on
        return b1.size() >= 4 ? 0 : 2;
    case 193:
        put32(b1, 0, heartbeat);
        return 0;
    case 1033:
        if (!leaf)
            return 2;
        b1[0] = 1;
        return 0;
    case 1026:
        b1[0] = 1;
        return 0;
    case 1012:  // 1 day, 1 hour, 1 minute, 1 second, 500 ms
        if (b1.size() < 16)
            return 2;
        put64(b1, 0, 0x100000000ull + 90061);  // only the low 32 bits count
        put64(b1, 8, 500);
        return 0;
    case 1034:
        put32(b1, 0, 5);
        put32(b1, 4, 7);
        return 0;
    case 1042:  // two pairs, the last page
        put32(b1, 0, 2);
        put32(b1, 4, 0);
        put32(b1, 8, 0x8010);
        put32(b1, 12, 20);
        put32(b1, 16, 0x8011);
        put32(b1, 20, 21);
        return 0;
    case 298: {  // heaps "h1" (every counter set) and "h2" (no failures)
        std::string name(reinterpret_cast<const char *>(c.in.data()) + 88);
        std::fill(b1.begin(), b1.end(), 0);
        if (name.empty()) {
            for (uint32_t k = 0; k < 11; k++)
                put64(b1, 8 * k, k + 1);
            memcpy(b1.data() + 88, "h1", 2);
        } else if (name == "h1") {
            put64(b1, 0, 20);
            memcpy(b1.data() + 88, "h2", 2);
        } else {
            return 3;
        }
        return 0;
    }
    case 274:
        std::fill(b1.begin(), b1.end(), 0);
        if (sched_cycles == 0) {
            for (uint32_t off : DR_OFFSETS)
                put64(b1, off, off);
            return 0;
        }
        put64(b1, 8, 10);    // lists in
        put64(b1, 16, 100);  // packets in
        put64(b1, 24, 0);    // lists out
        put64(b1, 32, 50);   // packets out
        put64(b1, 472, sched_cycles);
        put64(b1, 480, 77);
        return 0;
    case 588:
        if (cycles_per_sec == 0)
            return 2;
        put64(b1, 0, cycles_per_sec);
        return 0;
    case 386:  // vmknic 60 pinned to uplink 19, 61 not pinned
        if (c.ident != 60)
            return 2;
        put32(b1, 0, 19);
        return 0;
    case 491:
        return 0;
    case 610: {
        if (dpa_heap_fails)
            return 2;
        if (b1.size() < 3036)
            return 2;
        const uint32_t n = dpa_heap_calls++ == 0 ? 2 : 1;
        put32(b1, 0, n);
        put32(b1, 4, n == 1);
        for (uint32_t i = 0; i < n; i++) {
            const size_t e = 16 + 120 * i;
            put32(b1, e, 64 * (i + 1));
            put32(b1, e + 4, 100 + i);
            memcpy(b1.data() + e + 8, "agent.cpp", 9);
            put32(b1, e + 72, 0x1000 + i);
            put32(b1, e + 76, 0x2000 + i);
            memcpy(b1.data() + e + 100, "dpa", 3);
        }
        return 0;
    }
    case 288:  // policies 5 and 9 installed, each one class of 82 bytes
        if (c.ident != 5 && c.ident != 9)
            return 2;
        put32(b1, 0, 4 + 82);
        return 0;
    case 201: {  // class 10 without policer: "bw" 1000000 and "cos" 3
        if (b1.size() < 4 + 82)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        put32(b1, 0, 1);
        put32(b1, 4, 10);
        put32(b1, 4 + 8, 0xFFFFFFFFu);
        put32(b1, 4 + 24, 2);
        put32(b1, 4 + 32, 5);
        put64(b1, 4 + 32 + 4 + 5, 1000000);
        put32(b1, 4 + 57, 2);
        put32(b1, 4 + 57 + 4, 3);
        return 0;
    }
    case 259:  // node 5 a class map of 101 bytes, node 6 a policer of 73
        if (c.ident != 5 && c.ident != 6)
            return 2;
        put32(b1, 0, c.ident == 5 ? 101 : 73);
        return 0;
    case 249:
        std::fill(b1.begin(), b1.end(), 0);
        if (c.ident == 5 && b1.size() == 101) {
            b1[4] = 1;  // op_OR
            b1[6] = 3;  // filters
            b1[12] = 8;  // PktLen, two ranges: 42 bytes
            put32(b1, 13, 2);
            put32(b1, 17, 10);
            put32(b1, 21, 20);
            put32(b1, 25, 30);
            put32(b1, 29, 40);
            b1[53] = 1;  // NOT COS: 26 bytes
            b1[54] = 2;
            b1[80] = 11;  // protocol 14, big-endian
            b1[82] = 14;
            return 0;
        }
        if (c.ident == 6 && b1.size() == 73) {
            b1[0] = 1;
            put64(b1, 4, 0x100000000ull + 800);  // only the low 32 bits shown
            put64(b1, 12, 900);
            put64(b1, 20, 100);
            put64(b1, 28, 200);
            put32(b1, 36, 3);
            put32(b1, 40, 1);
            b1[44] = 0x12;
            return 0;
        }
        return 2;
    case 371:
    case 470:
    case 717:
    case 647:
    case 1027:
    case 1028:
    case 490:  // the iSCSI marks are taken, the kiva-hnic ones refused
    case 567:
        return 0;
    case 507:  // dynamic fair queuing switches over: on, then off
        queuing = !queuing;
        return queuing ? 1 : 0;
    default:
        *handled = false;
        return 0;
    }
}

uint32_t answer(const dpfake_call &c, std::vector<uint8_t> &b1, std::vector<uint8_t> &b2, bool *handled)
{
    if (c.opcode == 1100 && b1.size() >= sizeof(qk_useg_info_cursor) && b2.size() >= sizeof(qk_useg_info_reply)) {
        *handled = true;
        return answer_useg_info(b1, b2);
    }
    if (c.opcode == 1097 && b1.size() >= sizeof(qk_useg_brief_cursor) && b2.size() >= sizeof(qk_useg_brief_reply)) {
        *handled = true;
        return answer_useg_brief(b1, b2);
    }
    {
        uint32_t st = answer_card(c, b1, handled);
        if (*handled)
            return st;
    }
    if (c.opcode == 239 || c.opcode == 240 || c.opcode == 260) {
        *handled = true;
        return answer_pinst(c, b1, b2);
    }
    if (svc_ports) {
        uint32_t st = answer_svc(c, b1, handled);
        if (*handled)
            return st;
    }
    *handled = true;
    switch (c.opcode) {
    case 1087: {  // LTL 60's flows: all (3), FTP pairs (4)
        auto flow = [&](uint32_t k, uint16_t flags, uint32_t ec, uint32_t ts, uint32_t now, uint32_t sip, uint16_t sp,
                        uint16_t dp, uint8_t proto) {
            uint8_t *r = b1.data() + 32 + 48 * k;
            memcpy(r, &flags, 2);
            memcpy(r + 12, &ec, 4);
            memcpy(r + 20, &ts, 4);
            memcpy(r + 24, &now, 4);
            memcpy(r + 32, &sip, 4);
            uint32_t dip = sip ? sip + 1 : 0;
            memcpy(r + 36, &dip, 4);
            memcpy(r + 40, &sp, 2);
            memcpy(r + 42, &dp, 2);
            r[44] = proto;
        };
        if (c.ident != 60)
            return 1;
        b1[24] = 0;
        if (b1[4] == 3) {
            flow(0, 3, 1, 100, 400, 0x0a000001, 1000, 80, 6);
            flow(1, 0x83, 0, 0, 0, 0x0a000009, 1, 2, 6);  // deleted
            flow(2, 12, 0, 60, 50, 0x0a000003, 7, 9, 1);
            flow(3, 8, 0, 5, 5, 0x0a000005, 53, 53, 17);
            b1[26] = 4;
        } else {
            flow(0, 0x103, 0, 0, 0, 0x0a000001, 1000, 21, 6);
            flow(1, 7, 0, 0, 0, 0, 0, 0, 6);  // no data connection yet
            b1[26] = 2;
        }
        return 0;
    }
    case 1090:  // LTL 60: globals (action 0), two worker threads (action 8); 21 none
        if (c.ident != 60 && c.ident != 20 && c.ident != 22)
            return 1;
        b1[0] = 2;
        put32(b1, 4, 300);
        b1[12] = 1;
        put32(b1, 16, 250);
        put32(b1, 516, 4444);
        put32(b1, 520, 17);
        if (b1[20] == 8) {
            for (uint32_t k = 0; k < 2; k++) {
                uint8_t *t = b1.data() + 36 + 24 * k;
                uint32_t run = 9 + k, mod = 77, ltl = 60;
                int16_t id = (int16_t)(5 + k);
                uint16_t st = (uint16_t)(1 + k);
                memcpy(t, &run, 4);
                memcpy(t + 4, &id, 2);
                memcpy(t + 8, &mod, 4);
                memcpy(t + 12, &ltl, 4);
                t[16] = k == 0 ? 1 : 2;  // any type but 1 reads
                memcpy(t + 18, &st, 2);
            }
            put32(b1, 512, 2);
        }
        return 0;
    case 1105:
        return 0;
    case 1104:  // counter k of LTL 60 is k + 1
        if (c.ident != 60)
            return 1;
        for (uint32_t k = 0; k < 19; k++)
            put64(b1, 8 * k, k + 1);
        return 0;
    case 1131:  // state k: 10 k flows
        for (uint32_t k = 0; k < 9; k++)
            put64(b1, 8 * k, 10 * k);
        return 0;
    case 1106: {  // virtual ports 50-53 after the key
        static const struct {
            uint32_t ltl;
            uint64_t table;
            uint32_t ip;
            uint8_t res, state;
        } ports[] = {{50, 7, 0x0a000005, 1, 0}, {51, 0, 0, 0, 0}, {52, 7, 0x0a000007, 1, 0x08}, {53, 9, 0x0a000006, 0, 0x10}};
        for (const auto &p : ports) {
            if (p.ltl <= c.ident)
                continue;
            std::fill(b1.begin(), b1.end(), 0);
            put64(b1, 0, p.table);
            put32(b1, 8, p.ltl);
            put32(b1, 12, p.ip);
            b1[16] = p.res;
            b1[17] = p.state;
            const uint8_t mac[6] = {0x00, 0x50, 0x56, 0, 0, (uint8_t)(p.ltl - 49)};
            memcpy(b1.data() + 18, mac, 6);
            return 0;
        }
        return 3;
    }
    case 350: {  // virtual service domains 3 and 9
        uint32_t id = c.ident == 0 ? 3 : c.ident == 3 ? 9 : 0;
        if (!id)
            return 3;
        std::fill(b1.begin(), b1.end(), 0);
        b1[0] = (uint8_t)id;
        put32(b1, 2, 60 + id);
        put32(b1, 6, 70 + id);
        b1[10] = id == 3;  // drop
        b1[11] = 1;        // enabled
        b1[12] = id == 3 ? 2 : 0;
        put32(b1, 13, 51);
        put32(b1, 17, 52);
        return 0;
    }
    case 947:  // storm rates of LTL 20
        if (c.ident != 20)
            return 2;
        put64(b1, 0, 1000);
        put64(b1, 8, 50);
        put64(b1, 16, 10);
        put32(b1, 24, 1);
        put32(b1, 28, 3);
        put32(b1, 32, 2);
        return 0;
    case 1039:  // no switch opaque data
        return 0xFFFFFFFFu;
    case 856:
        put32(b1, 0, 4096);
        return 0;
    case 1084:
        std::fill(b1.begin(), b1.end(), 0);
        b1[3] = (uint8_t)leaf_pc_mode;
        return 0;
    case 689:  // VLAN 100 is bridge domain 5
        put32(b1, 0, 5);
        return 0;
    case 10:  // its entry count, limit and ageing timeout
    case 11:
    case 13:
        if (c.ident != 5)
            return 2;
        put32(b1, 0, c.opcode == 10 ? 3 : c.opcode == 11 ? 4096 : 300);
        return 0;
    case 48: {
        if (c.ident != 5)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        put32(b1, 0, 5);
        b1[4] = 100;
        put32(b1, 16, 5000);
        put32(b1, 24, l2_encap);
        put32(b1, 36, 4100);
        b1[40] = l2_segment;
        memcpy(b1.data() + 44, "web", 3);
        return 0;
    }
    case 15: {  // a static, a dynamic and a software-installed entry
        uint8_t last = b1.size() >= 6 ? b1[5] : 0;
        if (last >= 3 || b2.size() < 44)
            return 3;
        std::fill(b2.begin(), b2.end(), 0);
        put32(b2, 0, 50 + last);
        put32(b2, 8, 90);    // last seen
        put32(b2, 12, 100);  // uptime
        b2[21] = (uint8_t)(last + 1);
        b2[22] = last == 0 ? 0x01 : last == 1 ? 0x00 : 0x40;
        b2[23] = (uint8_t)(3 + last);  // DSN
        const uint8_t remote[4] = {10, 0, 0, (uint8_t)(9 - last)};  // network order
        memcpy(b2.data() + 28, remote, 4);
        put32(b2, 36, 7);
        put32(b2, 40, 0x1234);
        return 0;
    }
    case 300:  // three system profiles
        put32(b1, 0, 3);
        return 0;
    case 301: {
        const struct {
            const char *name;
            uint32_t id, vlan, duplex, speed, mtu, mode;
            const char *tagged;
        } prof[3] = {{"sys-uplink", 1, 10, 2, 1, 9000, 1, "10-20,30"},
                     {"sys-access", 2, 20, 1, 0, 1500, 0, ""},
                     {"sys-fast", 3, 30, 2, 1000, 1500, 0, ""}};
        if (b1.size() < 3 * 600)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        for (uint32_t i = 0; i < 3; i++) {
            uint8_t *p = b1.data() + 600 * i;
            memcpy(p, prof[i].name, strlen(prof[i].name));
            const uint32_t w[6] = {prof[i].id, prof[i].vlan, prof[i].duplex, prof[i].speed, prof[i].mtu,
                                   prof[i].mode};
            memcpy(p + 64, w, sizeof w);
            memcpy(p + 88, prof[i].tagged, strlen(prof[i].tagged));
        }
        return 0;
    }
    case 54:  // card 2, when the test says so
        if (!card_number_known)
            return 2;
        put32(b1, 0, 2);
        return 0;
    case 305: {  // sessions 3 (local: sources, two destinations), 4 (no
                 // source), 5 (local, no destination), 6 (ERSPAN)
        std::fill(b1.begin(), b1.end(), 0xff);
        const uint8_t source[4] = {10, 0, 0, 5};  // network order
        memcpy(b1.data(), source, 4);
        const uint32_t rows[4][6] = {
            {3, 0, 2000, 1, 0, 0}, {4, 0, 2000, 1, 0, 0}, {5, 0, 2001, 1, 0, 0}, {6, 0x0a010203, 0, 2, 7, 2}};
        for (uint32_t n = 0; n < 4; n++)
            for (uint32_t k = 0; k < 6; k++)
                put32(b1, 4 + 24 * (10 + n) + 4 * k, rows[n][k]);
        return 0;
    }
    case 576:  // the destinations of list 2000: 60 and 61; list 2001 none
        std::fill(b1.begin(), b1.end(), 0xff);
        if (c.ident == 2000) {
            put32(b1, 0, 60);
            put32(b1, 4, 61);
        }
        return 0;
    case 632:  // received ports: 20 on sessions 3, 5 and 6
    case 633:  // sent ports: 21 and 22 on session 3
    case 890:  // received VLANs: none
    case 891:  // sent VLANs: 30 on session 6
        std::fill(b1.begin(), b1.end(), 0xff);
        if (c.opcode == 632 && (c.ident == 3 || c.ident == 5 || c.ident == 6))
            put32(b1, 0, 20);
        if (c.opcode == 633 && c.ident == 3) {
            put32(b1, 0, 21);
            put32(b1, 4, 22);
        }
        if (c.opcode == 891 && c.ident == 6)
            put32(b1, 0, 30);
        if (c.opcode == 890)
            return 2;
        return 0;
    case 631:  // session 3 filters VLANs 10 and 20
        if (c.ident != 3)
            return 2;
        std::fill(b1.begin(), b1.end(), 0);
        b1[1] = 1u << 2;
        b1[2] = 1u << 4;
        return 0;
    case 848: {  // MAC-distribution counts in three rounds: slots 0, 4, 9
        uint32_t w[4];
        memcpy(w, b1.data(), 16);
        const uint32_t add = w[3] == 0 ? 1 : w[3] == 4 ? 10 : 100;
        w[0] += add;
        w[1] += 2 * add;
        w[2] += 3 * add;
        w[3] = w[3] == 0 ? 4 : w[3] == 4 ? 9 : 0;
        memcpy(b1.data(), w, 16);
        return 0;
    }
    case 692:
        put32(b1, 0, 21);
        return 0;
    case 691: {  // two L3 interfaces
        uint32_t pos;
        memcpy(&pos, b1.data(), 4);
        if (pos >= 2)
            return 3;
        put32(b1, 0, pos + 1);
        put32(b1, 4, 20 + pos);
        const uint8_t ip[4] = {10, 1, 2, (uint8_t)(3 + pos)};
        memcpy(b1.data() + 8, ip, 4);
        return 0;
    }
    case 1044: {  // node 16 only has a pool
        uint32_t node;
        memcpy(&node, b1.data(), 4);
        if (node != 16)
            return 2;
        put32(b1, 4, 5);
        put32(b1, 8, 1);
        put32(b1, 12, 2);
        put32(b1, 16, 9);
        return 0;
    }
    case 1043:
        for (uint32_t i = 0; i < 6; i++)
            put32(b1, 4 * i, i + 1);
        return 0;
    case 475:
        queuing = !queuing;
        return queuing ? 0 : 1;
    case 461:
    case 462:
        return 0;
    case 463:
        return c.ident == 18 ? 0 : 4;
    case 916:
        return 0;
    case 506: {  // queues of classes 3, 4 and 6 on uplink 18
        uint32_t cls = 0;
        if (c.in.size() >= 4)
            memcpy(&cls, c.in.data(), 4);
        if (c.ident != 18 || (cls != 3 && cls != 4 && cls != 6) || b1.size() < 33)
            return 2;
        std::copy(c.in.begin(), c.in.end(), b1.begin());
        put32(b1, 8, 10 * cls);  // packets in
        put32(b1, 12, 20);       // packets out
        put32(b1, 16, 12999);    // bytes in
        put32(b1, 20, 5000);     // bytes out
        put32(b1, 24, 1);        // packets dropped
        put32(b1, 28, 1999);     // bytes dropped
        b1[32] = 3;
        return 0;
    }
    case 1122:
        return 0;
    case 157:  // IGMP snooping taken on VLAN 100 only
        return c.ident == 100 ? 0 : 1;
    default:
        return 2;
    }
}

class CmdRecorded : public ::testing::Test {
protected:
    vmk_ModuleID mod = VMK_INVALID_MODULE_ID;
    void SetUp() override
    {
        queuing = true;
        svc_ports = false;
        leaf_pc_mode = -1;
        card_number_known = false;
        l2_segment = false;
        l2_encap = 0;
        heartbeat = 0;
        leaf = false;
        dpa_heap_calls = 0;
        sched_cycles = cycles_per_sec = 0;
        dpa_heap_fails = false;
        svc_no_ports = false;
        mod = hsw_module_create("dpfake_cmds");
        ASSERT_NE(mod, VMK_INVALID_MODULE_ID);
        dpfake_config cfg;
        cfg.answer = answer;
        ASSERT_EQ(dpfake_register(mod, cfg), 0);
        ASSERT_GE(qk_platform_open(), 0);
    }
    void TearDown() override
    {
        qk_platform_close();
        qk_dpa_call_fd = -1;
        dpfake_unregister();
        hsw_module_destroy(mod);
    }
    static std::string run(int (*fn)(char *), const char *args = nullptr, int *rc = nullptr)
    {
        std::string a = args ? args : "";
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        int r = fn(args ? a.data() : nullptr);
        if (rc)
            *rc = r;
        std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = nullptr;
        return out;
    }
};

TEST_F(CmdRecorded, ServiceDomainsAndTextDumps)
{
    EXPECT_EQ(run(qk_vsim_show_vsds), " ID  Def_Act ILTL  OLTL  NMLTL  State    Member LTLs\n"
                                      "  3   DROP    63    73     2     ENA\t51,52\n"
                                      "  9   FRWD    69    79     0     ENA\t\n");
    // Separators end lines (two in a row give an empty one); 200 characters
    // come out as 80, 80 and 40; a last line without separator is printed.
    const std::string text = std::string("line one\r\nline two\n\0", 20) + std::string(200, 'x');
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    qk_cmd_od_dump("Switch Opaque Data", (const unsigned char *)text.data(), (int)text.size());
    std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
    hsw_rcli_buffer_ptr = nullptr;
    EXPECT_EQ(out, "Switch Opaque Data\nline one\n\nline two\n\n" + std::string(80, 'x') + "\n" +
                       std::string(80, 'x') + "\n" + std::string(40, 'x') + "\n");
    // The data path answers without switch opaque data with a failure.
    EXPECT_EQ(run(qk_sod_dump), "Failed to get sod\n");
}

TEST_F(CmdRecorded, PortRatesHeadroomAndServiceInterfaces)
{
    EXPECT_EQ(run(qk_show_storm_rate, "20"), "\n LTL     Bcast     Mcast       UUcast\n"
                                             "-------------------------------------------\n"
                                             "   20   1000pps      50%       10bps\n");
    EXPECT_EQ(run(qk_show_storm_rate, "21"), "");
    EXPECT_EQ(run(qk_show_headroom, "0x12"), "Headroom for ltl 18 is (4096)\n");
    // The usage names the command as it is typed.
    EXPECT_EQ(run(qk_show_headroom), "qk_show_headroom: Usage: hswcmd show pd-port-headroom ltl <ltl> \n");
    EXPECT_EQ(run(qk_vns_sdp_dump_interface_table),
              "LTL           IP\n(* Interface on which health probes are sent)\n" + std::string(45, '-') +
                  "\n 20        10.1.2.3\n 21        10.1.2.4 *\n");
    EXPECT_EQ(run(qk_vns_sdp_mac_refresh_timer, "300"), "");
}

// The firewall's flow listings and counter tables as the data path answers
// them: deleted flows passed over, the state and protocol names, the age in
// signed arithmetic, the FTP pairs, the counters in their columns.
TEST_F(CmdRecorded, FirewallFlowsAndCounters)
{
    EXPECT_EQ(run(qk_show_dfwflow_port, "60"),
              "Get DFWFLOW Table for ltl: 60\n"
              "\n   SIP                DIP              SP      DP     PRO     State             Age\n"
              "10.0.0.1           10.0.0.2            1000     80    TCP        ESTABLISHED    330\n"
              "10.0.0.3           10.0.0.4               7      9  unknown        STATE_ERROR     -1\n"
              "10.0.0.5           10.0.0.6              53     53    UDP          STATE_END      0\n"
              "\n\tNumber of Flows: 3\n");
    EXPECT_EQ(run(qk_show_dfwflow_ftp_port, "60"),
              "Get DFWFLOW Table for ltl: 60\n"
              "\n   SIP                DIP              SP      DP     PRO     State              FTP\n"
              "10.0.0.1           10.0.0.2            1000     21    TCP  ESTABLISHED           Control\n"
              "-                  -                      -      -      -  -                      Data\n"
              "\n\tNumber of Flows: 1\n");
    int rc = 0;
    EXPECT_EQ(run(qk_show_dfwflow_port, "61", &rc), "Get DFWFLOW Table for ltl: 61\n"
                                                    "\n   SIP                DIP              SP      DP     PRO     "
                                                    "State             Age\nFailed to get DFW Entry\n");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(run(qk_show_dfwflow_port, "60 70"),
              "Too many parameters to the command.\nUsage: hswcmd show dfwflows ltl <ltl> \n");
    EXPECT_EQ(run(qk_show_dfwflow_port), "No valid parameters specified.\nUsage: hswcmd show dfwflows ltl <ltl> \n");
    // The internal lists: every record with its mark; the active count
    // leaves the deleted one out.
    const std::string internal = run(qk_show_dfwflow_internal_port, "60");
    for (const char *part : {"ACTIVE LIST:\n", "\n\tNumber of Active Flows: 3\n", " D     0  10.0.0.9", " V     0  10.0.0.1",
                             "ESTABLISHED-FREE LIST:\n", " DV     0  10.0.0.1", "\n\tNumber of Established-Free Flows: 2\n",
                             "FREE LIST:\n", "\n\tNumber of Deleted Flows: 2\n"})
        EXPECT_NE(internal.find(part), std::string::npos) << part << " in " << internal;
    auto tail = [](const std::string &out, int lines) {
        size_t at = out.size();
        for (int i = 0; i <= lines && at != std::string::npos && at > 0; i++)
            at = out.rfind('\n', at - 1);
        return out.substr(at == std::string::npos ? 0 : at + 1);
    };
    EXPECT_EQ(tail(run(qk_show_dfwflow_port_drop_stats, "60"), 1),
              " 60          8       14       9      15      10      16      11      17      12      18      13      19\n");
    EXPECT_EQ(tail(run(qk_show_dfwflow_connect_stats, "60"), 1),
              " 60         1       2       3          4           5             6        7\n");
    EXPECT_EQ(tail(run(qk_show_dfwflow_session_stats, "60"), 1),
              " 60         0      10       20         30       40          50       60       70      80\n");
    // An uplink has no row; an LTL past 1047 is refused after the headers.
    EXPECT_EQ(tail(run(qk_show_dfwflow_session_stats, "20"), 1),
              "---   ------- ------- -------- ---------- -------- ----------- -------- -------- -------\n");
    EXPECT_EQ(tail(run(qk_show_dfwflow_port_drop_stats, "2000", &rc), 1), "Invalid ltl\n");
    EXPECT_EQ(rc, -1);
    // The walk's totals: the session table's own closing line.
    EXPECT_EQ(tail(run(qk_show_dfwflow_session_stats), 2),
              "----- ------- ------- -------- ---------- -------- ----------- -------- -------- -------\n"
              "Total       0       0        0          0        0           0        0        0       0\n");
}

// A port's firewall globals and its worker threads (action 8).
TEST_F(CmdRecorded, FirewallGlobalsAndThreads)
{
    EXPECT_EQ(run(qk_show_dfwflow_port_globals, "60"), "Show DFW Port: 60 GLobals\n"
                                                       "\tDFW Feature Enable: LEARN_ONLY\n"
                                                       "\tDFW Total Flows   : 300\n"
                                                       "\tDFW Current Time  : 4444\n"
                                                       "\tDFW Port Init     : 1\n"
                                                       "\tDFW Port Flows    : 250\n"
                                                       "\tDFW Free Flows    : 17\n");
    EXPECT_EQ(run(qk_show_dfwflow_port_globals, "61"), "Failed to get DFW Globals\n");
    EXPECT_EQ(run(qk_show_dfw_threads, "60"), "Show DFW Thread Info for LTL: 60\n"
                                              "\tDFW Feature Enable: 2\n"
                                              "\tDFW Total Flows   : 300\n"
                                              "\tDFW Port Init     : 1\n"
                                              "\tDFW Port Flows    : 250\n"
                                              "\tDFW Total Threads : 2\n"
                                              "\n\t\t\tModule-ID : 77\n\t\t\tThread-ID   : 5\n\t\t\tRun         : 9\n"
                                              "\t\t\tType        : WRITE\n\t\t\tStatus      : 1\n\t\t\tLTL         : 60\n"
                                              "\n\t\t\tModule-ID : 77\n\t\t\tThread-ID   : 6\n\t\t\tRun         : 10\n"
                                              "\t\t\tType        : READ\n\t\t\tStatus      : 2\n\t\t\tLTL         : 60\n");
    auto calls = dpfake_calls_of(1090);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().in[20], 8);
    EXPECT_EQ(run(qk_stop_dfw_threads, "60"), "Stop DFW Threads for LTL: 60\nStopped DFW Threads\n");
    EXPECT_EQ(dpfake_calls_of(1090).back().in[20], 7);
    EXPECT_EQ(run(qk_stop_dfw_threads, "61"), "Stop DFW Threads for LTL: 61\nFailed to Stop DFW Threads\n");
    // The one-LTL prologue's usage lines.
    struct usage_row {
        int (*fn)(char *);
        const char *usage;
    };
    const usage_row usages[] = {{qk_show_dfwflow_internal_port, "Usage: hswcmd show dfwflows internal ltl <ltl> \n"},
                                {qk_show_dfwflow_ftp_port, "Usage: hswcmd show dfwflows ltl <ltl> \n"},
                                {qk_show_dfwflow_port_globals, "Usage: show dfw globals ltl <ltl> \n"},
                                {qk_show_dfw_threads, "Usage: show dfw threads ltl <ltl> \n"},
                                {qk_stop_dfw_threads, "Usage: hswcmd stop dfw threads ltl <ltl> \n"}};
    for (const usage_row &u : usages) {
        EXPECT_EQ(run(u.fn), std::string("No valid parameters specified.\n") + u.usage);
        EXPECT_EQ(run(u.fn, "60 70"), std::string("Too many parameters to the command.\n") + u.usage);
    }
    // The interfaces: virtual ports only, a port without globals said.
    svc_ports = true;
    EXPECT_EQ(run(qk_show_dfwflow_interfaces), "DFW Port Configuration:\n"
                                               "  LTL     INIT   NUM-FLOWS   POD-SIZE\n"
                                               "   20        1         250          0\n"
                                               "Failed to get DFW configuration for LTL 21\n");
    // Clearing: one port as asked (an uplink too), without a port every
    // virtual port only.
    dpfake_clear();
    EXPECT_EQ(run(qk_clear_dfwflow_intf_stats, "20"), "");
    EXPECT_EQ(run(qk_clear_dfwflow_intf_stats), "");
    auto clears = dpfake_calls_of(1105);
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].ident, 20u);
    EXPECT_EQ(clears[0].len1, 4u);
}

// The micro-segmentation listings: ports with a table, the unresolved ones
// starred in the full listing and alone in the other; a port back in its
// attach group in neither.
TEST_F(CmdRecorded, MicroSegmentationListings)
{
    auto listing = [](int all) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(qk_show_useg(all), 0);
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    };
    const std::string head = " LTL        TableId             Last IP             Mac       \n" + std::string(62, '-') + "\n";
    EXPECT_EQ(listing(1), head + "*  50  7         10.0.0.5  00:50:56:00:00:01\n"
                                 "  53  9         10.0.0.6  00:50:56:00:00:04\n"
                                 "\n * indicates unresolved\n");
    EXPECT_EQ(listing(0), head + "  50  7         10.0.0.5  00:50:56:00:00:01\n");
    // Each call's key is the LTL the one before returned.
    dpfake_clear();
    listing(0);
    auto calls = dpfake_calls_of(1106);
    ASSERT_EQ(calls.size(), 5u);
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(calls[i].ident, i == 0 ? 0u : 49 + i);
}

// The service-domain listing's debug lines follow the dump handlers' flag
// byte, not the main table's.
TEST_F(CmdRecorded, ServiceDomainDebugLinesFollowTheDumpFlag)
{
    svc_ports = true;
    EXPECT_EQ(qk_debug_print_qkdump, 0x87u);
    auto listing = [] {
        testing::internal::CaptureStdout();
        run(qk_vsim_show_vsd_ports);
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    };
    qk_debug_log_file = 1;
    qk_debug_print_hsw_cmds |= 0x10;
    EXPECT_EQ(listing().find("qkvsim: skipping vsd default port"), std::string::npos);
    qk_debug_print_hsw_cmds &= ~0x10u;
    qk_debug_print_qkdump |= 0x10;
    EXPECT_NE(listing().find("qkvsim: skipping vsd default port"), std::string::npos);
    // The same text through the sink while the debug log file is on.
    EXPECT_NE(run(qk_vsim_show_vsd_ports).find("qkvsim: skipping vsd default port"), std::string::npos);
    qk_debug_log_file = 0;
    EXPECT_EQ(run(qk_vsim_show_vsd_ports).find("qkvsim"), std::string::npos);
    qk_debug_print_qkdump &= ~0x10u;
}

// The service nodes with the ports whose paths name them, and each port's
// path's nodes; paths that do not read are said and passed over.
TEST_F(CmdRecorded, ServiceNodesAndPortPaths)
{
    svc_ports = true;
    // Node 4 is reached over layer 3 (SWBD 0, no domain lookup) and shows
    // its alternative MAC with a star and bits 1 and 3 of its bitmap.
    const std::string nodes = "  VSN#  SWBD               IP                MAC  LTLs VER     VER-BITMAP\n"
                              "     3  4012         10.9.8.7  a0:a1:a2:a3:a4:a5     1   2            1,2\n"
                              "     4     0         10.9.8.4  c0:c1:c2:c3:c4:c5*    1   1            1,3\n";
    EXPECT_EQ(run(qk_vns_sdp_dump_vsn_table),
              "ERROR: invalid svc_tbl_indx, ii 1 svcpathtable_index 5\n"
              "SDP-SVCPATHINFO: svcpath not found, indx 6SDP-SVCPATHINFO: svcpath not valid, indx 7" +
                  nodes + "ERROR: 1 ports refer to VSN 9, which not exist\n");
    EXPECT_EQ(run(qk_vns_sdp_cfg), "   LTL  PATH   VSN  SWBD               IP  P-TYPE  P-ID  MTU\n"
                                   "    20     5     3  4012         10.9.8.7       1    40  1500\n"
                                   "SDP-VSNINFO: vsn not found, indx 0SDP-VSNINFO: vsn not configured, indx 9"
                                   "    20     5     4     0         10.9.8.4       4    43  NA\n"
                                   "SDP-VSNINFO: svcpath not found, indx 6SDP-VSNINFO: svcpath not valid, indx 7");
    // With "unused" (a prefix), configured nodes no path names are listed
    // with no ports; without it, none.
    svc_no_ports = true;
    EXPECT_EQ(run(qk_vns_sdp_dump_vsn_table, "unusedx"),
              "  VSN#  SWBD               IP                MAC  LTLs VER     VER-BITMAP\n"
              "     3  4012         10.9.8.7  a0:a1:a2:a3:a4:a5     0   2            1,2\n"
              "     4     0         10.9.8.4  c0:c1:c2:c3:c4:c5*    0   1            1,3\n");
    EXPECT_EQ(run(qk_vns_sdp_dump_vsn_table, "unuse"),
              "  VSN#  SWBD               IP                MAC  LTLs VER     VER-BITMAP\n");
    EXPECT_TRUE(dpfake_calls_of(48).size() >= 1);
    for (const dpfake_call &c : dpfake_calls_of(48))
        EXPECT_NE(c.ident, 13u);
}

TEST_F(CmdRecorded, ResourcePoolsAndQueueTests)
{
    const std::string dashes(52, '-');
    EXPECT_EQ(run(show_respool_class, "0x10"), " NODE-ID  Pool-id   Status   Ref-count   OPS  \n" + dashes +
                                                   "\n  16        5       ACTIVE        2        9 \n");
    EXPECT_EQ(run(show_respool_class, "17"), "");
    EXPECT_EQ(run(show_respool_class), " NODE-ID  Pool-id   Status   Ref-count    OPS  \n" + dashes +
                                           "\n  16        5       ACTIVE        2        9 \n");
    EXPECT_EQ(run(show_respool_global), "\n     Resource Pool Globals \n---------------------------------------\n"
                                        " TQL Pool Count                 3\n"
                                        " Vmware Pool Count              4\n"
                                        " Total adds as of now           2\n"
                                        " Total deletes as of now        1\n"
                                        " Total add failures             5\n"
                                        " Total delete failures          6\n \n");
    const std::string start = "qk_test_respool: start \n";
    EXPECT_EQ(run(qk_test_respool, "4"), start + "args: 4 \nVEV: option is: 4\nQueuing toggled to disabled \n");
    EXPECT_EQ(run(qk_test_respool, "4"), start + "args: 4 \nVEV: option is: 4\nQueuing toggled to enabled \n");
    EXPECT_EQ(run(qk_test_respool, "0 7"), start + "args: 0 7 \nVEV: option is: 0\n"
                                                   "Now add the resource pool for classid: 7 \n"
                                                   "Successfull add/config/activate of resource pool.\n");
    int rc = 0;
    EXPECT_EQ(run(qk_test_respool, "1 18 7 100", &rc),
              start + "args: 1 18 7 100 \nVEV: option is: 1\nError : parameter: queue depth <number> needed\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(run(qk_test_respool, "2 19"), start + "args: 2 19 \nVEV: option is: 2\nfailed to get respool stats (4)\n");
    // The record of option 1 as the data path got it: bandwidth, depth,
    // LTL, class.
    dpfake_clear();
    run(qk_test_respool, "1 18 7 100 64");
    auto calls = dpfake_calls_of(462);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].in.size(), 16u);
    uint32_t w[4];
    memcpy(w, calls[0].in.data(), 16);
    EXPECT_EQ(std::vector<uint32_t>(w, w + 4), (std::vector<uint32_t>{100, 64, 18, 7}));
}

// One uplink's queue rates: a run of answering classes shares one "LTL:"
// line; Kbit in and out are bytes / 1000 x 8, Kbit dropped bytes x 8 / 1000.
TEST_F(CmdRecorded, QueueRatesGroupTheAnsweringClassesOfAnUplink)
{
    const std::string rule(85, '=');
    const std::string head = rule + "\nclassid   pktsIn        KbitsIn        pktsOut     KbitsOut     pktsDrop     KbitsDrop\n"
                                    "           /sec         Kbits/sec       /sec       Kbits/sec      /sec       Kbits/sec\n" +
                             rule + "\n";
    auto row = [](int cls) {
        char line[128];
        snprintf(line, sizeof line, "%4d %12d    %12d %12d %12d %12d %12d\n", cls, 10 * cls, 96, 20, 40, 1, 15);
        return std::string(line);
    };
    EXPECT_EQ(run(qk_show_qos_queue_rate, "18"),
              head + "LTL:18\n" + row(3) + row(4) + "LTL:18\n" + row(6) + "queueing stats display done");
    EXPECT_EQ(run(qk_show_qos_queue_rate, "19"), head + "queueing stats display done");
}

// A port's policy instances by direction: the class table with the
// policer's counters (and its configuration when asked), the match-any
// filter counters, the direction without counters said, the ones that do
// not read left out; the result is the last direction's preparation.
TEST_F(CmdRecorded, PolicyInstanceCountersOfAPortByDirection)
{
    auto show = [](int config, int *rc) {
        uint8_t rec[19] = {};
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        *rc = qk_qos_process_individual_pinst_ltl(rec, 20, config);
        std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = nullptr;
        return out;
    };
    const std::string b8(8, ' '), b17(17, ' ');
    const std::string table = "      20  Ingress\n"
                              "            class        bytes matched         pkts matched\n"
                              "         -------- -------------------- --------------------\n"
                              "               10                  100                    1\n\n"
                              "               11                 2000                   20\n"
                              "               20\n" +
                              b17 + " policer stats: conforming (61, 71)\n" + b17 +
                              " policer stats: exceeding (81, 91)\n" + b17 + " policer stats: violating (101, 111)\n";
    const std::string filters = b8 + " filter id        7\n" + b8 + "                  300                    3\n" + b8 +
                                " filter id        8\n" + b8 + "                  301                    4\n";
    const std::string egress = "      20   Egress (stats disabled)\n";
    int rc = 0;
    EXPECT_EQ(show(0, &rc), table + "\n" + filters + egress);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(show(1, &rc), table + b17 + " policer config: per period (1,11)\n" + b17 +
                                " policer config: token max (21,31)\n" + b17 +
                                " policer config: tokens avail (41,51)\n\n" + filters + egress);
    // The lookup record as sent: the use and the LTL, the rest zero.
    auto preps = dpfake_calls_of(239);
    ASSERT_GE(preps.size(), 4u);
    ASSERT_EQ(preps[3].in.size(), 19u);
    EXPECT_EQ(preps[3].in[12], 5);
    uint32_t ltl = 0;
    memcpy(&ltl, preps[3].in.data() + 15, 4);
    EXPECT_EQ(ltl, 20u);
}

// show card's heartbeat lines: 0 is headless and not set, 1 set, any other
// value neither; the BPDU filter line only in leaf mode.
TEST_F(CmdRecorded, CardHeartbeatLinesAndTheLeafOnlyLines)
{
    const struct {
        uint32_t value;
        const char *headless, *set;
    } cases[] = {{0, "Yes", "False"}, {1, "No", "True"}, {2, "No", "False"}};
    for (const auto &c : cases) {
        heartbeat = c.value;
        EXPECT_EQ(run(qk_cmd_card_dump),
                  std::string("Card Headless Mode : ") + c.headless + "\nHeartbeat Set: " + c.set + "\n")
            << c.value;
    }
    leaf = true;
    EXPECT_EQ(run(qk_cmd_card_dump), "Card Headless Mode : No\nHeartbeat Set: False\nGlobal BPDU Filter: Enabled\n");
    // In leaf mode the SDK version line stands even when its call fails.
    EXPECT_EQ(run(qk_card_version), "OpFlex SDK Version: \n");
    leaf = false;
    EXPECT_EQ(run(qk_card_version), "");
}

TEST_F(CmdRecorded, UptimePrintkCountsAndTheGlobalToLocalMap)
{
    EXPECT_EQ(run(qk_show_cpm_uptime), "CPM uptime (Days:Hrs:Min:Sec): (1:1:1:1)\n");
    EXPECT_EQ(run(qk_show_printk_counts), "HSW printk counts:\nEPRINTK : 5\nWPRINTK : 7\n");
    EXPECT_EQ(run(qk_show_pixm_table), "PIXM LTL TABLE\n--------------\n"
                                       "Global ltl: 0x8010 Local ltl 20\nGlobal ltl: 0x8011 Local ltl 21\n");
}

// A heap's four failure counters each print a warning; a heap without
// failures is one line.
TEST_F(CmdRecorded, HeapListWarnsOfFailedFrees)
{
    const std::string w = "      Warning : Attempted to check or free ";
    EXPECT_EQ(run(qk_show_heaps), "      Heap Name   Objs  ObjBytes Denied  DenBytes      Min      Max   MaxObj\n"
                                  "             h1      1         2      3         4        7        6        5\n" +
                                      w + "8 null pointers\n" + w + "9 bad magic pointers\n" + w +
                                      "10 bad redzone pointers\n" + w + "11 wrong heap pointers\n"
                                      "             h2     20         0      0         0        0        0        0\n");
}

// The designated-receiver and port-block counters, each from its own
// offset of the scheduler record, in the listing's order.
TEST_F(CmdRecorded, DrStatsReadEachCounterAtItsOffset)
{
    std::istringstream lines(run(qk_show_dr_stats));
    std::vector<unsigned long> values;
    for (std::string l; std::getline(lines, l);)
        values.push_back(std::stoul(l.substr(l.rfind(' ') + 1)));
    EXPECT_EQ(values, std::vector<unsigned long>(std::begin(DR_OFFSETS), std::end(DR_OFFSETS)));
}

// A manual iSCSI pin: a warning when the vmknic was pinned, then the
// record {uplink, kind 3 (manual), 0, 0}.
TEST_F(CmdRecorded, IscsiPinningWarnsOfAnEarlierPinAndSendsAManualPin)
{
    EXPECT_EQ(run(qk_set_iscsi_pinning, "60 18"),
              "WARNING: Vmknic 60 was already pinned to Phys port 19, Make sure to manually remove vmknic to vmhba "
              "binding for Phys port 19\n");
    EXPECT_EQ(run(qk_set_iscsi_pinning, "61 18"), "");
    auto pins = dpfake_calls_of(491);
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[1].ident, 61u);
    EXPECT_EQ(pins[1].in, (std::vector<uint8_t>{18, 0, 0, 0, 3, 0, 0}));
}

// The disable-loop-detect printer: the protocols in their fixed order, the
// custom protocol's three lines only with bit 0.
TEST_F(CmdRecorded, DisableLoopDetectConfigurationLines)
{
    qk_port_dis_loop_cfg cfg = {};
    cfg.protocols = 0x1F;
    const uint8_t a[6] = {0, 0x50, 0x56, 1, 2, 3}, b[6] = {0, 0x50, 0x56, 1, 2, 0xff};
    memcpy(cfg.mac_start, a, 6);
    memcpy(cfg.mac_end, b, 6);
    cfg.port_no = 112;
    cfg.ip_proto = 17;
    const uint8_t ip[4] = {224, 0, 0, 18};
    memcpy(cfg.dest_ip, ip, 4);
    auto print = [](const qk_port_dis_loop_cfg &c) {
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        qk_port_print_dis_loop_cfg(&c);
        std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        hsw_rcli_buffer_ptr = nullptr;
        return out;
    };
    EXPECT_EQ(print(cfg), "Protocols: VRRP CARP HSRP RIRA CUST-RP:\n"
                          "\tmac_range: 00:50:56:01:02:03-00:50:56:01:02:ff\n"
                          "\tdest_ip: 224.0.0.18\n\tip_proto: 17, port_no: 112\n");
    cfg.protocols = 0x0A;
    EXPECT_EQ(print(cfg), "Protocols: VRRP HSRP \n");
}

// Drop-counter rows: 16 characters per valid stage, invalid stages left
// out, ingress from stages 0-23 and egress from 24-40.
TEST_F(CmdRecorded, StageDropRowsTakeTheValidStagesOfTheirSide)
{
    qk_port_stage_drops d = {};
    for (uint32_t s = 0; s < QK_PORT_STAGES; s++) {
        d.stage[s].valid = 1;
        d.stage[s].drops = s;
    }
    char line[QK_PORT_DROPS_LINE];
    qk_port_drops_out_counters_to_str(line, &d);
    EXPECT_EQ(strlen(line), 17u * 16u);
    EXPECT_EQ(std::string(line, 32), "             24              25 ");
    d.stage[1].valid = 0;
    qk_port_drops_in_counters_to_str(line, &d);
    EXPECT_EQ(strlen(line), 23u * 16u);
    EXPECT_EQ(std::string(line, 32), "              0               2 ");
}

// show qos policy: a policy's classes with their set actions; on the
// remote command line a page per policy with the next installed one as the
// cookie, the header on the first page only, the cookie 384 ending it.
TEST_F(CmdRecorded, QosPolicyRowsAndRemotePages)
{
    const std::string head = "policyid classid policerid set_type value\n-------- -------- -------- -------- --------\n";
    char rows[256];
    snprintf(rows, sizeof rows, "%8d %8d %8s %8s %8llu\n%8s %8s %8s %8s %8d\n", 5, 10, "N/A", "bw", 1000000ull, " ", " ",
             " ", "cos", 3);
    EXPECT_EQ(run(qk_show_qos_policy, "5"), head + rows);
    auto remote = [](const char *args, uint32_t *more) {
        std::string a = args ? args : "";
        hsw_rcli_fromdpa = 1;
        hsw_rcli_more_output = 77;
        std::string out = run(qk_show_qos_policy, args ? a.c_str() : nullptr);
        *more = hsw_rcli_more_output;
        hsw_rcli_fromdpa = 0;
        hsw_rcli_more_output = 0;
        return out;
    };
    uint32_t more = 0;
    EXPECT_EQ(remote(nullptr, &more), head);  // policy 0 is not installed
    EXPECT_EQ(more, 5u);
    EXPECT_EQ(remote("cookie 5", &more), rows);
    EXPECT_EQ(more, 9u);
    remote("cookie 9", &more);
    EXPECT_EQ(more, 384u);
    EXPECT_EQ(remote("cookie 384", &more), "");
    EXPECT_EQ(more, 0u);
    int rc = 0;
    EXPECT_EQ(run(qk_show_qos_policy, "cookie", &rc), "Error : no cookie param received ");
    EXPECT_EQ(rc, -1);
}

// show qos node: a class map's filters one after another (a PktLen filter
// with its ranges is 8 bytes longer per range), the protocol's name; a
// policer's rates and units.
TEST_F(CmdRecorded, QosNodesClassMapFiltersAndPolicer)
{
    const std::string head = "nodeid   type     details\n-------- -------- --------\n";
    char want[512];
    snprintf(want, sizeof want,
             "%8d %8s %8s\n%8s %8s %8s\n%17s Range size: %d\n%17s %d-%d\n%17s %d-%d\n%8s %8s %8s\n%8s %8s %8s\n%26s\n", 5,
             "class", "op_OR", " ", " ", "PktLen", " ", 2, " ", 10, 20, " ", 30, 40, " ", "NOT", "COS", " ", " ", "protocol",
             "vmw ft");
    EXPECT_EQ(run(qk_show_qos_node, "5"), head + want);
    EXPECT_EQ(run(qk_show_qos_node, "6"), head + "       6  policer\n"
                                                "                  cir:800 pir:900\n"
                                                "                  bc:100 be:200\n"
                                                "                  cir/pir units 3 bc/be units 1 flags 12\n");
    EXPECT_EQ(run(qk_show_qos_node, "7"), head);
}

// The dumps into the data path's log and the counters' clear: their
// operation with key 0 and nothing printed; the fair-queuing switch says
// which way it went.
TEST_F(CmdRecorded, QosDumpsClearAndFairQueuingSwitch)
{
    const struct {
        int (*fn)(char *);
        uint16_t op;
    } key_only[] = {{qk_dump_qos_pinst_tbls_cmd, 371}, {show_show_queue_nodes, 470}, {qk_clear_qos_dbgstats, 717}};
    for (const auto &k : key_only) {
        dpfake_clear();
        EXPECT_EQ(run(k.fn, "7"), "") << k.op;
        auto calls = dpfake_calls_of(k.op);
        ASSERT_EQ(calls.size(), 1u) << k.op;
        EXPECT_EQ(calls[0].ident, 0u) << k.op;
    }
    EXPECT_EQ(run(qk_activate_dfq), "Dynamic-fairness algorithm de-activated ");
    EXPECT_EQ(run(qk_activate_dfq), "Dynamic-fairness alogrithm activated");
}

// The daemon's heap elements, numbered from 1 across the replies until one
// says it is the last; a failing relay is said and gives 1.
TEST_F(CmdRecorded, DaemonHeapElementsAreNumberedAcrossReplies)
{
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    EXPECT_EQ(qk_show_dpa_heap_usage(), 0);
    std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
    auto line = [](int n, unsigned size, unsigned at, unsigned a, unsigned b) {
        char l[256];
        snprintf(l, sizeof l,
                 " Heap Element Number %d --- START heap dpa size %u file agent.cpp:%u ancestors %p %p"
                 " Heap Element Number %d --- END\n",
                 n, size, at, (void *)(uintptr_t)a, (void *)(uintptr_t)b, n);
        return std::string(l);
    };
    EXPECT_EQ(out, line(1, 64, 100, 0x1000, 0x2000) + line(2, 128, 101, 0x1001, 0x2001) +
                       line(3, 64, 100, 0x1000, 0x2000));
    EXPECT_EQ(dpa_heap_calls, 2u);
    dpa_heap_fails = true;
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    EXPECT_EQ(qk_show_dpa_heap_usage(), 1);
    out.assign(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
    hsw_rcli_buffer_ptr = nullptr;
    EXPECT_EQ(out, "dpa_qk_get_dpa_usage ERROR\n");
}

// The scheduler's CPU time: days to milliseconds when it is 1 ms or more,
// the cycles when less, the cycles alone when the rate is not known; the
// averages are 0 where nothing was counted.
TEST_F(CmdRecorded, SchedulerCpuTimeAndAverages)
{
    const struct {
        uint64_t cycles, per_sec;
        const char *time;
    } cases[] = {
        {90061500, 1000,
         "\nTotal cpu usage: 1 days 1 hours 1 mins 1 secs 500 millisecs\nCycles per second:               1000\n"},
        {183845006, 1000,
         "\nTotal cpu usage: 2 days 3 hours 4 mins 5 secs 6 millisecs\nCycles per second:               1000\n"},
        {1000, 1000000000,
         "Total cpu usage (cycles):        1000\nCycles per second:               1000000000\n"},
        {1000, 0, "Total cpu cycles:                1000\n"},
    };
    for (const auto &c : cases) {
        sched_cycles = c.cycles;
        cycles_per_sec = c.per_sec;
        std::string out = run(qk_show_sched_debug);
        const std::string avg = "Max cycles in one sched run:     77\n"
                                "Average cycles/pktlist in:       " + std::to_string(c.cycles / 10) +
                                "\nAverage cycles/packet in:        " + std::to_string(c.cycles / 100) +
                                "\nAverage cycles/pktlist out:      0\n"
                                "Average cycles/packet out:       " + std::to_string(c.cycles / 50) + "\n";
        const std::string drop = "Drop reason code:              0x0\n";
        ASSERT_NE(out.find(drop), std::string::npos) << out;
        EXPECT_EQ(out.substr(out.find(drop) + drop.size()), std::string(c.time) + avg) << c.cycles;
    }
    std::string stats = run(qk_show_sched_stats);
    EXPECT_NE(stats.find("Average packet list size in:     10\n"), std::string::npos) << stats;
    EXPECT_NE(stats.find("Average packet list size out:    0\n"), std::string::npos) << stats;
}

// The key-only clears, and the uplink-name commands: the name in a 64-byte
// buffer under key 0, result 1; a kiva-hnic refusal is said; a missing name
// or one of 64 characters sends nothing.
TEST_F(CmdRecorded, PortClearsAndUplinkNameCommands)
{
    const struct {
        int (*fn)(char *);
        uint16_t op;
        const char *out;
    } clears[] = {{qk_cmd_clear_pd_pktstats, 647, "Clearing Platform Dependent Packet Stats\n"},
                  {qk_porttable_clear_bpdu_stats, 1027, ""},
                  {qk_porttable_clear_stats, 1028, ""}};
    for (const auto &c : clears) {
        dpfake_clear();
        EXPECT_EQ(run(c.fn), c.out) << c.op;
        EXPECT_EQ(dpfake_calls_of(c.op).size(), 1u) << c.op;
    }
    const struct {
        int (*fn)(char *);
        uint16_t op;
        const char *out;
    } names[] = {{qk_set_iscsi_nics, 490, ""},
                 {qk_clear_iscsi_nics, 567, ""},
                 {qssnet_cmd_set_kiva_hnic, 583, "Set kiva-hnic on vmnic2 failed\n"},
                 {qssnet_cmd_clear_kiva_hnic, 584, "Clear kiva-hnic on vmnic2 failed\n"}};
    std::vector<uint8_t> name(64, 0);
    memcpy(name.data(), "vmnic2", 6);
    for (const auto &c : names) {
        dpfake_clear();
        int rc = 0;
        EXPECT_EQ(run(c.fn, "vmnic2", &rc), c.out) << c.op;
        EXPECT_EQ(rc, 1) << c.op;
        auto calls = dpfake_calls_of(c.op);
        ASSERT_EQ(calls.size(), 1u) << c.op;
        EXPECT_EQ(calls[0].ident, 0u);
        EXPECT_EQ(calls[0].in, name) << c.op;
        EXPECT_EQ(run(c.fn, std::string(64, 'v').c_str(), &rc), "vmnic argument missing or incorrect\n");
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(run(c.fn, nullptr, &rc), "vmnic argument missing or incorrect\n");
        EXPECT_EQ(dpfake_calls_of(c.op).size(), 1u) << c.op;
    }
}

std::vector<std::string> logged_lines;
uint32_t keep_log(uint32_t, qk_log_entry_t *e)
{
    logged_lines.emplace_back(e->text);
    return 0;
}

// The two statistics-export switches: their name and the state they set
// logged at debug level, the state sent under the switch's key; a word
// they do not know sends nothing.
TEST_F(CmdRecorded, QosExportSwitchesLogAndSendTheirState)
{
    const uint32_t saved = qk_debug_print_hsw_cmds;
    qk_debug_print_hsw_cmds |= QKDEBUG_DEBUG;
    qk_log_set_forward(keep_log);
    struct sw {
        int (*fn)(char *);
        const char *word;
        uint32_t key, value;
        std::vector<std::string> logs;
    } cases[] = {
        {qk_set_qos_stat_state, "enable", 1, 1, {"qk_set_qos_stat_state\n", "QoS Statistics export ENABLED\n"}},
        {qk_set_qos_stat_state, "disabled", 1, 0, {"qk_set_qos_stat_state\n", "QoS Statistics export DISABLED\n"}},
        {qk_set_qos_stat_dispatch_state, "enabled", 2, 1,
         {"qk_set_qos_stat_dispatch_state\n", "QoS FULL Statistics export ENABLED\n"}},
        {qk_set_qos_stat_dispatch_state, "disable", 2, 0,
         {"qk_set_qos_stat_dispatch_state\n", "QoS FULL Statistics export DISABLED\n"}},
    };
    for (const sw &c : cases) {
        logged_lines.clear();
        dpfake_clear();
        EXPECT_EQ(run(c.fn, c.word), "") << c.word;
        EXPECT_EQ(logged_lines, c.logs) << c.word;
        auto calls = dpfake_calls_of(1122);
        ASSERT_EQ(calls.size(), 1u) << c.word;
        EXPECT_EQ(calls[0].ident, c.key);
        uint32_t v = 9;
        ASSERT_EQ(calls[0].in.size(), 4u);
        memcpy(&v, calls[0].in.data(), 4);
        EXPECT_EQ(v, c.value) << c.word;
    }
    dpfake_clear();
    EXPECT_EQ(run(qk_set_qos_stat_state, "off"), "qk_set_qos_stat_state: Error: Unknown option");
    EXPECT_TRUE(dpfake_calls_of(1122).empty());
    qk_log_set_forward(nullptr);
    qk_debug_print_hsw_cmds = saved;
}

TEST_F(CmdRecorded, IgmpStateIsConfirmedOnlyWhenTaken)
{
    int rc = 1;
    EXPECT_EQ(run(qk_set_igmp_state, "100 enable", &rc), "IGMP Snooping is enabled on VLAN 100.\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(run(qk_set_igmp_state, "100 disabled"), "IGMP Snooping is disabled on VLAN 100.\n");
    // Refusals fail the command.
    EXPECT_EQ(run(qk_set_igmp_state, "200 disable", &rc), "Failed to disable IGMP Snooping on VLAN 200.\n");
    EXPECT_EQ(rc, -1);
    dpfake_clear();
    EXPECT_EQ(run(qk_set_igmp_state, "100 on", &rc), "Invalid option for: \"set igmp <vlan> <enable|disable>\".\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(run(qk_set_igmp_state, "100"), "Invalid option for: \"set igmp <vlan> <enable|disable>\".\n");
    EXPECT_EQ(run(qk_set_igmp_state), "");
    EXPECT_TRUE(dpfake_calls_of(157).empty());
}

// The sessions the data path holds, as show span prints them: a local one
// with its two destinations, sources and filter; an ERSPAN one with its
// collector; one without a source and a local one without a destination
// left out.
TEST_F(CmdRecorded, SpanSessionsWithTheirSourcesAndFilter)
{
    EXPECT_EQ(run(qk_show_span_info), "\nHSW SOURCE IP: 10.0.0.5\n\n"
                                      "HW SSN ID   ERSPAN ID   HDR VER   DST LTL/IP\n"
                                      "        3                 local   60,61\n"
                                      "RX Ltl Sources :20,\nTX Ltl Sources :21,22,\n"
                                      "RX Vlan Sources :\nTX Vlan Sources :\n"
                                      "Source Filter :10,20,\n"
                                      "        6           7         2   10.1.2.3\n"
                                      "RX Ltl Sources :20,\nTX Ltl Sources :\n"
                                      "RX Vlan Sources :\nTX Vlan Sources :30,\n"
                                      "Source Filter :\n");
    card_number_known = true;
    EXPECT_EQ(run(qk_show_erspan_capable_info), "HSW SLOT: 3\nERSPAN-Capable   : NO\nERSPAN SOURCE IP : Not Configured\n\n");
}

// The system profiles of the switch data, one row each: the speed by its
// value (1 auto, 10/100/1000, else invalid), duplex 2 full, else half.
TEST_F(CmdRecorded, SystemProfilesOneRowEach)
{
    EXPECT_EQ(run(qk_show_system_profile),
              "Name                  ID  VLAN   MTU  Mode     Duplex Speed   Tagged VLANs\n"
              "sys-uplink             1    10   9000  Trunk    Full   Auto    10-20,30\n"
              "sys-access             2    20   1500  Access   Half   Invalid \n"
              "sys-fast               3    30   1500  Access   Full   1000    \n");
}

// In leaf mode show pc first names the port-channel mode; no channel here
// (every entry read fails): the header alone.
TEST_F(CmdRecorded, LeafModeShowPcNamesTheChannelMode)
{
    const std::string head = "pce_ind    chan   pc_ltl   pce_in_pc   LACP   SG_ID   NumVethsPinned   mbrs\n"
                             "-------    ----   ------   ---------   ----   -----   --------------   ----\n";
    const char *const names[] = {"None", "Static", "LACP active", "LACP passive", "MAC Pinning", "Invalid value"};
    leaf = true;
    for (int mode = 0; mode < 6; mode++) {
        leaf_pc_mode = mode;
        EXPECT_EQ(run(qk_cmd_pc_table_dump), std::string("PC Mode: ") + names[mode] + "\n" + head) << mode;
    }
    leaf = false;
    EXPECT_EQ(run(qk_cmd_pc_table_dump), head);
}

// The MAC table's header and row ends by the bridge domain: in leaf mode the
// encapsulation id of a static entry; in a segment the DSN, and the remote
// address of a dynamic entry always, of a static one only when the segment
// is not native; a software-installed entry ends with its slot.
TEST_F(CmdRecorded, MacTableHeaderAndRowsByTheBridgeDomain)
{
    const std::string blank10(10, ' '), blank15(15, ' ');
    const std::string flags = "Flags:  P - PVLAN  S - Secure  D - Drop\n";
    const std::string cols = "       Type         MAC Address   LTL   timeout   Flags    PVLAN";
    const std::string title = "Bridge domain    5 brtmax 4096, brtcnt 3, timeout 300\n";
    auto row = [&](const char *type, int n, int age, const std::string &remote) {
        char b[160];
        snprintf(b, sizeof b, "    %7.7s   00:00:00:00:00:0%d %5d %9d   %s   %15s", type, n, 49 + n, age,
                 blank10.c_str(), remote.c_str());
        return std::string(b);
    };
    leaf = true;
    EXPECT_EQ(run(qk_l2_table_dump_vlan, "100"),
              title + "VLAN 100, swbd 4100, \"web\"\n" + flags + cols + "              Encapid\n" +
                  row("Static", 1, 0, "") + "0x1234\n" + row("Dynamic", 2, 10, "") + "\n" +
                  row("SwInstall", 3, 10, "") + "     7 \n\n");
    leaf = false;
    l2_segment = true;
    l2_encap = 2;
    EXPECT_EQ(run(qk_l2_table_dump_vlan, "100"),
              title + "Segment ID 5000, swbd 4100, \"web\"\n" + flags + cols + "    Remote IP    DSN    Slot\n" +
                  row("Static", 1, 0, "10.0.0.9") + "     3 \n" + row("Dynamic", 2, 10, "10.0.0.8") + "     4 \n" +
                  row("SwInstall", 3, 10, "10.0.0.7") + "     5 " + "     7 \n\n");
    l2_encap = 1;
    EXPECT_EQ(run(qk_l2_table_dump_vlan, "100"),
              title + "Segment ID 5000, swbd 4100, \"web\"\n" + flags + cols + "\n" + row("Static", 1, 0, "") +
                  "     3 \n" + row("Dynamic", 2, 10, "10.0.0.8") + "     4 \n" + row("SwInstall", 3, 10, "") +
                  "     5 " + "     7 \n\n");
}

// The MAC-distribution counts add up over every resume round.
TEST_F(CmdRecorded, MacDistributionCountsAddEveryRound)
{
    int rc = 1;
    EXPECT_EQ(run(qk_show_l2_md_num, nullptr, &rc), "Local L2 Mac Distribution entries = 111\n"
                                                     "Remote L2 Mac Distribution entries = 222\n"
                                                     "Total L2 Mac Distribution entries = 333\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dpfake_calls_of(848).size(), 3u);
}

// The brief listing follows the data path's cursor: a table's count after
// its rows, its error mark after them, a large table's count after its last
// chunk, the totals at the end.
TEST_F(CmdRecorded, UsegBriefListingFollowsTheCursor)
{
    std::string want = std::string("TBL-ID") + std::string(24, ' ') + "  EPPDN" + std::string(45, ' ') + "\n" +
                       "7  eppA\n7  eppB\nEPCP Count: 2 \n"
                       "Error condition hit with this table, please check logs\n\n";
    for (int i = 0; i < 150; i++) {
        want += "8  r" + std::to_string(i) + "\n";
    }
    want += "EPCP Count: 150 \nGlobal table count 2\nGlobal EPCP count 152\n";
    EXPECT_EQ(run(qk_show_useg_cfg_tbl_brief), want);
    auto calls = dpfake_calls_of(1097);
    ASSERT_EQ(calls.size(), 4u);
    // The second call goes on with the slot, the third in the table named.
    qk_useg_brief_cursor cur;
    ASSERT_GE(calls[2].in.size(), sizeof cur);
    memcpy(&cur, calls[2].in.data(), sizeof cur);
    EXPECT_EQ(cur.step, 1u);
    EXPECT_EQ(cur.table_id, 8u);
    EXPECT_STREQ(cur.eppdn, "r100");
    EXPECT_EQ(cur.slot, 4u);
    // The running count starts again for the next listing.
    EXPECT_EQ(run(qk_show_useg_cfg_tbl_brief), want);
}

// One table's rule sets, each with its rules, then the table's ports.
TEST_F(CmdRecorded, UsegTableInfoListsEachRuleSetThenThePorts)
{
    const std::string rule(39, '=');
    auto block = [&](const std::string &name, const std::string &macs, const std::string &ips, int ipdup,
                     int macdup) {
        return rule + "\nEPPDN\n" + rule + "\n" + name + "\nMac rulesets in this EPPDN\n" + rule + "\n" + macs +
               "IP rulesets in this EPPDN\n" + rule + "\n" + ips + "Num of dup ip  ruleset downloads:" +
               std::to_string(ipdup) + "\nNum of dup mac ruleset downloads:" + std::to_string(macdup) + "\n";
    };
    int rc = 1;
    EXPECT_EQ(run(qk_show_useg_cfg_tbl_info, "7", &rc),
              "Table: 7\n" +
                  block("eppA", " 02:00:00:00:00:0a\n 02:00:00:00:00:0b\n", "10.1.0.0/16\n", 1, 2) +
                  block("eppB", "", "", 0, 0) + "Table LTLs- 50-52,60\n");
    EXPECT_EQ(rc, 0);
    auto calls = dpfake_calls_of(1100);
    ASSERT_EQ(calls.size(), 2u);
    qk_useg_info_cursor cur;
    memcpy(&cur, calls[1].in.data(), sizeof cur);
    EXPECT_STREQ(cur.eppdn, "eppA");
    EXPECT_EQ(cur.more, 1);
    EXPECT_EQ(run(qk_show_useg_cfg_tbl_info, "8", &rc), "Table: 8\nTable entry 8 does not exist\n");
    EXPECT_EQ(rc, 1);
}

// A port is bound to any table id of 64 bits but 0; the words are refused
// before anything is sent. The detail of a table takes its id whole too.
TEST_F(CmdRecorded, UsegTableIdsAreSixtyFourBitsAndZeroBindsNothing)
{
    const std::string usage = "Usage: hswcmd set useg tbl <integer> ltl <ltl-num>\n";
    auto head = [](const std::string &args, const std::string &word) {
        return "qk_useg_set_tbl: Args=(" + args + ")\nBuffer is " + word + "\n";
    };
    const struct {
        const char *args, *word, *then;
    } refused[] = {
        {"0x0 ltl 50", "0x0", "tbl 0 is invalid\n"},
        {"abc ltl 50", "abc", "tbl 0 is invalid\n"},
        {"7 ltl", "7", "Too few parameters to therule command.\n"},
        {"7 port 50", "7", ""},
        {"7 ltl 50 60", "7", "Too many parameters to the command.\n"},
    };
    dpfake_clear();
    for (const auto &c : refused) {
        int rc = 0;
        EXPECT_EQ(run(qk_useg_set_tbl, c.args, &rc), head(c.args, c.word) + c.then + usage) << c.args;
        EXPECT_EQ(rc, 1) << c.args;
    }
    EXPECT_TRUE(dpfake_calls_of(1101).empty());
    int rc = 1;
    EXPECT_EQ(run(qk_useg_set_tbl, "18446744073709551615 ltl 0x32", &rc),
              head("18446744073709551615 ltl 0x32", "18446744073709551615") +
                  "Set tbl to 18446744073709551615 for ltl 50\n");
    EXPECT_EQ(rc, 0);
    auto calls = dpfake_calls_of(1101);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ident, 50u);
    ASSERT_EQ(calls[0].in.size(), 8u);
    uint64_t id = 0;
    memcpy(&id, calls[0].in.data(), 8);
    EXPECT_EQ(id, UINT64_MAX);

    // The data path knows no table here: the id as sent.
    dpfake_clear();
    EXPECT_EQ(run(qk_show_useg_cfg_tbl_info, "18446744073709551615", &rc),
              "Table: 18446744073709551615\nTable entry 18446744073709551615 does not exist\n");
    EXPECT_EQ(rc, 1);
    calls = dpfake_calls_of(1100);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_GE(calls[0].in.size(), 8u);
    memcpy(&id, calls[0].in.data(), 8);
    EXPECT_EQ(id, UINT64_MAX);
}

// The detailed form's time stamp: the local time and six digits of
// microseconds, zeros in front.
TEST_F(CmdRecorded, DetailedEntryTimeStampHasSixDigitMicroseconds)
{
    std::vector<uint8_t> e(QK_PKTLOG_ENTRY_FIXED + 64, 0);
    put32(e, QK_PE_SECONDS, 1800000000);
    put32(e, QK_PE_MICROSECONDS, 65452);
    char when[32];
    qk_local_ctime(1800000000, when);
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    hsw_pktlog_print_packet_detailed(e.data());
    std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
    hsw_rcli_buffer_ptr = nullptr;
    EXPECT_NE(out.find("               Timestamp   :  " + std::string(when + 4, 15) + ".065452\n"), std::string::npos)
        << out;
}

}  // namespace
