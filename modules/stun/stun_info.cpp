// The tunnel's configuration record, the supervisor addresses and MACs, the
// refresh of the host's own tunnel address and the hook table registered
// with the data path.
#include <cstring>

#include <hsw/ctldev.h>

#include "platform/qk_platform_timer.h"
#include "qkdebug.h"
#include "stun_internal.h"

// Commands and the address timer write fields that the packet path reads, so the shared ones
// (domain, mode, own address) go through relaxed atomics. Each is read on its own; no order
// between them is promised.
stun_info_t stun_info;
// Slot 0 is the primary peer, slot 1 the secondary, slot 2 the fixed broadcast entry. Addresses
// are in network order.
stun_arp_entry_t stun_arp_table[3];
// Rows 0 and 1 are the primary peer's AIPC and inband MACs, rows 2 and 3 the secondary's, so row i
// + 2 is the secondary's counterpart of row i.
uint8_t stun_cp_mac_info[4][6];

namespace {

// Registered by address, so it has static storage; the cleanup clears the registration.
qk_stun_hooks qk_stun_hooks_table;

const char *skip_blanks(const char *s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    return s;
}

uint32_t stun_set_tunnel_mode(const char *text)
{
    if (!text) {
        QKSTUN_LOG(QKDEBUG_WARNING, "%s: NULL string passed in, leaving tunnel mode unchanged",
                   "stun_set_tunnel_mode");
        return 0;
    }
    const char *s = skip_blanks(text);
    // Prefix comparisons, so a trailing newline does no harm. L3SEC has to be tested before L3,
    // which would match it as well. Text that matches none of the three, an empty string included,
    // selects the SNAP transport.
    if (strncmp(s, "L2", 2) == 0) {
        QKSTUN_LOG(QKDEBUG_INFO, "Setting mode to L2 TUNNEL");
        l3sec_clear_mode();
        stun_set_transport_type(L2_TUNNEL_TRANSPORT);
    } else if (strncmp(s, "L3SEC", 5) == 0) {
        QKSTUN_LOG(QKDEBUG_INFO, "Setting mode to L3SEC TUNNEL");
        __atomic_store_n(&stun_info.enable_l3sec, 1u, __ATOMIC_RELAXED);
        stun_set_transport_type(L3_TUNNEL_TRANSPORT);
    } else if (strncmp(s, "L3", 2) == 0) {
        QKSTUN_LOG(QKDEBUG_INFO, "Setting mode to L3 TUNNEL");
        stun_set_transport_type(L3_TUNNEL_TRANSPORT);
    } else {
        QKSTUN_LOG(QKDEBUG_INFO, "Setting mode to L2_SNAP_TRANSPORT");
        l3sec_clear_mode();
        stun_set_transport_type(L2_SNAP_TRANSPORT);
    }
    return 0;
}

void set_peer(uint32_t slot, uint32_t addr)
{
    __atomic_store_n(&stun_arp_table[slot].addr, addr, __ATOMIC_RELAXED);
    // Address 0 marks the slot as empty, and stun_resolve_mac_to_ip then passes over its MACs.
    __atomic_store_n(&stun_arp_table[slot].valid, (uint16_t)(addr != 0), __ATOMIC_RELAXED);
}

void stun_set_peer_ip_addr(uint32_t addr)
{
    set_peer(0, addr);
    QKSTUN_LOG(QKDEBUG_INFO, "Setting Peer IP Addr (0x%x)", addr);
}

void stun_set_peer_ip_addr_secondary(uint32_t addr)
{
    set_peer(1, addr);
    QKSTUN_LOG(QKDEBUG_INFO, "Setting Secondary Peer IP Addr (0x%x)", addr);
}

uint32_t stun_set_cp_ip_addr(const char *text)
{
    uint32_t addr = 0;
    // Missing or unparsable text leaves the current peer in place; the result is 0 in that case
    // too.
    if (text && stun_parse_ip_addr(text, &addr) == 0)
        stun_set_peer_ip_addr(addr);
    return 0;
}

uint32_t stun_set_cp_ip_addr_secondary(const char *text)
{
    uint32_t addr = 0;
    if (text && stun_parse_ip_addr(text, &addr) == 0)
        stun_set_peer_ip_addr_secondary(addr);
    return 0;
}

uint32_t set_mac(uint32_t which, const uint8_t *mac, const char *what)
{
    if (!mac)
        return 0;
    // The first argument of set_mac is the row of the MAC table, 0 to 3.
    memcpy(stun_cp_mac_info[which], mac, 6);
    QKSTUN_LOG(QKDEBUG_INFO, "Setting %s MAC Addr: %x:%x:%x:%x:%x:%x", what, mac[0], mac[1], mac[2], mac[3], mac[4],
               mac[5]);
    return 0;
}

uint32_t stun_set_cp_aipc_mac_addr(const uint8_t *mac) { return set_mac(0, mac, "Peer"); }
uint32_t stun_set_cp_inb_mac_addr(const uint8_t *mac) { return set_mac(1, mac, "Peer Inb"); }
uint32_t stun_set_cp_aipc_mac_addr_secondary(const uint8_t *mac) { return set_mac(2, mac, "Secondary Peer"); }
uint32_t stun_set_cp_inb_mac_addr_secondary(const uint8_t *mac) { return set_mac(3, mac, "Secondary Peer Inb"); }

// The interface name is stored by the command while the address timer reads
// it: byte by byte, each byte whole.
void l3control_if_store(const char *name)
{
    // Reads as many bytes as the field holds, so the caller must pass a buffer of that size and
    // not just a short string.
    for (size_t i = 0; i < sizeof stun_info.l3control_if; i++)
        __atomic_store_n(&stun_info.l3control_if[i], name[i], __ATOMIC_RELAXED);
}

void l3control_if_load(char *name)
{
    for (size_t i = 0; i < sizeof stun_info.l3control_if; i++)
        name[i] = __atomic_load_n(&stun_info.l3control_if[i], __ATOMIC_RELAXED);
    // A load can overlap a store and mix bytes of two names; the forced terminator keeps the
    // result a valid string.
    name[sizeof stun_info.l3control_if - 1] = 0;
}

void stun_set_l3control_if(const char *ifname)
{
    // The sockets are made when an interface is first set. The flags stop later calls from making
    // them twice, and after a failure the flag stays 0, so the next call tries again. The name is
    // stored either way.
    if (!stun_info.udp_socket_ready) {
        if (qk_socket_init() != 0) {
            QKSTUN_LOG(QKDEBUG_ERROR, "STUN : Failed to create Socket");
        } else {
            QKSTUN_LOG(QKDEBUG_NOTICE, "STUN : Successfully created Socket");
            stun_info.udp_socket_ready = 1;
        }
    }
    if (!stun_info.gre_socket_ready) {
        if (qk_socket_gre_init() != 0) {
            QKSTUN_LOG(QKDEBUG_ERROR, "STUN : Failed to create GRE Socket");
        } else {
            QKSTUN_LOG(QKDEBUG_NOTICE, "STUN : Successfully created GRE Socket");
            stun_info.gre_socket_ready = 1;
        }
    }
    // Zero filled, so a shorter name fully replaces a longer one and stays terminated. A null
    // argument stores the empty name, which stands for no interface.
    char name[sizeof stun_info.l3control_if] = {};
    if (!ifname) {
        QKSTUN_LOG(QKDEBUG_NOTICE, "STUN : Unsetting L3 control Interface ");
    } else {
        const char *s = skip_blanks(ifname);
        // Stops at a newline or space: " vmk0\n" is stored as "vmk0". The last byte is kept for
        // the terminator, so longer names are cut.
        for (size_t i = 0; i < sizeof name - 1 && s[i] && s[i] != '\n' && s[i] != ' '; i++)
            name[i] = s[i];
        QKSTUN_LOG(QKDEBUG_NOTICE, "STUN : Setting L3 control Interface (%s)", name);
    }
    l3control_if_store(name);
    // Refreshes at once instead of waiting for the next run of the timer.
    stun_update_dp_ip_addr();
}

uint32_t stun_set_domain_id(uint32_t domain)
{
    QKSTUN_LOG(QKDEBUG_DEBUG, "%s : Setting domain ID (%d)", "stun_set_domain_id", (int)domain);
    __atomic_store_n(&stun_info.domain_id, domain, __ATOMIC_RELAXED);
    return 0;
}

uint32_t stun_switch_cpm(void)
{
    QKSTUN_LOG(QKDEBUG_DEBUG, "%s : Switching CPM IPs ", "stun_switch_cpm");
    // Kept aside because the next line overwrites slot 0. set_peer works out valid again for both
    // slots, so without a secondary the primary slot becomes empty.
    uint32_t primary = stun_arp_table[0].addr;
    set_peer(0, stun_arp_table[1].addr);
    set_peer(1, primary);
    QKSTUN_LOG(QKDEBUG_INFO, "Switched IPs: (0x%x), (0x%x)", stun_arp_table[0].addr, stun_arp_table[1].addr);
    uint8_t t[6];
    // Rows 0 and 2 change places, then rows 1 and 3, so the MACs stay with their peer's address.
    for (int i = 0; i < 2; i++) {
        memcpy(t, stun_cp_mac_info[i], 6);
        memcpy(stun_cp_mac_info[i], stun_cp_mac_info[i + 2], 6);
        memcpy(stun_cp_mac_info[i + 2], t, 6);
    }
    return 0;
}

uint32_t stun_remove_secondary_cpm(void)
{
    QKSTUN_LOG(QKDEBUG_INFO, "%s : Removing Secondary CPM's IP (0x%x) ", "stun_remove_secondary_cpm",
               stun_arp_table[1].addr);
    // Storing address 0 invalidates the slot before its MACs are wiped.
    set_peer(1, 0);
    memset(stun_cp_mac_info[2], 0, 6);
    memset(stun_cp_mac_info[3], 0, 6);
    return 0;
}

uint32_t stun_get_tunnel_mode(void)
{
    return __atomic_load_n(&stun_info.tunnel_mode, __ATOMIC_RELAXED);
}

void stun_addr_timer_cb(uint64_t)
{
    stun_update_dp_ip_addr();
}

}  // namespace

uint32_t stun_set_transport_type(uint32_t mode)
{
    __atomic_store_n(&stun_info.tunnel_mode, mode, __ATOMIC_RELAXED);
    // Only modes 2 and 3 count as tunnels in this message; the rest are logged as no tunnel.
    QKSTUN_LOG(QKDEBUG_INFO, "%s", mode == 2 ? "Setting mode to L2 TUNNEL"
                                   : mode == 3 ? "Setting mode to L3 TUNNEL"
                                               : "Setting mode to L2 NO TUNNEL");
    return 0;
}

void stun_set_self_ip_addr(uint32_t addr)
{
    QKSTUN_LOG(QKDEBUG_DEBUG, "Setting DP IP Addr (0x%x)", addr);
    __atomic_store_n(&stun_info.dp_ip_addr, addr, __ATOMIC_RELAXED);
    // The SPAN code is given the address as well, so changes should go through this function
    // rather than straight to the field.
    qk_span_set_dp_ip_addr(addr);
}

void stun_update_dp_ip_addr(void)
{
    char name[sizeof stun_info.l3control_if];
    l3control_if_load(name);
    // Without an interface name the own address becomes 0, and stun_process_ip then drops frames
    // in both directions. An address that changes or disappears is picked up by the periodic timer
    // in the same way.
    uint32_t addr = name[0] ? qk_net_if_ip_addr() : 0;
    QKSTUN_LOG(QKDEBUG_DEBUG, "L3 Control Interface (%s) has IP addr (0x%x)", name, addr);
    stun_set_self_ip_addr(addr);
}

uint32_t stun_resolve_mac_to_ip(const uint8_t *mac)
{
    const char *fn = "stun_resolve_mac_to_ip";
    static const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Broadcast also has the multicast bit set, so it is tested first to get its own log line;
    // both cases return the address of slot 2.
    if (memcmp(mac, bcast, 6) == 0) {
        uint32_t addr = __atomic_load_n(&stun_arp_table[2].addr, __ATOMIC_RELAXED);
        QKSTUN_LOG(QKDEBUG_DEBUG, "STUN: %s : Broadcast Mac Address - ipAddr (0x%x)", fn, addr);
        return addr;
    }
    // The lowest bit of the first byte marks a group address: 01 is multicast, 02 is unicast.
    if (mac[0] & 1) {
        uint32_t addr = __atomic_load_n(&stun_arp_table[2].addr, __ATOMIC_RELAXED);
        QKSTUN_LOG(QKDEBUG_DEBUG, "STUN: %s : Multicast Mac Address - ipAddr (0x%x)", fn, addr);
        return addr;
    }
    QKSTUN_LOG(QKDEBUG_DEBUG, "Searching for: %x:%x:%x:%x:%x:%x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    QKSTUN_LOG(QKDEBUG_DEBUG, "Current entries: %x, %x; %x, %x", stun_cp_mac_info[0][5], stun_cp_mac_info[1][5],
               stun_cp_mac_info[2][5], stun_cp_mac_info[3][5]);
    int slot = -1;
    // The valid flag keeps the zeroed MACs of an empty slot from matching. The primary is tried
    // first and wins if both peers have the same MAC.
    if (__atomic_load_n(&stun_arp_table[0].valid, __ATOMIC_RELAXED) &&
        (memcmp(mac, stun_cp_mac_info[0], 6) == 0 || memcmp(mac, stun_cp_mac_info[1], 6) == 0)) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "Found at slot 0");
        slot = 0;
    } else if (__atomic_load_n(&stun_arp_table[1].valid, __ATOMIC_RELAXED) &&
               (memcmp(mac, stun_cp_mac_info[2], 6) == 0 || memcmp(mac, stun_cp_mac_info[3], 6) == 0)) {
        QKSTUN_LOG(QKDEBUG_DEBUG, "Found at slot 1");
        slot = 1;
    }
    // No peer has this MAC; 0 stands for no address.
    if (slot < 0)
        return 0;
    uint32_t addr = __atomic_load_n(&stun_arp_table[slot].addr, __ATOMIC_RELAXED);
    QKSTUN_LOG(QKDEBUG_DEBUG, "STUN: %s : Unicast Mac Address(%x:%x:%x:%x:%x:%x), slot(%d) ipAddr (0x%x)", fn, mac[0],
               mac[1], mac[2], mac[3], mac[4], mac[5], slot, addr);
    return addr;
}

int stun_init_info(void)
{
    qkdebug_control_t row = {"qkstun", QKDEBUG_AVAILABLE_LEVELS, &qk_debug_print_qkstun};
    qkdebug_add_entry(&row);
    stun_l3sec_init();
    stun_info.udp_socket_ready = 0;
    stun_info.security_headroom = stun_get_security_head_room();
    QKSTUN_LOG(QKDEBUG_DEBUG, "isec headroom = %d.", (int)stun_info.security_headroom);
    // The three sizes match the headers written in front of a frame: 4 bytes of transport header,
    // 22 for Ethernet (14) with LLC/SNAP (8), 28 for IPv4 (20) with UDP (8).
    stun_info.transport_headroom = 4;
    stun_info.eth_headroom = 22;
    stun_info.ip_headroom = 28;
    stun_info.dp_ip_addr = 0;
    stun_info.gre_socket_ready = 0;
    memset(stun_info.l3control_if, 0, sizeof stun_info.l3control_if);
    // Started after the interface name and address are cleared, so an early run finds no name and
    // stores 0 again.
    stun_info.addr_timer = qk_platform_timer_start_periodic(stun_addr_timer_cb, 0, 2000000, "ipAddrTimer");
    memset(stun_arp_table, 0, sizeof stun_arp_table);
    memset(stun_cp_mac_info, 0, sizeof stun_cp_mac_info);
    stun_arp_table[2].addr = 0xFFFFFFFFu;
    stun_arp_table[2].valid = 1;
    stun_set_transport_type(L2_TUNNEL_TRANSPORT);

    // The initialisers are positional, so their order must follow the members of qk_stun_hooks;
    // the null holds the place of a hook that is not provided.
    qk_stun_hooks_table = qk_stun_hooks{
        stun_set_tunnel_mode,
        stun_set_cp_ip_addr,
        stun_set_cp_aipc_mac_addr,
        stun_set_cp_inb_mac_addr,
        stun_set_cp_ip_addr_secondary,
        stun_set_cp_aipc_mac_addr_secondary,
        stun_set_cp_inb_mac_addr_secondary,
        stun_set_l3control_if,
        stun_set_domain_id,
        stun_switch_cpm,
        stun_remove_secondary_cpm,
        stun_set_master_k,
        nullptr,
        stun_get_enable_l3sec,
        stun_set_enable_l3sec,
        pellam_dpa_send_key_push,
        stun_callback_pkt,
        stun_callback,
        stun_get_tunnel_mode,
        stun_get_l3sec_hswcmd_info,
        stun_get_l3sec_hswdebug_info,
    };
    switch_cmd_stun_register_hooks(&qk_stun_hooks_table);
    stun_security_init();
    stun_init_stats();
    return 0;
}

void stun_cleanup_info(void)
{
    // Taken out first, so that commands no longer arrive through the table and set up sockets
    // again during the teardown.
    switch_cmd_stun_clear_registered_hooks();
    if (stun_info.addr_timer && stun_info.addr_timer != QK_PLATFORM_TIMER_INVALID)
        qk_platform_timer_cancel(stun_info.addr_timer);
    stun_info.addr_timer = 0;
    // Only a socket that was really created is cleaned up. Resetting the flag makes a second
    // cleanup skip it and lets a later setup create it anew.
    if (stun_info.gre_socket_ready)
        qk_socket_gre_cleanup();
    stun_info.gre_socket_ready = 0;
    stun_security_cleanup();
    if (stun_info.udp_socket_ready)
        qk_socket_cleanup();
    stun_info.udp_socket_ready = 0;
}
