// Fixed wire vectors of the catalogue's message families (storm control and
// flood blocking with a storm-control entry, the MAC flush, an IGMP group head, LACP with a member port record, a mirroring
// session filter, boot variables and high availability, VTEP updates,
// NetFlow requests and timers, the port-channel, rate-limit and platform-ACL
// messages, the DHCP relay policies, one VLAN's DAI counters and the DHCP
// snooping records no agent exchanges): each written record by record from the field tables, then
// decoded back, and refused when cut short, carrying a stranger or one
// element too many.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "agents_fixture.h"
#include "dhcps_msgs.h"
#include "hsw_agents_lacp_msgs.h"
#include "hsw_agents_mac_msgs.h"
#include "hsw_agents_snoop_msgs.h"
#include "hsw_agents_span_msgs.h"
#include "hsw_agents_storm_msgs.h"
#include "hsw_agents_switch_msgs.h"
#include "hsw_agents_vxlan_msgs.h"
#include "nf_cfg_msgs.h"
#include "pc_msgs.h"

namespace {

using bytes = std::vector<uint8_t>;
using recs = std::vector<std::pair<uint16_t, bytes>>;

bytes be16(uint16_t v) { return {(uint8_t)(v >> 8), (uint8_t)v}; }
bytes be32(uint32_t v) { return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }
bytes be64(uint64_t v)
{
    bytes b = be32((uint32_t)(v >> 32)), lo = be32((uint32_t)v);
    b.insert(b.end(), lo.begin(), lo.end());
    return b;
}
bytes u8(uint8_t v) { return {v}; }
// Host-order values (the DHCP snooping tables), little-endian here.
bytes le(uint64_t v, size_t n)
{
    // At most eight bytes, since a shift wider than the value is undefined. le(0x1c010010, 4)
    // gives 10 00 01 1c.
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(v >> (8 * i));
    return b;
}
// Consecutive byte values that wrap after 0xff: run(0x80, 256) goes from 80 to ff and on from 00
// to 7f. A shifted or shortened copy therefore shows up in the comparison.
bytes run(uint8_t first, size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(first + i);
    return b;
}

// One message described twice, independently: fill builds the structure in memory, wire the bytes
// it has to become. Both tests below walk the whole list, so a new row is checked for encoding,
// decoding and refusal without further code.
struct Vector {
    const char *name;
    tlvu_table_t *table;
    size_t size;                          // structure with the room its lists need
    // Gets zeroed memory and sets only what it needs; what no record carries has to stay zero,
    // because the decoded structure is compared over all of size.
    std::function<void(uint8_t *)> fill;
    std::function<bytes()> wire;          // the records as the field table orders them
    // Names an array of the outermost level only, where the extra element is appended; repeated
    // records inside nested ones, such as the bitmap of the session filter, leave it 0.
    uint16_t array_type;                  // a fixed array's type, 0 when none
};

// One high-availability node: 48 one-byte records for member 210.
bytes ha_node(uint32_t base)
{
    recs r = {{208, be32(base)}, {209, be32(base + 1)}};
    for (int i = 0; i < 48; i++)
        r.push_back({210, u8((uint8_t)(base + i))});
    r.push_back({211, be16(0x0102)});
    r.push_back({212, be16(0x0304)});
    r.push_back({213, u8(5)});
    r.push_back({214, be32(6)});
    r.push_back({215, be32(7)});
    // Member 216 is one record of 20 bytes, while the 48 bytes of member 210 each have a record of
    // their own.
    r.push_back({216, run((uint8_t)base, 20)});
    return tlv16(r);
}
// The memory side of ha_node: both take the same base and have to change together. Bases 0x10 and
// 0x40 give member 210 the ranges 10 to 3f and 40 to 6f, so mixed-up nodes can't compare equal.
void fill_ha_node(hsw_agents_hamgr_node_info_conf_t *n, uint32_t base)
{
    n->f208 = base;
    n->f209 = base + 1;
    for (int i = 0; i < 48; i++)
        n->f210[i] = (uint8_t)(base + i);
    n->f211 = 0x0102;
    n->f212 = 0x0304;
    n->f213 = 5;
    n->f214 = 6;
    n->f215 = 7;
    bytes b = run((uint8_t)base, 20);
    memcpy(n->f216, b.data(), 20);
}

// Wire form of one rate limit, shared by the list and the array: rate_limit(2) carries 2, 4 and 6
// as 32-bit numbers and 1 and 2 as single bytes.
bytes rate_limit(uint32_t i) { return tlv16({{3, be32(i)}, {4, be32(i * 2)}, {5, be32(i * 3)}, {6, u8(1)}, {7, u8(2)}}); }

// One end of a LACP link: system id, key and port id, then eight state bytes.
bytes lacp_proto(uint8_t base)
{
    recs sys = {{116, be16(0x8000)}};
    for (int i = 0; i < 6; i++)
        sys.push_back({117, u8((uint8_t)(base + i))});
    // The key, type 122, comes between the system id and the port id, although its number is the
    // highest; the base goes out as 32 bits in the key and as 16 bits in the port id.
    bytes element = tlv16({{118, tlv16(sys)}, {122, be32(base)}, {121, tlv16({{119, be16(0x80)}, {120, be16(base)}})}});
    recs state;
    // The value is the lowest bit of the type: 107 gives 1, 108 gives 0, and so on alternating up
    // to 114.
    for (uint16_t t = 107; t <= 114; t++)
        state.push_back({t, u8((uint8_t)(t & 1))});
    return tlv16({{123, element}, {115, tlv16(state)}});
}
void fill_lacp_proto(hsw_agents_lacp_proto_t *p, uint8_t base)
{
    p->element.sys_id.priority = 0x8000;
    for (int i = 0; i < 6; i++)
        p->element.sys_id.mac[i] = (uint8_t)(base + i);
    p->element.key = base;
    p->element.port_id.priority = 0x80;
    p->element.port_id.number = base;
    // Walks eight one-byte members starting at s107, which relies on their lying next to each
    // other in order; inserting a member there would shift the values that lacp_proto expects for
    // types 107 to 114.
    uint8_t *st = &p->state.s107;
    for (int i = 0; i < 8; i++)
        st[i] = (uint8_t)((107 + i) & 1);
}
const char lacp_lag_id[] = "[(8000, 0-11-22-33-44-55, 1, 8000, 1), (8000, 0-aa-bb-cc-dd-ee, 2, 8000, 3)]";
// 24 characters, a newline and the terminator make exactly the 26 bytes that are copied and sent
// for this text.
const char lacp_when[] = "Sat Jan  2 10:00:00 2027\n";

// Each row gives a name for the failure trace, the table, the size, the two builders and the array
// type. The wire side is written out by hand instead of derived from the table, so a changed row
// order, type or width fails here.
const Vector vectors[] = {
    {"storm request", &hsw_agents_storm_req_msg_tbl, sizeof(hsw_agents_storm_req_msg_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<hsw_agents_storm_req_msg_t *>(m);
         // The token is type 9 here. In the expected bytes the count 2 comes first, then for each
         // record 16 bits of type, 16 bits of length and the value; 01 74 is type 372.
         s->token = 0x01020304;
         s->f372 = 10;
     },
     [] { return hex("00 00 00 02  00 09 00 04 01 02 03 04  01 74 00 04 00 00 00 0a"); }, 0},
    // A storm-control entry nests three levels: entry, group, then counters,
    // rates and status, the group's rows not in member order.
    {"storm-control entry", &hsw_agents_storm_stats_info_tbl, sizeof(hsw_agents_storm_stats_info_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<hsw_agents_storm_stats_info_t *>(m);
         s->ltl = 0x41;
         s->all.stats.c395 = 1000;
         s->all.stats.c396 = 1001;
         s->all.stats.c397 = 1002;
         s->all.stats.c398 = 1003;
         s->all.stats.c399 = 1004;
         s->all.stats.c400 = 1005;
         s->all.rate.r389 = 0x0102030405060708ull;
         s->all.rate.r390 = 2;
         s->all.rate.r391 = 3;
         s->all.rate.r392 = 4;
         s->all.rate.r393 = 5;
         s->all.rate.r394 = 6;
         s->all.status.s401 = 1;
         s->all.status.s402 = 0;
         s->all.status.s403 = 1;
     },
     [] {
         recs st;
         for (int i = 0; i < 6; i++)
             st.push_back({(uint16_t)(395 + i), be64(1000 + i)});
         // The first three rates are sent as 64 bits, the last three as one byte each.
         bytes rate = tlv16({{389, be64(0x0102030405060708ull)}, {390, be64(2)}, {391, be64(3)}, {392, u8(4)},
                             {393, u8(5)}, {394, u8(6)}});
         bytes status = tlv16({{401, u8(1)}, {402, u8(0)}, {403, u8(1)}});
         // Rates precede counters here although fill and the type numbers suggest the reverse: 416
         // goes before 404 and 405.
         bytes all = tlv16({{416, rate}, {404, tlv16(st)}, {405, status}});
         return tlv16({{409, be32(0x41)}, {406, all}});
     },
     0},
    {"flood-blocking answer", &hsw_agents_uufb_rsp_msg_tbl, sizeof(hsw_agents_uufb_rsp_msg_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<hsw_agents_uufb_rsp_msg_t *>(m);
         s->token = 7;
         s->status = 1;
     },
     [] { return hex("00 00 00 02  00 09 00 04 00 00 00 07  00 33 00 04 00 00 00 01"); }, 0},
    // The flush request's VLAN is 32 bits wide, its MAC six one-byte records.
    {"MAC flush request", &hsw_agents_flush_mac_req_msg_tbl, sizeof(hsw_agents_flush_mac_req_msg_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<hsw_agents_flush_mac_req_msg_t *>(m);
         s->token = 0x11;
         s->flags = 2;
         s->f77 = 0x1a000004;
         s->vlan = 0x0123;
         for (int i = 0; i < 6; i++)
             s->mac[i] = (uint8_t)(0xa0 + i);
         // Sent as the text and its terminator, five bytes for bd-1, unlike lag_id, which goes out
         // as 128 bytes in the LACP vectors.
         strcpy(s->bd_name, "bd-1");
     },
     [] {
         recs r = {{9, be32(0x11)}, {46, be32(2)}, {77, be32(0x1a000004)}, {3, be32(0x0123)}};
         for (int i = 0; i < 6; i++)
             r.push_back({47, u8((uint8_t)(0xa0 + i))});
         r.push_back({149, {'b', 'd', '-', '1', 0}});
         return tlv16(r);
     },
     47},
    // A member port record: texts as stored, the elapsed seconds big-endian.
    {"LACP member port record", &hsw_agents_eth_lacp_info_tbl, sizeof(hsw_agents_eth_lacp_info_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<hsw_agents_eth_lacp_info_t *>(m);
         s->if_index = 0x1a000005;
         s->f103 = 3;
         // Runs over seven 64-bit members from c124 on, which have to lie next to each other. The
         // value differs in both halves: for i = 2 it is 0x0000000300000002, so a lost or swapped
         // half is noticed.
         uint64_t *c = &s->stats.c124;
         for (int i = 0; i < 7; i++)
             c[i] = 0x0100000000ull * (i + 1) + i;
         s->proto_flags = 0x3d;
         strcpy(s->lag_id, lacp_lag_id);
         memcpy(s->last_change, lacp_when, 26);
         s->since_change = 0x0102030405060708ull;
         fill_lacp_proto(&s->proto133, 0x10);
         fill_lacp_proto(&s->proto134, 0x20);
     },
     [] {
         recs st;
         for (int i = 0; i < 7; i++)
             st.push_back({(uint16_t)(124 + i), be64(0x0100000000ull * (i + 1) + i)});
         // The record has a fixed 128 bytes, so the zeros behind the text are part of the expected
         // bytes.
         bytes lag(128, 0);
         memcpy(lag.data(), lacp_lag_id, strlen(lacp_lag_id));
         // Type 141 stands before 133 and 134, and 94 after 131: records follow the order of the
         // table, not of their numbers.
         return tlv16({{77, be32(0x1a000005)}, {103, be32(3)}, {131, tlv16(st)}, {94, be32(0x3d)}, {99, lag},
                       {132, bytes(lacp_when, lacp_when + 26)}, {141, hex("01 02 03 04 05 06 07 08")},
                       {133, lacp_proto(0x10)}, {134, lacp_proto(0x20)}});
     },
     0},
    // A session filter: a 16-bit first member and the bitmap as 513 records;
    // the second bitmap is not carried.
    {"mirroring session filter", &hsw_agents_span_ssn_filter_prg_tlvu_info, sizeof(hsw_agents_span_ssn_filter_prg_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<hsw_agents_span_ssn_filter_prg_t *>(m);
         // The second bitmap is left alone: no record would bring its bytes back, and the
         // comparison after decoding includes them.
         s->f0 = 0x0102;
         s->f1 = 1;
         s->f2 = 2;
         s->f3 = 3;
         s->vlans.len = 512;
         // First and last byte of the bitmap are set, so losing either end shows up; bit 0x80 and
         // bit 0x01 differ to tell the ends apart.
         s->vlans.bits[0] = 0x80;
         s->vlans.bits[511] = 0x01;
     },
     [] {
         recs bits = {{1, be32(512)}};
         for (int i = 0; i < 512; i++)
             bits.push_back({2, u8(i == 0 ? 0x80 : i == 511 ? 0x01 : 0)});
         return tlv16({{0, be16(0x0102)}, {1, be32(1)}, {2, be32(2)}, {3, be32(3)}, {4, tlv16(bits)}});
     },
     0},
    // The group answer's head: its 16-bit count stands between operation and
    // token in memory but is the last row.
    {"IGMP group answer head", &hsw_agents_snoop_offload_data_tbl, sizeof(hsw_agents_snoop_offload_data_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<hsw_agents_snoop_offload_data_t *>(m);
         s->oper = 3;
         s->num_groups = 0x0102;
         s->f9 = 0x0a0b0c0d;
     },
     [] { return tlv16({{237, be16(3)}, {9, be32(0x0a0b0c0d)}, {29, be16(0x0102)}}); }, 0},
    {"LACP protocol-up answer", &hsw_agents_lacp_proto_up_rsp_tbl, sizeof(hsw_agents_lacp_proto_up_rsp_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<hsw_agents_lacp_proto_up_rsp_t *>(m);
         s->f98 = 1;
         s->if_index = 0x1a000002;
         s->pc_if_index = 0x16000001;
         strcpy(s->lag_id, "[(8000, 0-11-22-33-44-55, 1, 8000, 1), (8000, 0-aa-bb-cc-dd-ee, 2, 8000, 3)]");
         s->f100 = 4;
         s->proto_flags = 0x3d;
     },
     [] {
         bytes lag(128, 0);
         // Has to stay the same text as in fill above; it is padded with zeros to 128 bytes as in
         // the member port record.
         const char *t = "[(8000, 0-11-22-33-44-55, 1, 8000, 1), (8000, 0-aa-bb-cc-dd-ee, 2, 8000, 3)]";
         memcpy(lag.data(), t, strlen(t));
         return tlv16({{98, be32(1)}, {92, be32(0x1a000002)}, {93, be32(0x16000001)}, {99, lag}, {100, be32(4)},
                       {94, be32(0x3d)}});
     },
     0},
    {"channel configuration", &hsw_agents_channel_config_notif_tbl, sizeof(hsw_agents_channel_config_notif_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<hsw_agents_channel_config_notif_t *>(m);
         s->if_index = 0x1a000003;
         s->f102 = 2;
         s->f103 = 3;
         s->f101 = 0x101;
         s->f97 = 97;
         s->f96 = 96;
         s->f104 = 104;
         s->proto_flags = 0x80000001;
         s->f145 = 145;
     },
     [] {
         return tlv16({{92, be32(0x1a000003)}, {102, be32(2)}, {103, be32(3)}, {101, be32(0x101)}, {97, be32(97)},
                       {96, be32(96)}, {104, be32(104)}, {94, be32(0x80000001)}, {145, be32(145)}});
     },
     0},
    {"boot variables", &hsw_agents_set_bootvars_req_tbl, sizeof(hsw_agents_set_bootvars_req_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<hsw_agents_set_bootvars_req_t *>(m);
         // Both blocks contain zero bytes, the first right at its start, so treating them as text
         // would cut them. At each position the two differ by 0x80, which shows an exchange.
         bytes a = run(0, 256), b = run(0x80, 256);
         memcpy(s->var222, a.data(), 256);
         memcpy(s->var223, b.data(), 256);
     },
     [] { return tlv16({{222, run(0, 256)}, {223, run(0x80, 256)}}); }, 0},
    {"HA node pair", &hsw_agents_hamgr_node_info_conf_lp_tbl, sizeof(hsw_agents_hamgr_node_info_conf_lp_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<hsw_agents_hamgr_node_info_conf_lp_t *>(m);
         fill_ha_node(&s->node1, 0x10);
         fill_ha_node(&s->node2, 0x40);
     },
     [] { return tlv16({{271, ha_node(0x10)}, {272, ha_node(0x40)}}); }, 0},
    {"VTEP update", &hsw_agents_vtep_info_update_tbl,
     sizeof(hsw_agents_vtep_info_update_t) + 2 * sizeof(hsw_agents_vtep_info_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<hsw_agents_vtep_info_update_t *>(m);
         s->vtep_count = 2;
         for (uint32_t i = 0; i < 2; i++) {
             s->vteps[i].if_index = 0x1c000000 + i;
             s->vteps[i].vtep.f169 = 5000 + i;
             s->vteps[i].vtep.f170 = 1;
             s->vteps[i].vtep.ip.family = 1;
             // Native integer in memory, big-endian on the wire: the first address becomes 0a 00
             // 00 01, the second 0a 00 00 02.
             uint32_t a = 0x0a000001 + i;
             memcpy(s->vteps[i].vtep.ip.addr, &a, 4);
             s->vteps[i].vtep.f186 = 9;
         }
     },
     [] {
         recs r = {{174, be32(2)}};
         for (uint32_t i = 0; i < 2; i++) {
             // Built from the inside out: the address goes into the VTEP record, that into the
             // entry, and one type 175 record per entry follows the count.
             bytes ip = tlv16({{197, be32(1)}, {230, be32(0x0a000001 + i)}});
             bytes vtep = tlv16({{169, be32(5000 + i)}, {170, be32(1)}, {171, ip}, {186, be32(9)}});
             r.push_back({175, tlv16({{2, be32(0x1c000000 + i)}, {173, vtep}})});
         }
         return tlv16(r);
     },
     0},
    {"NetFlow manager request", &qk_nf_hsw_msg_tbl, sizeof(qk_nf_hsw_msg_t) + 3,
     [](uint8_t *m) {
         auto *s = reinterpret_cast<qk_nf_hsw_msg_t *>(m);
         s->type = 1;
         s->req_id = 0x55;
         // Also the reason for the three bytes added to size: data needs room behind the
         // structure, and each byte becomes a type 4 record.
         s->data_len = 3;
         s->data[0] = 0xa;
         s->data[1] = 0xb;
         s->data[2] = 0xc;
     },
     [] {
         return tlv16({{1, be32(1)}, {2, be32(0x55)}, {3, be32(3)}, {4, u8(0xa)}, {4, u8(0xb)}, {4, u8(0xc)}});
     },
     0},
    {"NetFlow timers", &qk_nf_flow_timers_tbl, sizeof(qk_nf_flow_timers_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<qk_nf_flow_timers_t *>(m);
         s->inactive_timeout = 15;
         s->active_timeout = 1800;
         // A zero is sent like any other value; its record is not left out.
         s->fast_timeout = 0;
         s->fast_threshold = 0x01020304;
         s->session_age = 1;
         s->aggregate_age = 0x0a0b;
     },
     [] {
         return tlv16({{1, be32(15)}, {2, be32(1800)}, {3, be32(0)}, {4, be32(0x01020304)}, {5, u8(1)},
                       {6, be16(0x0a0b)}});
     },
     0},
    {"port-channel forwarding query", &pc_get_eth_portch_lb_fwd_req_tbl, sizeof(pc_get_eth_portch_lb_fwd_req_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<pc_get_eth_portch_lb_fwd_req_t *>(m);
         s->if_index = 0x16000001;
         s->sg_id = 2;
         s->params.f28 = 0x0800;
         s->params.f36 = 0x1234;
         s->params.f31 = 0x0a000001;
         s->params.f32 = 0x0a000002;
         s->params.f33 = 80;
         s->params.flags = 0x33;
         // A MAC address is one record of six bytes in this message, whereas the flush request
         // splits it into six records.
         memcpy(s->params.mac29, "\x00\x50\x56\x01\x02\x03", 6);
         memcpy(s->params.mac30, "\x00\x50\x56\x04\x05\x06", 6);
     },
     [] {
         bytes p = tlv16({{28, be16(0x0800)}, {29, hex("00 50 56 01 02 03")}, {30, hex("00 50 56 04 05 06")},
                          {31, be32(0x0a000001)}, {32, be32(0x0a000002)}, {33, be16(80)}, {35, be32(0x33)},
                          {36, be16(0x1234)}});
         return tlv16({{38, be32(0x16000001)}, {40, be32(2)}, {41, p}});
     },
     0},
    {"rate-limit list", &pc_rl_list_tbl, sizeof(pc_rl_list_t) + 2 * sizeof(pc_rate_limit_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<pc_rl_list_t *>(m);
         // The list sends its count first, as type 24, and then one type 25 record per element;
         // the elements use i + 1, matching rate_limit(1) and rate_limit(2).
         s->count = 2;
         for (uint32_t i = 0; i < 2; i++) {
             s->rl[i].f3 = i + 1;
             s->rl[i].f4 = (i + 1) * 2;
             s->rl[i].f5 = (i + 1) * 3;
             s->rl[i].f6 = 1;
             s->rl[i].f7 = 2;
         }
     },
     [] { return tlv16({{24, be32(2)}, {25, rate_limit(1)}, {25, rate_limit(2)}}); }, 0},
    {"rate-limit array", &pc_rl_array_tbl, sizeof(pc_rl_array_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<pc_rl_array_t *>(m);
         // All twelve elements are filled and no count is sent. Element 0 has zeros in its first
         // three fields and still gets its record.
         for (uint32_t i = 0; i < 12; i++) {
             s->rl[i].f3 = i;
             s->rl[i].f4 = i * 2;
             s->rl[i].f5 = i * 3;
             s->rl[i].f6 = 1;
             s->rl[i].f7 = 2;
         }
     },
     [] {
         recs r;
         for (uint32_t i = 0; i < 12; i++)
             r.push_back({8, rate_limit(i)});
         return tlv16(r);
     },
     8},
    {"IDS-check statistics", &pc_ids_chk_stats_list_tbl, sizeof(pc_ids_chk_stats_list_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<pc_ids_chk_stats_list_t *>(m);
         for (uint32_t i = 0; i < 24; i++) {
             s->stats[i].f15 = i;
             // Above 32 bits, so cutting the number down would be noticed: element 5 holds
             // 0x0000000100000005.
             s->stats[i].f16 = 0x0100000000ull + i;
         }
     },
     [] {
         recs r;
         for (uint32_t i = 0; i < 24; i++)
             r.push_back({17, tlv16({{15, be32(i)}, {16, be64(0x0100000000ull + i)}})});
         return tlv16(r);
     },
     17},
    {"platform ACL", &pltfm_config_acl_tbl, sizeof(pltfm_config_acl_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<pltfm_config_acl_t *>(m);
         for (uint32_t i = 0; i < 10; i++) {
             s->vdc[i].f0 = i;
             s->vdc[i].f1 = 100 + i;
         }
     },
     [] {
         recs r;
         for (uint32_t i = 0; i < 10; i++)
             r.push_back({2, tlv16({{0, be32(i)}, {1, be32(100 + i)}})});
         return tlv16(r);
     },
     2},
    {"DHCP relay switch", &qk_dhcp_snoop_relay_cfg_tbl, sizeof(qk_dhcp_snoop_relay_cfg_t),
     [](uint8_t *m) { reinterpret_cast<qk_dhcp_snoop_relay_cfg_t *>(m)->state = 1; },
     [] { return hex("00 00 00 01  00 01 00 04 01 00 00 00"); }, 0},
    {"DHCP relay option 82", &qk_dhcp_snoop_relay_opt82_tbl, sizeof(qk_dhcp_snoop_relay_opt82_t),
     [](uint8_t *m) { reinterpret_cast<qk_dhcp_snoop_relay_opt82_t *>(m)->state = 0x0102; },
     [] { return hex("00 00 00 01  00 01 00 04 02 01 00 00"); }, 0},
    {"DHCP relay helper address", &qk_dhcp_snoop_relay_helper_addr_tbl,
     sizeof(qk_dhcp_snoop_relay_helper_addr_t) + 2 * 4,
     [](uint8_t *m) {
         auto *s = reinterpret_cast<qk_dhcp_snoop_relay_helper_addr_t *>(m);
         s->state = 1;
         // The bytes lie in memory as 0a 14 00 05 on a little-endian machine and are sent in just
         // that order, without a swap.
         s->addr = 0x0500140a;
         s->count = 2;
         s->if_index[0] = 0x1c010010;
         s->if_index[1] = 0x1c010020;
     },
     [] {
         return hex("00 00 00 05  00 01 00 04 01 00 00 00  00 02 00 04 0a 14 00 05  00 03 00 04 02 00 00 00"
                    "  00 04 00 04 10 00 01 1c  00 04 00 04 20 00 01 1c");
     },
     0},
    {"DHCP relay option-82 string", &qk_dhcp_relay_opt82_str_tbl, sizeof(qk_dhcp_relay_opt82_str_t) + 4,
     [](uint8_t *m) {
         auto *s = reinterpret_cast<qk_dhcp_relay_opt82_str_t *>(m);
         s->state = 1;
         memcpy(s->string, "rack-7", 6);
         s->count = 1;
         s->if_index[0] = 0x1c010010;
     },
     [] {
         recs r = {{1, le(1, 4)}};
         // The whole 80-byte member is sent, one record per byte, zeros behind the text included;
         // with state, count and interface that makes 83 records.
         bytes text(80, 0);
         memcpy(text.data(), "rack-7", 6);
         for (uint8_t c : text)
             r.push_back({2, u8(c)});
         r.push_back({3, le(1, 4)});
         r.push_back({4, le(0x1c010010, 4)});
         return tlv16(r);
     },
     2},
    {"DAI error-disable ports", &qk_dai_err_disable_port_tbl, sizeof(qk_dai_err_disable_port_t) + 4,
     [](uint8_t *m) {
         auto *s = reinterpret_cast<qk_dai_err_disable_port_t *>(m);
         s->setting = 1;
         s->count = 1;
         s->if_index[0] = 0x1c010030;
     },
     [] { return hex("00 00 00 03  00 01 00 04 01 00 00 00  00 02 00 04 01 00 00 00  00 03 00 04 30 00 01 1c"); },
     0},
    {"DAI counters of a VLAN", &qk_dhcp_snoop_dai_stats_tbl, sizeof(qk_dhcp_snoop_dai_stats_t),
     [](uint8_t *m) {
         // Every u64 numbered by its place; the four unsent stay as set.
         for (uint64_t i = 0; i < 15; i++) {
             const uint64_t v = i + 1;
             memcpy(m + 8 * i, &v, 8);
         }
         // Clears the numbers at offsets 40, 48, 64 and 72. They have no record, so any other
         // value would be lost in decoding and fail the comparison.
         memset(m + 40, 0, 16);
         memset(m + 64, 0, 16);
     },
     [] {
         recs r;
         // Offsets of the eleven numbers that are sent, in type order; the gaps are the four
         // cleared above. Type 6 stands at 56 and therefore carries 56 / 8 + 1 = 8.
         const uint32_t at[] = {0, 8, 16, 24, 32, 56, 80, 88, 96, 104, 112};
         for (uint16_t t = 1; t <= 11; t++)
             r.push_back({t, le(at[t - 1] / 8 + 1, 8)});
         return tlv16(r);
     },
     0},
    {"DHCP snooping enable and disable VLAN sets", &qk_dhcp_snoop_cfg_vlan_tbl, sizeof(qk_dhcp_snoop_cfg_vlan_t),
     [](uint8_t *m) {
         // 1032 bytes are two sets of 516: a 4-byte length of 512 and 512 bytes of bitmap each.
         // The lengths expected on the wire come from this call, as nothing else in fill sets
         // them.
         qk_dhcp_snoop_cfg_vlan_init(m, 1032);
         // The bitmap starts at byte 4, eight VLANs per byte, lowest VLAN in the highest bit: 10 /
         // 8 = 1, remainder 2, and 0x80 >> 2 = 0x20.
         m[4 + 1] = 0x20;    // VLAN 10 enabled
         m[516 + 4] = 0x40;  // VLAN 1 disabled
     },
     [] {
         // Each set goes out as one 516-byte record; resize pads the length word with zeros for
         // the empty bitmap, before the single bits are put in.
         bytes on = le(512, 4), off = le(512, 4);
         on.resize(516, 0);
         off.resize(516, 0);
         on[4 + 1] = 0x20;
         off[4] = 0x40;
         return tlv16({{1, on}, {2, off}});
     },
     0},
    {"DHCP snooping trust state", &qk_dhcp_snoop_trust_state_tbl, sizeof(qk_dhcp_snoop_trust_state_t) + 8,
     [](uint8_t *m) {
         auto *s = reinterpret_cast<qk_dhcp_snoop_trust_state_t *>(m);
         s->state = 1;
         s->count = 2;
         s->ports[0] = 51;
         s->ports[1] = 52;
     },
     [] { return tlv16({{1, le(1, 4)}, {2, le(2, 4)}, {3, le(51, 4)}, {3, le(52, 4)}}); }, 0},
    {"DHCP snooping rate limit", &qk_dhcp_snoop_limit_rate_tbl, sizeof(qk_dhcp_snoop_limit_rate_t) + 4,
     [](uint8_t *m) {
         auto *s = reinterpret_cast<qk_dhcp_snoop_limit_rate_t *>(m);
         s->rate = 7;
         s->count = 1;
         s->ports[0] = 60;
     },
     [] { return tlv16({{1, le(7, 4)}, {2, le(1, 4)}, {3, le(60, 4)}}); }, 0},
    {"DAI trust state", &qk_dai_trust_state_tbl, sizeof(qk_dai_trust_state_t) + 4,
     [](uint8_t *m) {
         auto *s = reinterpret_cast<qk_dai_trust_state_t *>(m);
         // Same record layout as the snooping rate limit above, state in the place of the rate;
         // what differs is the table.
         s->state = 7;
         s->count = 1;
         s->ports[0] = 60;
     },
     [] { return tlv16({{1, le(7, 4)}, {2, le(1, 4)}, {3, le(60, 4)}}); }, 0},
    {"IP source guard", &qk_ipsg_enabled_tbl, sizeof(qk_ipsg_enabled_t) + 4,
     [](uint8_t *m) {
         auto *s = reinterpret_cast<qk_ipsg_enabled_t *>(m);
         s->state = 7;
         s->count = 1;
         s->ports[0] = 60;
     },
     [] { return tlv16({{1, le(7, 4)}, {2, le(1, 4)}, {3, le(60, 4)}}); }, 0},
    {"DAI enable and disable VLAN sets", &qk_dai_cfg_vlan_tbl, sizeof(qk_dai_cfg_vlan_t),
     [](uint8_t *m) { qk_dai_cfg_vlan_init(m, 1032); },
     [] {
         // Empty sets are still sent at full length, so both records hold 516 bytes.
         bytes set = le(512, 4);
         set.resize(516, 0);
         return tlv16({{1, set}, {2, set}});
     },
     0},
    {"DAI rate limit", &qk_dai_limit_rate_tbl, sizeof(qk_dai_limit_rate_t) + 4,
     [](uint8_t *m) {
         auto *s = reinterpret_cast<qk_dai_limit_rate_t *>(m);
         s->rate = 15;
         // The interval takes type 2 and moves count and ports to 3 and 4, one higher than in the
         // DHCP snooping rate limit.
         s->interval = 1;
         s->count = 1;
         s->ports[0] = 51;
     },
     [] { return tlv16({{1, le(15, 4)}, {2, le(1, 4)}, {3, le(1, 4)}, {4, le(51, 4)}}); }, 0},
    {"DHCP snooping interface settings", &qk_dhcp_snoop_intf_cfg_tbl, sizeof(qk_dhcp_snoop_intf_cfg_t),
     [](uint8_t *m) {
         for (uint32_t i = 0; i < 7; i++) {
             const uint32_t v = 0x100 + i;
             memcpy(m + 4 * i, &v, 4);
         }
     },
     [] {
         recs r;
         for (uint16_t t = 1; t <= 7; t++)
             r.push_back({t, le(0x100 + t - 1, 4)});
         return tlv16(r);
     },
     0},
    {"DHCP snooping error disable", &qk_dhcps_err_disable_tbl, sizeof(qk_dhcps_err_disable_t),
     [](uint8_t *m) {
         auto *s = reinterpret_cast<qk_dhcps_err_disable_t *>(m);
         s->f1 = 1;
         s->f2 = 30;
     },
     [] { return tlv16({{1, le(1, 4)}, {2, le(30, 4)}}); }, 0},
};

// The record count word of a TLV16 array, raised by one record appended.
bytes with_record(bytes a, uint16_t type, const bytes &value)
{
    // Reads the count big-endian, adds one and writes it back. The array is taken by value, so the
    // caller's bytes stay as they were. Appending type 999 with be32(1) adds 03 e7 00 04 00 00 00
    // 01.
    uint32_t n = ((uint32_t)a[0] << 24 | (uint32_t)a[1] << 16 | (uint32_t)a[2] << 8 | a[3]) + 1;
    a[0] = (uint8_t)(n >> 24);
    a[1] = (uint8_t)(n >> 16);
    a[2] = (uint8_t)(n >> 8);
    a[3] = (uint8_t)n;
    // The length field has 16 bits, so value has to stay below 65536 bytes.
    bytes h = be16(type), l = be16((uint16_t)value.size());
    a.insert(a.end(), h.begin(), h.end());
    a.insert(a.end(), l.begin(), l.end());
    a.insert(a.end(), value.begin(), value.end());
    return a;
}

class CatalogueVectors : public CodecTest {};

TEST_F(CatalogueVectors, EachFamilyEncodesItsFieldTableAndDecodesBack)
{
    for (const Vector &v : vectors) {
        SCOPED_TRACE(v.name);
        bytes mem(v.size + 64, 0);
        v.fill(mem.data());
        bytes want = v.wire();
        bytes got = encode_table(v.table, mem.data(), false);
        EXPECT_EQ(to_hex(got.data(), got.size()), to_hex(want.data(), want.size()));
        EXPECT_EQ(tlvu_table_size(v.table, mem.data()), want.size());

        void *d = nullptr;
        // Decodes the expected bytes rather than the encoder's, so an encoding failure doesn't
        // spoil this check. ASSERT ends the test here because d is used below.
        ASSERT_EQ(tlvu_table_convert_tlv_to_struct(&d, want.data(), (int)want.size(), v.table,
                                                   TLVU_DECODE_REPORT_UNKNOWN),
                  0);
        // Covers padding and members without a record too, so these must come back as zero.
        EXPECT_EQ(memcmp(d, mem.data(), v.size), 0) << "decoded record differs";
        bytes again = encode_table(v.table, d, false);
        EXPECT_EQ(again, want);
        tlvu_free(d);
    }
}

TEST_F(CatalogueVectors, CutShortStrangerOrOneElementTooManyIsRefused)
{
    for (const Vector &v : vectors) {
        SCOPED_TRACE(v.name);
        bytes want = v.wire();

        void *d = nullptr;
        // One byte less cuts into the value of the last record.
        EXPECT_EQ(tlvu_table_convert_tlv_to_struct(&d, want.data(), (int)want.size() - 1, v.table, 0),
                  TLVU_ERR_TRUNCATED);
        tlvu_free(d);

        // A type the table has no row for: skipped, reported when asked.
        bytes odd = with_record(want, 999, be32(1));
        d = nullptr;
        // The same bytes are decoded twice: the flag alone decides whether the stranger is an
        // error or passes with 0.
        EXPECT_EQ(tlvu_table_convert_tlv_to_struct(&d, odd.data(), (int)odd.size(), v.table,
                                                   TLVU_DECODE_REPORT_UNKNOWN),
                  TLVU_ERR_UNKNOWN_TYPE);
        tlvu_free(d);
        d = nullptr;
        EXPECT_EQ(tlvu_table_convert_tlv_to_struct(&d, odd.data(), (int)odd.size(), v.table, 0), 0);
        tlvu_free(d);

        if (v.array_type) {
            // The fixed array's elements already fill it: one more is refused.
            uint16_t len = 0;
            const void *first = nullptr;
            // Takes a copy of an element already present, so the added record is well formed and
            // only the number of elements is wrong: a seventh byte for the MAC address, a
            // thirteenth rate limit.
            tlv_array_find_tlv((const tlv_array_t *)want.data(), v.array_type, &len, &first, 1);
            ASSERT_NE(first, nullptr);
            bytes extra = with_record(want, v.array_type, bytes((const uint8_t *)first, (const uint8_t *)first + len));
            d = nullptr;
            EXPECT_EQ(tlvu_table_convert_tlv_to_struct(&d, extra.data(), (int)extra.size(), v.table, 0),
                      TLVU_ERR_TOO_MANY);
            tlvu_free(d);
        }

        // An empty array is no message.
        bytes none = hex("00 00 00 00");
        d = nullptr;
        // The four bytes are a record count of zero. The pointer has to stay null after this
        // refusal, so nothing is freed here.
        EXPECT_EQ(tlvu_table_convert_tlv_to_struct(&d, none.data(), 4, v.table, 0), TLVU_ERR_BAD_ARG);
        EXPECT_EQ(d, nullptr);
    }
}

}  // namespace
