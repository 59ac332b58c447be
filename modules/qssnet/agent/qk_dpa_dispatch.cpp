// The agent-call dispatcher: reads a call request from the caller's memory,
// finds its operation, fills the buffers the request describes, calls the
// handler, copies the results back and writes the request back with the
// status. Handlers never touch the caller's memory, and nothing keeps a
// pointer into it after the call. Buffers of at most 64 bytes live in the
// dispatcher's frame, longer ones come from the data-path heap.
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "qk_binheap.h"
#include "agent/qk_dpa_ops.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "platform/qk_platform_debug.h"
#include "platform/qk_platform_vmk.h"
#include "qkdebug_flags.h"
#include "agent/qk_agent_log.h"

namespace {

constexpr uint32_t QK_DPA_FRAME_BUF = 64;
constexpr uint32_t QK_DPA_REQ_SIZE = sizeof(qk_dpa_indirect_req);

// a * b + c, or a value above QK_DPA_MAX_DATA_SIZE when it passes 32 bits.
uint64_t qk_dpa_len(uint32_t a, uint32_t b, uint32_t c)
{
    uint64_t v = (uint64_t)a * b + c;
    return v > 0xFFFFFFFFull ? (uint64_t)QK_DPA_MAX_DATA_SIZE + 1 : v;
}

// Rows whose mode copies buffer 1 out only while their handler acts on the
// record the caller put there (the primary L3 control address to set, the
// slot to remove): their copy of buffer 1 is filled from the caller too, so
// that the handler does not act on zeros. Callers send the same request.
constexpr uint16_t QK_DPA_OUT_ROWS_READ[] = {84, 729};

bool qk_dpa_out_row_reads(uint32_t opcode)
{
    for (uint16_t op : QK_DPA_OUT_ROWS_READ)
        if (op == opcode)
            return true;
    return false;
}

// Length of buffer 1 on entry.
uint64_t qk_dpa_len1(const qk_dpa_indirect_req *r)
{
    if (r->flags1 & (QK_DPA_FLAG_BUF2 | QK_DPA_FLAG_IN))
        return qk_dpa_len(r->elements1, r->esize1, r->bsize1);
    if (r->flags1 & QK_DPA_FLAG_COUNT)
        return qk_dpa_len(r->elements1, r->esize1, 0);
    return r->bsize1;
}

void qk_dpa_log_request(const qk_dpa_indirect_req *r)
{
    if (!((QK_LOG_FLAGS(qk_debug_print_qkdp_indirect) & 0xFF) & QKDEBUG_DEBUG))
        return;
    DPA_LOG(QKDEBUG_DEBUG, "Opcode:                 %u\n", (unsigned)r->opcode);
    DPA_LOG(QKDEBUG_DEBUG, "ident:                  %u\n", (unsigned)r->ident);
    DPA_LOG(QKDEBUG_DEBUG, "Version:                %u\n", (unsigned)r->version);
    DPA_LOG(QKDEBUG_DEBUG, "Flags:                  %d\n", (int)r->flags1);
    DPA_LOG(QKDEBUG_DEBUG, "bsize1:                 %u\n", (unsigned)r->bsize1);
    DPA_LOG(QKDEBUG_DEBUG, "bsize2:                 %u\n", (unsigned)r->bsize2);
    DPA_LOG(QKDEBUG_DEBUG, "elements1:              %u\n", (unsigned)r->elements1);
    DPA_LOG(QKDEBUG_DEBUG, "elements2:              %u\n", (unsigned)r->elements2);
    DPA_LOG(QKDEBUG_DEBUG, "esize1:                 %u\n", (unsigned)r->esize1);
    DPA_LOG(QKDEBUG_DEBUG, "esize2:                 %u\n", (unsigned)r->esize2);
}

thread_local uint32_t qk_dpa_serving_len1;

}  // namespace

uint32_t qk_dpa_call_len1(void)
{
    return qk_dpa_serving_len1;
}

namespace {

// One buffer of a call: in the frame's area or from the heap.
struct qk_dpa_buf {
    alignas(8) uint8_t area[QK_DPA_FRAME_BUF];
    void *heap = nullptr;
    void *ptr = nullptr;

    // 0, or -1 when the heap has no block.
    int get(uint32_t len)
    {
        if (len <= QK_DPA_FRAME_BUF) {
            memset(area, 0, sizeof(area));
            ptr = area;
            return 0;
        }
        if (!qk_datapath_heap)
            return -1;
        heap = qk_heap_alloc(qk_datapath_heap, len);
        if (!heap)
            return -1;
        memset(heap, 0, len);
        ptr = heap;
        return 0;
    }
    void put(void)
    {
        if (heap)
            qk_heap_free(qk_datapath_heap, heap);
        heap = nullptr;
    }
};

// The call itself once the request is in: the status.
uint32_t qk_dpa_serve(qk_dpa_indirect_req *r, uint32_t kind, qk_dpa_buf *b1, qk_dpa_buf *b2)
{
    const char *fn = "qk_handle_dpa_call";
    const qk_dpa_op_impl *op = qk_dpa_op_table_lookup(r->opcode);
    if (!op) {
        DPA_LOG(QKDEBUG_DEBUG, "%s/%d %d: Error: regop is NULL\n", fn, __LINE__, (int)r->opcode);
        return QK_DPA_STATUS_INVALID;
    }
    if (r->version != QK_DPA_VERSION) {
        DPA_LOG(QKDEBUG_DEBUG, "%s/%d: Error: Version mismatch\n", fn, __LINE__);
        return QK_DPA_STATUS_BAD_VERSION;
    }
    uint32_t mode = qk_dpa_op_mode(r->opcode);
    if (r->flags1 != mode) {
        DPA_LOG(QKDEBUG_DEBUG, "%s/%d: Error: flags %d, mode %u\n", fn, __LINE__, (int)r->flags1, (unsigned)mode);
        return QK_DPA_STATUS_INVALID;
    }
    const bool two = mode & QK_DPA_FLAG_BUF2;
    const uint64_t l1 = qk_dpa_len1(r);
    const uint64_t l2 = two ? qk_dpa_len(r->elements2, r->esize2, r->bsize2) : 0;
    if (l1 > QK_DPA_MAX_DATA_SIZE || l2 > QK_DPA_MAX_DATA_SIZE) {
        DPA_LOG(QKDEBUG_DEBUG, "%s/%d: Error: copylen[%u] is too big\n", fn, __LINE__,
                (unsigned)(l1 > QK_DPA_MAX_DATA_SIZE ? l1 : l2));
        qk_dpa_log_request(r);
        return QK_DPA_STATUS_INVALID;
    }
    const uint32_t len1 = (uint32_t)l1, len2 = (uint32_t)l2;
    void *p1 = nullptr, *p2 = nullptr;
    if (kind == QK_DPA_CALL_USER) {
        // A counted answer without input would have its fixed part copied
        // back without ever being part of buffer 1.
        if ((mode & QK_DPA_FLAG_COUNT) && !(mode & QK_DPA_FLAG_IN) && r->bsize1) {
            DPA_LOG(QKDEBUG_DEBUG, "%s/%d: Error: bsize1 %u without input\n", fn, __LINE__, (unsigned)r->bsize1);
            return QK_DPA_STATUS_INVALID;
        }
        // Counted handlers take the count for the buffer's length in
        // elements of at least a byte: elements of 0 bytes would give them a
        // count that no buffer backs.
        if ((mode & QK_DPA_FLAG_COUNT) && r->elements1 && r->esize1 == 0) {
            DPA_LOG(QKDEBUG_DEBUG, "%s/%d: Error: %u elements of 0 bytes\n", fn, __LINE__, (unsigned)r->elements1);
            return QK_DPA_STATUS_INVALID;
        }
        // Handlers of fixed records are not told the lengths.
        if (len1 < op->size1 || (two && len2 < op->size2)) {
            DPA_LOG(QKDEBUG_DEBUG, "%s/%d: Error: buffer of %u/%u bytes, record of %u/%u\n", fn, __LINE__,
                    (unsigned)len1, (unsigned)len2, (unsigned)op->size1, (unsigned)op->size2);
            return QK_DPA_STATUS_INVALID;
        }
        if (qk_platform_check_user_pointer(r->ptr1, len1, 0) != 0) {
            DPA_LOG(QKDEBUG_DEBUG, "%s/%d: Invalid user ptr\n", fn, __LINE__);
            return QK_DPA_STATUS_INVALID;
        }
        // A counted handler may write its fixed record in front of the
        // count's elements: the copy of buffer 1 has room for both, and only
        // the caller's length is copied back.
        const uint32_t room1 = (mode & QK_DPA_FLAG_COUNT) ? len1 + op->size1 : len1;
        if (b1->get(room1) != 0) {
            DPA_LOG(QKDEBUG_DEBUG, "%s: Unable to alloc size: %d\n", fn, (int)room1);
            return QK_DPA_STATUS_INVALID;
        }
        p1 = b1->ptr;
        if (two) {
            if (qk_platform_check_user_pointer(r->ptr2, len2, 0) != 0) {
                DPA_LOG(QKDEBUG_DEBUG, "%s: Invalid user pointer ptr2[0x%lx]\n", fn, (unsigned long)r->ptr2);
                return QK_DPA_STATUS_INVALID;
            }
            if (b2->get(len2) != 0) {
                DPA_LOG(QKDEBUG_DEBUG, "%s: Couldn't allocate ptr2 with size[%d]\n", fn, (int)len2);
                return QK_DPA_STATUS_INVALID;
            }
            p2 = b2->ptr;
        }
        const bool fill1 = (mode & QK_DPA_FLAG_IN) || (mode == QK_DPA_FLAG_OUT && qk_dpa_out_row_reads(r->opcode));
        if (fill1 && len1 && qk_platform_copy_from_user(p1, r->ptr1, (int32_t)len1) != VMK_OK) {
            DPA_LOG(QKDEBUG_DEBUG, "%s/%d: Error copying from user ptr1\n", fn, __LINE__);
            return QK_DPA_STATUS_INVALID;
        }
    } else if (kind != QK_DPA_CALL_KERNEL) {
        DPA_LOG(QKDEBUG_DEBUG, "%s/%d: Unknown Type\n", fn, __LINE__);
        return QK_DPA_STATUS_INVALID;
    }

    uint32_t count = r->elements1;
    uint32_t status;
    qk_dpa_serving_len1 = len1;
    if (mode & QK_DPA_FLAG_COUNT)
        status = op->fn_count(r->ident, p1, &count);
    else if (two)
        status = op->fn_buf2(r->ident, p1, p2);
    else if (mode & QK_DPA_FLAG_KEY_ONLY)
        status = op->fn_key(r->ident);
    else
        status = op->fn_buf(r->ident, p1);
    qk_dpa_serving_len1 = 0;

    if (!(mode & QK_DPA_FLAG_OUT))
        return status;
    if (mode & QK_DPA_FLAG_COUNT) {
        if (count < 1 || count > r->elements1) {
            qk_assert_bad_final("elements >= 1 && elements <= di->elements1", __FILE__, __LINE__, fn);
            DPA_LOG(QKDEBUG_DEBUG, "%s/%d: Error: elements %u, di->elements1: %d\n", fn, __LINE__, (unsigned)count,
                    (int)r->elements1);
            return QK_DPA_STATUS_INVALID;
        }
        r->elements1 = count;
    }
    if (kind != QK_DPA_CALL_USER)
        return status;
    if (two) {
        if (len2 && (qk_platform_check_user_pointer(r->ptr2, len2, 1) != 0 ||
                     qk_platform_copy_to_user(r->ptr2, p2, (int32_t)len2) != VMK_OK)) {
            DPA_LOG(QKDEBUG_DEBUG, "%s/%d: Error\n", fn, __LINE__);
            return QK_DPA_STATUS_INVALID;
        }
        return status;
    }
    // Never more than buffer 1 holds.
    uint64_t back = qk_dpa_len(r->elements1, r->esize1, r->bsize1);
    if (back > len1)
        back = len1;
    if (back && (qk_platform_check_user_pointer(r->ptr1, (uint32_t)back, 1) != 0 ||
                 qk_platform_copy_to_user(r->ptr1, p1, (int32_t)back) != VMK_OK)) {
        DPA_LOG(QKDEBUG_LOG, "DPINDIRECT_INTERNAL_ERR %s/%d: Error\n", fn, __LINE__);
        return QK_DPA_STATUS_INVALID;
    }
    return status;
}

}  // namespace

uint32_t qk_handle_dpa_call(uint32_t address, uint32_t kind)
{
    const char *fn = "qk_handle_dpa_call";
    if (qk_platform_check_user_pointer(address, QK_DPA_REQ_SIZE, 0) != 0) {
        DPA_LOG(QKDEBUG_DEBUG, "%s: Invalid memory access\n", fn);
        return QK_DPA_STATUS_INVALID;
    }
    qk_dpa_indirect_req r;
    memset(&r, 0, sizeof(r));
    if (qk_platform_copy_from_user(&r, address, (int32_t)QK_DPA_REQ_SIZE) != VMK_OK) {
        DPA_LOG(QKDEBUG_DEBUG, "%s: Error copying from user\n", fn);
        return QK_DPA_STATUS_INVALID;
    }
    qk_dpa_buf b1, b2;
    r.status = qk_dpa_serve(&r, kind, &b1, &b2);
    if (b2.heap)
        DPA_LOG(QKDEBUG_DEBUG, "Opcode: %d\n", (int)r.opcode);
    b1.put();
    b2.put();
    if (qk_platform_copy_to_user(address, &r, (int32_t)QK_DPA_REQ_SIZE) != VMK_OK)
        DPA_LOG(QKDEBUG_LOG, "DPINDIRECT_INTERNAL_MSG %s: Error copying back to user\n", fn);
    return r.status;
}

uint32_t qk_handle_dpa_call_simple(void)
{
    return 0;
}
