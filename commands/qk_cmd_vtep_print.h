// Printers of the leaf mode's VTEP and vmknic-to-uplink tables, for the
// MAC-pinning show that fetches them.
#pragma once
#include <cstdint>

inline constexpr uint32_t QK_VTEP_ENTRIES = 9;
inline constexpr uint32_t QK_VMK_PNIC_ENTRIES = 32;
// The uplink of the pinning table's first record.
inline constexpr uint32_t QK_FIRST_UPLINK_LTL = 18;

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
struct qk_vmk_pnic_info_t {
    uint32_t pnic_ltl;
    uint32_t vmk_ltl;  // 0 = none
    uint8_t reserved[8];
};
static_assert(sizeof(qk_vmk_pnic_info_t) == 16);

// The VTEPs of entries 1-8 (the nine-entry table).
void qk_display_vtep_table_dump(const qk_vtep_info *table);
// The 32 vmknic-to-uplink entries.
void qk_display_vmk_pnic_table_dump(const qk_vmk_pnic_info_t *table);
// Each active VTEP's pinned sub-group and its uplinks (the nine-entry table).
void qk_display_vtep_pnic_table_dump(const qk_vtep_info *table);
// The uplink LTL the vmknic is pinned to (18 + the index of the first
// record naming it), -1 when none does or there is no table.
int qk_qwpa_vmk_get_pnic_ltl(const qk_vmk_pnic_info_t *table, uint32_t vmk_ltl);
// 1 when one of the eight VTEP records from the given one holds the LTL,
// else 0.
int qk_vovad_is_vmknic(const qk_vtep_info *records, uint32_t ltl);
