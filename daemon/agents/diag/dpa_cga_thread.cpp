// The cloud-gateway relay's helper thread: the listening socket, the client
// and the daemon's own connection, frames read from both, queued requests
// written to the client on a wake-up, client frames queued for the main
// thread's timer. A frame whose payload cannot be had (a size below the
// header's, or more than the agent heap gives) costs only its header; one
// above the limit is read off into its block and dropped.
#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "aipc/qk_upacket.h"
#include "dpa_cga.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uw/host_root.h"
#include "core/dpa_log.h"

namespace {

constexpr int CGA_POLL_MS = 500;
constexpr int CGA_IO_TIMEOUT_S = 2;  // a peer that stalls mid-frame loses its connection

// The thread's own state.
int cga_local_sock = -1;
int cga_fd;  // the client connection; 0 = none
struct pollfd cga_set[QK_CGA_POLL_ENTRIES];
int cga_count;

void io_timeouts(int fd)
{
    struct timeval tv = {CGA_IO_TIMEOUT_S, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads exactly n bytes: n, 0 when the peer closed, -1 on an error.
ssize_t read_full(int fd, void *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, (uint8_t *)buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return r;
        got += (size_t)r;
    }
    return (ssize_t)got;
}

// One write of what is left: the bytes written, or -1 (never a broken-pipe
// signal).
ssize_t write_some(int fd, const void *buf, size_t n)
{
    for (;;) {
        ssize_t w = send(fd, buf, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        return w > 0 ? w : -1;
    }
}

void remove_entry(int i)
{
    if (cga_set[i].fd == cga_fd)
        cga_fd = 0;
    close(cga_set[i].fd);
    for (int k = i; k + 1 < cga_count; k++)
        cga_set[k] = cga_set[k + 1];
    cga_count--;
}

void close_all()
{
    while (cga_count > 1)
        remove_entry(cga_count - 1);
    if (cga_local_sock >= 0)
        close(cga_local_sock);
    cga_local_sock = -1;
    cga_count = 0;
    cga_fd = 0;
}

std::atomic<int> cga_stop;

void accept_one()
{
    struct sockaddr_un peer;
    socklen_t len = sizeof peer;
    int fd = accept4(cga_local_sock, (struct sockaddr *)&peer, &len, SOCK_CLOEXEC);
    if (fd < 0) {
        CGT_LOG(QKDEBUG_DEBUG, "%s: Failed in accepting new connection\n", "qk_cga_thread");
        return;
    }
    CGT_LOG(QKDEBUG_DEBUG, "%s: Accepted a new connection %d\n", "qk_cga_thread", fd);
    if (cga_count >= QK_CGA_POLL_ENTRIES) {
        CGT_LOG(QKDEBUG_ERROR, "%s: No room for connection %d\n", "qk_cga_thread", fd);
        close(fd);
        return;
    }
    io_timeouts(fd);
    uint32_t id = 0;
    if (read_full(fd, &id, sizeof id) <= 0) {
        CGT_LOG(QKDEBUG_DEBUG, "%s: Error reading socket[%d]\n", "qk_cga_thread", cga_count);
        close(fd);
        return;
    }
    cga_set[cga_count] = {fd, POLLIN, 0};
    cga_count++;
    CGT_LOG(QKDEBUG_DEBUG, "%s: Got type as 0x%x \n", "qk_cga_thread", id);
    if (id == QK_CGA_CLIENT_ID) {
        cga_fd = fd;
        CGT_LOG(QKDEBUG_DEBUG, "%s: CGA client connected with socket[%d]\n", "qk_cga_thread", cga_count - 1);
    }
}

}  // namespace

uint32_t print_header(const cga_hzq_msg *msg)
{
    CGT_LOG(QKDEBUG_DEBUG, "Header [hzq_opcode=0x%x, nodeid=%d, size=%d] \n", msg->hzq_opcode, (int)msg->nodeid,
            (int)msg->size);
    return msg->size;
}

void print_payload(const uint8_t *bytes, uint32_t length)
{
    if (!((QK_LOG_FLAGS(qk_debug_print_qkcga) & 0xFF) & QKDEBUG_DEBUG))
        return;
    std::string s;
    char b[8];
    for (uint32_t i = 0; i < length; i++) {
        snprintf(b, sizeof b, "0x%x ", bytes[i]);
        s += b;
    }
    CGT_LOG(QKDEBUG_DEBUG, "%s: Payload is [%s]\n", __func__, s.c_str());
}

// Wake-ups come as frames on the socket; a helper frame routed here is only
// freed (the helper owns it).
void qk_cga_ntfy(void *message)
{
    if (message)
        dpa_platform_free_packet((uint8_t *)message);
}

int qk_cga_open_local_socket(const char *path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        CGT_LOG(QKDEBUG_ERROR, "%s: Error opening local socket\n", __func__);
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) {
        CGT_LOG(QKDEBUG_ERROR, "%s: F_GETFL failed\n", __func__);
        close(fd);
        return -1;
    }
    if (fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
        CGT_LOG(QKDEBUG_ERROR, "%s: F_SETFL failed\n", __func__);
        close(fd);
        return -1;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%.107s", path);
    if (unlink(addr.sun_path) != 0 && errno != ENOENT) {
        CGT_LOG(QKDEBUG_ERROR, "%s: Failed unlinking existing local socket\n", __func__);
        close(fd);
        return -1;
    }
    socklen_t len = (socklen_t)(strlen(addr.sun_path) + 2);
    if (bind(fd, (struct sockaddr *)&addr, len) != 0 || chmod(addr.sun_path, 0700) != 0) {
        CGT_LOG(QKDEBUG_ERROR, "%s: Failed binding or chmod local socket\n", __func__);
        close(fd);
        return -1;
    }
    if (listen(fd, 5) != 0) {
        CGT_LOG(QKDEBUG_ERROR, "%s: Failed listening on local socket\n", __func__);
        close(fd);
        return -1;
    }
    return fd;
}

int qk_cga_init(void)
{
    std::string path = hsw_host_path(QK_CGA_SOCKET_PATH);
    hsw_host_mkdirs(QK_CGA_SOCKET_PATH);
    cga_local_sock = path.empty() ? -1 : qk_cga_open_local_socket(path.c_str());
    if (cga_local_sock < 0) {
        CGT_LOG(QKDEBUG_ERROR, "%s: Failed creating socket for communication\n", __func__);
        return -1;
    }
    cga_set[0] = {cga_local_sock, POLLIN, 0};
    cga_count = 1;
    cga_fd = 0;
    return 0;
}

int qk_cga_send_buffer(const cga_hzq_msg *msg)
{
    if (!msg || msg->size == 0 || !msg->pyld) {
        CGT_LOG(QKDEBUG_DEBUG, "%s: Error null pointer or invalid size msg\n", __func__);
        return -1;
    }
    if (cga_fd <= 0) {
        CGT_LOG(QKDEBUG_DEBUG, "%s: Error the socket is not initialised\n", __func__);
        return -1;
    }
    const uint32_t hdr[5] = {msg->hzq_opcode, msg->nodeid, msg->dsap, msg->size, 0};
    for (size_t done = 0; done < sizeof hdr;) {
        ssize_t w = write_some(cga_fd, (const uint8_t *)hdr + done, sizeof hdr - done);
        if (w < 0) {
            CGT_LOG(QKDEBUG_DEBUG, "%s: Failed sending the buffer header\n", __func__);
            return -1;
        }
        done += (size_t)w;
    }
    // The payload, after partial writes too, until size bytes in all are out.
    for (uint32_t done = QK_CGA_HDR_SIZE; done < msg->size;) {
        ssize_t w = write_some(cga_fd, msg->pyld + (done - QK_CGA_HDR_SIZE), msg->size - done);
        if (w < 0) {
            CGT_LOG(QKDEBUG_DEBUG, "%s: Failed sending the buffer %s\n", __func__, strerror(errno));
            return -1;
        }
        CGT_LOG(QKDEBUG_DEBUG, "%s: Sent %d bytes \n", __func__, (int)w);
        done += (uint32_t)w;
    }
    print_header(msg);
    print_payload(msg->pyld, msg->size - QK_CGA_HDR_SIZE);
    return (int)msg->size;
}

int qk_cga_hzq_dequeue_req_msg(void)
{
    if (qkdpa_mutex_lock(qk_cga_hzq_req_mutex) != 0) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Unable to acquire req lock\n", __func__);
        return -1;
    }
    cga_hzq_msg *list = qk_cga_hzq_req_q.head;
    qk_cga_hzq_req_q.head = qk_cga_hzq_req_q.tail = nullptr;
    if (qkdpa_mutex_unlock(qk_cga_hzq_req_mutex) != 0)
        CGA_LOG(QKDEBUG_ERROR, "%s: Unable to release lock\n", __func__);
    for (cga_hzq_msg *m = list, *next; m; m = next) {
        next = m->next;
        CGA_LOG(QKDEBUG_DEBUG, "%s: sending notif(0x%x)\n", __func__, m->hzq_opcode);
        int n = qk_cga_send_buffer(m);
        if (n > 0)
            CGA_LOG(QKDEBUG_DEBUG, "%s: Sent msg of %d size\n", __func__, n);
        else
            CGA_LOG(QKDEBUG_DEBUG, "%s: Failed to sent msg to CGA\n", __func__);
        qk_cga_hzq_free_msg(m);
    }
    return 0;
}

int qk_cga_hzq_enqueue_ntfy_msg(cga_hzq_msg *msg)
{
    if (!msg || !msg->pyld) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Invalid parameters\n", __func__);
        return -1;
    }
    if (msg->size == QK_CGA_HDR_SIZE) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Invalid size\n", __func__);
        qk_heap_free(qk_agent_heap, msg->pyld);
        return -1;
    }
    auto *m = (cga_hzq_msg *)qk_heap_alloc(qk_agent_heap, sizeof(cga_hzq_msg));
    if (!m) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Unable to allocate mem", __func__);
        qk_heap_free(qk_agent_heap, msg->pyld);
        return -1;
    }
    memset(m, 0, sizeof *m);
    m->hzq_opcode = msg->hzq_opcode;
    m->nodeid = msg->nodeid;
    m->dsap = msg->dsap;
    m->size = msg->size;
    m->pyld = msg->pyld;
    if (qkdpa_mutex_lock(qk_cga_hzq_ntfy_mutex) != 0) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Unable to acquire ntfy lock\n", __func__);
        qk_cga_hzq_free_msg(m);
        return -1;
    }
    qk_cga_queue_append(&qk_cga_hzq_ntfy_q, m);
    if (qkdpa_mutex_unlock(qk_cga_hzq_ntfy_mutex) != 0) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Unable to release ntfy lock\n", __func__);
        qk_cga_queue_take_back(&qk_cga_hzq_ntfy_q, m);
        qk_cga_hzq_free_msg(m);
        return -1;
    }
    return 0;
}

int qk_cga_read(int fd)
{
    if (fd == 0) {
        CGT_LOG(QKDEBUG_DEBUG, "%s: Error the socket is not initialised\n", __func__);
        return -1;
    }
    uint32_t hdr[5] = {0, 0, 0, 0, 0};
    if (read_full(fd, hdr, sizeof hdr) <= 0) {
        CGT_LOG(QKDEBUG_DEBUG, "%s: Error reading the header\n", __func__);
        return 0;  // closed, or the stream lost its framing
    }
    uint32_t size = hdr[3];
    if (hdr[0] == QK_CGA_WAKEUP_OPCODE) {
        qk_cga_hzq_dequeue_req_msg();
        CGT_LOG(QKDEBUG_DEBUG, "%s: Done dequeuing msg[%d]\n", __func__, (int)size);
        return (int)QK_CGA_HDR_SIZE;
    }
    // A size below the header's asks for more than any heap holds.
    uint32_t len = size - QK_CGA_HDR_SIZE;
    uint8_t *pyld = size < QK_CGA_HDR_SIZE ? nullptr : (uint8_t *)qk_heap_alloc(qk_agent_heap, len ? len : 1);
    if (!pyld) {
        CGT_LOG(QKDEBUG_ERROR, "%s: Unable to allocate cga_hzq_msg pyld\n", __func__);
        return -1;  // only the header was taken off the stream
    }
    memset(pyld, 0, len ? len : 1);
    // A frame above the limit is read through the block's first bytes.
    bool oversize = size > QK_CGA_MAX_FRAME;
    for (uint32_t got = 0; got < len;) {
        uint32_t want = len - got;
        uint8_t *to = pyld + got;
        if (oversize) {
            to = pyld;
            if (want > QK_CGA_MAX_FRAME)
                want = QK_CGA_MAX_FRAME;
        }
        ssize_t r;
        do {
            r = read(fd, to, want);
        } while (r < 0 && errno == EINTR);
        if (r <= 0) {
            CGT_LOG(QKDEBUG_DEBUG, "%s: Error reading the payload\n", __func__);
            qk_heap_free(qk_agent_heap, pyld);
            return 0;  // closed, or the stream lost its framing
        }
        CGT_LOG(QKDEBUG_DEBUG, "%s: Read %d bytes of payload\n", __func__, (int)r);
        got += (uint32_t)r;
    }
    if (oversize) {
        CGT_LOG(QKDEBUG_ERROR, "%s: Dropped message, exceeding HZQ size\n", __func__);
        qk_heap_free(qk_agent_heap, pyld);
        return -1;
    }
    cga_hzq_msg m = {};
    m.hzq_opcode = hdr[0];
    m.nodeid = hdr[1];
    m.dsap = hdr[2];
    m.size = size;
    m.pyld = pyld;
    print_header(&m);
    print_payload(pyld, len);
    // A frame without payload is refused there: its 0 bytes end the
    // connection.
    qk_cga_hzq_enqueue_ntfy_msg(&m);
    return (int)len;
}

void *qk_cga_thread(void *)
{
    CGT_LOG(QKDEBUG_DEBUG, "%s: launched CGA helper thread\n", __func__);
    // The thread ends by itself (stop request or shutdown, at most one poll
    // period later), never by cancellation, so its sockets are always closed.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    if (qk_cga_init() != 0) {
        CGT_LOG(QKDEBUG_DEBUG, "%s: Failed in init\n", __func__);
        return nullptr;
    }
    CGT_LOG(QKDEBUG_DEBUG, "%s: Created unix socket\n", __func__);
    while (!qk_dpa_shutdown_flag_is_set() && !cga_stop.load()) {
        int n = poll(cga_set, (nfds_t)cga_count, CGA_POLL_MS);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            CGT_LOG(QKDEBUG_ERROR, "%s: Error in poll\n", __func__);
            break;
        }
        if (n == 0)
            continue;
        // In the set's order: a client accepted in this round takes the
        // wake-ups read after it. An entry removed lets the later ones move
        // down, so the same index is visited again.
        for (int i = 0; i < cga_count; i++) {
            if (!(cga_set[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (i == 0) {
                accept_one();
                continue;
            }
            CGT_LOG(QKDEBUG_DEBUG, "%s: Read event on socket [%d]\n", __func__, i);
            if (qk_cga_read(cga_set[i].fd) == 0) {
                CGT_LOG(QKDEBUG_DEBUG, "%s: Remote connection closed, sock[%d]\n", __func__, i);
                remove_entry(i);
                i--;
            }
        }
        for (int i = 0; i < cga_count; i++)
            cga_set[i].revents = 0;
    }
    close_all();
    return nullptr;
}

void qk_cga_thread_stop(int stop) { cga_stop.store(stop); }
