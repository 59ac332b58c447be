// The NetFlow packet store: per key sixteen slots taken in turn; each
// client registered on a store keeps its own element per slot, valid while
// the packet that claimed the slot holds it. A packet's reference is a
// pointer to its slot record. No lock: a store's users serialise.
#pragma once
#include <cstdint>

#include "monitor/qk_netflow.h"

inline constexpr uint32_t QK_NF_PAK_SLOTS = 16;

struct pak_info_t;
struct pak_slot_t {
    uint16_t id;
    pak_info_t *store;
    pak_slot_t **holder;  // the reference that holds the slot, or none
};
struct pak_info_t {
    qk_nf_link link;  // on the registry
    uint32_t key;
    uint32_t current;  // the slot claimed last
    uint16_t client_count;
    qk_nf_list clients;
    pak_slot_t slots[QK_NF_PAK_SLOTS];
};
struct pak_client_t {
    char name[64];
    qk_nf_link link;
    pak_info_t *store;
    uint32_t valid[QK_NF_PAK_SLOTS];
    uint32_t element_size;
    uint8_t elements[];  // QK_NF_PAK_SLOTS x element_size
};

// The registry "Pak Store list", in order of creation.
extern qk_nf_list qk_nf_pak_store_list;

// 3, or 0 when the registry cannot be made.
uint32_t qk_nf_pak_store_init(void);
uint32_t qk_nf_pak_store_exit(void);
// 0 with *ref set; 1 the store could not enter the registry; 2 no memory;
// 3 no place or a place that holds a client already.
uint32_t qk_nf_pak_store_register(pak_client_t **ref, const char *name, uint32_t element_size, uint32_t key);
// 0; 1 the store could not leave the registry; 3 no client.
uint32_t qk_nf_pak_store_unregister(pak_client_t **ref);
// 0 with the key's store, 9 none.
uint32_t qk_nf_pak_store_list_lookup(uint32_t key, pak_info_t **out);
// The client's element for the packet, claiming a slot when it has none.
void *qk_nf_pak_store_get_ref_with_alloc(pak_client_t *client, pak_slot_t **ref);
// The client's element for the packet, or none (not valid, another store).
void *qk_nf_pak_store_get_ref(pak_client_t *client, const pak_slot_t *ref);
void qk_nf_pak_store_clear_ref(pak_client_t *client, const pak_slot_t *ref);
// Detaches the packet from its slot: the slot, or none.
pak_slot_t *qk_nf_pak_store_clear(pak_slot_t **ref);
// The packet's slot and each client's first word, to the host log: 0.
uint32_t qk_nf_pak_store_show_pak(const pak_slot_t *ref);
