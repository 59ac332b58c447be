// The control tunnel module's hook table as the data path registers it, and
// what the data path exports to the control tunnel module.
#pragma once
#include <cstdint>

#include <hsw/export.h>

#include "vmk/vmk_pkt.h"
#include "vmk/vmk_pktlist.h"

inline constexpr uint32_t QK_STUN_NUM_HOOKS = 21;
// LTLs 9 to 15 are the tunnel's ports 0 to 6.
inline constexpr uint32_t QK_STUN_FIRST_LTL = 9;
inline constexpr uint32_t QK_STUN_NUM_PORTS = 7;

// The status a frame hook answers once the tunnel's thread has stopped; the
// frames stay with the caller.
inline constexpr uint32_t QK_STUN_STOPPED = 0xBAD0039;

// The 21 hook slots, in order (slot 12 is empty).
typedef struct qk_stun_hooks {
    uint32_t (*set_tunnel_mode)(const char *mode);                  // 0
    uint32_t (*set_cp_ip_addr)(const char *addr);                   // 1
    uint32_t (*set_cp_aipc_mac_addr)(const uint8_t *mac);           // 2
    uint32_t (*set_cp_inb_mac_addr)(const uint8_t *mac);            // 3
    uint32_t (*set_cp_ip_addr_secondary)(const char *addr);         // 4
    uint32_t (*set_cp_aipc_mac_addr_secondary)(const uint8_t *mac); // 5
    uint32_t (*set_cp_inb_mac_addr_secondary)(const uint8_t *mac);  // 6
    void (*set_l3control_if)(const char *ifname);                   // 7
    uint32_t (*set_domain_id)(uint32_t domain);                     // 8
    uint32_t (*switch_cpm)(void);                                   // 9
    uint32_t (*remove_secondary_cpm)(void);                         // 10
    uint32_t (*set_master_k)(uint32_t chunk, const char *text);     // 11
    void *empty;                                                    // 12
    uint32_t (*get_enable_l3sec)(void);                             // 13
    uint32_t (*set_enable_l3sec)(const char *value);                // 14
    uint32_t (*send_key_push)(uint32_t heartbeat);                  // 15
    uint32_t (*callback_pkt)(uint32_t index, vmk_PktHandle *pkt);   // 16
    uint32_t (*callback)(uint32_t index, vmk_PktList list);         // 17
    uint32_t (*get_tunnel_mode)(void);                              // 18
    uint32_t (*get_l3sec_hswcmd_info)(void *record);                // 19
    uint32_t (*get_l3sec_hswdebug_info)(void *record);              // 20
} qk_stun_hooks;
static_assert(sizeof(qk_stun_hooks) == QK_STUN_NUM_HOOKS * sizeof(void *));

// The host's ERSPAN source address (network order; 0 removes it), set
// whenever the tunnel sets its own data-path address.
QK_EXPORT void qk_span_set_dp_ip_addr(uint32_t addr);

// Copies the table and marks the hooks registered; a null table or a second
// registration is logged and changes nothing. Answers -1 in every case.
QK_EXPORT int switch_cmd_stun_register_hooks(const qk_stun_hooks *hooks);
// Clears all slots and the registered mark.
QK_EXPORT void switch_cmd_stun_clear_registered_hooks(void);
// The packet-security show and set handlers (slots 0 and 1 of stun_funcs).
typedef uint32_t (*qk_stun_isec_fn)(uint32_t ctx, uint32_t *value);
QK_EXPORT void qk_stun_register(qk_stun_isec_fn const handlers[2]);
