// The opening and the answer the supervisor's per-port batch messages share
// (attach and detach acknowledgements, attach-update acknowledgements): the
// opcode checked, the payload decoded, an answer of one entry per request
// entry allocated and cleared, each entry answered, the answer encoded and
// sent.
#pragma once
#include <cstdint>
#include <cstring>

#include "codec/tlvu.h"
#include "codec/vim_msgs.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"

// A message's codec: its request's decode, its answer's encoded size and
// encode (the generated functions of the message catalogue).
template <typename Req, typename Rsp>
struct qk_pa_batch_codec {
    int (*decode)(Req **structure, const void *tlv, int length, int flags);
    uint32_t (*answer_size)(const Rsp *structure);
    int (*encode)(const Rsp *structure, void **buffer, uint32_t *buffer_len, uint32_t headroom, uint32_t *encoded_len,
                  int flags);
    const char *encode_error;  // the line logged when the answer does not encode
};

// -1 for another opcode, a payload that does not decode or no memory for the
// answer (each logged under fn), else 0 after answer(request entry, answer
// entry) for each entry and then after(answer), whether or not the answer
// could be sent.
template <typename Req, typename Rsp, typename Answer, typename After>
int qk_pa_answer_batch(qk_hzq_req_t *req, uint32_t opcode, uint32_t expected, void *payload, uint32_t length,
                       const char *fn, const qk_pa_batch_codec<Req, Rsp> &codec, Answer answer, After after)
{
    if (opcode != expected) {
        PA_LOG(QKDEBUG_LOG, "DPA_OPCODE_ERR %s: Unexpected opcode[%d]\n", fn, (int)opcode);
        return -1;
    }
    Req *rq = nullptr;
    if (qk_pa_body_short(payload, length) || codec.decode(&rq, payload, (int)length, 0) != 0 || !rq) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: Payload to struct returned error\n", fn);
        if (rq)
            tlvu_free(rq);
        return -1;
    }
    uint32_t n = rq->count;
    uint32_t size = sizeof(Rsp) + n * sizeof(((Rsp *)nullptr)->entries[0]);
    auto *rsp = static_cast<Rsp *>(qk_heap_alloc(qk_agent_heap, size));
    if (!rsp) {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY %s: Out of memory\n", fn);
        tlvu_free(rq);
        return -1;
    }
    memset(rsp, 0, size);
    rsp->count = n;
    for (uint32_t i = 0; i < n; i++)
        answer(rq->entries[i], rsp->entries[i]);
    uint32_t tlv_size = codec.answer_size(rsp);
    void *out = tlv_size ? qk_heap_alloc(qk_agent_heap, tlv_size) : nullptr;
    if (!out) {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY no mem\n");
    } else {
        uint32_t room = tlv_size, len = 0;
        if (codec.encode(rsp, &out, &room, 0, &len, TLVU_ENCODE_CALLER_BUFFER) != 0)
            PA_LOG(QKDEBUG_LOG, "%s", codec.encode_error);
        else
            qk_agent_send_response(req, out, len);
        qk_heap_free(qk_agent_heap, out);
    }
    after(*rsp);
    qk_heap_free(qk_agent_heap, rsp);
    tlvu_free(rq);
    return 0;
}

// After an answer: each port whose entry said "wrong cookie" announces itself
// again.
template <typename Rsp>
void qk_pa_recheck_wrong_cookies(const Rsp &rsp)
{
    for (uint32_t i = 0; i < rsp.count; i++)
        if (rsp.entries[i].status == VIM_STATUS_WRONG_COOKIE)
            if (qk_attach_info *r = qk_port_get_attach(rsp.entries[i].if_index))
                qk_port_check_attach(r);
}
