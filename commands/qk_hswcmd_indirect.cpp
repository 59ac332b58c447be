#include "qk_hswcmd_indirect.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uw/host_root.h"
#include "qk_commands_log.h"

int qk_hswcmd_call_fd = -1;

namespace {

void qk_hswcmd_drop(int fd)
{
    if (fd >= 0)
        close(fd);
    if (fd == qk_hswcmd_call_fd)
        qk_hswcmd_call_fd = -1;
}

int qk_hswcmd_exchange(int fd, qk_dpa_indirect_req *req, void *buf1, void *buf2)
{
    static const char *fn = "qk_hswcmd_socket_api";
    uint64_t size1 = (uint64_t)req->bsize1 + (uint64_t)req->elements1 * req->esize1;
    uint64_t size2 = (req->flags1 & QK_DPA_FLAG_BUF2) ? (uint64_t)req->bsize2 + (uint64_t)req->elements2 * req->esize2 : 0;
    uint64_t size = sizeof *req + size1 + size2;
    if (size > sizeof *req + 2ull * QK_DPA_MAX_DATA_SIZE) {
        IND_LOG(QKDEBUG_ERROR, "%s: Failed allocating data\n", fn);
        req->status = QK_DPA_STATUS_FAIL;
        return -1;
    }

    uint8_t stack_answer[QK_HSWCMD_STACK_ANSWER];
    uint8_t *answer = size <= QK_HSWCMD_STACK_ANSWER ? stack_answer : (uint8_t *)malloc(size);
    if (!answer) {
        IND_LOG(QKDEBUG_ERROR, "%s: Failed allocating return buffer\n", fn);
        req->status = QK_DPA_STATUS_FAIL;
        return -1;
    }
    uint8_t *out = (uint8_t *)malloc(size);
    if (!out) {
        IND_LOG(QKDEBUG_ERROR, "%s: Failed allocating data\n", fn);
        if (answer != stack_answer)
            free(answer);
        req->status = QK_DPA_STATUS_FAIL;
        return -1;
    }
    memcpy(out, req, sizeof *req);
    if (size1 && buf1)
        memcpy(out + sizeof *req, buf1, size1);
    else
        memset(out + sizeof *req, 0, size1);
    if (size2) {
        if (buf2)
            memcpy(out + sizeof *req + size1, buf2, size2);
        else
            memset(out + sizeof *req + size1, 0, size2);
    }

    int rc = 0;
    IND_LOG(QKDEBUG_DEBUG, "%s: Sending (%d) bytes across\n", fn, (int)size);
    uint64_t done = 0;
    while (done < size) {
        IND_LOG(QKDEBUG_DEBUG, "%s: Sent (%d) bytes, not (%d), sending (%d) more\n", fn, (int)done, (int)size,
                (int)(size - done));
        ssize_t n = send(fd, out + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            IND_LOG(QKDEBUG_DEBUG, "%s: EOF writing more data %d\n", fn, (int)n);
            rc = -1;
            break;
        }
        done += (uint64_t)n;
    }
    done = 0;
    while (rc == 0 && done < size) {
        ssize_t n = recv(fd, answer + done, size - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            IND_LOG(QKDEBUG_DEBUG, "%s: EOF reading bytes back %d\n", fn, (int)n);
            rc = -1;
            break;
        }
        done += (uint64_t)n;
    }
    if (rc == 0) {
        memcpy(&req->status, answer + offsetof(qk_dpa_indirect_req, status), sizeof req->status);
        if (size1 && buf1)
            memcpy(buf1, answer + sizeof *req, size1);
        if (size2 && buf2)
            memcpy(buf2, answer + sizeof *req + size1, size2);
    } else {
        req->status = QK_DPA_STATUS_FAIL;
        qk_hswcmd_drop(fd);
    }
    free(out);
    if (answer != stack_answer)
        free(answer);
    return rc;
}

}  // namespace

int dpa_platform_open(void)
{
    static const char *fn = "dpa_platform_open";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        IND_LOG(QKDEBUG_ERROR, "%s: Error opening local socket\n", fn);
        return -1;
    }
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (hsw_host_path(QK_HSWCMD_SOCKET_PATH, addr.sun_path, sizeof addr.sun_path) != 0) {
        IND_LOG(QKDEBUG_ERROR, "%s: Failed connect local socket err: %d - %s\n", fn, ENAMETOOLONG,
                strerror(ENAMETOOLONG));
        close(fd);
        qk_hswcmd_call_fd = -1;
        return -1;
    }
    socklen_t alen = (socklen_t)(offsetof(sockaddr_un, sun_path) + strlen(addr.sun_path) + 1);
    if (connect(fd, (struct sockaddr *)&addr, alen) != 0) {
        int e = errno;
        IND_LOG(QKDEBUG_ERROR, "%s: Failed connect local socket err: %d - %s\n", fn, e, strerror(e));
        close(fd);
        qk_hswcmd_call_fd = -1;
        return -1;
    }
    // A daemon that never answers fails the exchange instead of holding
    // the caller.
    struct timeval tv = {QK_HSWCMD_TIMEOUT_MS / 1000, (QK_HSWCMD_TIMEOUT_MS % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    qk_hswcmd_call_fd = fd;
    return fd;
}

int qk_hswcmd_socket_api(int fd, qk_dpa_indirect_req *req, int, void *buf1, void *buf2)
{
    if (!req) {
        IND_LOG(QKDEBUG_DEBUG, "%s: Invalid args passed \n", "qk_hswcmd_socket_api");
        return -1;
    }
    if (fd < 0) {
        fd = dpa_platform_open();
        if (fd < 0) {
            req->status = QK_DPA_STATUS_FAIL;
            return -1;
        }
    }
    return qk_hswcmd_exchange(fd, req, buf1, buf2);
}

uint32_t qk_hswcmd_call_indirect1(uint16_t opcode, uint32_t ident, uint8_t flags1, void *buf, uint32_t len,
                                  uint32_t *count)
{
    qk_dpa_indirect_req req;
    memset(&req, 0, sizeof req);
    req.opcode = opcode;
    req.version = QK_DPA_API_VERSION;
    req.flags1 = flags1;
    req.ident = ident;
    req.bsize1 = len;
    if (flags1 & QK_DPA_FLAG_COUNT) {
        if (!count) {
            IND_LOG(QKDEBUG_DEBUG, "%s/%d: Failed, opcode %d\n", __FILE__, __LINE__, opcode);
            return QK_DPA_STATUS_INVALID;
        }
        req.elements1 = *count;
        req.esize1 = 1;
    }
    req.ptr1 = (uint32_t)(uintptr_t)buf;
    if (qk_hswcmd_socket_api(qk_hswcmd_call_fd, &req, (int)sizeof req, buf, nullptr) != 0) {
        IND_LOG(QKDEBUG_DEBUG, "%s/%d: Failed: %d, opcode %d\n", __FILE__, __LINE__, errno, opcode);
        IND_LOG(QKDEBUG_DEBUG, "di status %d\n", (int)req.status);
    }
    return req.status;
}
