// The HZQ header codec and the accessors of a received (or built) message.
#include <cstring>

#include "qk_byteorder.h"
#include "qk_hzq_msg.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

enum : uint32_t { W_DADDR = 4, W_SADDR = 8, W_DSAP = 12, W_SSAP = 16, W_OPC = 20, W_RR = 28 };

}  // namespace

void hzq_hdr_encode(uint8_t *w, const hzq_hdr_t *h)
{
    w[0] = h->reserved[0];
    w[1] = h->reserved[1];
    w[2] = h->flags;
    w[3] = h->version;
    const uint32_t words[10] = {h->daddr,   h->saddr,       h->dsap,        h->ssap, h->opcode,
                                h->seq,     h->rr_word,     h->ack_data[0], h->ack_data[1], h->total_len};
    for (int i = 0; i < 10; i++)
        qk_put_be32(w + 4 + 4 * i, words[i]);
}

void hzq_hdr_decode(hzq_hdr_t *h, const uint8_t *w)
{
    h->reserved[0] = w[0];
    h->reserved[1] = w[1];
    h->flags = w[2];
    h->version = w[3];
    uint32_t *words[10] = {&h->daddr, &h->saddr,   &h->dsap,        &h->ssap,        &h->opcode,
                           &h->seq,   &h->rr_word, &h->ack_data[0], &h->ack_data[1], &h->total_len};
    for (int i = 0; i < 10; i++)
        *words[i] = qk_get_be32(w + 4 + 4 * i);
}

// The header is read only from a message that holds all 44 bytes of it.
uint8_t *qk_dpa_hzq_hdr(const qk_hzq_req_t *req)
{
    if (!req || !req->pak)
        return nullptr;
    const qk_upacket_t *p = req->pak;
    if (!p->cur || !p->start || p->cur < p->start || p->length < 0)
        return nullptr;
    if ((size_t)(p->cur - p->start) + QK_HZQ_HDR_SIZE > (size_t)p->length)
        return nullptr;
    return p->cur;
}

int32_t qk_dpa_hzq_opc_get(const qk_hzq_req_t *req)
{
    QK_LOG(qk_debug_print_aipc_hzq, QKDEBUG_DEBUG, "hzq_opc_get()");
    const uint8_t *h = qk_dpa_hzq_hdr(req);
    if (!h)
        return -1;
    int32_t opc = (int32_t)qk_get_be32(h + W_OPC);
    QK_LOG(qk_debug_print_aipc_hzq, QKDEBUG_DEBUG, "opcode %d", opc);
    return opc;
}

int32_t qk_dpa_hzq_opc_set(qk_hzq_req_t *req, uint32_t opcode)
{
    uint8_t *h = qk_dpa_hzq_hdr(req);
    if (!h)
        return -1;
    qk_put_be32(h + W_OPC, opcode);
    return (int32_t)opcode;
}

int qk_dpa_hzq_saddr_get(const qk_hzq_req_t *req, hzq_addr_t *out)
{
    if (!out)
        return -22;
    const uint8_t *h = qk_dpa_hzq_hdr(req);
    if (!h)
        return -1;
    out->node = qk_get_be32(h + W_SADDR);
    out->sap = qk_get_be32(h + W_SSAP);
    return 0;
}

int qk_dpa_hzq_saddr_set(qk_hzq_req_t *req, hzq_addr_t addr)
{
    uint8_t *h = qk_dpa_hzq_hdr(req);
    if (!h)
        return -1;
    qk_put_be32(h + W_SADDR, addr.node);
    qk_put_be32(h + W_SSAP, addr.sap);
    return 0;
}

int qk_dpa_hzq_daddr_get(const qk_hzq_req_t *req, hzq_addr_t *out)
{
    if (!out)
        return -22;
    const uint8_t *h = qk_dpa_hzq_hdr(req);
    if (!h)
        return -1;
    out->node = qk_get_be32(h + W_DADDR);
    out->sap = qk_get_be32(h + W_DSAP);
    return 0;
}

uint32_t qk_dpa_hzq_rrtoken_get(const qk_hzq_req_t *req)
{
    const char *fn = "qk_dpa_hzq_rrtoken_get";
    if (!req || !req->pak) {
        QK_LOG(qk_debug_print_aipc_hzq, QKDEBUG_WARNING, "%s: HZQ MSG PAYLOAD NULL !! ", fn);
        return 0;
    }
    const uint8_t *h = qk_dpa_hzq_hdr(req);
    if (!h) {
        QK_LOG(qk_debug_print_aipc_hzq, QKDEBUG_WARNING, "%s: Network header for HZQ MSG NULL !! ", fn);
        return 0;
    }
    return qk_get_be32(h + W_RR) & ~HZQ_RESPONSE_FLAG;
}

int hzq_is_response(const qk_hzq_req_t *req)
{
    const uint8_t *h = qk_dpa_hzq_hdr(req);
    if (!h)
        return -1;
    return (h[W_RR] & 0x80) ? 1 : 0;
}

int hzq_is_reject(const qk_hzq_req_t *req)
{
    const uint8_t *h = qk_dpa_hzq_hdr(req);
    return h && (h[2] & HZQ_FLAG_REJECT) ? 1 : 0;
}

void hzq_set_response_flag(qk_hzq_req_t *req)
{
    if (uint8_t *h = qk_dpa_hzq_hdr(req))
        h[W_RR] |= 0x80;
}

const void *qk_dpa_hzq_payload_get(const qk_hzq_req_t *req)
{
    const uint8_t *h = qk_dpa_hzq_hdr(req);
    return h ? h + QK_HZQ_HDR_SIZE : nullptr;
}

uint32_t qk_dpa_hzq_payload_size(const qk_hzq_req_t *req)
{
    const uint8_t *h = qk_dpa_hzq_hdr(req);
    if (!h)
        return 0;
    return (uint32_t)(req->pak->start + req->pak->length - h - QK_HZQ_HDR_SIZE);
}

// Copies len bytes from offset off of the message's MAC header.
static int qk_dpa_hzq_mac_copy(const qk_hzq_req_t *req, uint8_t *out, uint32_t off, uint32_t len)
{
    if (!out)
        return -22;
    if (!req || !req->pak) {
        QK_LOG(qk_debug_print_aipc_hzq, QKDEBUG_WARNING, "pak is NULL");
        return -1;
    }
    if (!req->pak->mac) {
        QK_LOG(qk_debug_print_aipc_hzq, QKDEBUG_WARNING, "pak->mac.ethernet is NULL");
        return -1;
    }
    memcpy(out, req->pak->mac + off, len);
    return 0;
}

int qk_dpa_hzq_mac_saddr_get(const qk_hzq_req_t *req, uint8_t *out)
{
    return qk_dpa_hzq_mac_copy(req, out, 6, 6);
}

int qk_dpa_hzq_mac_daddr_get(const qk_hzq_req_t *req, uint8_t *out)
{
    return qk_dpa_hzq_mac_copy(req, out, 0, 8);
}
