// The system port profiles of the switch text: the "profile" lines, the
// profile list and its lookups, the accessors the port hooks and the
// operations read, deletion and the log dump. Readers copy a profile under
// the list's read lock; lines and deletion change the list under its write
// lock and do their port work after releasing it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "hostprop/qk_switch_data.h"
#include "leaf/qk_leaf.h"
#include "hostport/qk_hostport.h"
#include "platform/qk_rwlock.h"
#include "porttable/qk_porttable.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "qk_binheap.h"

uint32_t qk_profile_id;
uint32_t qk_switch_profile_count;

namespace {

qklist_header qk_profile_list;
qk_rwlock_t qk_profile_lock;
constexpr uint32_t QK_PROFILE_LOCK_RANK = 10;

// Bits of a trunk list ("10,20-22,30") set in the bitmap as they are read:
// 0, or -1 with the bits before the fault kept.
int profile_vlan_list(const char *text, qk_bmp4096_t *bitmap)
{
    return qk_vlan_list_walk(
        text,
        [](uint32_t v, void *b) {
            auto *bits = static_cast<qk_bmp4096_t *>(b);
            qk_bmp_set(bits, v);
            QK_SWD_LOG(0x10, "Checking: vlan %d is %s", (int)v, qk_bmp_test(bits, v) ? "set" : "unset");
        },
        bitmap);
}

// Applies one attribute to the profile (under the write lock): 0 or -1.
// The channel mode word sets *chan to the mode to announce.
int profile_attribute(qk_switch_profile *p, char *attr, bool *announce)
{
    char *val = qk_find_next_arg(attr);
    if (stris(attr, "access") == 0) {
        p->mode = 0;
        if (!val)
            return -1;
        p->vlan = switch_read_number(val);
        return 0;
    }
    if (stris(attr, "trunk") == 0) {
        p->mode = 1;
        p->vlan = QK_PROFILE_NO_VLAN;
        return val ? profile_vlan_list(val, &p->vlan_bitmap) : 0;
    }
    if (stris(attr, "native-vlan") == 0) {
        if (!val)
            return -1;
        p->vlan = switch_read_number(val);
        QK_SWD_LOG(0x10, "%s: Setting native vlan to %d in profile %s", "cmd_profile", (int)p->vlan, p->name);
        return 0;
    }
    if (stris(attr, "duplex") == 0) {
        if (val && stris(val, "full") == 0)
            p->duplex = 2;
        else if (val && stris(val, "half") == 0)
            p->duplex = 1;
        else
            return -1;
        return 0;
    }
    if (stris(attr, "speed") == 0) {
        if (val && stris(val, "10") == 0)
            p->speed = 10;
        else if (val && stris(val, "100") == 0)
            p->speed = 100;
        else if (val && stris(val, "1000") == 0)
            p->speed = 1000;
        else if (val && stris(val, "auto") == 0)
            p->speed = 1;
        else
            return -1;
        return 0;
    }
    if (stris(attr, "capability") == 0) {
        if (!val)
            return 0;
        if (stris(val, "l3control") == 0)
            p->l3control = 1;
        else if (stris(val, "iscsi-multipath") == 0)
            p->iscsi_multipath = 1;
        else if (stris(val, "feature-veth") == 0)
            p->feature_veth = 1;
        else if (stris(val, "open-flex") == 0) {
            QK_SWD_LOG(0x10, "%s: capability open-flex", "cmd_profile");
            QK_SWD_LOG(0x10, "%s: Setting mode to access", "cmd_profile");
            p->opflex_ctrl = 1;
            p->mode = 0;
            p->all_vlans = 0;
            bmp4096_init(&p->vlan_bitmap);
        }
        return 0;
    }
    if (stris(attr, "mtu") == 0) {
        if (!val)
            return -1;
        uint32_t mtu = switch_read_number(val);
        QK_SWD_LOG(0x10, "%s: Saw MTU %d in profile %s", "cmd_profile", (int)mtu, p->name);
        if (mtu < 576 || mtu > 9216) {
            QK_SWD_LOG(0x80, "SWD_BAD_MTU %s: Bad MTU %d in profile %s", "cmd_profile", (int)mtu, p->name);
            return -1;
        }
        p->mtu = mtu;
        return 0;
    }
    if (stris(attr, "encap") == 0) {
        if (!val || stris(val, "vlan") != 0)
            return -1;
        char *num = qk_find_next_arg(val);
        if (num) {
            p->vlan = switch_read_number(num);
            qwpa_discovery.params.infra_vlan = p->vlan;
            QK_SWD_LOG(0x10, "%s: vlan = %d in profile %s", "cmd_profile", (int)p->vlan, p->name);
        }
        return 0;
    }
    if (stris(attr, "port-channel") == 0) {
        if (!val)
            return -1;
        char word[32];
        strncpy_until_space(word, sizeof(word), val);
        QK_SWD_LOG(0x10, "%s: channel mode = %s in profile %s", "cmd_profile", word, p->name);
        if (stris(val, "active") == 0) {
            p->chan_mode = 2;
            QK_SWD_LOG(0x10, "chan_mode = LACP Active");
        } else if (stris(val, "passive") == 0) {
            p->chan_mode = 3;
            QK_SWD_LOG(0x10, "chan_mode = LACP Passive");
        } else if (stris(val, "mac-pinning") == 0) {
            p->chan_mode = 4;
            QK_SWD_LOG(0x10, "chan_mode = Mac Pinning");
        } else if (stris(val, "static") == 0) {
            p->chan_mode = 1;
            QK_SWD_LOG(0x10, "chan_mode = Static");
        } else {
            QK_SWD_LOG(0x10, "Unknown chan_mode = %s", word);
        }
        *announce = true;
        return 0;
    }
    QK_SWD_LOG(0x10, "invalid attr");
    return -1;
}

void profile_free(qk_switch_profile *p)
{
    qk_heap_free(qk_datapath_heap, p);
}

// The port work of deleting a trunk profile: its VLANs stop forwarding on
// every valid uplink's host-given copy.
void profile_unapply(const qk_switch_profile *p)
{
    QK_SWD_LOG(0x10, "%s: Deleting %s.", "qk_profile_delete", p->name);
    if (p->mode != 1)
        return;
    for (uint32_t ltl = 18; ltl <= 49; ltl++) {
        if (!qk_get_ltl_port_entry_valid(ltl))
            continue;
        qk_clear_system_native_vlan(ltl);
        for (uint32_t v = 0; v < 4096; v++)
            if (qk_bmp_test(&p->vlan_bitmap, v))
                qk_set_priv_trunk_cbl_state(ltl, v, 0);
    }
}

}  // namespace

int qk_profile_lookup(qk_switch_profile **out, const char *name)
{
    if (!out || !name) {
        QK_SWD_LOG(0x80, "SWD_INV_ARGS qk_profile_lookup: Invalid args.");
        return 0;
    }
    *out = nullptr;
    for (qklist_element *e = qk_profile_list.head; e; e = e->next) {
        auto *p = static_cast<qk_switch_profile *>(e->data);
        if (stris(p->name, name) == 0) {
            *out = p;
            break;
        }
    }
    return 1;
}

int qk_profile_lookup_by_id(qk_switch_profile **out, uint32_t id)
{
    if (!out) {
        QK_SWD_LOG(0x80, "SWD_INV_ARGS qk_profile_lookup_by_id: Invalid args.");
        return 0;
    }
    *out = nullptr;
    for (qklist_element *e = qk_profile_list.head; e; e = e->next) {
        auto *p = static_cast<qk_switch_profile *>(e->data);
        if (p->id == id) {
            *out = p;
            return 1;
        }
    }
    return 0;
}

int qk_profile_delete(qk_switch_profile *p)
{
    profile_unapply(p);
    profile_free(p);
    return 1;
}

uint32_t qk_profile_list_init(void)
{
    qk_rwlock_init(&qk_profile_lock, QK_PROFILE_LOCK_RANK);
    return qk_list_create(&qk_profile_list, 0, "QK Profile List", 0) ? 0 : 1;
}

void qk_profile_list_destroy(void)
{
    qk_list_destroy(&qk_profile_list);
    qk_rwlock_destroy(&qk_profile_lock);
}

int switch_count_profile(char *)
{
    qk_switch_profile_count++;
    return 0;
}

int switch_cmd_profile(char *args)
{
    QK_SWD_LOG(0x10, "Profile command : %s", args ? args : "NULL");
    return cmd_profile(args);
}

int cmd_profile(char *args)
{
    if (!args)
        return 0;
    char name[QK_PROFILE_NAME] = {};
    strncpy_until_space(name, QK_PROFILE_NAME, args);
    qk_write_lock(&qk_profile_lock);
    qk_switch_profile *p = nullptr;
    qk_profile_lookup(&p, name);
    bool created = false;
    if (!p) {
        p = static_cast<qk_switch_profile *>(
            qk_heap_alloc_internal(qk_datapath_heap, sizeof(qk_switch_profile), "cmd_profile", __LINE__));
        if (!p) {
            qk_write_unlock(&qk_profile_lock);
            QK_SWD_LOG(0x80, "SWD_NO_MEMORY %s: Cannot alloc profile", "cmd_profile");
            return 0;
        }
        memset(p, 0, sizeof(*p));
        memcpy(p->name, name, sizeof(p->name));
        bmp4096_init(&p->vlan_bitmap);
        p->id = ++qk_profile_id;
        p->vlan = QK_PROFILE_NO_VLAN;
        p->duplex = 2;
        p->speed = 1;
        p->mtu = 1500;
        if (qk_card_get_cp_type() == 2) {
            p->mode = 1;
            for (uint32_t v = 1; v <= 4095; v++)
                qk_bmp_set(&p->vlan_bitmap, v);
            p->all_vlans = 1;
        }
        QK_SWD_LOG(0x10, "Created new profile [%s]", name);
        created = true;
    }
    char *attr = qk_find_next_arg(args);
    bool announce = false;
    int rc;
    if (!attr) {
        QK_SWD_LOG(0x10, "No profile attribute specified for %s", name);
        rc = -1;
    } else {
        rc = profile_attribute(p, attr, &announce);
    }
    if (rc == 0 && created && !qk_profile_list.action->enqueue(&qk_profile_list, &p->element, p)) {
        QK_SWD_LOG(0x80, "SWD_ENQUEUE_PROF %s: Error storing profile %s in database", "cmd_profile", name);
        rc = -2;
    }
    qk_switch_profile copy;
    if (rc == 0)
        copy = *p;
    else if (created)
        profile_free(p);
    uint32_t chan = rc == 0 ? p->chan_mode : 0;
    qk_write_unlock(&qk_profile_lock);
    if (rc != 0)
        return 0;
    if (announce) {
        qk_profile_chan_notify n = {0, chan, 1};
        qk_dp_send_notify(49, &n, sizeof(n));
        uint32_t mode = chan;
        qk_qwpa_set_pc_mode(0, &mode);
    }
    QK_SWD_LOG(0x10, "Updated profile [%s] successfully", args);
    qk_dump_profile(&copy);
    return 0;
}

int qk_profile_copy(const char *name, qk_switch_profile *out)
{
    if (!name) {
        QK_SWD_LOG(0x80, "SWD_PROF_NOEXIST %s: Error finding profile %s", "qk_profile_lookup", "NULL");
        return 0;
    }
    qk_read_lock(&qk_profile_lock);
    qk_switch_profile *p = nullptr;
    qk_profile_lookup(&p, name);
    if (p && out)
        *out = *p;
    qk_read_unlock(&qk_profile_lock);
    if (!p)
        QK_SWD_LOG(0x10, "%s: Profile [%s] does not exist", "qk_profile_lookup", name);
    return p ? 1 : 0;
}

int qk_profile_copy_by_id(uint32_t id, qk_switch_profile *out)
{
    qk_read_lock(&qk_profile_lock);
    qk_switch_profile *p = nullptr;
    qk_profile_lookup_by_id(&p, id);
    if (p && out)
        *out = *p;
    qk_read_unlock(&qk_profile_lock);
    return p ? 1 : 0;
}

void qk_get_number_of_profiles(uint32_t *count)
{
    if (!count)
        return;
    qk_read_lock(&qk_profile_lock);
    *count = qk_profile_list.count;
    qk_read_unlock(&qk_profile_lock);
}

void qk_get_system_profile_data(void *records, uint32_t max_records)
{
    if (!records)
        return;
    auto *out = static_cast<qk_profile_sys_data *>(records);
    uint32_t n = 0;
    qk_read_lock(&qk_profile_lock);
    for (qklist_element *e = qk_profile_list.head; e && n < max_records; e = e->next, n++) {
        const auto *p = static_cast<const qk_switch_profile *>(e->data);
        qk_profile_sys_data *r = &out[n];
        memset(r, 0, sizeof(*r));
        memcpy(r->name, p->name, sizeof(r->name));
        r->id = p->id;
        r->vlan = p->vlan;
        r->duplex = p->duplex;
        r->speed = p->speed;
        r->mtu = p->mtu;
        r->mode = p->mode;
        switch_print_vlan_bitmap(&p->vlan_bitmap, r->vlans, sizeof(r->vlans));
        QK_SWD_LOG(0x10, "sysProfData: (%s)", r->vlans);
    }
    qk_read_unlock(&qk_profile_lock);
}

uint32_t qk_get_cfg_from_sys_profile(const char *name, qk_sys_prof_cfg *cfg)
{
    const char *fn = "qk_get_cfg_from_sys_profile";
    if (!cfg) {
        QK_SWD_LOG(0x80, "%s: sys_prof_cfg NULL", fn);
        return 0xFFFFFFFFu;
    }
    qk_switch_profile p;
    if (!qk_profile_copy(name, &p)) {
        QK_SWD_LOG(0x10, "%s: Profile [%s] does not exist", fn, name ? name : "NULL");
        return 0;
    }
    cfg->port_mode = 0;
    cfg->switch_mode = 2;
    cfg->type = 1;
    cfg->value = p.vlan;
    QK_SWD_LOG(0x10, "Got vlan = %d", (int)p.vlan);
    return 0;
}

// The record says what was found; the answer is 0 either way.
uint32_t qk_get_config_from_sys_prof(uint32_t, void *buf)
{
    uint32_t r;
    if (!buf) {
        r = qk_get_cfg_from_sys_profile(nullptr, nullptr);
    } else {
        auto *cfg = static_cast<qk_sys_prof_cfg *>(buf);
        char name[sizeof(cfg->pg_name)];
        memcpy(name, cfg->pg_name, sizeof(name));
        name[sizeof(name) - 1] = 0;
        r = qk_get_cfg_from_sys_profile(name, cfg);
    }
    if (r != 0)
        QK_SWD_LOG(0x80, "%s:failed", __func__);
    return 0;
}

int qk_set_uplink_mtu_on_profile(const uint32_t *mtu, const char *name)
{
    if (!name) {
        QK_SWD_LOG(0x80, "SWD_PROF_NOEXIST %s: Error finding profile %s", "qk_set_uplink_mtu_on_profile", "NULL");
        return 0;
    }
    if (!mtu)
        return 0;
    qk_write_lock(&qk_profile_lock);
    qk_switch_profile *p = nullptr;
    qk_profile_lookup(&p, name);
    if (p)
        p->mtu = *mtu;
    qk_write_unlock(&qk_profile_lock);
    if (!p) {
        QK_SWD_LOG(0x10, "%s: Profile [%s] does not exist", "qk_set_uplink_mtu_on_profile", name);
        return 0;
    }
    QK_SWD_LOG(0x08, "%s: Setting mtu=%u on profile", "qk_set_uplink_mtu_on_profile", *mtu);
    return 1;
}

uint32_t qk_set_profile_mtu(uint32_t ltl, uint32_t mtu)
{
    char name[QK_PROFILE_NAME] = {};
    qk_get_pg_name(ltl, name, sizeof(name));
    qk_set_uplink_mtu_on_profile(&mtu, name);
    return 0;
}

int qk_get_uplink_mtu_from_profile(uint32_t *mtu, const char *name)
{
    qk_switch_profile p;
    if (!qk_profile_copy(name, &p))
        return 0;
    if (mtu)
        *mtu = p.mtu;
    return 1;
}

int qk_get_pc_type_from_profile(uint32_t *type, const char *name)
{
    qk_switch_profile p;
    if (!qk_profile_copy(name, &p))
        return 0;
    if (type)
        *type = p.chan_mode;
    QK_SWD_LOG(0x10, "Got pc_type = %d", (int)p.chan_mode);
    return 1;
}

int qk_is_vtep_vm_port(const char *name, uint8_t *flags)
{
    qk_switch_profile p;
    if (!qk_profile_copy(name, &p))
        return 0;
    if (p.opflex_ctrl) {
        QK_SWD_LOG(0x80, "%s:QWPA Ctrl profile", "qk_is_vtep_vm_port");
        if (flags)
            *flags |= 8;
    }
    return 1;
}

int qk_is_system_port(const char *name, uint8_t *flags)
{
    qk_switch_profile p;
    if (!qk_profile_copy(name, &p))
        return 0;
    if (flags)
        *flags |= 2;
    if (p.opflex_ctrl) {
        QK_SWD_LOG(0x80, "%s:QWPA Ctrl profile", "qk_is_system_port");
        if (flags)
            *flags |= 4;
    }
    return 1;
}

void qk_dump_profile(const qk_switch_profile *p)
{
    QK_SWD_LOG(0x10, " ");
    QK_SWD_LOG(0x10, "Profile    : %s", p->name);
    QK_SWD_LOG(0x10, "ID         : %d", (int)p->id);
    QK_SWD_LOG(0x10, "Mode       : %s", p->mode ? "Trunk" : "Access");
    QK_SWD_LOG(0x10, "Vlan       : %d", (int)p->vlan);
    QK_SWD_LOG(0x10, "MTU        : %d", (int)p->mtu);
    QK_SWD_LOG(0x10, "Duplex     : %s", p->duplex == 2 ? "Full" : "Half");
    switch (p->speed) {
    case 1:
        QK_SWD_LOG(0x10, "Speed      : Auto");
        break;
    case 10:
        QK_SWD_LOG(0x10, "Speed      : 10");
        break;
    case 100:
        QK_SWD_LOG(0x10, "Speed      : 100");
        break;
    case 1000:
        QK_SWD_LOG(0x10, "Speed      : 1000");
        break;
    default:
        QK_SWD_LOG(0x10, "Speed      : Invalid");
    }
    QK_SWD_LOG(0x10, "Capability : L3-Control (%s) iSCSI-Multipath (%s) Feature-Veth (%s)", p->l3control ? "yes" : "no",
               p->iscsi_multipath ? "yes" : "no", p->feature_veth ? "yes" : "no");
    QK_SWD_LOG(0x08, "%s Vlan Bitmap:", "qk_dump_profile");
    char text[1024];
    switch_print_vlan_bitmap(&p->vlan_bitmap, text, sizeof(text));
}

void qk_dump_profile_all(void)
{
    uint32_t n = 0;
    qk_get_number_of_profiles(&n);
    for (uint32_t i = 0;; i++) {
        qk_switch_profile p;
        bool found = false;
        qk_read_lock(&qk_profile_lock);
        uint32_t k = 0;
        for (qklist_element *e = qk_profile_list.head; e; e = e->next, k++)
            if (k == i) {
                p = *static_cast<qk_switch_profile *>(e->data);
                found = true;
                break;
            }
        qk_read_unlock(&qk_profile_lock);
        if (!found)
            break;
        qk_dump_profile(&p);
    }
}

int qssnet_cmd_profile_print(char *)
{
    qk_dump_profile_all();
    return 0;
}

void qk_profile_delete_all(void)
{
    for (;;) {
        qk_write_lock(&qk_profile_lock);
        auto *p = static_cast<qk_switch_profile *>(
            qk_profile_list.action ? qk_profile_list.action->dequeue(&qk_profile_list) : nullptr);
        qk_write_unlock(&qk_profile_lock);
        if (!p)
            return;
        qk_profile_delete(p);
    }
}

void switch_print_vlan_bitmap(const qk_bmp4096_t *bitmap, char *buffer, uint32_t length)
{
    if (!buffer || length == 0)
        return;
    buffer[0] = 0;
    bool any = false;
    if (bitmap)
        for (uint32_t v = 0; v < 4096 && !any; v++)
            any = qk_bmp_test(bitmap, v) != 0;
    if (!any) {
        QK_SWD_LOG(0x08, "List <empty>");
        return;
    }
    uint32_t used = 0;
    bool first_chunk = true;
    for (uint32_t v = 0; v < 4096; v++) {
        if (!qk_bmp_test(bitmap, v))
            continue;
        uint32_t end = v;
        while (end + 1 < 4096 && qk_bmp_test(bitmap, end + 1))
            end++;
        char item[16];
        int n = end > v ? snprintf(item, sizeof(item), "%s%u-%u", used ? "," : "", v, end)
                        : snprintf(item, sizeof(item), "%s%u", used ? "," : "", v);
        if (used + (uint32_t)n >= length) {
            QK_SWD_LOG(0x08, first_chunk ? "List : %s" : "%s", buffer);
            first_chunk = false;
            used = 0;
            n = end > v ? snprintf(item, sizeof(item), "%u-%u", v, end) : snprintf(item, sizeof(item), "%u", v);
            if ((uint32_t)n >= length)
                return;
        }
        memcpy(buffer + used, item, (size_t)n + 1);
        used += (uint32_t)n;
        v = end;
    }
    QK_SWD_LOG(0x08, first_chunk ? "List : %s" : "%s", buffer);
    QK_SWD_LOG(0x08, " ");
}
