// Attach and detach records: the classes of client names, the builders of
// the uplink and virtual-port detach and of the attach update, the
// per-VLAN CBL state of a port, and the switch identity and adapter names
// of the attach records.
#include <cstdio>
#include <cstring>

#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq.h>
#include <hsw/qvs_trq_prop.h>

#include "agent/qk_dpa_ops.h"
#include "attach/qk_attach.h"
#include "card/qk_card.h"
#include "channel/qk_pc_table.h"
#include "portev/qk_port_attach.h"
#include "hostport/qk_hostport_info.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_porttable.h"
#include "qk_assert.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"
#include "switch/qk_switch_hooks.h"
#include "portev/qk_portev_log.h"

namespace {

// "prefix" followed by zero or more decimal digits and nothing else; the
// digits' value in 8 bits.
bool qk_name_is_prefix_digits(const char *name, const char *prefix, uint8_t *value)
{
    size_t n = strlen(prefix);
    if (strncmp(name, prefix, n) != 0)
        return false;
    uint32_t v = 0;
    // Without digits the loop does not run, so plain "vmk" matches with value 0. "vmk1a" is
    // refused at the letter, and *value is then not written.
    for (const char *p = name + n; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        // Cut to 8 bits at each step, so a long run of digits cannot overflow: "vmk300" goes 3,
        // 30, 300 and ends as 44.
        v = (v * 10 + (uint32_t)(*p - '0')) & 0xFF;
    }
    *value = (uint8_t)v;
    return true;
}

void qk_copy_field(char *dst, size_t size, const char *src, size_t src_size)
{
    // The read is bounded by src_size, so a source field without a terminator is fine. size must
    // be at least 1, as size - 1 would wrap for 0; a longer source is cut to size - 1 characters.
    size_t n = strnlen(src, src_size);
    if (n > size - 1)
        n = size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

void qk_fill_port_stats(qk_attach_notify_t *record, uint32_t ltl, const char *fn)
{
    // Missing statistics do not hold up the detach. The counters are cleared, so the record
    // carries zeros and not whatever a failed call left.
    if (qk_get_port_stats(ltl, record->port_stats) != 0) {
        QK_AT_LOG(QKDEBUG_WARNING, "%s: get_port_stats failed for ltl %d\n", fn, (int)ltl);
        memset(record->port_stats, 0, sizeof(record->port_stats));
    }
}

// What every detach record says: a port-group detach of the slot on this
// switch, with the port's MAC when the host gave its record.
void qk_fill_detach(qk_attach_notify_t *rec, uint32_t slot, const qvs_portstate_t *record)
{
    rec->alias_type = QK_ATTACH_ALIAS_PORT_GROUP;
    rec->attach_op = QK_ATTACH_OP_DETACH_VM;
    rec->port_index = slot;
    // The result is not looked at: if the switch identity is unavailable, ds_uuid is empty and the
    // detach still goes out.
    qk_attach_fill_switch_uuid(rec);
    rec->kind = QK_ATTACH_RECORD_KIND;
    // Without a host record the MAC keeps the zeros from the callers' memset, so they must clear
    // the record before calling this.
    if (record)
        memcpy(rec->mac, record->mac, 6);
}

}  // namespace

void qk_attach_dump(const uint32_t &word, const char *fn, const qk_attach_notify_t *r, uint32_t port_id)
{
    // Tested once up front, so the whole dump, MAC formatting included, is skipped when debug
    // messages are off.
    if (!((QK_LOG_FLAGS(word) & 0xFF) & QKDEBUG_DEBUG))
        return;
    QK_LOG(word, QKDEBUG_DEBUG, "%s: Sending notification with the following data:\n", fn);
    QK_LOG(word, QKDEBUG_DEBUG, "  uuid_type %d\n", r->uuid_type);
    QK_LOG(word, QKDEBUG_DEBUG, "  alias_type %d\n", r->alias_type);
    QK_LOG(word, QKDEBUG_DEBUG, "  attach_op %d\n", r->attach_op);
    QK_LOG(word, QKDEBUG_DEBUG, "  port_index %d\n", (int)r->port_index);
    QK_LOG(word, QKDEBUG_DEBUG, "  DVS portID 0x%x\n", r->ds_port);
    QK_LOG(word, QKDEBUG_DEBUG, "  portID 0x%x\n", port_id);
    QK_LOG(word, QKDEBUG_DEBUG, "  MAC %s\n", qk_mac_str(r->mac).s);
    // The precisions in this and the next two lines bound how far a field without a terminator is
    // read.
    QK_LOG(word, QKDEBUG_DEBUG, "  UUID %.48s\n", r->vm_uuid);
    QK_LOG(word, QKDEBUG_DEBUG, "  VM Name %.64s\n", r->vm_name);
    QK_LOG(word, QKDEBUG_DEBUG, "  Profile Alias %.81s\n", r->profile_alias);
    QK_LOG(word, QKDEBUG_DEBUG, "  Connected nic number %d\n", r->nic_num);
}

// "vswif2" gives the vswif class and number 2, while "web.eth0" matches neither prefix and counts
// as a VM with no number. A null name is treated as empty and so is a VM too. nic_num is written
// on each path and must not be null.
uint8_t qk_attach_client_class(const char *client_name, uint8_t *nic_num)
{
    uint8_t v = 0;
    const char *name = client_name ? client_name : "";
    if (qk_name_is_prefix_digits(name, "vswif", &v)) {
        *nic_num = v;
        return QK_ATTACH_CONN_VSWIF;
    }
    if (qk_name_is_prefix_digits(name, "vmk", &v)) {
        *nic_num = v;
        return QK_ATTACH_CONN_VMK;
    }
    *nic_num = QK_ATTACH_NIC_NONE;
    return QK_ATTACH_CONN_VM;
}

// Sets the UUID and its type together, so a caller that wants another type has to put it back
// afterwards, as qvs_populate_attach_data_veth does.
void qk_attach_fill_host_uuid(qk_attach_notify_t *record)
{
    uint32_t len = sizeof(record->vm_uuid);
    if (qk_get_card_uuid(0, record->vm_uuid, &len) == 0) {
        // Whatever length came back, the last byte is made a terminator.
        record->vm_uuid[sizeof(record->vm_uuid) - 1] = 0;
        record->uuid_type = QK_ATTACH_UUID_HOST;
    } else {
        // Clears anything a failed call may have written, so that type none goes with an empty
        // UUID.
        memset(record->vm_uuid, 0, sizeof(record->vm_uuid));
        record->uuid_type = QK_ATTACH_UUID_NONE;
    }
}

// The names come from the port table entry, so call this while the entry still holds them. record
// may be null and supplies just the MAC. A slot out of range is ignored without a message.
void qvs_send_physical_detach(uint32_t slot, const qvs_portstate_t *record)
{
    const char *fn = "qvs_send_physical_detach";
    if (slot >= QK_NUM_PHYS_PORTS)
        return;
    uint32_t ltl = QK_LTL_FIRST_PHYSICAL + slot;
    qk_phys_port_entry_t *e = &qk_phys_port_table[slot];
    qk_attach_notify_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.conn_type = QK_ATTACH_CONN_UPLINK;
    uint32_t pc = 0;
    // A failed lookup does not stop the detach: pc_ltl stays 0 from the memset.
    if (qk_get_port_pc_ltl(ltl, &pc) == 0) {
        QK_AT_LOG(QKDEBUG_DEBUG, "%s: ltl %d PC ltl %d\n", fn, (int)ltl, (int)pc);
        rec.pc_ltl = pc;
    } else {
        QK_AT_LOG(QKDEBUG_ERROR, "%s: Get PC ltl failed for ltl %d\n", fn, (int)ltl);
    }
    qk_attach_fill_host_uuid(&rec);
    qk_fill_detach(&rec, slot, record);
    qk_copy_field(rec.vm_name, sizeof(rec.vm_name), e->nic_name, sizeof(e->nic_name));
    qk_copy_field(rec.profile_alias, sizeof(rec.profile_alias), e->pg_name, sizeof(e->pg_name));
    qk_fill_port_stats(&rec, ltl, fn);
    // The status is set before the record is handed to the datapath and is not taken back here.
    e->attach_status = QK_ATTACH_STATUS_SENT;
    qk_attach_dump(qk_debug_print_qkattachnotify, fn, &rec, e->port_id);
    qk_datapath_attach(&rec);
}

// Like the uplink detach, this reads the names from the table entry, which must not have been
// cleared yet. The client name decides whose UUID the record carries.
void qvs_send_detach(uint32_t slot, const qvs_portstate_t *record)
{
    const char *fn = "qvs_send_detach";
    if (slot >= QK_NUM_VETH_PORTS)
        return;
    uint32_t ltl = QK_LTL_FIRST_VETH + slot;
    qk_veth_port_entry_t *e = qk_veth_entry(slot);
    qk_attach_notify_t rec;
    memset(&rec, 0, sizeof(rec));
    // Copied first, because the class below is worked out from this bounded, terminated copy and
    // not from the entry's own field.
    qk_copy_field(rec.vm_name, sizeof(rec.vm_name), e->hdr.client_name, sizeof(e->hdr.client_name));
    uint8_t nic = 0;
    rec.conn_type = qk_attach_client_class(rec.vm_name, &nic);
    if (rec.conn_type == QK_ATTACH_CONN_VM) {
        rec.uuid_type = QK_ATTACH_UUID_VM;
        qk_copy_field(rec.vm_uuid, sizeof(rec.vm_uuid), e->hdr.vm_uuid, sizeof(e->hdr.vm_uuid));
    } else {
        // A vswif or vmk port is an adapter of the host itself and not of a VM, so the card's UUID
        // identifies it.
        qk_attach_fill_host_uuid(&rec);
    }
    qk_fill_detach(&rec, slot, record);
    qk_copy_field(rec.profile_alias, sizeof(rec.profile_alias), e->hdr.pg_name, sizeof(e->hdr.pg_name));
    qk_update_rate_eth_veth(ltl);
    qk_fill_port_stats(&rec, ltl, fn);
    e->attach_status = QK_ATTACH_STATUS_SENT;
    // This tests the LTL stored in the entry, not the one computed from the slot. If it is 0,
    // above the last channel LTL or without a valid port entry, port_segment stays 0.
    if (e->hdr.ltl <= QK_LTL_LAST_PC && e->hdr.ltl != 0 && qk_port_entry_valid(e->hdr.ltl))
        rec.port_segment = qk_port_entry_segment_id(e->hdr.ltl);
    qk_attach_dump(qk_debug_print_qkattachnotify, fn, &rec, e->hdr.port_id);
    qk_datapath_attach(&rec);
}

// Builds the update record but leaves sending it to the caller. On 0xFFFFFFFF the record is
// untouched, because it is cleared only after both checks; on success anything the caller had put
// in it is gone.
uint32_t qvs_populate_attach_data_veth(uint32_t port_id, const char *vm_uuid, qk_attach_notify_t *record)
{
    const char *fn = "qvs_populate_attach_data_veth";
    if (!record) {
        QK_AT_LOG(QKDEBUG_WARNING, "%s: Invalid parameter\n", fn);
        return 0xFFFFFFFF;
    }
    uint32_t slot = qk_get_port_location(port_id, 2);
    if (slot == QK_NO_LOCATION) {
        QK_AT_LOG(QKDEBUG_WARNING, "%s: Invalid portID(0x%x)\n", fn, port_id);
        return 0xFFFFFFFF;
    }
    const qk_veth_port_entry_t *e = qk_veth_entry(slot);
    uint32_t ltl = QK_LTL_FIRST_VETH + slot;
    memset(record, 0, sizeof(*record));
    record->attach_op = QK_ATTACH_OP_UPDATE_VM;
    record->uuid_type = QK_ATTACH_UUID_VM;
    record->alias_type = QK_ATTACH_ALIAS_PORT_GROUP;
    record->attached = 1;
    record->kind = QK_ATTACH_RECORD_KIND;
    record->ds_port = (uint32_t)e->hdr.dv_port;
    record->port_index = slot;
    qk_attach_fill_switch_uuid(record);
    // Read into a local first, so a failed call leaves the record's MAC at zero and not half
    // written.
    uint8_t mac[6] = {};
    uint32_t len = 6;
    if (qk_get_port_mac_addr(ltl, mac, &len) == 0)
        memcpy(record->mac, mac, 6);
    qk_attach_split_adapter_name(record);
    if (vm_uuid) {
        // vm_uuid is read up to its terminator or the size of the record's field, whichever comes
        // first.
        qk_copy_field(record->vm_uuid, sizeof(record->vm_uuid), vm_uuid, sizeof(record->vm_uuid));
    } else {
        // Filling in the card's UUID also changes uuid_type to host or none. The saved value is
        // put back, so the update keeps the VM type whichever UUID it carries.
        uint8_t keep = record->uuid_type;
        qk_attach_fill_host_uuid(record);
        record->uuid_type = keep;
    }
    QK_AT_LOG(QKDEBUG_DEBUG, "%s: ds_uuid %.48s uuid_type %d vm_uuid %.48s vm_name %.64s ltl %d index %d\n", fn,
              record->ds_uuid, record->uuid_type, record->vm_uuid, record->vm_name, (int)ltl,
              (int)record->port_index);
    QK_AT_LOG(QKDEBUG_DEBUG, "%s: ds_port 0x%x mac %s\n", fn, record->ds_port,
              qk_mac_str(record->mac).s);
    return 0;
}

// Sets or clears the bit of one VLAN in the port's map: state 1 sets it and any other value clears
// it. There is no result, so a VLAN of 4096 or more, an invalid port or a missing map is passed
// over silently.
void qk_set_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t state)
{
    if (vlan >= 4096)
        return;
    bool uplink = qk_ltl_is_physical(ltl);
    bool channel = qk_ltl_is_pc(ltl);
    if (uplink || channel) {
        if (!qk_port_entry_valid(ltl))
            return;
        // Uplinks and channels share one table, with the index counted from the first physical LTL
        // or from 1008. A channel LTL of 1010 therefore gives index 2.
        bitset *b = qk_uplink_table_cbl(uplink ? ltl - QK_LTL_FIRST_PHYSICAL : ltl - 1008);
        if (!b)
            return;
        if (state == 1) {
            // One bit for each of 4096 VLANs takes 512 bytes, and VLAN 4095 lies in the last of
            // them, so the size is checked before the bit is touched.
            if (b->size != 512)
                qk_assert_bad_final("b->size == BITBYTES(BITSIZE)", __FILE__, __LINE__, "bmp4096_set_bit");
            bitset_set_bit(b, (int)vlan);
        } else {
            if (b->size != 512)
                qk_assert_bad_final("b->size == BITBYTES(BITSIZE)", __FILE__, __LINE__, "bmp4096_clear_bit");
            bitset_clear_bit(b, (int)vlan);
        }
        return;
    }
    // An LTL that is neither a virtual port nor one of these two is dropped here.
    if (!qk_ltl_is_veth(ltl) && ltl != QK_LTL_VNS && ltl != QK_LTL_LACP_INDEX)
        return;
    if (!qk_port_entry_valid(ltl))
        return;
    // The map belongs to the port entry, so both the lookup and the change happen under the
    // entry's write lock.
    qk_port_entry_write_lock(ltl);
    // The count goes up here and down after the unlock. Do not return in between, or both the lock
    // and the count stay taken.
    qvs_platform_incr_tql_lock_count(1, __func__, __LINE__);
    // A port without a map skips the change but still reaches the unlock below.
    if (bitset *b = qk_port_entry_cbl(ltl)) {
        const char *fn = state == 1 ? "bmp4096_set_bit" : "bmp4096_clear_bit";
        if (b->size != 512)
            qk_assert_bad_final("b->size == BITBYTES(BITSIZE)", __FILE__, __LINE__, fn);
        if (state == 1)
            bitset_set_bit(b, (int)vlan);
        else
            bitset_clear_bit(b, (int)vlan);
    }
    qk_port_entry_write_unlock(ltl);
    qvs_platform_incr_tql_lock_count(-1, __func__, __LINE__);
}

// --- Switch identity and adapter names of the attach records ----------------------------

uint32_t qk_attach_fill_switch_uuid(qk_attach_notify_t *record)
{
    // The identity is kept in a global once the host has given it, and an empty first byte means
    // it is not known yet. A failure is not stored, so the next record asks again.
    if (qssnet_switch_uuid[0] == 0) {
        char uuid[QSSNET_SWITCH_UUID_LEN + 16];
        memset(uuid, 0, sizeof(uuid));
        int rc = qvs_get_switch_uuid(uuid);
        if (rc != 0) {
            // The record gets an empty identity, and the host's status goes back as unsigned, so
            // -1 reads as 0xFFFFFFFF.
            record->ds_uuid[0] = 0;
            return (uint32_t)rc;
        }
        // At most 47 characters are kept, whatever the host returned.
        snprintf(qssnet_switch_uuid, sizeof(qssnet_switch_uuid), "%.47s", uuid);
    }
    snprintf(record->ds_uuid, sizeof(record->ds_uuid), "%s", qssnet_switch_uuid);
    return 0;
}

// Takes a trailing ".ethN" or " ethernetN" off vm_name and puts N in nic_num: "web.eth2" becomes
// "web" with number 2. A name without such a suffix stays whole and keeps the defaults set first.
void qk_attach_split_adapter_name(qk_attach_notify_t *record)
{
    record->conn_type = QK_ATTACH_CONN_VM;
    record->nic_num = QK_ATTACH_NIC_NONE;
    char *name = record->vm_name;
    size_t len = strnlen(name, sizeof(record->vm_name));
    if (len == 0)
        return;
    // A field filled to its end has no terminator, so its last character is given up for one and
    // len shrinks to match.
    if (len == sizeof(record->vm_name))
        name[--len] = 0;
    size_t digits = 0;
    // Counts digits from the end but stops short of the first character, so even a name made of
    // digits alone keeps something in front of them.
    while (digits + 1 < len && name[len - 1 - digits] >= '0' && name[len - 1 - digits] <= '9')
        digits++;
    if (digits == 0)
        return;
    size_t at = len - digits;  // first digit
    uint32_t value = 0;
    // Cut to 8 bits at each step like the client numbers, so ".eth257" gives 1.
    for (size_t i = at; i < len; i++)
        value = (value * 10 + (uint32_t)(name[i] - '0')) & 0xFF;
    static const char eth[] = ".eth";
    static const char ethernet[] = " ethernet";
    size_t n = sizeof(eth) - 1;
    // The test is at > n, so something must stand before the suffix: in a bare ".eth0" both are 4
    // and the name is left alone. The comparison is case-sensitive.
    if (!(at > n && memcmp(name + at - n, eth, n) == 0)) {
        n = sizeof(ethernet) - 1;
        if (!(at > n && memcmp(name + at - n, ethernet, n) == 0))
            return;
    }
    // The suffix goes whole: nothing of it stays behind the terminator.
    memset(name + at - n, 0, sizeof(record->vm_name) - (at - n));
    // Reached only when a suffix was found, so "node7", which merely ends in a digit, keeps the
    // value for no number.
    record->nic_num = (uint8_t)value;
}
