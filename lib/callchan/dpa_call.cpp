// The data-path call wrappers over the host's device client.
#include "dpa_call.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "hsw_dev.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uw/host_root.h"

int qk_dpa_call_fd = -1;

namespace {

// Builds nothing itself: issues the prepared request and returns its status.
// The request's status starts as "no call", so a failed ioctl (the data path
// wrote nothing back) still yields a non-zero result.
uint32_t dpa_call_issue(const char *fn, qk_dpa_indirect_req *req, void *buf1, uint32_t len1, void *buf2,
                        uint32_t len2, bool log_errno)
{
    if (QK_LOG_FLAGS(qk_debug_print_qkdpa_indirect) & QKDEBUG_DEBUG)
        QK_LOG(qk_debug_print_qkdpa_indirect, QKDEBUG_DEBUG, "%s: Generating ioctl() for opcode %d\n", fn,
               req->opcode);
    req->status = QK_DPA_STATUS_NO_CALL;
    // A driver refusal still carries the written-back request; only a
    // transport failure (host status OK) leaves it unwritten.
    int rc = hsw_dev_call_req(qk_dpa_call_fd, req, buf1, len1, buf2, len2);
    if (rc == -1 && hsw_dev_last_status() == 0) {
        if (log_errno)
            QK_LOG(qk_debug_print_qkdpa_indirect, QKDEBUG_DEBUG, "%s/%d: Failed: %d, opcode %d\n", __FILE__,
                   __LINE__, errno, req->opcode);
        else
            QK_LOG(qk_debug_print_qkdpa_indirect, QKDEBUG_DEBUG, "%s/%d: Failed, opcode %d\n", __FILE__,
                   __LINE__, req->opcode);
        QK_LOG(qk_debug_print_qkdpa_indirect, QKDEBUG_DEBUG, "di status %d\n", (int)req->status);
        req->status = QK_DPA_STATUS_NO_CALL;
    }
    return req->status;
}

// The bytes of each buffer as the data path sizes them, which is what the
// device client ships and takes back.
uint32_t dpa_call_len1(const qk_dpa_indirect_req *req)
{
    uint32_t counted = req->elements1 * req->esize1;
    if (req->flags1 & (QK_DPA_FLAG_BUF2 | QK_DPA_FLAG_IN))
        return counted + req->bsize1;
    if (req->flags1 & QK_DPA_FLAG_COUNT)
        return counted;
    return req->bsize1;
}

uint32_t dpa_call_len2(const qk_dpa_indirect_req *req)
{
    return req->elements2 * req->esize2 + req->bsize2;
}

void dpa_call_fill(qk_dpa_indirect_req *req, uint16_t opcode, uint32_t ident, uint8_t flags1)
{
    memset(req, 0, sizeof *req);
    req->opcode = opcode;
    req->version = QK_DPA_VERSION;
    req->flags1 = flags1;
    req->ident = ident;
}

// The log front end's forwarding: one entry into the data path's log ring.
uint32_t dpa_log_forward(uint32_t which, qk_log_entry_t *entry)
{
    return qk_dpa_call_indirect_simple(QK_LOG_OP_ADD_ENTRY, which, QK_DPA_FLAG_IN, entry, sizeof *entry);
}

// The watch of the device for the host's close request and for the host's
// end.
struct dpa_call_watch_t {
    bool running;
    pthread_t thread;
    pthread_t notify;      // the thread that gets SIGTERM
    int stop_fd;           // eventfd: readable when the watch is to end
};
dpa_call_watch_t dpa_call_watch = {false, {}, {}, -1};
std::atomic<int> dpa_call_host_gone;

void *dpa_call_watch_run(void *)
{
    for (;;) {
        int mask = hsw_dev_poll(qk_dpa_call_fd);
        if (mask < 0 && hsw_dev_last_status() == 0) {
            if (errno != ENXIO) {
                qk_print("The watch of %s ends: %s\n", QK_DPA_DEVICE_PATH, strerror(errno));
                return nullptr;
            }
            // The device's connection hung up without a close request: the
            // host ended (killed or crashed), and with it the data path
            // that every agent's state belongs to.
            dpa_call_host_gone = 1;
            qk_print("The host of %s ended (%s hung up without a close request): exiting\n", hsw_host_root(),
                     QK_DPA_DEVICE_PATH);
            pthread_kill(dpa_call_watch.notify, SIGTERM);
            return nullptr;
        }
        if (mask > 0 && (mask & HSW_DEV_POLL_HUP)) {
            qk_print("The host asks to close %s: exiting\n", QK_DPA_DEVICE_PATH);
            pthread_kill(dpa_call_watch.notify, SIGTERM);
            return nullptr;
        }
        struct pollfd p[2] = {{qk_dpa_call_fd, POLLIN, 0}, {dpa_call_watch.stop_fd, POLLIN, 0}};
        while (poll(p, 2, -1) < 0 && errno == EINTR) {
        }
        if (p[1].revents)
            return nullptr;
    }
}

}  // namespace

void qk_dpa_call_watch_start(void)
{
    if (qk_dpa_call_fd < 0 || dpa_call_watch.running)
        return;
    dpa_call_watch.stop_fd = eventfd(0, EFD_CLOEXEC);
    if (dpa_call_watch.stop_fd < 0)
        return;
    dpa_call_watch.notify = pthread_self();
    // The watcher takes no stop signal: the notified thread does.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    int rc = pthread_create(&dpa_call_watch.thread, nullptr, dpa_call_watch_run, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
        close(dpa_call_watch.stop_fd);
        dpa_call_watch.stop_fd = -1;
        return;
    }
    dpa_call_watch.running = true;
}

int qk_dpa_call_host_ended(void)
{
    return dpa_call_host_gone.load();
}

void qk_dpa_call_watch_stop(void)
{
    if (!dpa_call_watch.running)
        return;
    uint64_t one = 1;
    if (write(dpa_call_watch.stop_fd, &one, sizeof one) == (ssize_t)sizeof one)
        pthread_join(dpa_call_watch.thread, nullptr);
    else
        pthread_detach(dpa_call_watch.thread);
    close(dpa_call_watch.stop_fd);
    dpa_call_watch.stop_fd = -1;
    dpa_call_watch.running = false;
}

int qk_platform_open(void)
{
    qk_dpa_call_fd = hsw_dev_open(QK_DPA_DEVICE_PATH, O_RDONLY);
    return qk_dpa_call_fd;
}

int qk_platform_close(void)
{
    qk_dpa_call_watch_stop();
    if (qk_dpa_call_fd != -1)
        hsw_dev_close(qk_dpa_call_fd);
    return 0;
}

int qk_dpa_api_init(void)
{
    if (qk_platform_open() < 0)
        return -1;
    qk_log_set_forward(dpa_log_forward);
    return 0;
}

int qk_dpa_api_exit(void)
{
    qk_log_set_forward(nullptr);
    return qk_platform_close();
}

uint32_t qk_dpa_call_indirect1(uint16_t opcode, uint32_t ident, uint8_t flags1, void *buf, uint32_t len,
                               uint32_t *count)
{
    qk_dpa_indirect_req req;
    dpa_call_fill(&req, opcode, ident, flags1);
    req.bsize1 = len;
    if (flags1 & QK_DPA_FLAG_COUNT) {
        if (!count) {
            QK_LOG(qk_debug_print_qkdpa_indirect, QKDEBUG_DEBUG, "%s/%d: Failed, opcode %d\n", __FILE__,
                   __LINE__, opcode);
            return QK_DPA_STATUS_INVALID;
        }
        req.elements1 = *count;
        req.esize1 = 1;
    }
    return dpa_call_issue(__func__, &req, buf, dpa_call_len1(&req), nullptr, 0, true);
}

uint32_t qk_dpa_call_indirect2(uint16_t opcode, uint32_t ident, uint8_t flags1, void *buf1, uint32_t len1,
                               uint32_t *count1, void *buf2, uint32_t len2, uint32_t *count2)
{
    qk_dpa_indirect_req req;
    dpa_call_fill(&req, opcode, ident, flags1);
    req.bsize1 = len1;
    req.bsize2 = len2;
    if (flags1 & QK_DPA_FLAG_COUNT) {
        if (!count1 || !count2) {
            QK_LOG(qk_debug_print_qkdpa_indirect, QKDEBUG_DEBUG, "%s/%d: Failed, opcode %d\n", __FILE__,
                   __LINE__, opcode);
            return QK_DPA_STATUS_INVALID;
        }
        req.elements1 = *count1;
        req.esize1 = 1;
        req.elements2 = *count2;
        req.esize2 = 1;
    }
    return dpa_call_issue(__func__, &req, buf1, dpa_call_len1(&req), buf2,
                          (flags1 & QK_DPA_FLAG_BUF2) ? dpa_call_len2(&req) : 0, false);
}

uint32_t qk_dpa_call_indirect_simple(uint16_t opcode, uint32_t ident, uint8_t flags1, void *buf,
                                     uint32_t len)
{
    qk_dpa_indirect_req req;
    dpa_call_fill(&req, opcode, ident, flags1);
    req.bsize1 = len;
    return dpa_call_issue(__func__, &req, buf, dpa_call_len1(&req), nullptr, 0, false);
}
