#include "core/dpa_api_server.h"

#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/dpa_hswcmd_ops.h"
#include "aipc/aipc_main_lock.h"
#include "core/dpa_thread.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "core/dpa_log.h"

// The two empty operations.
int32_t qk_get_encap_prof_in_vlan(uint32_t, void *) { return 0; }
int32_t qk_get_nw_in_vlan(uint32_t, void *) { return 0; }

const qk_hswcmd_op *qk_hswcmd_op_table_lookup(uint16_t opcode)
{
    if (opcode >= QK_HSWCMD_LOOKUP_LIMIT) {
        IND_LOG(QKDEBUG_ERROR, "%s: Invalid opcode: %u\n", __func__, opcode);
        return nullptr;
    }
    const qk_hswcmd_op *op = &qk_hswcmd_op_table[opcode];
    if (!op->handler) {
        IND_LOG(QKDEBUG_DEBUG, "%s: Opcode %u (function %s) is NULL\n", __func__, opcode, op->name);
        return nullptr;
    }
    IND_LOG(QKDEBUG_DEBUG, "%s: Opcode %u (function %s)\n", __func__, opcode, op->name);
    return op;
}

namespace {

// Buffer sizes in 64 bits, so that no product wraps below a limit.
void req_sizes(const qk_dpa_indirect_req *r, uint64_t *size1, uint64_t *size2)
{
    uint64_t e1 = (uint64_t)r->elements1 * r->esize1;
    if (r->flags1 & (QK_DPA_FLAG_BUF2 | QK_DPA_FLAG_IN))
        *size1 = e1 + r->bsize1;
    else if (r->flags1 & QK_DPA_FLAG_COUNT)
        *size1 = e1;
    else
        *size1 = r->bsize1;
    *size2 = (r->flags1 & QK_DPA_FLAG_BUF2) ? (uint64_t)r->elements2 * r->esize2 + r->bsize2 : 0;
}

}  // namespace

int32_t qk_handle_hswcmd_call_contiguous(uint8_t *buf, uint64_t held)
{
    qk_dpa_indirect_req r;
    memcpy(&r, buf, sizeof r);
    IND_LOG(QKDEBUG_DEBUG, "HSWCMD API input length %d\n", (int)held);
    IND_LOG(QKDEBUG_DEBUG, "HSWCMD API opcode %d\n", r.opcode);
    IND_LOG(QKDEBUG_DEBUG, "HSWCMD API version %d\n", r.version);
    IND_LOG(QKDEBUG_DEBUG, "HSWCMD API ident %d\n", (int)r.ident);
    IND_LOG(QKDEBUG_DEBUG, "HSWCMD API flags1 %x flags2 %x\n", r.flags1, r.flags2);
    IND_LOG(QKDEBUG_DEBUG, "HSWCMD API ptr1 %p bsize1 %d\n", (void *)(uintptr_t)r.ptr1, (int)r.bsize1);
    IND_LOG(QKDEBUG_DEBUG, "HSWCMD API ptr2 %p bsize %d\n", (void *)(uintptr_t)r.ptr2, (int)r.bsize2);
    IND_LOG(QKDEBUG_DEBUG, "HSWCMD API esize1 %d  elements1 %d\n", (int)r.esize1, (int)r.elements1);
    IND_LOG(QKDEBUG_DEBUG, "HSWCMD API esize2 %d  elements2 %d\n", (int)r.esize2, (int)r.elements2);
    const qk_hswcmd_op *op = qk_hswcmd_op_table_lookup(r.opcode);
    uint64_t size1 = 0, size2 = 0;
    req_sizes(&r, &size1, &size2);
    if (!op || r.version != QK_DPA_API_VERSION) {
        IND_LOG(QKDEBUG_ERROR, "%s/%d: Error\n", __func__, 1);
        r.status = (uint32_t)QK_HSWCMD_BAD_REQUEST;
    } else if (size1 > QK_HSWCMD_BUF1_MAX) {
        IND_LOG(QKDEBUG_ERROR, "%s/%d: Error: copylen is %llu\n", __func__, 2, (unsigned long long)size1);
        IND_LOG(QKDEBUG_DEBUG, "Opcode:                 %u\n", r.opcode);
        IND_LOG(QKDEBUG_DEBUG, "ident:                  %u\n", r.ident);
        IND_LOG(QKDEBUG_DEBUG, "Version:                %u\n", r.version);
        IND_LOG(QKDEBUG_DEBUG, "Flags:                  %d\n", r.flags1);
        IND_LOG(QKDEBUG_DEBUG, "bsize1:                 %u\n", r.bsize1);
        IND_LOG(QKDEBUG_DEBUG, "bsize2:                 %u\n", r.bsize2);
        IND_LOG(QKDEBUG_DEBUG, "elements1:              %u\n", r.elements1);
        IND_LOG(QKDEBUG_DEBUG, "elements2:              %u\n", r.elements2);
        IND_LOG(QKDEBUG_DEBUG, "esize1:                 %u\n", r.esize1);
        IND_LOG(QKDEBUG_DEBUG, "esize2:                 %u\n", r.esize2);
        r.status = (uint32_t)QK_HSWCMD_BAD_REQUEST;
    } else if (held < sizeof r + size1 + size2) {
        IND_LOG(QKDEBUG_ERROR, "%s/%d: Error (evaluated size %d, input_size %d)\n", __func__, 3,
                (int)(sizeof r + size1 + size2), (int)held);
    } else {
        uint8_t *b1 = buf + sizeof r;
        uint8_t *b2 = b1 + size1;
        // A count handler writes within the count it is given: never more
        // than the buffer read.
        uint32_t count = (r.flags1 & QK_DPA_FLAG_COUNT) && r.elements1 > size1 ? (uint32_t)size1 : r.elements1;
        r.status = (uint32_t)op->handler(r.ident, b1, &count, (r.flags1 & QK_DPA_FLAG_BUF2) ? b2 : nullptr);
        if (r.flags1 & QK_DPA_FLAG_OUT)
            r.elements1 = count;
    }
    memcpy(buf, &r, sizeof r);
    return (int32_t)r.status;
}

namespace {

struct api_conn {
    int fd;
    api_conn *next;
};

std::atomic<int> dpa_api_stop;
qkdpa_thread_t dpa_api_thread;
int dpa_api_listen_fd = -1;
qk_heap_t *dpa_api_heap;
uint8_t *dpa_api_buf;
api_conn *conn_head, *conn_tail;

// Reads exactly n bytes: 1 when done, 0 at the peer's end, -1 on an error
// (a time-out included).
int read_exact(int fd, uint8_t *p, uint64_t n)
{
    uint64_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, (size_t)(n - got));
        if (r == 0)
            return 0;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        got += (uint64_t)r;
    }
    return 1;
}

}  // namespace

int qk_dpa_hswcmd_api_handle(int fd)
{
    memset(dpa_api_buf, 0, QK_HSWCMD_REQ_BUF);
    int rc = read_exact(fd, dpa_api_buf, sizeof(qk_dpa_indirect_req));
    if (rc == 0) {
        SRV_LOG(QKDEBUG_DEBUG, "%s: EOF reading data\n", __func__);
        return -1;
    }
    if (rc < 0) {
        SRV_LOG(QKDEBUG_ERROR, "%s: read failed on sockfd %d with error %d \n", __func__, fd, errno);
        return -1;
    }
    qk_dpa_indirect_req r;
    memcpy(&r, dpa_api_buf, sizeof r);
    uint64_t size1 = 0, size2 = 0;
    req_sizes(&r, &size1, &size2);
    uint64_t want = sizeof r + size1 + size2;
    if (want > QK_HSWCMD_REQ_BUF) {
        // Too big to hold: the header alone goes back with status 2, and the
        // connection, whose stream cannot be followed further, is closed.
        SRV_LOG(QKDEBUG_ERROR, "%s: EOF reading data\n", __func__);
        r.status = (uint32_t)QK_HSWCMD_BAD_REQUEST;
        if (send(fd, &r, sizeof r, MSG_NOSIGNAL) < 0)
            SRV_LOG(QKDEBUG_DEBUG, "%s: write failed on sockfd %d with error %d \n", __func__, fd, errno);
        return -1;
    }
    rc = read_exact(fd, dpa_api_buf + sizeof r, want - sizeof r);
    if (rc <= 0) {
        if (rc == 0)
            SRV_LOG(QKDEBUG_ERROR, "%s: EOF reading data\n", __func__);
        else
            SRV_LOG(QKDEBUG_ERROR, "%s: read failed on sockfd %d with error %d \n", __func__, fd, errno);
        return -1;
    }
    // The handlers read the agents' tables: only while the main loop is
    // outside every agent.
    while (qkdpa_main_lock_timed(100) != 0)
        if (dpa_api_stop.load())
            return -1;
    int32_t status = qk_handle_hswcmd_call_contiguous(dpa_api_buf, want);
    qkdpa_main_unlock();
    // A client that left before its answer fails the send (EPIPE), not the
    // daemon: no SIGPIPE, and the loop closes the connection.
    uint64_t sent = 0;
    while (sent < want) {
        ssize_t w = send(fd, dpa_api_buf + sent, (size_t)(want - sent), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            SRV_LOG(QKDEBUG_DEBUG, "%s: write failed on sockfd %d with error %d \n", __func__, fd, errno);
            return -1;
        }
        sent += (uint64_t)w;
    }
    if (status < 0) {
        SRV_LOG(QKDEBUG_ERROR, "%s: Failed invoking handler for opcode - %d\n", __func__, r.opcode);
        return 0;
    }
    return status;
}

namespace {

void *dpa_hswcmd_api_thread(void *)
{
    prctl(PR_SET_NAME, "hswcmd-API", 0, 0, 0);
    while (!dpa_api_stop.load()) {
        fd_set rd;
        FD_ZERO(&rd);
        int maxfd = -1;
        if (dpa_api_listen_fd >= 1) {
            FD_SET(dpa_api_listen_fd, &rd);
            maxfd = dpa_api_listen_fd;
        } else {
            SRV_LOG(QKDEBUG_ERROR, "%s: dpa_api_socket %d\n", __func__, dpa_api_listen_fd);
        }
        for (api_conn *c = conn_head; c; c = c->next)
            if (c->fd > 0) {
                FD_SET(c->fd, &rd);
                if (c->fd > maxfd)
                    maxfd = c->fd;
            }
        // A short wait, so that a stop is seen soon.
        struct timeval tv = {0, 200000};
        int n = select(maxfd + 1, &rd, nullptr, nullptr, &tv);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SRV_LOG(QKDEBUG_ERROR, "%s: Error with select (%d - %s)\n", __func__, errno, strerror(errno));
            break;
        }
        if (n == 0)
            continue;
        api_conn *fresh = nullptr;
        if (dpa_api_listen_fd >= 1 && FD_ISSET(dpa_api_listen_fd, &rd)) {
            int c = accept4(dpa_api_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                SRV_LOG(QKDEBUG_ERROR, "%s: Error accepting connection, errno - %d \n", __func__, errno);
            } else {
                struct timeval to = {2, 0};
                if (setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &to, sizeof to) != 0 ||
                    setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &to, sizeof to) != 0)
                    SRV_LOG(QKDEBUG_WARNING, "%s: Failed setting socket timeout\n", __func__);
                fresh = (api_conn *)qk_heap_alloc(dpa_api_heap, sizeof(api_conn));
                if (!fresh) {
                    SRV_LOG(QKDEBUG_WARNING, "%s: Couldn't create new clist entry - insufficient memory", __func__);
                    close(c);
                } else {
                    fresh->fd = c;
                    fresh->next = nullptr;
                    if (conn_tail)
                        conn_tail->next = fresh;
                    else
                        conn_head = fresh;
                    conn_tail = fresh;
                }
            }
        }
        api_conn *prev = nullptr;
        for (api_conn *c = conn_head; c;) {
            api_conn *next = c->next;
            if (c != fresh && c->fd > 0 && FD_ISSET(c->fd, &rd) && qk_dpa_hswcmd_api_handle(c->fd) < 0) {
                SRV_LOG(QKDEBUG_DEBUG, "%s: Error handling API socket\n", __func__);
                SRV_LOG(QKDEBUG_DEBUG, "%s: Closing API socket %d\n", __func__, c->fd);
                close(c->fd);
                if (prev)
                    prev->next = next;
                else
                    conn_head = next;
                if (conn_tail == c)
                    conn_tail = prev;
                qk_heap_free(dpa_api_heap, c);
            } else {
                prev = c;
            }
            c = next;
        }
    }
    return nullptr;
}

}  // namespace

int dpa_api_create_thread(int listen_fd)
{
    dpa_api_heap = qk_heap_create("DPA API Heap", 1u << 20, 64u << 20);
    if (!dpa_api_heap) {
        SRV_LOG(QKDEBUG_ERROR, "%s--DPA API heap creation fails!!\n", __func__);
        return -1;
    }
    dpa_api_buf = (uint8_t *)qk_heap_alloc(dpa_api_heap, QK_HSWCMD_REQ_BUF);
    if (!dpa_api_buf) {
        SRV_LOG(QKDEBUG_ERROR, "%s: Failed to alloc heap. Exiting thread\n", __func__);
        qk_heap_destroy(dpa_api_heap, 1);
        dpa_api_heap = nullptr;
        return -1;
    }
    dpa_api_listen_fd = listen_fd;
    dpa_api_stop = 0;
    return qkdpa_helper_thread_create(&dpa_api_thread, dpa_hswcmd_api_thread, nullptr, "hswcmd-API");
}

void dpa_api_exit_thread(void)
{
    if (!dpa_api_thread)
        return;
    dpa_api_stop = 1;
    pthread_join(*dpa_api_thread, nullptr);
    free(dpa_api_thread);
    dpa_api_thread = nullptr;
    while (conn_head) {
        api_conn *c = conn_head;
        conn_head = c->next;
        close(c->fd);
        qk_heap_free(dpa_api_heap, c);
    }
    conn_tail = nullptr;
    qk_heap_free(dpa_api_heap, dpa_api_buf);
    dpa_api_buf = nullptr;
    qk_heap_destroy(dpa_api_heap, 1);
    dpa_api_heap = nullptr;
}
