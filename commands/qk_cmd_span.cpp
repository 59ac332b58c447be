// SPAN and ERSPAN shows: whether the host can originate ERSPAN, the local
// encapsulation interface, and every session with its destination, sources
// and VLAN filter.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_span_info.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_span.h"
#include "qk_mactext.h"

namespace {

// The key differs by operation: 576 takes the destination list number of a session, 631 to 633,
// 890 and 891 take the session id, and the others are called with key 0.
enum : uint16_t {
    OP_GET_CARD_NUMBER = 54,
    OP_ALL_SESSIONS = 305,
    OP_SSN_DESTS = 576,
    OP_SSN_FILTER = 631,
    OP_SSN_RX_SOURCES = 632,
    OP_SSN_TX_SOURCES = 633,
    OP_HSW_SOURCE_IP = 697,
    OP_SSN_RX_VLAN_SOURCES = 890,
    OP_SSN_TX_VLAN_SOURCES = 891,
    OP_LOCAL_XFACE = 1013,
};

// All ones serves twice: as the id of an unused session slot and as the end mark of a list.
constexpr uint32_t NONE = 0xFFFFFFFFu;
// One bit for each VLAN id: 512 * 8 = 4096.
constexpr uint32_t FILTER_LEN = 512;
// Capacities in 32-bit entries. A full list has no room for the end mark, so loops must stop at
// the capacity as well.
constexpr uint32_t DESTS = 32, PORTS = 128, VLANS = 32;
// Any other session type is shown as local.
constexpr uint32_t TYPE_ERSPAN = 2;

// A counted read (mode 5): 0 with the reply, else the status.
uint32_t counted(uint16_t op, uint32_t key, void *buf, uint32_t len)
{
    // Cleared so that whatever the reply does not fill reads as 0, which in the VLAN filter means
    // not set.
    memset(buf, 0, len);
    // In this mode count carries the buffer size in bytes and the length argument is 0; in plain
    // below, count is 1 and the length argument holds the size.
    uint32_t count = len;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, buf, 0, &count);
}

uint32_t plain(uint16_t op, uint32_t key, void *buf, uint32_t len)
{
    // Reads one record of len bytes. The buffer is not cleared here, so callers initialise it and
    // use it only when the result is 0.
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT, buf, len, &count);
}

// Expects the address in network byte order. Callers holding a host-order value convert it with
// htonl first; the two source addresses are passed as they are read.
void ip_text(uint32_t net, char *out, size_t n)
{
    snprintf_ip_address(out, n, net);
}

void show_xface(void)
{
    // A failed read leaves this section out without a message, and the session list still follows.
    qk_span_local_xface x{};
    if (plain(OP_LOCAL_XFACE, 0, &x, sizeof x) != 0)
        return;
    // One byte longer than the field and zeroed, so the text is terminated even when the name
    // fills the field.
    char name[sizeof x.name + 1] = {};
    memcpy(name, x.name, sizeof x.name);
    char ip[20];
    ip_text(htonl(x.ip), ip, sizeof ip);
    hsw_rcli_printf("ERSPAN Local Encap Interface Information:\n");
    hsw_rcli_printf("-----------------------------------------\n");
    hsw_rcli_printf("LTL: %d (%s)\n", (int)x.ltl, name);
    hsw_rcli_printf("IP: %s\n", ip);
    hsw_rcli_printf("MAC: %s\n", qk_mac_str(x.mac, QK_MAC_COLON4).s);
    hsw_rcli_printf("HWBD: %d\n", (int)x.hwbd);
    hsw_rcli_printf("Port State: %s\n", x.state == 1 ? "Up" : "Down");
    hsw_rcli_printf("-----------------------------------------\n");
}

// A list read: its first element -1 when the read fails.
void read_list(uint16_t op, uint32_t key, uint32_t *list, uint32_t n)
{
    // The size is in bytes: 128 entries make 512. Marking the first entry on failure makes an
    // unreadable list look empty to the callers.
    if (counted(op, key, list, n * 4) != 0)
        list[0] = NONE;
}

void print_list(const char *label, const uint32_t *list, uint32_t n)
{
    hsw_rcli_printf("%s", label);
    // Stops at the end mark or at the capacity. Entries 5 and 7 print as "5,7,", and an empty list
    // leaves the label alone on its line.
    for (uint32_t i = 0; i < n && list[i] != NONE; i++)
        hsw_rcli_printf("%d,", (int)list[i]);
    hsw_rcli_printf("\n");
}

}  // namespace

int qk_show_erspan_capable_info(char *)
{
    uint32_t card = 0;
    // The card number counts from 0 and the slot from 1, so card 0 prints as slot 1.
    if (plain(OP_GET_CARD_NUMBER, 0, &card, sizeof card) == 0)
        hsw_rcli_printf("HSW SLOT: %d\n", (int)card + 1);
    uint32_t ip = 0;
    // Capability is judged by whether this read succeeds; there is no separate flag.
    if (plain(OP_HSW_SOURCE_IP, 0, &ip, sizeof ip) == 0) {
        char text[20];
        ip_text(ip, text, sizeof text);
        hsw_rcli_printf("ERSPAN-Capable   : YES\n");
        hsw_rcli_printf("ERSPAN SOURCE IP : %s\n\n", text);
    } else {
        hsw_rcli_printf("ERSPAN-Capable   : NO\n");
        hsw_rcli_printf("ERSPAN SOURCE IP : Not Configured\n\n");
    }
    return 0;
}

int qk_show_span_info(char *)
{
    if (!qk_cmd_hsw_is_leaf_mode())
        show_xface();
    // The buffers are allocated once and reused for each session. Their owners free them on every
    // return path.
    std::unique_ptr<qk_span_all_ssn_info> all(new (std::nothrow) qk_span_all_ssn_info);
    std::unique_ptr<uint8_t[]> filter(new (std::nothrow) uint8_t[FILTER_LEN]);
    std::unique_ptr<uint32_t[]> dests(new (std::nothrow) uint32_t[DESTS]);
    std::unique_ptr<uint32_t[]> rx(new (std::nothrow) uint32_t[PORTS]);
    std::unique_ptr<uint32_t[]> tx(new (std::nothrow) uint32_t[PORTS]);
    std::unique_ptr<uint32_t[]> rxv(new (std::nothrow) uint32_t[VLANS]);
    std::unique_ptr<uint32_t[]> txv(new (std::nothrow) uint32_t[VLANS]);
    // The nothrow form gives null instead of an exception, so all seven pointers are tested before
    // the first use.
    if (!all || !filter || !dests || !rx || !tx || !rxv || !txv) {
        hsw_rcli_printf("ERROR: Not enough memory.\n");
        return 0;
    }
    if (counted(OP_ALL_SESSIONS, 0, all.get(), sizeof *all) != 0) {
        hsw_rcli_printf("Error getting span session info.\n");
        return 0;
    }
    uint32_t src = all->src_ip;
    if (src != 0) {
        char text[20];
        ip_text(src, text, sizeof text);
        hsw_rcli_printf("\nHSW SOURCE IP: %s\n\n", text);
    } else {
        hsw_rcli_printf("\nHSW SOURCE IP NOT CONFIGURED.\n\n");
    }
    hsw_rcli_printf("HW SSN ID   ERSPAN ID   HDR VER   DST LTL/IP\n");
    for (const qk_span_ssn_info &e : all->ssn) {
        uint32_t id = e.ssn_id;
        // Skips the slot instead of ending the loop, because a used slot may follow an unused one.
        if (id == NONE)
            continue;
        uint32_t dest_ip = e.dest_ip, dest_list = e.dest_lltl, type = e.ssn_type;
        uint32_t erspan_id = e.erspan_id, hdrver = e.hdrver;
        // All four source lists are read before anything is printed, so a session without sources
        // can be left out entirely.
        read_list(OP_SSN_RX_SOURCES, id, rx.get(), PORTS);
        read_list(OP_SSN_TX_SOURCES, id, tx.get(), PORTS);
        read_list(OP_SSN_RX_VLAN_SOURCES, id, rxv.get(), VLANS);
        read_list(OP_SSN_TX_VLAN_SOURCES, id, txv.get(), VLANS);
        // Testing the first entry is enough, since the end mark there means an empty list.
        if (rx[0] == NONE && tx[0] == NONE && rxv[0] == NONE && txv[0] == NONE)
            continue;
        if (type != TYPE_ERSPAN) {
            // A local session whose destinations cannot be read, or that has none, is skipped
            // here, before its source lines.
            if (counted(OP_SSN_DESTS, dest_list, dests.get(), DESTS * 4) != 0 || dests[0] == NONE)
                continue;
            // Up to 32 LTLs of up to four digits, joined by commas.
            char joined[DESTS * 5 + 1] = {};
            // Length so far without the terminator. The worst case is 32 * 4 digits + 31 commas +
            // 1 = 160 bytes, within the 161 of the buffer.
            size_t used = 0;
            for (uint32_t i = 0; i < DESTS && dests[i] != NONE; i++) {
                // The comma goes before each entry but the first: 18 and 19 give "18,19".
                int w = snprintf(joined + used, sizeof joined - used, "%s%d", i ? "," : "", (int)dests[i]);
                // snprintf returns the length it needed, so a value at or above the space left
                // means the text was cut. The negative case is tested first, as the cast would
                // turn it into a huge number.
                if (w < 0 || (size_t)w >= sizeof joined - used)
                    break;
                used += (size_t)w;
            }
            hsw_rcli_printf(" %8d                 local   %s\n", (int)id, joined);
        } else {
            char text[20];
            ip_text(htonl(dest_ip), text, sizeof text);
            hsw_rcli_printf(" %8d    %8d         %1d   %s\n", (int)id, (int)erspan_id, (int)hdrver, text);
        }
        print_list("RX Ltl Sources :", rx.get(), PORTS);
        print_list("TX Ltl Sources :", tx.get(), PORTS);
        print_list("RX Vlan Sources :", rxv.get(), VLANS);
        print_list("TX Vlan Sources :", txv.get(), VLANS);
        hsw_rcli_printf("Source Filter :");
        // VLAN v is bit v % 8 of byte v / 8: VLAN 100 is bit 4 of byte 12, and 4095 is bit 7 of
        // byte 511, the last one. VLAN 0 is not printed, and a failed read leaves the line empty.
        if (counted(OP_SSN_FILTER, id, filter.get(), FILTER_LEN) == 0)
            for (uint32_t v = 1; v < 4096; v++)
                if (filter[v / 8] & (1u << (v % 8)))
                    hsw_rcli_printf("%d,", (int)v);
        hsw_rcli_printf("\n");
    }
    return 0;
}
