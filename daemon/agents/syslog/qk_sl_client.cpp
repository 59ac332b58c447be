// The remote syslog client and its UDP socket layer.
#include "agents/syslog/qk_sl_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define SL_LOG(level, ...) QK_LOG(qk_debug_print_qkacllog, (level), __VA_ARGS__)

namespace {

// An owned copy of at most max characters, "-" for none; null when out of
// memory.
char *dup_field(const char *s, uint32_t max)
{
    if (!s)
        s = "-";
    size_t n = strnlen(s, max);
    auto *p = static_cast<char *>(qk_heap_alloc(qk_agent_heap, n + 1));
    if (!p)
        return nullptr;
    memcpy(p, s, n);
    p[n] = 0;
    return p;
}

void free_obj(sl_obj *h)
{
    if (h->hostname)
        qk_heap_free(qk_agent_heap, h->hostname);
    if (h->appname)
        qk_heap_free(qk_agent_heap, h->appname);
    if (h->procid)
        qk_heap_free(qk_agent_heap, h->procid);
    qk_heap_free(qk_agent_heap, h);
}

}  // namespace

int sl_open(const char *hostname, const char *appname, const char *procid, const sl_ops *ops, sl_obj **out)
{
    const char *fn = "sl_open";
    if (out)
        *out = nullptr;
    if (!ops || !ops->pOpen || !ops->pClose || !ops->pSend || !out) {
        SL_LOG(QKDEBUG_LOG, "SYSLOG_DPA_INVALID_ARG %s: pOpen, pClose and pSend can't be NULL\n", fn);
        return -1;
    }
    auto *h = static_cast<sl_obj *>(qk_heap_alloc(qk_agent_heap, sizeof(sl_obj)));
    if (!h) {
        SL_LOG(QKDEBUG_LOG, "SYSLOG_DPA_NO_MEMORY %s: failed to allocate memory for sl_obj\n", fn);
        return -2;
    }
    memset(h, 0, sizeof *h);
    const struct {
        char **field;
        const char *value;
        uint32_t max;
        const char *what;
    } fields[] = {{&h->hostname, hostname, SL_HOSTNAME_MAX, "hostname"},
                  {&h->appname, appname, SL_APPNAME_MAX, "appname"},
                  {&h->procid, procid, SL_PROCID_MAX, "procid"}};
    for (const auto &f : fields) {
        *f.field = dup_field(f.value, f.max);
        if (!*f.field) {
            SL_LOG(QKDEBUG_LOG, "SYSLOG_DPA_NO_MEMORY %s: failed to allocate memory for %s\n", fn, f.what);
            free_obj(h);
            return -2;
        }
    }
    h->pOpen = ops->pOpen;
    h->pClose = ops->pClose;
    h->pSend = ops->pSend;
    h->getTimeStamp = ops->getTimeStamp;
    if (h->pOpen(&h->pd) != 0) {
        SL_LOG(QKDEBUG_LOG, "SYSLOG_DPA_INTERNAL_ERR %s: PD open failed\n", fn);
        free_obj(h);
        return -3;
    }
    *out = h;
    return 0;
}

int sl_send(sl_obj *h, const sl_dest_t *dest, uint8_t facility, uint8_t severity, const char *hostname,
            const char *msgid, const char *msg, const void *ts_arg)
{
    const char *fn = "sl_send";
    if (!h) {
        SL_LOG(QKDEBUG_LOG, "SYSLOG_DPA_NULL_ARG %s: Handler can't be NULL\n", fn);
        return -1;
    }
    if (!msgid)
        msgid = "-";
    if (!msg)
        msg = "-";
    if (!hostname)
        hostname = h->hostname;
    uint8_t pri = (uint8_t)((facility << 3) + severity);
    if (pri > 191 || facility > 23 || severity > 7) {
        SL_LOG(QKDEBUG_LOG, "SYSLOG_DPA_INTERNAL_ERR %s: invalid facility or severity value\n", fn);
        return -1;
    }
    if (strlen(msgid) > SL_MSGID_MAX) {
        SL_LOG(QKDEBUG_LOG, "SYSLOG_DPA_INVALID_ARG %s: msgid too long\n", fn);
        return -1;
    }
    char ts[SL_TIMESTAMP_BYTES] = "-";
    if (h->getTimeStamp) {
        size_t n = h->getTimeStamp(ts, sizeof ts, ts_arg);
        if (n > SL_TIMESTAMP_BYTES) {
            SL_LOG(QKDEBUG_LOG, "SYSLOG_DPA_INVALID_ARG %s: getTimeStamp function overwritten buffer...\n", fn);
            return -3;
        }
        if (n == 0)
            strcpy(ts, "-");
        else
            ts[n < sizeof ts ? n : sizeof ts - 1] = 0;
    }
    char buf[SL_MSG_BYTES];
    int n = snprintf(buf, sizeof buf, "<%d>%s %s %s %s %s %s ", (int)pri, "1", ts, hostname, h->appname, h->procid,
                     msgid);
    size_t len = n < 0 ? 0 : (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1;
    size_t room = sizeof buf - 1 - len;
    size_t m = strnlen(msg, room);
    memcpy(buf + len, msg, m);
    len += m;
    buf[len] = 0;
    SL_LOG(QKDEBUG_DEBUG, "%s: %s\n", fn, buf);
    if (!h->pSend)
        return 0;
    return h->pSend(h->pd, dest, buf, len + 1);
}

void sl_close(sl_obj *h)
{
    if (!h) {
        SL_LOG(QKDEBUG_LOG, "SYSLOG_DPA_NULL_ARG %s: Handler can't be NULL\n", "sl_close");
        return;
    }
    if (h->pClose)
        h->pClose(h->pd);
    free_obj(h);
}

int sl_sock_open(void **pd)
{
    const char *fn = "sl_sock_open";
    int v4 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (v4 < 0) {
        SL_LOG(QKDEBUG_LOG, "SYSLOG_DPA_INTERNAL_ERR %s: error creating v4 socket\n", fn);
        return -4;
    }
    auto *d = static_cast<sl_linux_data *>(qk_heap_alloc(qk_agent_heap, sizeof(sl_linux_data)));
    if (!d) {
        close(v4);
        SL_LOG(QKDEBUG_LOG, "SYSLOG_DPA_NO_MEMORY %s: error in allocating sl_linux_data\n", fn);
        return -2;
    }
    d->v4 = v4;
    d->v6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (d->v6 < 0)
        SL_LOG(QKDEBUG_LOG, "SYSLOG_DPA_INTERNAL_ERR %s: error creating v6 socket\n", fn);
    *pd = d;
    return 0;
}

void sl_sock_close(void *pd)
{
    auto *d = static_cast<sl_linux_data *>(pd);
    if (!d)
        return;
    if (d->v4 > 0)
        close(d->v4);
    if (d->v6 > 0)
        close(d->v6);
    SL_LOG(QKDEBUG_DEBUG, "sl_sock_close \n");
    qk_heap_free(qk_agent_heap, d);
}

int sl_sock_send(void *pd, const sl_dest_t *dest, const char *buf, size_t len)
{
    const char *fn = "sl_sock_send";
    auto *d = static_cast<sl_linux_data *>(pd);
    if (!d || !dest || !buf) {
        SL_LOG(QKDEBUG_LOG, "SYSLOG_DPA_NULL_ARG %s: invlid arguments to the function\n", fn);
        return -1;
    }
    if (dest->addr_type == 1) {
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(dest->port);
        memcpy(&sa.sin_addr, dest->addr, 4);
        ssize_t n = sendto(d->v4, buf, len, 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        if (n != (ssize_t)len) {
            SL_LOG(QKDEBUG_LOG, "%s: v4 socket error %s unable to send msg, len: %d\n", fn, strerror(errno),
                   (int)len);
            return -4;
        }
        return 0;
    }
    if (dest->addr_type == 2) {
        const uint8_t *a = dest->addr;
        char text[40];
        snprintf(text, sizeof text, "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", a[0],
                 a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
        if (d->v6 < 0) {
            SL_LOG(QKDEBUG_LOG, "%s: v6 socket error %s unable to send to: %s len: %d\n", fn, "no socket", text,
                   (int)len);
            return -4;
        }
        sockaddr_in6 sa = {};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(dest->port);
        memcpy(&sa.sin6_addr, dest->addr, 16);
        ssize_t n = sendto(d->v6, buf, len, 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        if (n != (ssize_t)len) {
            SL_LOG(QKDEBUG_LOG, "%s: v6 socket error %s unable to send to: %s len: %d\n", fn, strerror(errno), text,
                   (int)len);
            return -4;
        }
        return 0;
    }
    return -4;
}

size_t sl_get_cpm_timestamp(char *buf, size_t size, const void *arg)
{
    if (!buf || size == 0)
        return 0;
    if (!arg) {
        int n = snprintf(buf, size, "-");
        return n < 0 ? 0 : (size_t)n;
    }
    sl_cpm_time_t t;
    memcpy(&t, arg, sizeof t);
    time_t s = (time_t)t.sec;
    struct tm tm;
    localtime_r(&s, &tm);
    char cal[24];
    strftime(cal, sizeof cal, "%FT%T", &tm);
    int n = snprintf(buf, size, "%s.%03d", cal, (int)(t.msec % 1000));
    return n < 0 ? 0 : (size_t)n < size ? (size_t)n : size - 1;
}
