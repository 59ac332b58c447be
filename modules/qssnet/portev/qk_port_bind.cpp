// Binding host ports to the port table: adding an uplink or virtual entry
// of the host port tables creates the port in the port table and binds the
// host device, MAC address and uplink capabilities; removing it undoes the
// bindings; the control devices' ports are destroyed with their entries.
// No locks: the packet path reads the first three words of an entry, which
// an add writes before it creates the port and a removal resets after the
// bindings are cleared; the uplink timer reads the in-use word and the host
// port ID before it takes the port's portset handle.
#include "portev/qk_port_bind.h"

#include <cstring>

#include <hsw/qkdebug_level.h>

#include "channel/qk_pc_table.h"
#include "switch/qk_hostprop_ops.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostdata/qk_host_data.h"
#include "portev/qk_portev_log.h"

namespace {

// Ties a slot in the host port tables to a port in the port table, with the LTL always being the
// first LTL of its kind plus the slot number. An add first looks for the port ID among existing
// entries, then settles on a slot, publishes the entry, creates the port and binds its properties;
// it returns the LTL, or 0 on failure. Uplink slots come from the NIC map in pnic_array, or from
// the digits of the NIC name when that map is empty. A host port removal clears the platform
// device first and gives up with the entry unchanged if that fails. VM information is stored
// later, in an entry found by its port ID.
const uint8_t qk_zero_mac[6] = {};

// The slot search of the add when the NIC map is empty. QK_NO_LOCATION when
// no slot may be taken (logged).
uint32_t qk_phys_slot_without_map(uint32_t port_id, const char *nic_name)
{
    if (!nic_name) {
        uint32_t s = qk_get_unused_port_number(port_id, 1);
        if (s == QK_NO_LOCATION)
            QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: No free port table entries, failing\n", "qk_phys_port_table_add");
        return s;
    }
    size_t len = strlen(nic_name);
    // The first five characters are taken as the prefix without being checked. A name with nothing
    // after them has no number and is given slot 0, which the add refuses if a live uplink holds
    // it.
    if (len <= 5)
        return 0;
    bool digits = true;
    uint32_t number = 0;
    for (size_t i = 5; i < len; i++) {
        if (nic_name[i] < '0' || nic_name[i] > '9') {
            digits = false;
            break;
        }
        // For "vmnic12" the number becomes 1 and then 1 * 10 + 2 = 12. Growth stops once it passes
        // 1000000, so a long run of digits cannot wrap round to a small, valid-looking slot.
        number = number > 1000000 ? number : number * 10 + (uint32_t)(nic_name[i] - '0');
    }
    // The number is the slot, so "vmnic3" gets slot 3. Whether that slot is occupied is not
    // checked here; the add does that.
    if (digits && number < QK_NUM_PHYS_PORTS)
        return number;
    if (digits)

        QK_PORTEV_LOG(QKDEBUG_LOG,
                      "PLFMESX_INTERNAL_WARN qk_pci: %s: Nicname is > vmnic%d. Assign phys slot from end\n",
                      "qk_phys_port_table_add", (int)number);
    // Reached when the name does not give a usable slot. The add tests this flag and then has the
    // host data updated before it creates the port.
    use_pnic_host_opaque_data = 1;
    // Searching from the top leaves the low slots to NICs whose number names them directly.
    for (int s = QK_NUM_PHYS_PORTS - 1; s >= 0; s--)
        if (qk_phys_port_table[s].in_use != 1)
            return (uint32_t)s;
    // All slots are in use here. A numbered name fails the add outright, while any other name
    // falls through to slot 0 and meets the add's own check for a live uplink.
    if (digits) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Invalid port %d\n", "qk_phys_port_table_add", 65535);
        return QK_NO_LOCATION;
    }
    return 0;
}

// qk_get_phys_port_table_slot: the slot search with a NIC map.
uint32_t qk_get_phys_port_table_slot(uint32_t port_id, const char *nic_name)
{
    const char *fn = "qk_get_phys_port_table_slot";
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "qk_pci: %s: Called with arg nicname %s \n", fn, nic_name ? nic_name : "");
    if (!nic_name) {
        QK_PORTEV_LOG(QKDEBUG_LOG,
                  "PLFMESX_INV_PARAMS %s: ERROR: Invalid nicname. Don't assign port. Return drop index\n", fn);
        return 0;
    }
    size_t len = strlen(nic_name);
    qk_pnic_entry_t *found = nullptr;
    // The count comes from the map, so the second bound keeps the search inside the number of
    // physical slots even if the count is larger.
    for (uint32_t i = 0; i < pnic_array.count && i < QK_NUM_PHYS_PORTS; i++)
        if (strncmp(pnic_array.entry[i].name, nic_name, len) == 0) {
            found = &pnic_array.entry[i];
            break;
        }
    uint32_t candidate = 0;
    // A slot already recorded for this NIC is reused, which brings the NIC back to the same slot
    // when it is added again.
    if (found && found->phys_slot != QK_PNIC_NO_SLOT) {
        candidate = found->phys_slot;
    } else {
        // Without a match, entry 0 is only a placeholder. The search above has already compared
        // and rejected it, so considered_matches stays false and the loop looks for an empty map
        // entry instead.
        qk_pnic_entry_t *considered = found ? found : &pnic_array.entry[0];
        bool considered_matches = strncmp(considered->name, nic_name, len) == 0;
        for (int s = QK_NUM_PHYS_PORTS - 1; s >= 0; s--) {
            if (qk_phys_port_table[s].in_use == 1)
                continue;
            if (considered_matches) {
                // The choice is written into the map, so the next lookup of this NIC finds it
                // without searching.
                considered->phys_slot = (uint32_t)s;
                candidate = (uint32_t)s;
                break;
            }
            // For a NIC not yet in the map, slot and map index are the same number. Slot s is
            // usable only if map entry s has neither a slot nor a name.
            qk_pnic_entry_t *m = &pnic_array.entry[s];
            if (m->phys_slot != QK_PNIC_NO_SLOT)
                continue;
            if (m->name[0] == 0) {
                // The name is cut to leave room for the terminator, so an overlong name is stored
                // shortened but always ends in 0.
                size_t n = len < QK_PNIC_NAME_LEN - 1 ? len : QK_PNIC_NAME_LEN - 1;
                memcpy(m->name, nic_name, n);
                m->name[n] = 0;
                m->phys_slot = (uint32_t)s;
                candidate = (uint32_t)s;
            } else {
                QK_PORTEV_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR qk_pci: %s: pnicmap idx %d not free\n", fn, s);
                return 0;
            }
            break;
        }
    }
    const qk_phys_port_entry_t *e = &qk_phys_port_table[candidate];
    // Catches a mapped slot that another port occupies, and also a search that found nothing and
    // left the candidate at 0. Any free slot is then accepted.
    if (e->in_use == 1) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: vmnic %s tried to get port %d, but it's already in use.\n",
                      fn, nic_name, (int)candidate);
        candidate = qk_get_unused_port_number(port_id, 1);
        if (candidate == QK_NO_LOCATION)
            QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Failed getting free port\n", fn);  // fails the add
    }
    return candidate;
}

}  // namespace

// --- Adding ----------------------------------------------------------------------------

uint32_t qk_phys_port_table_add(uint32_t port_id, const uint8_t *mac, const char *nic_name)
{
    const char *fn = "qk_phys_port_table_add";
    const uint8_t *m = mac ? mac : qk_zero_mac;
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Called with args portID %d/%x, nicname %s mac %x:%x:%x:%x:%x:%x\n",
                  fn, (int)port_id, port_id, nic_name ? nic_name : "", m[0], m[1], m[2], m[3], m[4], m[5]);

    // Port ID 0 is what free entries hold, so looking for it would match an empty slot. A known
    // port ID is not added twice; its existing LTL is returned.
    if (port_id != 0) {
        for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++) {
            if (qk_phys_port_table[s].port_id != port_id)
                continue;
            uint32_t ltl = QK_LTL_FIRST_PHYSICAL + s;
            QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Skipping add of existing portID %d at ltl %d\n",
                          fn, (int)port_id, (int)ltl);
            uint8_t stored[6];
            uint32_t len = 6;
            // An address that is already set is kept, and so is one that cannot be read. Only an
            // all-zero address is filled in, which lets a port added without a MAC receive it from
            // a later add.
            if (qk_get_port_mac_addr(ltl, stored, &len) != 0 || memcmp(stored, qk_zero_mac, 6) != 0)
                return ltl;
            len = 6;
            if (mac && qk_set_port_mac_addr(ltl, mac, &len) != 0)
                QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Can't set port mac for %d\n", fn, (int)ltl);
            return ltl;
        }
    }

    uint32_t slot = pnic_array.count == 0 ? qk_phys_slot_without_map(port_id, nic_name)
                                          : qk_get_phys_port_table_slot(port_id, nic_name);
    if (slot == QK_NO_LOCATION || slot >= QK_NUM_PHYS_PORTS)
        return 0;
    // A live uplink keeps its slot: another port never takes it over.
    qk_phys_port_entry_t *e = &qk_phys_port_table[slot];
    // An entry marked in use but with port ID 0 has no host port behind it and may be taken.
    if (e->in_use == 1 && e->port_id != 0) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: vmnic %s tried to get port %d, but it's already in use.\n",
                      fn, nic_name ? nic_name : "", (int)slot);
        return 0;
    }

    if (use_pnic_host_opaque_data == 1)
        qkplatform_update_host_data();
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Adding port %d with port position %d\n", fn, (int)port_id, (int)slot);

    uint32_t ltl = QK_LTL_FIRST_PHYSICAL + slot;
    // The port ID, the LTL and the cleared flags are written before the release store of in_use. A
    // reader that loads in_use as 1 with acquire ordering therefore sees them and not the slot's
    // previous values.
    __atomic_store_n(&e->port_id, port_id, __ATOMIC_RELAXED);
    e->ltl = ltl;
    memset(e->prop_flags, 0, sizeof(e->prop_flags));
    e->netq_filter_pending = 0;
    e->link_event_pending = 0;
    __atomic_store_n(&e->in_use, 1u, __ATOMIC_RELEASE);

    qk_port_create_t rec = {QK_PORT_TYPE_UPLINK};
    if (qk_create_port(ltl | QK_PORT_KEY_HOST, &rec) != 0) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Can't create ltl %d\n", fn, (int)ltl);
        return 0;
    }
    uint32_t one = 1, len = 6;
    // From here on a failed binding is only logged. The port exists, so the add still returns its
    // LTL.
    if (qk_set_port_platform_device(ltl, e) != 0)
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Can't set netdev for %d\n", fn, (int)ltl);
    if (qk_set_port_connect_reuse(ltl, &one) != 0)
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Can't set reuse for %d\n", fn, (int)ltl);
    // The value is passed by pointer and set again before each call, so nothing a call writes back
    // can reach the next one.
    one = 1;
    if (qk_set_port_cap_hw_iscsi(ltl, nic_name, &one) != 0)
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Can't set cap hw_iscsi for %d\n", fn, (int)ltl);
    one = 1;
    if (qk_phys_port_update_kiva_hnic(ltl, nic_name, &one) != 0)
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Can't set kiva_hnic for %d\n", fn, (int)ltl);
    // A null MAC is written as zeros, the value that a repeated add of this port recognises as not
    // yet set.
    if (qk_set_port_mac_addr(ltl, m, &len) != 0)
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Can't set port mac for %d\n", fn, (int)ltl);
    qkplatform_read_and_process_host_data();
    // No link event has been seen for this port yet; qvs_link_change sets the mark on the first
    // one.
    e->link_known = 0;
    return ltl;
}

uint32_t qk_veth_port_table_add(uint32_t slot, uint32_t port_id, const uint8_t *mac)
{
    const char *fn = "qk_veth_port_table_add";
    int32_t n = qk_veth_limit();
    // Port ID 0 prepares an empty slot, as the line card's start does for each slot below the
    // limit. A port ID already present just returns its LTL, without touching the MAC or the
    // binding.
    if (port_id != 0) {
        for (int32_t s = 0; s < n && s < (int32_t)QK_NUM_VETH_PORTS; s++)
            if (qk_veth_entry((uint32_t)s)->hdr.port_id == port_id) {
                QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Skipping add of existing portID %d\n", fn, (int)port_id);
                return QK_LTL_FIRST_VETH + (uint32_t)s;
            }
    }
    // The slot is widened to 64 bits rather than cast to a signed 32-bit value. Slot 0xFFFFFFFF
    // thus compares as 4294967295 and is refused, where a cast would make it -1 and pass the first
    // test.
    if ((int64_t)slot >= n || slot >= QK_NUM_VETH_PORTS) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Invalid port %d\n", fn, (int)slot);
        return 0;
    }
    uint32_t ltl = QK_LTL_FIRST_VETH + slot;
    qk_veth_port_entry_t *e = qk_veth_entry(slot);
    // The helper world's scans read these without the port events' lock.
    __atomic_store_n(&e->hdr.port_id, port_id, __ATOMIC_RELAXED);
    __atomic_store_n(&e->hdr.ltl, ltl, __ATOMIC_RELAXED);
    e->zero_mac = 0;
    memset(e->prop_flags, 0, sizeof(e->prop_flags));
    __atomic_store_n(&e->hdr.in_use, 1u, __ATOMIC_RELEASE);

    qk_port_create_t rec = {QK_PORT_TYPE_VETH};
    if (qk_create_port(ltl | QK_PORT_KEY_HOST, &rec) != 0) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Can't create ltl %d\n", fn, (int)ltl);
        return 0;
    }
    // A slot prepared with port ID 0 has no host port, so no device is bound until an add brings a
    // real ID.
    if (port_id != 0 && qk_set_port_platform_device(ltl, e) != 0)
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Can't set netdev for %d\n", fn, (int)ltl);
    if (mac) {
        uint32_t len = 6;
        if (qk_set_port_mac_addr(ltl, mac, &len) != 0)
            QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Can't set port mac for %d\n", fn, (int)ltl);
    }
    e->enabled = QK_VETH_NOT_ENABLED;
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: Added virtual LTL %d\n", fn, (int)ltl);
    return ltl;
}

// --- Removing ----------------------------------------------------------------------------

void qk_phys_port_table_remove(uint32_t slot)
{
    const char *fn = "qk_phys_port_table_remove";
    if (slot >= QK_NUM_PHYS_PORTS) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "qk_phys_port_table_remove: Invalid port %d\n", (int)slot);
        return;
    }
    qk_phys_port_entry_t *e = &qk_phys_port_table[slot];
    uint32_t ltl = QK_LTL_FIRST_PHYSICAL + slot;
    QK_PORTEV_LOG(QKDEBUG_DEBUG, "%s: port %d ltl %d\n", fn, (int)e->port_id, (int)ltl);
    // Comes first, while the platform device is still bound to the port.
    qk_port_eth_detach_notify_features(ltl);
    // If the device cannot be cleared the removal stops, and the entry stays in use with its port
    // ID so that it still describes the bound port.
    if (qk_set_port_platform_device(ltl, nullptr) != 0) {
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Cannot clear platform_device for LTL %d\n", fn, (int)ltl);
        return;
    }
    uint32_t zero = 0;
    if (qk_set_port_connect_reuse(ltl, &zero) != 0)
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Can't clear reuse for %d\n", fn, (int)ltl);
    zero = 0;
    if (qk_set_port_cap_hw_iscsi(ltl, nullptr, &zero) != 0)
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Can't clear hw_iscsi for %d\n", fn, (int)ltl);
    zero = 0;
    if (qk_phys_port_update_kiva_hnic(ltl, nullptr, &zero) != 0)
        QK_PORTEV_LOG(QKDEBUG_WARNING, "%s: Can't clear kiva_hnic for %d\n", fn, (int)ltl);
    qk_make_non_system_port(ltl);

    // The slot is given up only after the bindings are cleared, because an add may take it as soon
    // as in_use is no longer 1.
    __atomic_store_n(&e->in_use, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&e->port_id, 0u, __ATOMIC_RELAXED);
    e->ltl = 0;
    e->link_known = 0;
    e->duplex = 0;
    e->speed = 0;
    e->attach_sent = 0;
    // The value 2 differs from up, so the first up event after the slot is reused counts as a
    // change and reaches the agent.
    e->link_state = 2;
    memset(e->nic_name, 0, sizeof(e->nic_name));
    memset(e->pg_name, 0, sizeof(e->pg_name));
    e->dv_port = QK_DV_PORT_NONE;
    e->kiva_hnic = 0;
    memset(e->prop_flags, 0, sizeof(e->prop_flags));
    e->netq_filter_pending = 0;
    e->link_event_pending = 0;
}

void qk_veth_port_table_remove(int32_t slot)
{
    const char *fn = "qk_veth_port_table_remove";
    // The slot is signed here, so negative values have to be refused before it is converted to an
    // index.
    if (slot < 0 || slot >= qk_veth_limit() || slot >= (int32_t)QK_NUM_VETH_PORTS) {
        QK_PORTEV_LOG(QKDEBUG_WARNING, "qk_veth_port_table_remove: Invalid port %d\n", (int)slot);
        return;
    }
    qk_veth_port_entry_t *e = qk_veth_entry((uint32_t)slot);
    uint32_t ltl = QK_LTL_FIRST_VETH + (uint32_t)slot;
    // Nothing further is cleared when this fails. An error is logged only if the entry has an LTL;
    // for one that was never added or is already removed, the failure is silent.
    if (qk_set_port_platform_device(ltl, nullptr) != 0) {
        if (e->hdr.ltl != 0)
            QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Cannot clear platform_device for LTL %d\n", fn, (int)ltl);
        return;
    }
    if (qk_clear_pinned_sgid(ltl) != 0)
        QK_PORTEV_LOG(QKDEBUG_ERROR, "%s: Cannot clear pinned SGID for LTL %d\n", fn, (int)ltl);
    uint32_t len = 6;
    // Unlike the uplink removal, this resets the MAC address in the port table, so the next user
    // of the slot does not inherit it.
    qk_set_port_mac_addr(ltl, qk_zero_mac, &len);
    qk_make_non_system_port(ltl);
    qk_clear_port_dis_loop_cfg(ltl);

    // in_use is not touched here. Port ID 0 is what shows that no host port is bound to the slot.
    __atomic_store_n(&e->hdr.port_id, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&e->hdr.ltl, 0u, __ATOMIC_RELAXED);
    e->hdr.attached = 0;
    e->hdr.mac_wait = 0;
    memset(e->prop_flags, 0, sizeof(e->prop_flags));
    memset(e->hdr.client_name, 0, sizeof(e->hdr.client_name));
    memset(e->hdr.pg_name, 0, sizeof(e->hdr.pg_name));
    memset(e->hdr.vm_uuid, 0, sizeof(e->hdr.vm_uuid));
    e->hdr.dv_port = QK_DV_PORT_NONE;
    e->enabled = QK_VETH_NOT_ENABLED;
}

void qk_veth_ctldev_remove(uint32_t index)
{
    if (index >= QK_NUM_CTLDEVS)
        return;
    qk_veth_ctldev_t *c = &qk_veth_ctldev_table[index];
    uint32_t status = 0;
    // The LTL is read from the entry, so the port must be destroyed before the entry is wiped. A
    // failure is logged and the entry is wiped all the same.
    if (qk_destroy_port(c->hdr.ltl, &status) != 0)
        QK_PORTEV_LOG(QKDEBUG_ERROR, "Error destroying ctldev ltl %d, portID %d (%x)\n",
                      (int)c->hdr.ltl, (int)c->hdr.port_id, c->hdr.port_id);
    // The VLAN outlives the removal. This matters for slot 9, which has no default and gets back
    // whatever value its entry holds when the line card is set up.
    uint32_t vlan = c->vlan;
    memset(c, 0, sizeof(*c));
    c->vlan = vlan;
}

void qk_veth_vns_ctldev_remove(void)
{
    qk_veth_ctldev_t *c = &qk_veth_vns_ctldev;
    uint32_t status = 0;
    // This device has a fixed LTL, so the destroy does not depend on what the entry contains.
    if (qk_destroy_port(QK_LTL_VNS, &status) != 0)
        QK_PORTEV_LOG(QKDEBUG_ERROR, "Error destroying VNS ctldev ltl %d, portID %d (%x)\n",
                      (int)QK_LTL_VNS, (int)c->hdr.port_id, c->hdr.port_id);
    memset(c, 0, sizeof(*c));
}

void qk_destroy_switch_port(uint32_t ltl, uint32_t kind)
{
    // The range test must come first, since the validity lookup is made by LTL. An LTL that is out
    // of range or not valid is ignored.
    if (ltl >= QK_LTL_NUM_PORTS || !qk_port_entry_valid(ltl))
        return;
    uint32_t status = 0;
    qk_destroy_port(ltl, &status);
    // Virtual LTLs keep existing in the port table.
    if (kind == QK_PORT_TYPE_VETH)
        qk_port_entry_set_valid(ltl, 1);
}

// --- VM information ----------------------------------------------------------------------

static void qk_update_vm_info_rec(qk_dev_rec_hdr_t *h, uint32_t ltl, const char *client_name, const char *pg_name,
                                  const char *vm_uuid)
{
    qk_copy_if_changed(h->client_name, client_name, sizeof(h->client_name));
    qk_copy_if_changed(h->vm_uuid, vm_uuid, sizeof(h->vm_uuid));
    // The port-group update is sent only when the name really changed, and after the copy, so the
    // receiver is given the new name from the entry.
    if (qk_copy_if_changed(h->pg_name, pg_name, sizeof(h->pg_name)))
        qk_hostprop_ops.port_pg_data_update(ltl, h->pg_name);
    // Set on every call, even if all three strings were the same. The port information record
    // reports it as attach_pending for virtual ports.
    h->mac_wait = 1;
}

void qk_veth_port_update_vm_info(uint32_t port_id, const char *client_name, const char *pg_name,
                                 const char *vm_uuid)
{
    // Virtual ports are searched before control devices, and the first entry with this port ID
    // ends the search. Uplinks are not looked at, and an unknown port ID changes nothing.
    int32_t n = qk_veth_limit();
    for (int32_t s = 0; s < n && s < (int32_t)QK_NUM_VETH_PORTS; s++) {
        qk_dev_rec_hdr_t *h = &qk_veth_entry((uint32_t)s)->hdr;
        if (h->port_id != port_id)
            continue;
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "update_vm_info portid %x port %d pgName %s\n",
                      port_id, (int)s, pg_name ? pg_name : "");
        qk_update_vm_info_rec(h, QK_LTL_FIRST_VETH + (uint32_t)s, client_name, pg_name, vm_uuid);
        return;
    }
    for (uint32_t i = 0; i < QK_NUM_CTLDEVS; i++) {
        qk_dev_rec_hdr_t *h = &qk_veth_ctldev_table[i].hdr;
        if (h->port_id != port_id)
            continue;
        QK_PORTEV_LOG(QKDEBUG_DEBUG, "update_vm_info portid %x port %d pgName %s\n",
                      port_id, (int)i, pg_name ? pg_name : "");
        qk_update_vm_info_rec(h, QK_LTL_FIRST_CTLDEV + i, client_name, pg_name, vm_uuid);
        return;
    }
}
