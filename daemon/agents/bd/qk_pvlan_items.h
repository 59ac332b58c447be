// What the private-VLAN item handlers share: the item fields of a profile
// or interface record, the record a port's attach and detach take, and the
// reference and release steps over VLAN sets (VLANs outside 1-4094 never
// enter a set).
#pragma once
#include <cstdint>

#include "qk_bdagent.h"

struct qk_pvlan_view {
    uint32_t *id;
    uint8_t *present;
    uint8_t *change;
    qk_prof_intf_cfg *c;
};

// False for a null record or a kind other than profile (6) or interface (3).
bool qk_pvlan_view_of(uint32_t oid_type, void *record, qk_pvlan_view *v);
// The values of the interface when it configures the item, else the
// profile's when it does, else null.
const qk_prof_intf_cfg *qk_pvlan_choose(qk_profile_cfg *p, qk_interface_cfg *i, uint32_t item);
// The change checks' refusals; 0 with the new record's view.
int qk_pvlan_check_holder(const char *fn, uint32_t oid_type, qk_cfg_holder *h, qk_pvlan_view *n);
// The opening of a port's attach and detach: traces the port; -1 after
// logging when the call names none of the records it takes (`none`).
int qk_pvlan_port_args(const char *fn, uint32_t ltl, bool none);
// The opening of a copy into the stored record: -1 after logging when
// either record is missing, 1 when either is not a profile or interface,
// else 0 with both views.
int qk_pvlan_copy_views(const char *fn, uint32_t oid_type, void *stored, void *scratch, qk_pvlan_view *s,
                        qk_pvlan_view *n);
void qk_pvlan_add_vlan(bmp4096 *set, uint32_t vlan);
// The VLANs 1-4094 of a record's set (null or without its size word: none).
void qk_pvlan_set_of(const qk_cfg_vlan_bmp_t *b, bmp4096 *set);
bool qk_pvlan_empty(const bmp4096 *set);
// Drops the VLANs another item of the holder's record still uses.
void qk_pvlan_drop_in_use(uint32_t oid_type, qk_cfg_holder *h, bmp4096 *set);
// Adds (1) or removes (2) the record's reference on a non-empty set.
void qk_pvlan_refs(uint32_t oid_type, const uint32_t *id, uint32_t op, const bmp4096 *set);
// The release step for every VLAN of the set, ascending.
void qk_pvlan_release_set(const char *fn, const bmp4096 *set);
