// Packet buffers: a growable byte buffer with a data pointer and a size,
// allocated through the library's allocator, and a FIFO list of them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace opflex {

struct ofpbuf {
    uint8_t *base;      // the allocated block
    size_t allocated;   // its size
    uint8_t *data;      // first byte in use
    size_t size;        // bytes in use
    ofpbuf *next;       // in a list
    void *private_p;    // the owner's (a queued message's packet counter)
};

struct ofpbuf_list {
    ofpbuf *head;
    ofpbuf *tail;
    size_t n;
};

ofpbuf *ofpbuf_new(size_t size);
ofpbuf *ofpbuf_clone(const ofpbuf *buf);
void ofpbuf_delete(ofpbuf *buf);
// Room for size more bytes at the tail.
void ofpbuf_prealloc_tailroom(ofpbuf *buf, size_t size);
void *ofpbuf_tail(const ofpbuf *buf);
size_t ofpbuf_tailroom(const ofpbuf *buf);
// Appends size bytes (uninitialised, zero, or copied): their address.
void *ofpbuf_put_uninit(ofpbuf *buf, size_t size);
void *ofpbuf_put_zeros(ofpbuf *buf, size_t size);
void *ofpbuf_put(ofpbuf *buf, const void *bytes, size_t size);
// Drops size bytes from the front: their address.
void *ofpbuf_pull(ofpbuf *buf, size_t size);

void ofpbuf_list_init(ofpbuf_list *list);
bool ofpbuf_list_is_empty(const ofpbuf_list *list);
void ofpbuf_list_push_back(ofpbuf_list *list, ofpbuf *buf);
void ofpbuf_list_push_front(ofpbuf_list *list, ofpbuf *buf);
ofpbuf *ofpbuf_list_pop_front(ofpbuf_list *list);

}  // namespace opflex
