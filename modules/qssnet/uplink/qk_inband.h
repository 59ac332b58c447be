// The in-band control path's local end: the supervisors' in-band MAC
// addresses (the mux MAC table), the in-band VLAN, the capture counter and
// the supervisor operating system's in-band MAC, with their operations.
#pragma once
#include <cstdint>

// One mux entry (also the buffer of operations 416 and 709): entry 0 the
// primary supervisor, entry 1 the secondary (or upgrade) supervisor.
struct qk_inb_mux_mac_t {
    uint8_t mac[6];
    uint8_t valid;
    uint8_t version;
};
static_assert(sizeof(qk_inb_mux_mac_t) == 8);
inline constexpr uint32_t QK_INB_MUX_ENTRIES = 2;

extern qk_inb_mux_mac_t qk_inb_mux_mac_tbl[QK_INB_MUX_ENTRIES];
extern uint32_t inband_vlan;
extern uint32_t inband_capture;
extern uint8_t zorba_inb_mac[6];

// Readers of the mux table for the frame path (no lock: single bytes).
uint8_t qk_inb_mux_is_valid(uint32_t entry);
uint8_t qk_inb_mux_version_get(uint32_t entry);
uint32_t qk_inb_mux_is_mac_valid(const uint8_t *mac);
uint8_t qk_inb_mux_get_version_from_mac(const uint8_t *mac);
int qk_inb_mux_mac_get(uint32_t entry, uint8_t *mac);   // 0, or -1
void qk_inband_mux_tbl_init(void);

uint32_t qk_get_inb_mac(uint32_t key, void *mac);                // 65
uint32_t qk_set_zorba_inb_mac(uint32_t key, void *mac);          // 66
uint32_t qk_set_capture_flag_state(uint32_t key, void *flag);    // 76
uint32_t qk_set_inband_vlan(uint32_t key, void *vlan);           // 79
uint32_t qk_get_inband_vlan(uint32_t key, void *vlan);           // 80
uint32_t qk_set_inb_mux_mac(uint32_t entry, void *buf);          // 416
uint32_t qk_clear_inb_mux_mac(uint32_t key, void *mac);          // 419
uint32_t qk_get_inb_mux_mac(uint32_t entry, void *buf);          // 709
// 772: the agent's frame of *length bytes into the switch at the injection
// port (LTL 11): 0, or 1 when empty or when no port holds LTL 11.
uint32_t qk_forward_inband_packet(uint32_t key, void *frame, uint32_t *length);

// A module slot's in-band, SPAN and capture MAC addresses (the buffer of
// operations 81 and 83).
struct qk_slot_mac_t {
    uint8_t inb_mac[6];
    uint8_t span_mac[6];
    uint8_t capture_mac[6];
    uint8_t unused[2];
    uint32_t slot;
};
static_assert(sizeof(qk_slot_mac_t) == 24);
inline constexpr uint32_t QK_INB_SLOT_DATA_SIZE = 20;  // three MACs, padded
inline constexpr uint32_t QK_INB_SLOT_MAX = 512;

struct qk_int32_list_t;
struct qk_mempool_t;
extern qk_int32_list_t inb_mac_list;
extern qk_mempool_t *inb_mac_pool;

// The slot list and its pool "Inband": 0, or non-zero with nothing made.
uint32_t qk_inband_slots_init(void);
// Empties the list and destroys the pool.
void qk_inband_slots_exit(void);

uint32_t qk_get_slot_mac(uint32_t slot, void *buf);              // 81
uint32_t qk_add_slot_mac(uint32_t key, void *buf);               // 83
uint32_t qk_remove_slot_mac(uint32_t key, void *slot);           // 84
// The text command "dump inband": the slot mappings (slot 0 is never
// listed), the capture counter and the in-band VLAN, to the host log.
uint32_t qk_inband_list_mac_table(const char *arg);
