/*
 * Converts the AIPC header between its 40-byte wire form and aipc_hdr_t, field by field at fixed
 * offsets, so struct padding never reaches the wire. The two converters mirror each other, and a
 * changed offset must change in both. ack_data is copied as raw bytes, which is why
 * aipc_hdr_set_seq stores the sequence number already in wire form.
 */
#include <cstring>

#include "aipc.h"

aipc_hdr_t *ntoh_aipc_hdr(aipc_hdr_t *h, const uint8_t *w)
{
    h->reserved0 = w[0];
    h->flags = w[1];
    h->type = aipc_get16(w + 2);
    h->total_len = aipc_get32(w + 4);
    h->saddr = aipc_get32(w + 8);
    h->daddr = aipc_get32(w + 12);
    memcpy(h->ack_data, w + 16, 8);
    h->msg_id = aipc_get32(w + 24);
    h->offset = aipc_get32(w + 28);
    // The cast restores the sign: wire byte 0xFB becomes -5.
    h->status = (int8_t)w[32];
    h->remote_mac_learning = w[33];
    h->domain_id = aipc_get16(w + 34);
    memcpy(h->reserved36, w + 36, 4);
    return h;
}

uint8_t *hton_aipc_hdr(uint8_t *w, const aipc_hdr_t *h)
{
    w[0] = h->reserved0;
    w[1] = h->flags;
    aipc_put16(w + 2, h->type);
    aipc_put32(w + 4, h->total_len);
    aipc_put32(w + 8, h->saddr);
    aipc_put32(w + 12, h->daddr);
    memcpy(w + 16, h->ack_data, 8);
    aipc_put32(w + 24, h->msg_id);
    aipc_put32(w + 28, h->offset);
    w[32] = (uint8_t)h->status;
    w[33] = h->remote_mac_learning;
    aipc_put16(w + 34, h->domain_id);
    memcpy(w + 36, h->reserved36, 4);
    return w;
}

// The sequence takes the first four bytes of ack_data; the last four are zeroed so no old
// acknowledgement data goes out with it.
void aipc_hdr_set_seq(aipc_hdr_t *h, uint32_t seq)
{
    aipc_put32(h->ack_data, seq);
    memset(h->ack_data + 4, 0, 4);
}
