/*
 * Stamps messages and appends them to a log file that is opened on demand, with one process-wide
 * state behind one mutex. The printf forms render their text and hand it to hsw_hostlog_write,
 * which builds the whole line before taking the mutex, then opens, rotates and writes under it.
 * Helpers ending in _locked expect the caller to hold that mutex. Writers get no error back: if
 * the file cannot be opened, the line is missing from it.
 */
#include "vmk_hostlog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "uw/host_root.h"

namespace {

struct hostlog_state {
    std::mutex mu;
    int fd = -1;
    bool to_stderr = false;
    std::string path;
    size_t size = 0;                      // bytes in the file now
    size_t max = HSW_HOSTLOG_MAX_BYTES;
};

hostlog_state &state()
{
    // Never freed, so logging still works from destructors that run at process exit.
    static hostlog_state *s = new hostlog_state;
    return *s;
}

int open_locked(hostlog_state &s)
{
    if (s.fd >= 0)
        return 0;
    if (s.path.empty())
        s.path = hsw_host_path(HSW_HOSTLOG_PATH);
    if (hsw_host_mkdirs(HSW_HOSTLOG_PATH) != 0)
        return -1;
    // O_NOFOLLOW makes the open fail if the log's own name is a symbolic link.
    s.fd = open(s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (s.fd < 0)
        return -1;
    struct stat st;
    if (fstat(s.fd, &st) == 0) {
        // Appending continues an existing file, so its present length counts towards the bound.
        s.size = (size_t)st.st_size;
        if (st.st_mode & 077)
            fchmod(s.fd, 0600);   // a log of an older host
    }
    return 0;
}

// The file about to pass its bound becomes "<log>.1" (an older one goes).
void rotate_locked(hostlog_state &s, size_t next)
{
    // Reaching the bound exactly is allowed: with max 100 and size 90, a line of 10 bytes stays
    // and one of 11 rotates.
    if (s.fd < 0 || s.size + next <= s.max)
        return;
    close(s.fd);
    s.fd = -1;
    rename(s.path.c_str(), (s.path + ".1").c_str());
    open_locked(s);
}

void write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A short write continues from where it stopped.
        p += w;
        n -= (size_t)w;
    }
}

}  // namespace

void hsw_hostlog_write(const char *text, size_t len)
{
    if (!text)
        return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    gmtime_r(&tv.tv_sec, &tm);
    char stamp[40];
    int n = snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ ", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (long)tv.tv_usec);
    std::string line;
    line.reserve((size_t)n + len + 1);
    line.append(stamp, (size_t)n);
    // One message is one line: the line feeds that end it end the line.
    while (len > 0 && text[len - 1] == '\n')
        len--;
    line.append(text, len);
    line.push_back('\n');

    hostlog_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (open_locked(s) == 0) {
        rotate_locked(s, line.size());
        // Rotation closes the file and may fail to reopen it, so fd is tested again.
        if (s.fd >= 0) {
            write_all(s.fd, line.data(), line.size());
            s.size += line.size();
        }
    }
    if (s.to_stderr)
        write_all(2, line.data(), line.size());
}

void hsw_hostlog_vprintf(const char *fmt, va_list ap)
{
    char small[512];
    va_list ap2;
    // The first vsnprintf uses up ap; the second pass for long text needs its own copy.
    va_copy(ap2, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    // n excludes the terminator: 511 characters fit in small, while 512 go to a buffer of 513.
    if ((size_t)n < sizeof small) {
        va_end(ap2);
        hsw_hostlog_write(small, (size_t)n);
        return;
    }
    std::string big((size_t)n + 1, '\0');
    vsnprintf(big.data(), big.size(), fmt, ap2);
    va_end(ap2);
    hsw_hostlog_write(big.data(), (size_t)n);
}

void hsw_hostlog_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    hsw_hostlog_vprintf(fmt, ap);
    va_end(ap);
}

int hsw_hostlog_open(void)
{
    hostlog_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    return open_locked(s);
}

void hsw_hostlog_close(void)
{
    hostlog_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.fd >= 0)
        close(s.fd);
    // Marks the file closed; the next write opens it again.
    s.fd = -1;
}

const char *hsw_hostlog_path(void)
{
    hostlog_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.path.empty())
        s.path = hsw_host_path(HSW_HOSTLOG_PATH);
    // The pointer stays usable after the unlock, as path is not changed once set.
    return s.path.c_str();
}

void hsw_hostlog_set_stderr(int on)
{
    hostlog_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    s.to_stderr = on != 0;
}

void hsw_hostlog_set_max(size_t bytes)
{
    hostlog_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    s.max = bytes ? bytes : HSW_HOSTLOG_MAX_BYTES;
}
