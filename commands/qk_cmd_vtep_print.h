// Printers of the leaf mode's VTEP and vmknic-to-uplink tables, for the
// MAC-pinning show that fetches them.
#pragma once
#include <cstdint>

inline constexpr uint32_t QK_VTEP_ENTRIES = 9;
inline constexpr uint32_t QK_VMK_PNIC_ENTRIES = 32;

// One VTEP record (operation 1086): entry 0 the policy controller's VTEP,
// entries 1-8 the further vmknics.
struct __attribute__((packed)) qk_vtep_info {
    uint32_t ip;  // network order
    uint32_t vmk_ltl;  // 0 = empty
    uint16_t infra_vlan;
    uint8_t mac[6];
    uint8_t flags;  // bit 0 in use
    uint8_t reserved[3];
};
static_assert(sizeof(qk_vtep_info) == 20);

// One vmknic-to-uplink record (operation 1085): entry i is uplink LTL 18 + i.
struct qk_vmk_pnic_info {
    uint32_t pnic_ltl;
    uint32_t vmk_ltl;  // 0 = none
    uint8_t reserved[8];
};
static_assert(sizeof(qk_vmk_pnic_info) == 16);

// The VTEPs of entries 1-8 (the nine-entry table).
void qk_display_vtep_table_dump(const qk_vtep_info *table);
// The 32 vmknic-to-uplink entries.
void qk_display_vmk_pnic_table_dump(const qk_vmk_pnic_info *table);
// Each active VTEP's pinned sub-group and its uplinks (the nine-entry table).
void qk_display_vtep_pnic_table_dump(const qk_vtep_info *table);
