// Row helpers shared by the encoder and the decoder.
#include "tlvu_engine.h"

uint32_t tlvu_row_count(const tlvu_table_t *t)
{
    uint32_t n = 0;
    if (t && t->entries)
        while (!tlvu_is_end(&t->entries[n]))
            n++;
    return n;
}

uint32_t tlvu_element_count(const tlvu_table_entry_t *e, const void *s)
{
    if (e->flags & TLVU_FIXED_ARRAY)
        return e->size > 0 ? e->total_size / (uint32_t)e->size : 0;
    if (!e->get_count)
        return 0;
    int n = e->get_count(s);
    return n > 0 ? (uint32_t)n : 0;
}

uint32_t tlvu_merged_len(tlvu_table_t *t, uint32_t i)
{
    tlvu_table_entry_t *head = &t->entries[i];
    if (head->merged_size >= 0)
        return (uint32_t)head->merged_size;
    uint32_t len = head->size > 0 ? (uint32_t)head->size : 0;
    uint32_t j = i + 1;
    for (; !tlvu_is_end(&t->entries[j]); j++) {
        const tlvu_table_entry_t *m = &t->entries[j];
        if (m->type != head->type || !tlvu_is_merged_member(m))
            break;
        len += m->size > 0 ? (uint32_t)m->size : 0;
    }
    const tlvu_table_entry_t *next = &t->entries[j];
    if (!tlvu_is_end(next)) {
        // A head followed by its own type outside the group, or by a member of
        // another type, is a table fault.
        tlvu_assert(!(next->type == head->type && !(next->flags & TLVU_MERGED)));
        tlvu_assert(!(next->type != head->type && tlvu_is_merged_member(next)));
    }
    head->merged_size = (int32_t)len;
    return len;
}

int tlvu_find_row(const tlvu_table_t *t, uint32_t type, bool tlv16)
{
    (void)tlv16;  // a 16-bit type is compared with the whole row word
    for (uint32_t i = 0; !tlvu_is_end(&t->entries[i]); i++) {
        const tlvu_table_entry_t *e = &t->entries[i];
        if (e->type == type && !tlvu_is_merged_member(e))
            return (int)i;
    }
    return -1;
}

int tlvu_scalar_decode(const uint8_t *value, uint8_t *dst, const tlvu_table_entry_t *e, uint32_t length)
{
    if (!dst || !value) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    uint8_t tmp[8];
    if (tlvu_swapped(e, length)) {
        tlvu_swap(tmp, value, length);
        value = tmp;
    }
    uint32_t size = e->size > 0 ? (uint32_t)e->size : 0;
    if (length != size)
        tlvu_debug_print("%s: elem sz [0x%x] differs from tlv_sz[0x%x]\n", "tlvu_scalar_decode", size, length);
    uint32_t n = size < length ? size : length;
    if (n)
        memcpy(dst, value, n);
    return 0;
}

void tlvu_merged_decode(const uint8_t *value, uint8_t *head_dst, tlvu_table_t *t, uint32_t head,
                        uint32_t length)
{
    (void)tlvu_merged_len(t, head);
    const tlvu_table_entry_t *h = &t->entries[head];
    uint32_t left = length, reached = 0;
    for (uint32_t j = head; !tlvu_is_end(&t->entries[j]) && left; j++) {
        const tlvu_table_entry_t *m = &t->entries[j];
        if (j > head && (m->type != h->type || !tlvu_is_merged_member(m)))
            break;
        uint32_t size = m->size > 0 ? (uint32_t)m->size : 0;
        uint32_t n = size < left ? size : left;
        memcpy(head_dst + (m->offset - h->offset), value, n);
        value += n;
        left -= n;
        reached = j - head + 1;
    }
    if (!tlvu_row_net(h))
        return;
    for (uint32_t j = head; j < head + reached; j++) {
        const tlvu_table_entry_t *m = &t->entries[j];
        uint32_t size = (uint32_t)m->size;
        if (size == 2 || size == 4 || size == 8) {
            uint8_t tmp[8], *p = head_dst + (m->offset - h->offset);
            tlvu_swap(tmp, p, size);
            memcpy(p, tmp, size);
        }
    }
}
