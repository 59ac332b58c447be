// Download and delete of stored configurations: operations 819 and 791
// (profile or interface), 826 and 827 (network). They only store; nothing
// reaches the forwarding state until the configuration apply runs.
#include <cinttypes>
#include <cstring>

#include "qk_binheap.h"
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_store.h"

namespace {

// A GUID of a record or a request as a key: at most 80 characters, always
// terminated; the length of the key (0 for none).
size_t qk_cfg_guid_key(const char *guid, size_t room, char (&key)[QK_CFG_NW_GUID_SIZE])
{
    // The smaller of the source's room and the key's, less one byte for the terminator. The source
    // need not be terminated: with a room of 16 and no zero byte among them, n is 16 and the
    // terminator goes to key[16].
    size_t limit = room < QK_CFG_NW_GUID_SIZE - 1 ? room : QK_CFG_NW_GUID_SIZE - 1;
    size_t n = strnlen(guid, limit);
    memcpy(key, guid, n);
    key[n] = '\0';
    return n;
}

// Creates an interface entry, initialises it and only then adds it to the table, so a lookup
// cannot meet an entry without its defaults. Null means that neither an entry nor a table row was
// left behind.
qk_intf_cfg_t *qk_alloc_add_to_intf_tbl(uint32_t id)
{
    auto *entry = static_cast<qk_intf_cfg_t *>(
        qk_heap_alloc_internal(qk_datapath_heap, sizeof(qk_intf_cfg_t), "qk_alloc_add_to_intf_tbl", __LINE__));
    if (!entry) {
        QK_CFG_ERR("%s: alloc failed\n", __func__);
        return nullptr;
    }
    QK_CFG_DBG("%s: intf %lx\n", __func__, (unsigned long)(uintptr_t)entry);
    qk_dp_intf_init(entry);
    // The table takes the address of the pointer, not the entry itself. If the add fails nobody
    // else holds the entry, so it is freed here.
    if (qk_int32hash_tbl_add(qk_intf_config_table, id, &entry) != 0) {
        qk_heap_free(qk_datapath_heap, entry);
        return nullptr;
    }
    QK_CFG_DBG("%s: added ltl %d to table\n", __func__, id);
    return entry;
}

// The profile counterpart of the function above, with the profile's own initialiser and table; the
// same order and the same clean-up on failure hold.
qk_intf_cfg_t *qk_alloc_add_to_prof_tbl(uint32_t id)
{
    auto *entry = static_cast<qk_intf_cfg_t *>(
        qk_heap_alloc_internal(qk_datapath_heap, sizeof(qk_intf_cfg_t), "qk_alloc_add_to_prof_tbl", __LINE__));
    if (!entry) {
        QK_CFG_ERR("%s: alloc failed\n", __func__);
        return nullptr;
    }
    QK_CFG_DBG("%s: prof %lx\n", __func__, (unsigned long)(uintptr_t)entry);
    qk_dp_profile_init(entry);
    if (qk_int32hash_tbl_add(qk_prof_config_table, id, &entry) != 0) {
        qk_heap_free(qk_datapath_heap, entry);
        return nullptr;
    }
    QK_CFG_DBG("%s: added pp_id %d to table\n", __func__, id);
    return entry;
}

// Needs len to leave room for the terminator in nw_guid, which holds for a length from
// qk_cfg_guid_key. A new network starts in port mode 0 with access VLAN 1, everything else zero,
// and no allowed-VLAN set.
qk_nw_cfg_t *qk_alloc_add_to_nw_tbl(const char *guid, size_t len)
{
    auto *entry = static_cast<qk_nw_cfg_t *>(
        qk_heap_alloc_internal(qk_datapath_heap, sizeof(qk_nw_cfg_t), "qk_alloc_add_to_nw_tbl", __LINE__));
    if (!entry) {
        QK_CFG_ERR("%s: alloc failed\n", __func__);
        return nullptr;
    }
    memset(entry, 0, sizeof(*entry));
    memcpy(entry->nw_guid, guid, len);
    entry->nw_guid[len] = '\0';
    entry->access_vlan = 1;
    entry->port_mode = 0;
    // The key handed over is the entry's own copy of the GUID, which lasts as long as the entry,
    // not the caller's stack buffer. Its length leaves out the terminator, as the removal does
    // too. A table that does not exist is handled like a failed add.
    if (!qk_nw_config_table || qk_hash_tbl_add(qk_nw_config_table, entry->nw_guid, (uint32_t)len, &entry) != 0) {
        QK_CFG_ERR("%s: failed to add nw_guid %s to tbl\n", __func__, entry->nw_guid);
        qk_heap_free(qk_datapath_heap, entry);
        return nullptr;
    }
    return entry;
}

}  // namespace

// Stores or frees the network's allowed-VLAN set, attribute 5. It keeps present[5] itself, so that
// the mark is set only once the bitmap is in place. A change code that is neither add nor delete
// leaves both alone and returns 0.
int32_t qk_copy_nw_allowed_vlans(qk_nw_cfg_t *entry, const qk_nw_cfg_for_dp_t *cfg)
{
    if (!entry || !cfg) {
        QK_CFG_ERR("%s: invalid arg \n", __func__);
        return QK_DPA_STATUS_INVALID;
    }
    uint8_t change = cfg->config_change[5];
    if (change == QK_CFG_OPER_ADD) {
        // An existing bitmap is overwritten in place. On a failed allocation the function returns
        // before touching present[5].
        if (!entry->allowed_vlans) {
            entry->allowed_vlans = static_cast<bmp4096 *>(
                qk_heap_alloc_internal(qk_datapath_heap, sizeof(bmp4096), "qk_copy_nw_allowed_vlans", __LINE__));
            if (!entry->allowed_vlans) {
                QK_CFG_ERR("%s: alloc failed.\n", __func__);
                return -1;
            }
        }
        memcpy(entry->allowed_vlans, cfg->allowed_vlans, sizeof(bmp4096));
        // The agent's size word is not trusted: the bitmap is 512 bytes of bits.
        entry->allowed_vlans->size = bmp4096_bytes;
        entry->present[5] = 1;
    } else if (change == QK_CFG_OPER_DEL) {
        QK_CFG_DBG("%s:Freeing allowed vlans\n", __func__);
        if (entry->allowed_vlans)
            qk_heap_free(qk_datapath_heap, entry->allowed_vlans);
        entry->allowed_vlans = nullptr;
        entry->present[5] = 0;
    }
    return 0;
}

// Finds or creates the entry that cfg_type and id name, then walks the record's change array and
// lets each changed attribute's copy function store its value. It answers invalid for a null
// buffer, an unknown type or an entry that could not be created.
uint32_t qk_download_config(uint32_t id, void *buf)
{
    auto *cfg = static_cast<qk_cfg_for_dp_t *>(buf);
    if (!cfg) {
        QK_CFG_ERR("%s: invalid arg\n", __func__);
        return QK_DPA_STATUS_INVALID;
    }
    uint32_t kind = cfg->cfg_type;
    QK_CFG_DBG("%s cfg->mcast_rate %" PRIu64 "\n", __func__, (uint64_t)cfg->mcast_rate);
    QK_CFG_DBG("%s: id %d cfg_type %d\n", __func__, id, kind);
    QK_CFG_DBG("%s:%d sgt = %d\n", __func__, __LINE__, (uint32_t)cfg->sgt);

    qk_intf_cfg_t *entry = nullptr;
    if (kind == QK_INTF_CFG) {
        entry = qk_get_intf_list(id);
        if (entry) {
            QK_CFG_DBG("%s: intf exists.\n", __func__);
            // An entry that was already stored gets the changed flag on top of the record's flags;
            // a newly created one takes the record's flags alone.
            entry->flags = cfg->flags | qk_cfg_changed;
        } else {
            entry = qk_alloc_add_to_intf_tbl(id);
            if (!entry) {
                QK_CFG_ERR("%s: intf alloc_add failed\n", __func__);
                return QK_DPA_STATUS_INVALID;
            }
            entry->flags = cfg->flags;
        }
        // Runs before the attribute loop, so the record's own changes are copied over the result
        // of the resync. Profiles have no such step.
        if (cfg->resync)
            qk_perform_intf_cfg_sync(entry, cfg);
    } else if (kind == QK_PROFILE_CFG) {
        entry = qk_get_prof_cfg(id);
        if (entry) {
            QK_CFG_DBG("%s: profile exists.\n", __func__);
            entry->flags = cfg->flags | qk_cfg_changed;
        } else {
            entry = qk_alloc_add_to_prof_tbl(id);
            if (!entry) {
                QK_CFG_ERR("%s: prof alloc_add failed\n", __func__);
                return QK_DPA_STATUS_INVALID;
            }
            entry->flags = cfg->flags;
        }
    } else {
        QK_CFG_ERR("%s: invalid cfg_type %d\n", __func__, kind);
        return QK_DPA_STATUS_INVALID;
    }
    entry->key = id;

    for (uint32_t i = 0; i < QK_CFG_ATTR_COUNT; i++) {
        uint8_t change = cfg->config_change[i];
        if (!change)
            continue;
        QK_CFG_DBG("%s: cfg_type %d is chaged\n", __func__, i);
        const qk_dp_cfg_util_t *row = qk_dp_cfg_util_find(i);
        // An attribute without a copy function is passed over entirely; its present mark stays as
        // it was.
        if (!row || !row->copy)
            continue;
        row->copy(&entry->vals, cfg);
        // The present mark is what separates a configured value from a default: after a delete the
        // entry holds the default, but the mark is 0. Any other non-zero change code copies the
        // value and leaves the mark.
        if (change == QK_CFG_OPER_ADD)
            entry->present[i] = 1;
        else if (change == QK_CFG_OPER_DEL)
            entry->present[i] = 0;
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_delete_dp_config(uint32_t id, void *buf)
{
    if (!buf) {
        QK_CFG_ERR("%s: invalid arg\n", __func__);
        return QK_DPA_STATUS_INVALID;
    }
    uint32_t kind;
    // Only the type is needed here, so just the first four bytes of the buffer are read, with no
    // demand on its alignment.
    memcpy(&kind, buf, sizeof kind);
    QK_CFG_DBG("%s: id %d cfg_type %d\n", __func__, id, kind);
    if (kind == QK_PROFILE_CFG) {
        qk_intf_cfg_t *prof = qk_get_prof_cfg(id);
        if (prof) {
            // The order matters: the endpoint groups are dealt with while the profile is still
            // valid, then the table lets go of it, and the memory is freed last, so that no lookup
            // can return a freed profile. An id without a stored profile is skipped and still
            // answers OK.
            qk_remove_epg_for_prof(prof);
            QK_CFG_DBG("%s: removing pp_id %d from table\n", __func__, id);
            qk_int32hash_tbl_remove(qk_prof_config_table, id);
            qk_free_prof_entry(prof);
        }
    } else if (kind == QK_INTF_CFG) {
        qk_free_remove_from_intf_tbl(id);
    } else {
        QK_CFG_ERR("%s: unknown cfg_type %d\n", __func__, kind);
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_download_nw_config(uint32_t len, void *buf)
{
    auto *cfg = static_cast<qk_nw_cfg_for_dp_t *>(buf);
    if (!cfg) {
        QK_CFG_ERR("%s: invalid arg\n", __func__);
        return QK_DPA_STATUS_INVALID;
    }
    char guid[QK_CFG_NW_GUID_SIZE];
    // The length n is 0 for an empty GUID, which matters below: no network is created without a
    // name.
    size_t n = qk_cfg_guid_key(cfg->nw_guid, sizeof cfg->nw_guid, guid);
    QK_CFG_DBG("%s: len %d nw_guid %s avlan %d vxlan_swbd %d mode %d\n", __func__, len, guid,
               (uint32_t)cfg->access_vlan, (uint32_t)cfg->vxlan_swbd, cfg->port_mode);

    qk_nw_cfg_t *entry = qk_get_nw_cfg(guid);
    // The allowed-VLAN bitmap is had before anything changes, so that a
    // download that cannot store it leaves the table as it was.
    bmp4096 *spare = nullptr;
    // A bitmap is needed only for an add that has none to overwrite: the network is new, or it is
    // stored without a set. For a delete, or an add over an existing set, spare stays null.
    if (cfg->config_change[5] == QK_CFG_OPER_ADD && !(entry && entry->allowed_vlans)) {
        spare = static_cast<bmp4096 *>(
            qk_heap_alloc_internal(qk_datapath_heap, sizeof(bmp4096), "qk_copy_nw_allowed_vlans", __LINE__));
        if (!spare) {
            QK_CFG_ERR("%s: alloc failed.\n", "qk_copy_nw_allowed_vlans");
            return QK_DPA_STATUS_FAIL;
        }
    }
    if (entry) {
        QK_CFG_DBG("%s: NW exists.\n", __func__);
        entry->flags = (uint16_t)((cfg->flags & 0xFFFF) | qk_cfg_changed);
    } else {
        entry = n ? qk_alloc_add_to_nw_tbl(guid, n) : nullptr;
        if (!entry) {
            // The entry never came into being, so the bitmap set aside for it has no owner and is
            // released here.
            if (spare)
                qk_heap_free(qk_datapath_heap, spare);
            QK_CFG_ERR("%s: NW alloc_add failed\n", __func__);
            return QK_DPA_STATUS_INVALID;
        }
        QK_CFG_DBG("%s: added nw_guid %s to table\n", __func__, entry->nw_guid);
        entry->flags = (uint16_t)(cfg->flags & 0xFFFF);
    }

    // A spare exists only if the entry had no set, so this assignment loses no earlier bitmap.
    // qk_copy_nw_allowed_vlans then finds the pointer filled and overwrites it without allocating.
    if (spare)
        entry->allowed_vlans = spare;
    uint32_t status = QK_DPA_STATUS_OK;
    for (uint32_t i = 0; i < QK_NW_CFG_ATTR_COUNT; i++) {
        uint8_t change = cfg->config_change[i];
        if (!change)
            continue;
        // Sits inside the loop, after the change test, so a record that changes no attribute
        // leaves the stored override alone.
        entry->pp_override = cfg->pp_override;
        QK_CFG_DBG("%s: cfg_type %d is chaged\n", __func__, i);
        // The scalar cases store the record's value for a delete as well; what a delete changes
        // for them is the present mark below. Numbers without a case have only their mark kept.
        switch (i) {
        case 1:
            QK_CFG_INFO("%s: nw_guid %s cfg port_mode %d\n", __func__, entry->nw_guid, cfg->port_mode);
            entry->port_mode = cfg->port_mode;
            break;
        case 2:
            entry->access_vlan = cfg->access_vlan;
            break;
        case 3:
            entry->vxlan_swbd = cfg->vxlan_swbd;
            break;
        case 5:
            // A bitmap that cannot be stored is reported: the download did not take.
            if (qk_copy_nw_allowed_vlans(entry, cfg) != 0)
                status = QK_DPA_STATUS_FAIL;
            break;
        default:
            break;
        }
        // Attribute 5 is left out here because its mark was already settled together with the
        // bitmap.
        if (i == 5)
            continue;
        if (change == QK_CFG_OPER_ADD)
            entry->present[i] = 1;
        else if (change == QK_CFG_OPER_DEL)
            entry->present[i] = 0;
    }
    QK_CFG_INFO("%s: nw_guid %s stored port_mode %d\n", __func__, entry->nw_guid, entry->port_mode);
    return status;
}

// The request buffer holds the GUID and *len bounds how much of it is read, so it need not be
// terminated. A network that is not stored answers OK, which makes a repeated delete succeed.
uint32_t qk_delete_nw_cfg_from_dp(uint32_t key, void *buf, uint32_t *len)
{
    (void)key;
    if (!buf || !len) {
        QK_CFG_ERR("%s: invalid arg\n", __func__);
        return QK_DPA_STATUS_INVALID;
    }
    char guid[QK_CFG_NW_GUID_SIZE];
    qk_cfg_guid_key(static_cast<const char *>(buf), *len, guid);
    QK_CFG_DBG("%s: len %d nw_guid %s\n", __func__, *len, guid);
    qk_nw_cfg_t *entry = qk_get_nw_cfg(guid);
    if (!entry)
        return QK_DPA_STATUS_OK;
    QK_CFG_DBG("%s: removing nw_guid %s from table\n", "qk_free_remove_from_nw_tbl", guid);
    // Taken out of the table before it is freed, with the local copy of the GUID as key. Its
    // strlen equals the length used when the entry was added, as the key stops at the first zero
    // byte.
    qk_hash_tbl_remove(qk_nw_config_table, guid, (uint32_t)strlen(guid));
    qk_free_nw_entry(entry);
    return QK_DPA_STATUS_OK;
}
