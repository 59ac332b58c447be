/*
 * Answers the card, version and system commands: a handler asks the data path through
 * qk_dpa_call_indirect1, where an operation number and a key pick the value, and prints the reply.
 * Small helpers choose the direction flags and how the size is passed. Fixed records go with a
 * length and a count of 1, while texts and byte blocks go with length 0 and their size in bytes as
 * the count. Status 0 means success, except in qk_sod_dump, where the status is the length of the
 * answer. The card type and the printk counters can also be changed from here.
 */
#include "qk_cmd_card_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_log.h"

namespace {

// The numbers select operations on the data path's side of the call, so a value changed here alone
// would ask for something else.
enum : uint16_t {
    OP_GET_PORT_NATIVE_VLAN = 42,
    OP_GET_CARD_UUID = 49,
    OP_GET_CARD_UUID_TYPE = 50,
    OP_GET_CARD_NAME = 52,
    OP_GET_CARD_NUMBER = 54,
    OP_GET_CARD_MANAGEMENT_IP = 56,
    OP_GET_CARD_MAX_PORTS = 61,
    OP_GET_CARD_DOMAIN = 63,
    OP_GET_CARD_MAC_ADDRESS = 75,
    OP_GET_PORT_PC_LB_ALGO = 151,
    OP_GET_USER_DPA_MAC = 153,
    OP_GET_CARD_SWITCH_NAME = 171,
    OP_GET_CARD_SWITCH_UUID = 175,
    OP_GET_CARD_CONTROL_VLAN = 177,
    OP_GET_CARD_PACKET_VLAN = 179,
    OP_GET_DPA_HEARTBEAT = 193,
    OP_GET_CARD_SWITCH_ALIAS = 256,
    OP_GET_CARD_VERSION = 284,
    OP_GET_CARD_SYSTEM_INFO = 286,
    OP_VSIM_GET_NEXT_VZONE = 350,
    OP_GET_CARD_MANAGEMENT_IPV6 = 382,
    OP_GET_CARD_TUNNEL_MODE = 390,
    OP_GET_CARD_L3_CTRL_LTL = 391,
    OP_GET_CARD_PRI_CPM_MAC = 399,
    OP_GET_CARD_SEC_CPM_MAC = 401,
    OP_GET_CARD_UPGRADE_STATE = 407,
    OP_GET_PORT_LINK_UP_TIMER = 453,
    OP_GET_CARD_ACTIVE_CPM_PKT_MAC = 547,
    OP_GET_CARD_ACTIVE_CPM_MGMT_MAC = 548,
    OP_GET_CARD_STBY_CPM_CTRL_MAC = 549,
    OP_CARD_GET_ASYNC_EVENT_STATE = 592,
    OP_CARD_GET_UUFB_ENABLED = 640,
    OP_GET_CARD_PRI_L3CONTROL_IP = 728,
    OP_GET_CARD_MCAST = 730,
    OP_GET_DPA_STATUS = 811,
    OP_CARD_GET_TYPE = 815,
    OP_CARD_SET_TYPE = 816,
    OP_GET_DP_INIT_STATE = 878,
    OP_GET_TAG_NATIVE = 880,
    OP_CARD_GET_BPDU_CONFIG = 886,
    OP_GET_CARD_UPD_LVL = 948,
    OP_GET_L3SEC_ENABLE = 987,
    OP_GET_CPM_UPTIME = 1012,
    OP_CARD_GET_BPDU_FILTER_CONFIG = 1026,
    OP_HSW_GET_PRINTK_COUNTS = 1034,
    OP_HSW_CLEAR_PRINTK_COUNTS = 1035,
    OP_GET_SOD = 1039,
    OP_SHOW_PIXM_HASH_TABLE = 1042,
    OP_DATAPATH_GET_ASSERT_CNT = 1126,
    OP_GET_VOVAD_SDK_VERSION = 1128,
};

constexpr uint32_t CARD_TYPE_HSW = 120, CARD_TYPE_QZGW = 244, CARD_TYPE_QZU = 245, CARD_TYPE_QZP = 246;
constexpr uint32_t TUNNEL_MODE_L3 = 3;
// The port key that asks for the resolved value.
constexpr uint32_t PORT_KEY_RESOLVED = 1u << 25;

// The text sizes do not count a terminator: a buffer handed to card_get_text needs one byte more
// than the size named here.
constexpr uint32_t VERSION_TEXT_SIZE = 128;
constexpr uint32_t UUID_TEXT_SIZE = 48;
constexpr uint32_t NAME_TEXT_SIZE = 256;
constexpr uint32_t SDK_VERSION_SIZE = 32;
// A MAC address takes 6 bytes, but the reply is fetched as 8, so a buffer of just 6 would be
// overrun.
constexpr uint32_t MAC_REPLY_SIZE = 8;
constexpr uint32_t SOD_SIZE = 4096;
constexpr int OD_LINE_MAX = 80;

// The layout is that of the reply: four 16-bit fields fill 8 bytes, which puts memory at offset 8
// and makes 16 bytes in all.
struct qk_card_sysinfo {
    uint16_t processors;
    uint16_t cores;
    uint16_t sockets;
    uint16_t reserved;
    uint64_t memory;
};
static_assert(sizeof(qk_card_sysinfo) == 16);

constexpr uint32_t VZONE_MAX_MEMBERS = 772;
// Packed because the 32-bit fields follow a 16-bit id directly: 2 + 4 + 4 + 1 + 1 + 1 = 13 bytes
// of header, then 772 * 4 = 3088 bytes of members, 3101 in all. With normal alignment iltl would
// move from offset 2 to 4 and the fields would no longer match the reply.
struct __attribute__((packed)) qk_vzone {
    uint16_t id;
    uint32_t iltl;
    uint32_t oltl;
    uint8_t default_action;
    uint8_t state;
    uint8_t members;
    uint32_t member_ltl[VZONE_MAX_MEMBERS];
};
static_assert(sizeof(qk_vzone) == 3101);
// The size exchanged with the data path is the 3101 bytes of qk_vzone rounded up to a multiple of
// 4. The call must be given this size, not sizeof(qk_vzone).
constexpr uint32_t VZONE_RECORD_SIZE = 3104;

constexpr uint32_t PIXM_PAIRS = 50;
// One page of the table: an 8-byte header and 50 pairs of 8 bytes, 408 in all. A resume other than
// 0 means that a further page is to be fetched.
struct qk_pixm_page {
    uint32_t count;
    uint32_t resume;
    struct {
        uint32_t global_ltl;
        uint32_t local_ltl;
    } pair[PIXM_PAIRS];
};
static_assert(sizeof(qk_pixm_page) == 408);
// The record exchanged is 80 bytes longer than qk_pixm_page. The extra bytes are not interpreted
// here, but they travel with the record in both directions.
constexpr uint32_t PIXM_RECORD_SIZE = 488;

struct qk_printk_counts {
    uint32_t errors;
    uint32_t warnings;
};
static_assert(sizeof(qk_printk_counts) == 8);

struct qk_cpm_uptime {
    uint64_t seconds;
    uint64_t milliseconds;
};
static_assert(sizeof(qk_cpm_uptime) == 16);

// Both ends belong to the range, so a range of one value has from equal to to.
struct qk_ltl_range {
    uint32_t from, to;
    const char *description;
};
// The ranges follow each other without gap or overlap from 0 to 24063. Moving one bound means
// moving its neighbour's too.
constexpr qk_ltl_range QK_LTL_RANGES[] = {
    {0, 0, "Packet Drop"},
    {1, 17, "Internal Use"},
    {18, 49, "Physical NICs"},
    {50, 1039, "Virtual NICs"},
    {1040, 1047, "Port Channel"},
    {1048, 10347, "VLAN broadcast and flooding"},
    {10348, 24063, "Multicast Groups"},
};

// The algorithm's number is the index, so the order is fixed and a new name goes at the end. Slot
// 0 has no name: 0, like any number from 21 up, is shown as "Unknown", while 19 gives "vlan-only".
constexpr const char *QK_PC_LB_ALGO[] = {
    nullptr,
    "destination-mac",
    "source-mac",
    "source-dest-mac",
    "destination-ip-vlan",
    "source-ip-vlan",
    "source-dest-ip-vlan",
    "destination-port",
    "source-port",
    "source-dest-port",
    "dest-ip-port",
    "source-ip-port",
    "source-dest-ip-port",
    "dest-ip-port-vlan",
    "source-ip-port-vlan",
    "source-dest-ip-port-vlan",
    "destination-ip",
    "source-ip",
    "source-dest-ip",
    "vlan-only",
    "source-virtual-port-id",
};

// A fixed record read back.
uint32_t card_get(uint16_t op, uint32_t key, void *buf, uint32_t len)
{
    // One record of len bytes. The buffer is not cleared here, so a caller that prints without
    // looking at the status must have filled it beforehand.
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT, buf, len, &count);
}

// A record copied in and back.
uint32_t card_get_inout(uint16_t op, uint32_t key, void *buf, uint32_t len)
{
    // What buf holds is sent to the data path as well, so the caller has to give it a defined
    // value before the call.
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, buf, len, &count);
}

// A text of at most size bytes (terminated in buf, which holds size + 1).
uint32_t card_get_text(uint16_t op, uint32_t key, char *buf, uint32_t size)
{
    // The count lets at most size bytes come back, so the extra zero byte at buf[size] stays and
    // ends even a text that fills the whole size. The clearing also leaves an empty text when a
    // failed call writes nothing.
    memset(buf, 0, size + 1);
    uint32_t count = size;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, buf, 0, &count);
}

// Prints one text, or nothing at all when the call fails. The size may be at most NAME_TEXT_SIZE,
// the room in the local buffer, and the format must hold exactly one %s.
void card_text_line(const char *format, uint16_t op, uint32_t key, uint32_t size)
{
    char buf[NAME_TEXT_SIZE + 1];
    if (card_get_text(op, key, buf, size) == 0)
        hsw_rcli_printf(format, buf);
}

// Clears the value before the call, so a variable used for several readings does not carry an
// earlier one into a reply that leaves it unwritten.
uint32_t card_word(uint16_t op, uint32_t key, uint32_t *value)
{
    *value = 0;
    return card_get(op, key, value, sizeof *value);
}

// As card_word, but the cleared word is also sent, so the data path receives a 0 as input.
uint32_t card_word_inout(uint16_t op, uint32_t key, uint32_t *value)
{
    *value = 0;
    return card_get_inout(op, key, value, sizeof *value);
}

// Fetches a MAC record and prints it as text. A failed call prints no line, so an absent line in
// the output means that the value could not be read.
void card_mac_line(const char *format, uint16_t op, uint32_t key)
{
    uint8_t mac[MAC_REPLY_SIZE] = {};
    if (card_get(op, key, mac, sizeof mac) != 0)
        return;
    char text[20];
    snprintf_mac_address(text, sizeof text, mac);
    hsw_rcli_printf(format, text);
}

const char *card_upgrade_name(uint32_t state)
{
    switch (state) {
    case 0: return "Default";
    case 1: return "Started";
    case 2: return "Completed";
    case 3: return "Aborted";
    default: return "Unknown";
    }
}

}  // namespace

// Non-empty input that ends without a line end is printed by the last step. Each line end prints a
// line, even an empty one: the six bytes "ab\r\ncd" give "ab", an empty line and "cd". With length
// 0 only the title appears.
void qk_cmd_od_dump(const char *title, const unsigned char *data, int length)
{
    hsw_rcli_printf("%s\n", title);
    // One byte more than the longest line, because the terminator is written at line[n] with n as
    // high as 80.
    char line[OD_LINE_MAX + 1];
    int n = 0;
    for (int i = 0; i < length; i++) {
        char c = (char)data[i];
        if (c == '\r' || c == '\n' || c == '\0') {
            line[n] = '\0';
            hsw_rcli_printf("%s\n", line);
            n = 0;
            continue;
        }
        line[n++] = c;
        // Flushing as soon as n reaches 80 keeps the next write inside the buffer. A line end
        // right after the 80th character then prints an empty line, since n is already 0.
        if (n == OD_LINE_MAX) {
            line[n] = '\0';
            hsw_rcli_printf("%s\n", line);
            n = 0;
        }
    }
    if (n > 0) {
        line[n] = '\0';
        hsw_rcli_printf("%s\n", line);
    }
}

// The key chooses whose version is read: 0 for the HSW, 1 for the CPM, 2 for the system. In leaf
// mode the SDK version takes the place of the CPM's, so key 1 is not asked for.
int qk_card_version(char *)
{
    char buf[VERSION_TEXT_SIZE + 1];
    if (card_get_text(OP_GET_CARD_VERSION, 0, buf, VERSION_TEXT_SIZE) == 0)
        hsw_rcli_printf("HSW Version: %s\n", buf);
    if (qk_cmd_hsw_is_leaf_mode()) {
        // The status is not tested, so this line is printed in leaf mode even with an empty text,
        // which card_get_text's clearing makes possible.
        card_get_text(OP_GET_VOVAD_SDK_VERSION, 0, buf, SDK_VERSION_SIZE);
        hsw_rcli_printf("OpFlex SDK Version: %s\n", buf);
    } else if (card_get_text(OP_GET_CARD_VERSION, 1, buf, VERSION_TEXT_SIZE) == 0) {
        hsw_rcli_printf("CPM Version: %s\n", buf);
    }
    if (card_get_text(OP_GET_CARD_VERSION, 2, buf, VERSION_TEXT_SIZE) == 0)
        hsw_rcli_printf("System Version: %s\n", buf);
    // The level comes back as a single byte. A wider variable would need all its other bytes
    // cleared to print the right number.
    uint8_t level = 0;
    if (card_get(OP_GET_CARD_UPD_LVL, 0, &level, sizeof level) == 0)
        hsw_rcli_printf("ESX Version Update Level: %d\n", level);
    // The in-band mux entry is neither read nor written: an entry written
    // back invalid would cut the in-band path to the primary supervisor.
    return 0;
}

// The first request doubles as a probe: if it fails, one message is printed and nothing else is
// asked. After it the requests stand alone, and one that fails merely loses its own line. The
// handler returns 0 in either case.
int qk_cmd_card_dump(char *)
{
    uint32_t v = 0;
    if (card_word(OP_GET_CARD_UUID_TYPE, 0, &v) != 0) {
        hsw_rcli_printf("qk_card_dmp: card API is not working\n");
        return 0;
    }
    char text[NAME_TEXT_SIZE + 1];
    // The type read by the probe is still in v and is printed here, so no other reading may use v
    // before this line.
    if (card_get_text(OP_GET_CARD_UUID, 0, text, UUID_TEXT_SIZE) == 0)
        hsw_rcli_printf("Card UUID type %2d: %s\n", (int)v, text);
    card_text_line("Card name: %s\n", OP_GET_CARD_NAME, 0, NAME_TEXT_SIZE);
    card_text_line("Switch name: %s\n", OP_GET_CARD_SWITCH_NAME, 0, NAME_TEXT_SIZE);
    card_text_line("Switch alias: %s\n", OP_GET_CARD_SWITCH_ALIAS, 0, NAME_TEXT_SIZE);
    card_text_line("Switch uuid: %s\n", OP_GET_CARD_SWITCH_UUID, 0, UUID_TEXT_SIZE);
    if (card_word(OP_GET_CARD_DOMAIN, 0, &v) == 0)
        hsw_rcli_printf("Card domain: %d\n", (int)v);
    // The card number counts from 0 and the slot from 1: number 2 is printed as slot 3.
    if (card_word(OP_GET_CARD_NUMBER, 0, &v) == 0)
        hsw_rcli_printf("Card slot: %d\n", (int)v + 1);
    if (card_word(OP_GET_CARD_TUNNEL_MODE, 0, &v) == 0) {
        if (v == TUNNEL_MODE_L3) {
            hsw_rcli_printf("HSW Tunnel Mode: %s\n", "L3 Mode");
            uint32_t ltl = 0;
            if (card_word(OP_GET_CARD_L3_CTRL_LTL, 0, &ltl) == 0) {
                hsw_rcli_printf("L3 Ctrl Index: %d\n", (int)ltl);
                uint32_t vlan = 0;
                // The flag is bit 25, far above the largest LTL in QK_LTL_RANGES, so the two can
                // share one key: LTL 10 gives 0x0200000A.
                if (card_word(OP_GET_PORT_NATIVE_VLAN, ltl | PORT_KEY_RESOLVED, &vlan) == 0)
                    hsw_rcli_printf("L3 Ctrl VLAN: %d\n", (int)vlan);
            }
        } else {
            hsw_rcli_printf("HSW Tunnel Mode: %s\n", "L2 Mode");
        }
    }
    card_mac_line("HSW Control (AIPC) MAC: %s\n", OP_GET_CARD_MAC_ADDRESS, 1);
    card_mac_line("HSW Packet (Inband) MAC: %s\n", OP_GET_CARD_MAC_ADDRESS, 2);
    card_mac_line("HSW Control Agent (DPA) MAC: %s\n", OP_GET_USER_DPA_MAC, 0);
    card_mac_line("HSW SPAN MAC: %s\n", OP_GET_CARD_MAC_ADDRESS, 3);
    card_mac_line("Primary CPM MAC : %s\n", OP_GET_CARD_PRI_CPM_MAC, 0);
    card_mac_line("Primary CPM PKT MAC : %s\n", OP_GET_CARD_ACTIVE_CPM_PKT_MAC, 0);
    card_mac_line("Primary CPM MGMT MAC : %s\n", OP_GET_CARD_ACTIVE_CPM_MGMT_MAC, 0);
    card_mac_line("Standby CPM CTRL MAC : %s\n", OP_GET_CARD_STBY_CPM_CTRL_MAC, 0);
    // The card's stored management address: a show command writes nothing.
    uint32_t addr = 0;
    if (card_word(OP_GET_CARD_MANAGEMENT_IP, 0, &addr) == 0) {
        snprintf_ip_address(text, sizeof text, addr);
        hsw_rcli_printf("Management IPv4 address: %s\n", text);
    }
    uint8_t ipv6[16] = {};
    if (card_get(OP_GET_CARD_MANAGEMENT_IPV6, 0, ipv6, sizeof ipv6) == 0) {
        snprintf_ipv6_address(text, sizeof text, ipv6);
        hsw_rcli_printf("Management IPv6 address: %s\n", text);
    }
    if (card_word(OP_GET_CARD_PRI_L3CONTROL_IP, 0, &addr) == 0) {
        snprintf_ip_address(text, sizeof text, addr);
        hsw_rcli_printf("Primary L3 Control IPv4 address: %s\n", text);
    }
    card_mac_line("Secondary CPM MAC : %s\n", OP_GET_CARD_SEC_CPM_MAC, 0);
    if (card_word(OP_GET_CARD_UPGRADE_STATE, 0, &v) == 0)
        hsw_rcli_printf("Upgrade : %s\n", card_upgrade_name(v));
    if (card_word(OP_GET_CARD_MAX_PORTS, 1, &v) == 0)
        hsw_rcli_printf("Max physical ports: %d\n", (int)v);
    if (card_word(OP_GET_CARD_MAX_PORTS, 2, &v) == 0)
        hsw_rcli_printf("Max virtual ports: %d\n", (int)v);
    if (card_word(OP_GET_CARD_CONTROL_VLAN, 0, &v) == 0)
        hsw_rcli_printf("Card control VLAN: %d\n", (int)v);
    if (card_word(OP_GET_CARD_PACKET_VLAN, 0, &v) == 0)
        hsw_rcli_printf("Card packet VLAN: %d\n", (int)v);
    // Only one byte is read into the 32-bit v, so it must be cleared first. On a little-endian
    // host a left-over 4094 (0xFFE) with a reply of 0 would become 0xF00 and print "Yes".
    v = 0;
    if (card_get(OP_GET_CARD_MCAST, 0, &v, 1) == 0)
        hsw_rcli_printf("Control type multicast: %s\n", v ? "Yes" : "No");
    uint32_t heartbeat = 0;
    // The headless mode is the inverse of the heartbeat word: 0 prints "Yes", anything else "No".
    if (card_word(OP_GET_DPA_HEARTBEAT, 0, &heartbeat) == 0)
        hsw_rcli_printf("Card Headless Mode : %s\n", heartbeat ? "No" : "Yes");
    if (card_word(OP_GET_DPA_STATUS, 0, &v) == 0)
        hsw_rcli_printf("DPA Status : %s\n", v ? "Up" : "Down");
    qk_card_sysinfo info = {};
    if (card_get(OP_GET_CARD_SYSTEM_INFO, 0, &info, sizeof info) == 0) {
        hsw_rcli_printf("       Processors: %d\n", info.processors);
        hsw_rcli_printf("  Processor Cores: %d\n", info.cores);
        hsw_rcli_printf("Processor Sockets: %d\n", info.sockets);
        hsw_rcli_printf("  Kernel Memory:   %llu\n", (unsigned long long)info.memory);
    }
    if (card_word(OP_GET_PORT_LINK_UP_TIMER, 0, &v) == 0)
        hsw_rcli_printf("Port link-up delay: %ds\n", (int)v);
    if (card_word_inout(OP_CARD_GET_UUFB_ENABLED, 0, &v) == 0)
        hsw_rcli_printf("Global UUFB: %s\n", v ? "ENABLED" : "DISABLED");
    // Read afresh rather than reused from above, and here only the value 1 counts as set.
    if (card_word(OP_GET_DPA_HEARTBEAT, 0, &heartbeat) == 0)
        hsw_rcli_printf("Heartbeat Set: %s\n", heartbeat == 1 ? "True" : "False");
    qk_show_card_type(nullptr);
    if (card_word(OP_GET_PORT_PC_LB_ALGO, 0, &v) == 0) {
        QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_DEBUG, "PC LB Algo: %u\n", v);
        // The range check comes before the index, because the number is the data path's and may
        // lie beyond the table. A null slot is caught in the print below.
        const char *name = v < sizeof QK_PC_LB_ALGO / sizeof QK_PC_LB_ALGO[0] ? QK_PC_LB_ALGO[v] : nullptr;
        hsw_rcli_printf("PC LB Algo: %s\n", name ? name : "Unknown");
    }
    if (card_word_inout(OP_CARD_GET_ASYNC_EVENT_STATE, 0, &v) == 0)
        hsw_rcli_printf("Datapath portset event in progress : %s\n", v ? "yes" : "no");
    uint8_t byte = 0;
    if (card_get_inout(OP_CARD_GET_BPDU_CONFIG, 0, &byte, 1) == 0)
        hsw_rcli_printf("Global BPDU Guard: %s\n", byte ? "Enabled" : "Disabled");
    if (qk_cmd_hsw_is_leaf_mode()) {
        // Cleared again before each use: the one-byte helpers do not clear it, and an in-and-out
        // call would send the earlier setting along.
        byte = 0;
        if (card_get_inout(OP_CARD_GET_BPDU_FILTER_CONFIG, 0, &byte, 1) == 0)
            hsw_rcli_printf("Global BPDU Filter: %s\n", byte ? "Enabled" : "Disabled");
    }
    byte = 0;
    if (card_get(OP_GET_DP_INIT_STATE, 0, &byte, 1) == 0)
        hsw_rcli_printf("DP Initialized: %s\n", byte ? "Yes" : "No");
    if (card_word(OP_GET_TAG_NATIVE, 0, &v) == 0)
        hsw_rcli_printf("Tag Native VLAN: %s\n", v ? "Yes" : "No");
    if (card_word(OP_GET_L3SEC_ENABLE, 0, &v) == 0)
        hsw_rcli_printf("L3Sec Mode: %s\n", v ? "TRUE" : "FALSE");
    return 0;
}

int qk_show_cpm_uptime(char *)
{
    qk_cpm_uptime up = {};
    // The record is fetched as counted bytes, so the count is its size of 16 and the length
    // argument is 0.
    uint32_t count = sizeof up;
    if (qk_dpa_call_indirect1(OP_GET_CPM_UPTIME, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, &up, 0, &count) != 0)
        return 0;
    // Only the seconds are used, split into days and remainders. For example 93784 gives 93784 /
    // 86400 = 1 day, 26 % 24 = 2 hours, 1563 % 60 = 3 minutes and 4 seconds, printed as (1:2:3:4).
    uint32_t s = (uint32_t)up.seconds;
    hsw_rcli_printf("CPM uptime (Days:Hrs:Min:Sec): (%u:%u:%u:%u)\n", s / 86400, (s / 3600) % 24, (s / 60) % 60,
                    s % 60);
    return 0;
}

int qk_show_assert(char *args)
{
    static const char *cmd = "show assert";
    // Null and blank argument texts both pass; the first character that is not a space, tab or
    // newline makes the command fail.
    if (args && args[strspn(args, " \t\n")] != '\0') {
        hsw_rcli_printf("%s: Too many parameters\n", cmd);
        hsw_rcli_printf("Usage: %s\n", cmd);
        return -1;
    }
    uint32_t count = 0;
    uint32_t st = card_word(OP_DATAPATH_GET_ASSERT_CNT, 0, &count);
    if (st != 0) {
        hsw_rcli_printf("%s: Internal error %d\n", cmd, (int)st);
        hsw_rcli_printf("Usage: %s\n", cmd);
        return -1;
    }
    hsw_rcli_printf("Assert Count: %u\n", count);
    return 0;
}

int qk_show_ltl_range(char *args)
{
    hsw_rcli_printf("     LTL Range   Description %s\n", args ? args : "");
    for (const qk_ltl_range &r : QK_LTL_RANGES) {
        // The widest entry, "10348 - 24063", takes 13 characters and a terminator. A table entry
        // with longer numbers could be cut off here.
        char range[16];
        snprintf(range, sizeof range, "%4u - %u", r.from, r.to);
        hsw_rcli_printf("  %16s   %s\n", range, r.description);
    }
    if (hsw_rcli_fromdpa)
        hsw_rcli_more_output = 0;
    return 0;
}

// Walks the zones by key: the first request uses key 0 and each later one the id of the zone just
// printed. The walk has no count to go by and ends at the first call that fails, so a failure is
// not told apart from the end of the list.
int qk_vsim_show_vsds(char *)
{
    hsw_rcli_printf(" ID  Def_Act ILTL  OLTL  NMLTL  State    Member LTLs\n");
    alignas(4) uint8_t rec[VZONE_RECORD_SIZE];
    uint32_t key = 0;
    for (;;) {
        // Cleared each round, so that nothing of the previous zone shows through in bytes a reply
        // leaves unwritten.
        memset(rec, 0, sizeof rec);
        if (card_get(OP_VSIM_GET_NEXT_VZONE, key, rec, sizeof rec) != 0)
            break;
        qk_vzone z;
        memcpy(&z, rec, sizeof z);
        hsw_rcli_printf("%3d   %4s  %4d  %4d  %4d  %6s", z.id, z.default_action ? "DROP" : "FRWD", (int)z.iltl,
                        (int)z.oltl, z.members, z.state ? "ENA" : "DIS");
        hsw_rcli_printf("\t");
        uint32_t n = z.members < VZONE_MAX_MEMBERS ? z.members : VZONE_MAX_MEMBERS;
        for (uint32_t i = 0; i < n; i++)
            hsw_rcli_printf(i ? ",%d" : "%d", (int)z.member_ltl[i]);
        hsw_rcli_printf("\n");
        key = z.id;
    }
    return 0;
}

// Prints the table page by page. The same buffer is sent and received, so the header of one reply,
// resume included, goes back with the next request; clearing it between rounds would lose the
// position.
int qk_show_pixm_table(char *)
{
    hsw_rcli_printf("PIXM LTL TABLE\n");
    hsw_rcli_printf("--------------\n");
    // Zeroed because the record is also input: the first request must go out with resume at 0.
    auto *rec = static_cast<uint8_t *>(calloc(1, PIXM_RECORD_SIZE));
    if (!rec) {
        hsw_rcli_printf("Error allocating get ltl_entry struct\n");
        return -1;
    }
    for (;;) {
        // The record goes in and back as the call's counted bytes (no fixed
        // part besides them): 488 in all.
        uint32_t count = PIXM_RECORD_SIZE;
        if (qk_dpa_call_indirect1(OP_SHOW_PIXM_HASH_TABLE, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT,
                                  rec, 0, &count) != 0)
            break;
        qk_pixm_page page;
        memcpy(&page, rec, sizeof page);
        // The count comes from the reply, so it is capped at the 50 pairs the page has room for
        // before it is used as an index.
        uint32_t n = page.count < PIXM_PAIRS ? page.count : PIXM_PAIRS;
        for (uint32_t i = 0; i < n; i++)
            hsw_rcli_printf("Global ltl: 0x%x Local ltl %d\n", page.pair[i].global_ltl, (int)page.pair[i].local_ltl);
        if (page.resume == 0)
            break;
    }
    free(rec);
    return 0;
}

// Also called by qk_cmd_card_dump for its card type line. A failed call prints nothing and still
// returns 0.
int qk_show_card_type(char *)
{
    uint32_t type = 0;
    if (card_word(OP_CARD_GET_TYPE, 0, &type) != 0)
        return 0;
    switch (type) {
    case CARD_TYPE_HSW: hsw_rcli_printf("Card Type: hsw\n"); break;
    case CARD_TYPE_QZGW: hsw_rcli_printf("Card Type: qzgw\n"); break;
    case CARD_TYPE_QZU: hsw_rcli_printf("Card Type: qzu\n"); break;
    case CARD_TYPE_QZP: hsw_rcli_printf("Card Type: qzp\n"); break;
    default:
        QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_DEBUG, "%s: Unknown Type %d\n", "qk_show_card_type", (int)type);
        hsw_rcli_printf("Card Type: Unknown\n");
        break;
    }
    return 0;
}

// Only the start of the word is compared, so "qzgw2" also selects qzgw. None of the four names is
// the beginning of another, so the order of the tests does not matter.
int qk_set_card_type(char *args)
{
    static const char *usage = "Usage: hswcmd set card type hsw|qzgw|qzu|qzp\n";
    // Starts as an empty string, so null arguments match no name and end in the usage line.
    char word[32] = "";
    if (args)
        strncpy_until_space(word, sizeof word, args);
    uint32_t type = 0;
    if (strncmp(word, "qzgw", 4) == 0)
        type = CARD_TYPE_QZGW;
    else if (strncmp(word, "qzu", 3) == 0)
        type = CARD_TYPE_QZU;
    else if (strncmp(word, "qzp", 3) == 0)
        type = CARD_TYPE_QZP;
    else if (strncmp(word, "hsw", 3) == 0)
        type = CARD_TYPE_HSW;
    // 0 is not among the card types, which lets it stand for "no name matched".
    if (type == 0) {
        hsw_rcli_printf("%s", usage);
        return 1;
    }
    uint32_t count = 1;
    uint32_t st = qk_dpa_call_indirect1(OP_CARD_SET_TYPE, 0, QK_DPA_FLAG_IN, &type, sizeof type, &count);
    if (st == 0)
        return 0;
    hsw_rcli_printf("%s: Failed cfg %s type %d\n", "qk_set_card_type", word, (int)type);
    hsw_rcli_printf("%s", usage);
    return 1;
}

int qk_show_printk_counts(char *)
{
    hsw_rcli_printf("HSW printk counts:\n");
    // The status is not looked at: the zeroed record is what gets printed if the call brings
    // nothing back.
    qk_printk_counts c = {};
    card_get(OP_HSW_GET_PRINTK_COUNTS, 0, &c, sizeof c);
    hsw_rcli_printf("EPRINTK : %u\n", c.errors);
    hsw_rcli_printf("WPRINTK : %u\n", c.warnings);
    return 0;
}

int qk_clear_printk_counts(char *)
{
    // Only the key goes out, so there is neither a buffer nor a count to pass.
    qk_dpa_call_indirect1(OP_HSW_CLEAR_PRINTK_COUNTS, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    return 0;
}

int qk_sod_dump(char *)
{
    auto *buf = static_cast<uint8_t *>(calloc(1, SOD_SIZE));
    if (!buf)
        return -1;
    uint32_t count = SOD_SIZE;
    uint32_t st = qk_dpa_call_indirect1(OP_GET_SOD, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, buf, 0, &count);
    // The status is the number of bytes copied; an answer longer than the
    // buffer is a refusal, not a length.
    if (st == (uint32_t)-1 || st > SOD_SIZE) {
        hsw_rcli_printf("Failed to get sod\n");
        free(buf);
        return -1;
    }
    // st has been checked against the buffer size, so it can serve as the length. An empty answer
    // prints just the title.
    qk_cmd_od_dump("Switch Opaque Data", buf, (int)st);
    free(buf);
    return 0;
}
