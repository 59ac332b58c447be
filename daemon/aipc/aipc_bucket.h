// The 64-bucket tables of the AIPC transport: each bucket a doubly linked
// list of entries with a count. An entry starts with its link.
#pragma once
#include <cstdint>

inline constexpr uint32_t AIPC_HASH_BUCKETS = 64;

struct aipc_bucket_t;

struct aipc_link_t {
    aipc_link_t *next;
    aipc_link_t *prev;
    aipc_bucket_t *bucket;
};

struct aipc_bucket_t {
    aipc_link_t *head;
    uint32_t count;
};

inline void aipc_bucket_link(aipc_bucket_t *b, aipc_link_t *e)
{
    e->bucket = b;
    e->prev = nullptr;
    e->next = b->head;
    if (b->head)
        b->head->prev = e;
    b->head = e;
    b->count++;
}

inline void aipc_bucket_unlink(aipc_link_t *e)
{
    aipc_bucket_t *b = e->bucket;
    if (!b)
        return;
    if (e->prev)
        e->prev->next = e->next;
    else
        b->head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    e->next = e->prev = nullptr;
    e->bucket = nullptr;
    if (b->count)
        b->count--;
}
