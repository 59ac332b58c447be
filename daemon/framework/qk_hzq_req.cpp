// Accessors of a received HZQ message.
#include "qk_hzq_req.h"

#include <cstddef>

// Demands that cur lies at or after start and that length covers a whole header from cur on. With
// cur 16 bytes in, length must be at least 60.
static bool hzq_hdr_ok(const qk_hzq_req_t *req)
{
    if (!req || !req->pak || !req->pak->cur || !req->pak->start || req->pak->cur < req->pak->start)
        return false;
    size_t off = (size_t)(req->pak->cur - req->pak->start);
    return req->pak->length >= 0 && (size_t)req->pak->length >= off + QK_HZQ_HDR_SIZE;
}

const void *qk_dpa_hzq_payload_get(const qk_hzq_req_t *req)
{
    if (!req || !req->pak || !req->pak->cur)
        return nullptr;
    return req->pak->cur + QK_HZQ_HDR_SIZE;
}

uint32_t qk_dpa_hzq_payload_size(const qk_hzq_req_t *req)
{
    if (!hzq_hdr_ok(req))
        return 0;
    // A length of 100 with cur 16 bytes in leaves 100 - 16 - 44 = 40. The check above keeps this
    // unsigned subtraction from wrapping.
    size_t off = (size_t)(req->pak->cur - req->pak->start);
    return (uint32_t)((size_t)req->pak->length - off - QK_HZQ_HDR_SIZE);
}

int32_t qk_dpa_hzq_opc_get(const qk_hzq_req_t *req)
{
    if (!hzq_hdr_ok(req))
        return -1;
    // Word 5 begins at byte 20; assembling it bytewise works for any alignment and host byte
    // order.
    const uint8_t *w = req->pak->cur + 20;
    return (int32_t)((uint32_t)w[0] << 24 | (uint32_t)w[1] << 16 | (uint32_t)w[2] << 8 | w[3]);
}
