// Packet buffers.
#include "opflex/sdk/packet_buffer.h"

#include <cstring>

#include "opflex/sdk/opflex_util.h"

namespace opflex {

// Keeps each buffer as one heap block with a window inside it, given by data and size. Appends go
// through ofpbuf_put_uninit, which makes room first and then widens the window; ofpbuf_pull only
// moves the window's start, so pulled bytes stay behind as headroom. Lists link buffers through
// their own next field, so a buffer can be in one list at a time, and popping hands it back
// without freeing it.
ofpbuf *ofpbuf_new(size_t size)
{
    ofpbuf *buf = (ofpbuf *)xzalloc(sizeof *buf);
    buf->base = (uint8_t *)xmalloc(size);
    buf->allocated = size;
    buf->data = buf->base;
    return buf;
}

ofpbuf *ofpbuf_clone(const ofpbuf *buf)
{
    ofpbuf *copy = ofpbuf_new(buf->size);
    ofpbuf_put(copy, buf->data, buf->size);
    return copy;
}

void ofpbuf_delete(ofpbuf *buf)
{
    if (!buf)
        return;
    xfree(buf->base);
    xfree(buf);
}

size_t ofpbuf_tailroom(const ofpbuf *buf)
{
    return buf->allocated - (size_t)(buf->data - buf->base) - buf->size;
}

void ofpbuf_prealloc_tailroom(ofpbuf *buf, size_t size)
{
    if (ofpbuf_tailroom(buf) >= size)
        return;
    // The offset of data is saved before xrealloc, because the block may move and the old pointer
    // would then dangle.
    size_t headroom = (size_t)(buf->data - buf->base);
    size_t want = headroom + buf->size + size;
    // Doubles the block, or takes the exact need if that is larger: with 64 allocated, headroom 4,
    // size 50 and 20 more wanted, want is 74 and grown is 128.
    size_t grown = buf->allocated * 2 > want ? buf->allocated * 2 : want;
    buf->base = (uint8_t *)xrealloc(buf->base, grown);
    buf->allocated = grown;
    buf->data = buf->base + headroom;
}

void *ofpbuf_tail(const ofpbuf *buf)
{
    return buf->data + buf->size;
}

void *ofpbuf_put_uninit(ofpbuf *buf, size_t size)
{
    ofpbuf_prealloc_tailroom(buf, size);
    void *p = ofpbuf_tail(buf);
    buf->size += size;
    return p;
}

void *ofpbuf_put_zeros(ofpbuf *buf, size_t size)
{
    void *p = ofpbuf_put_uninit(buf, size);
    if (size)
        memset(p, 0, size);
    return p;
}

void *ofpbuf_put(ofpbuf *buf, const void *bytes, size_t size)
{
    void *p = ofpbuf_put_uninit(buf, size);
    if (size)
        memcpy(p, bytes, size);
    return p;
}

void *ofpbuf_pull(ofpbuf *buf, size_t size)
{
    void *p = buf->data;
    // A pull past the end takes what is left, so size cannot wrap below zero.
    if (size > buf->size)
        size = buf->size;
    buf->data += size;
    buf->size -= size;
    return p;
}

void ofpbuf_list_init(ofpbuf_list *list)
{
    list->head = list->tail = nullptr;
    list->n = 0;
}

bool ofpbuf_list_is_empty(const ofpbuf_list *list)
{
    return list->head == nullptr;
}

void ofpbuf_list_push_back(ofpbuf_list *list, ofpbuf *buf)
{
    buf->next = nullptr;
    if (list->tail)
        list->tail->next = buf;
    else
        list->head = buf;
    list->tail = buf;
    list->n++;
}

void ofpbuf_list_push_front(ofpbuf_list *list, ofpbuf *buf)
{
    buf->next = list->head;
    list->head = buf;
    if (!list->tail)
        list->tail = buf;
    list->n++;
}

ofpbuf *ofpbuf_list_pop_front(ofpbuf_list *list)
{
    ofpbuf *buf = list->head;
    if (!buf)
        return nullptr;
    list->head = buf->next;
    // Without this reset the next push_back would link onto the popped buffer and leave head null.
    if (!list->head)
        list->tail = nullptr;
    buf->next = nullptr;
    list->n--;
    return buf;
}

}  // namespace opflex
