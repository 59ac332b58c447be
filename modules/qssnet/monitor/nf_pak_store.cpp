// The NetFlow packet store: per key (an LTL) sixteen slots taken in turn,
// each registered client with its own element per slot and a validity
// flag; a packet's reference names its slot. The registry of stores is made
// at NetFlow start. The store takes no lock: its clients serialise.
#include <cstring>

#include "monitor/qk_nf_pak_store.h"
#include "monitor/qk_netflow.h"
#include "qk_assert.h"
#include "platform/qk_platform_vmk.h"

qk_nf_list qk_nf_pak_store_list;

namespace {

static_assert(QK_NF_PAK_SLOTS == 16);

// The session statistics' packet-store counters: 85 to 91.
enum : uint32_t {
    STAT_REF_INVALID = 4 + 8 * 85,
    STAT_REF_NULL = 4 + 8 * 86,
    STAT_CLEAR_NULL = 4 + 8 * 87,
    STAT_ALLOC_NULL = 4 + 8 * 88,
    STAT_CLEAR_REF_NULL = 4 + 8 * 89,
    STAT_MISMATCH = 4 + 8 * 91,
};

#define PAK_ERR(...) QK_LOG(qk_debug_print_qknetflow_pak, 0x80, __VA_ARGS__)

pak_info_t *lookup(uint32_t key)
{
    for (qk_nf_link *l = qk_nf_pak_store_list.head; l; l = l->next)
        if (static_cast<pak_info_t *>(l->data)->key == key)
            return static_cast<pak_info_t *>(l->data);
    return nullptr;
}

uint32_t qk_nf_pak_store_list_remove(uint32_t key, pak_info_t *info)
{
    if (QK_ASSERT(info->key == key)) {
        PAK_ERR("NFPACKET_INV_ARGS %s/%d: QK_ASSERT FAILURE", __func__, __LINE__);
        return 1;
    }
    if (qk_nf_list_remove(&qk_nf_pak_store_list, &info->link) != 0) {
        PAK_ERR("NFPACKET_INTERNAL_ERR %s: Error removing pak store from list for LTL%d", __func__, key);
        return 1;
    }
    return 0;
}

void store_free(pak_info_t *info)
{
    QK_NF_FREE(info);
}

uint8_t *element(pak_client_t *c, uint32_t slot)
{
    return c->elements + (size_t)slot * c->element_size;
}

}  // namespace

uint32_t qk_nf_pak_store_init(void)
{
    memset(&qk_nf_pak_store_list, 0, sizeof qk_nf_pak_store_list);
    qk_nf_list_make(&qk_nf_pak_store_list, 0);
    if (!qk_nf_pak_store_list.made) {
        PAK_ERR("NFPACKET_INTERNAL_ERR %s: Pak Store list creation failed", "qk_nf_pak_store_list_init");
        PAK_ERR("NFPACKET_INTERNAL_ERR %s: Error %d in pak_store_list_init", __func__, 1);
        return 0;
    }
    return 3;
}

uint32_t qk_nf_pak_store_exit(void)
{
    // Stores left by clients that never unregistered go with the registry.
    while (qk_nf_link *l = qk_nf_pak_store_list.head) {
        auto *info = static_cast<pak_info_t *>(l->data);
        qk_nf_list_remove(&qk_nf_pak_store_list, l);
        while (qk_nf_link *c = info->clients.head) {
            qk_nf_list_remove(&info->clients, c);
            QK_NF_FREE(c->data);
        }
        store_free(info);
    }
    memset(&qk_nf_pak_store_list, 0, sizeof qk_nf_pak_store_list);
    return 3;
}

uint32_t qk_nf_pak_store_register(pak_client_t **ref, const char *name, uint32_t element_size, uint32_t key)
{
    if (!ref) {
        PAK_ERR("NFPACKET_INV_ARGS %s: client_ref is NULL", __func__);
        return 3;
    }
    if (QK_ASSERT_AS(*ref == nullptr, "*our_ref == NULL", __func__)) {
        PAK_ERR("NFPACKET_INV_ARGS %s/%d: QK_ASSERT FAILURE", __func__, __LINE__);
        return 3;
    }
    pak_info_t *info = lookup(key);
    bool made = false;
    if (!info) {
        info = static_cast<pak_info_t *>(QK_NF_ALLOC(sizeof(pak_info_t)));
        if (!info) {
            PAK_ERR("NFPACKET_NO_MEM %s: Malloc failure for pak_info_t, LTL%d", __func__, key);
            return 2;
        }
        memset(info, 0, sizeof *info);
        qk_nf_list_make(&info->clients, 0);
        info->key = key;
        for (uint16_t i = 0; i < QK_NF_PAK_SLOTS; i++)
            info->slots[i].id = i;
        if (qk_nf_list_append(&qk_nf_pak_store_list, &info->link, info) != 0) {
            PAK_ERR("NFPACKET_INTERNAL_ERR %s: Failure adding pak store to list for LTL%d", "qk_nf_pak_store_list_add",
                    key);
            store_free(info);
            PAK_ERR("NFPACKET_INTERNAL_ERR %s: Error adding pak store to list for LTL%d", __func__, key);
            return 1;
        }
        made = true;
    }
    auto *c = static_cast<pak_client_t *>(QK_NF_ALLOC(sizeof(pak_client_t) + (size_t)QK_NF_PAK_SLOTS * element_size));
    if (!c) {
        if (made || info->client_count == 0) {
            qk_nf_pak_store_list_remove(key, info);
            store_free(info);
        }
        PAK_ERR("NFPACKET_NO_MEM %s: Malloc failure for pak_client_t, LTL%d", __func__, key);
        return 2;
    }
    memset(c, 0, sizeof(pak_client_t) + (size_t)QK_NF_PAK_SLOTS * element_size);
    c->element_size = element_size;
    c->store = info;
    if (name)
        memcpy(c->name, name, strnlen(name, sizeof c->name - 1));
    if (qk_nf_list_append(&info->clients, &c->link, c) != 0) {
        QK_NF_FREE(c);
        if (info->client_count == 0) {
            qk_nf_pak_store_list_remove(key, info);
            store_free(info);
        }
        PAK_ERR("NFPACKET_INTERNAL_ERR %s: Error requeue of client_ref", __func__);
        return 2;
    }
    info->client_count++;
    *ref = c;
    return 0;
}

uint32_t qk_nf_pak_store_unregister(pak_client_t **ref)
{
    if (!ref || !*ref) {
        PAK_ERR("NFPACKET_INV_ARGS %s: client ref is NULL", __func__);
        return 3;
    }
    pak_client_t *c = *ref;
    pak_info_t *info = c->store;
    qk_nf_list_remove(&info->clients, &c->link);
    QK_NF_FREE(c);
    *ref = nullptr;
    if (--info->client_count > 0)
        return 0;
    uint32_t rc = qk_nf_pak_store_list_remove(info->key, info);
    if (rc == 0)
        store_free(info);
    return rc;
}

uint32_t qk_nf_pak_store_list_lookup(uint32_t key, pak_info_t **out)
{
    pak_info_t *info = lookup(key);
    if (out)
        *out = info;
    return info ? 0 : 9;
}

void *qk_nf_pak_store_get_ref_with_alloc(pak_client_t *c, pak_slot_t **ref)
{
    if (!c || !ref) {
        qk_nf_stat_inc(STAT_ALLOC_NULL);
        return nullptr;
    }
    if (!*ref) {
        pak_info_t *info = c->store;
        info->current = (info->current + 1) % QK_NF_PAK_SLOTS;
        pak_slot_t *s = &info->slots[info->current];
        s->holder = ref;
        s->store = info;
        *ref = s;
        // The packet that held the slot before keeps its reference, not its data.
        for (qk_nf_link *l = info->clients.head; l; l = l->next)
            static_cast<pak_client_t *>(l->data)->valid[s->id] = 0;
    }
    c->valid[(*ref)->id] = 1;
    return element(c, (*ref)->id);
}

void *qk_nf_pak_store_get_ref(pak_client_t *c, const pak_slot_t *ref)
{
    if (!c || !ref) {
        qk_nf_stat_inc(STAT_REF_NULL);
        return nullptr;
    }
    if (ref->store != c->store) {
        qk_nf_stat_inc(STAT_MISMATCH);
        return nullptr;
    }
    if (!c->valid[ref->id]) {
        qk_nf_stat_inc(STAT_REF_INVALID);
        return nullptr;
    }
    return element(c, ref->id);
}

void qk_nf_pak_store_clear_ref(pak_client_t *c, const pak_slot_t *ref)
{
    if (!c || !ref) {
        qk_nf_stat_inc(STAT_CLEAR_REF_NULL);
        return;
    }
    c->valid[ref->id] = 0;
}

pak_slot_t *qk_nf_pak_store_clear(pak_slot_t **ref)
{
    if (!ref || !*ref) {
        qk_nf_stat_inc(STAT_CLEAR_NULL);
        return nullptr;
    }
    pak_slot_t *s = *ref;
    s->holder = nullptr;
    *ref = nullptr;
    return s;
}

uint32_t qk_nf_pak_store_show_pak(const pak_slot_t *ref)
{
    vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "FNF Packet Storage:");
    if (!ref) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "  System is not in use");
        return 0;
    }
    vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "  FNF Packet ID:    %4d\n  Packet References:", ref->id);
    for (qk_nf_link *l = ref->store ? ref->store->clients.head : nullptr; l; l = l->next) {
        auto *c = static_cast<pak_client_t *>(l->data);
        uint32_t first = 0;
        memcpy(&first, element(c, ref->id), c->element_size < 4 ? c->element_size : 4);
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "    %s: 0x%x", c->name, first);
    }
    return 0;
}
