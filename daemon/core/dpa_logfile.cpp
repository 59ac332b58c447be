// Log rotation and the log file.
#include "core/dpa_logfile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/dpa_hostcmd.h"
#include "qk_log.h"
#include "uw/host_root.h"

namespace {

// The starter's standard error (-1 once detached, or when there was none)
// and whether standard error is the log file.
int dpa_log_term_fd = -1;
bool dpa_log_on_stderr = false;

void dpa_log_term_write(const char *format, va_list ap)
{
    if (dpa_log_term_fd < 0)
        return;
    char line[1024];
    int n = snprintf(line, sizeof line, "hswdpa: ");
    vsnprintf(line + n, sizeof line - (size_t)n, format, ap);
    size_t len = strlen(line);
    if (len == 0 || line[len - 1] != '\n') {
        if (len + 1 < sizeof line)
            line[len++] = '\n';
        else
            line[len - 1] = '\n';
    }
    // A terminal whose reader has gone (a closed pipe) is dropped, and its
    // SIGPIPE taken here: it must not end the daemon.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    bool gone = false;
    for (size_t off = 0; off < len;) {
        ssize_t w = write(dpa_log_term_fd, line + off, len - off);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            gone = w < 0 && errno == EPIPE;
            break;
        }
        off += (size_t)w;
    }
    if (gone) {
        struct timespec none = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &none) == SIGPIPE) {
        }
        close(dpa_log_term_fd);
        dpa_log_term_fd = -1;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool dpa_log_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::string dpa_log_name(unsigned k, bool gz)
{
    char name[64];
    if (k == 0)
        snprintf(name, sizeof name, "%s", DPA_LOG_FILE);
    else
        snprintf(name, sizeof name, gz ? "%s.%d.gz" : "%s.%d", DPA_LOG_FILE, (int)k);
    return hsw_host_path(name);
}

}  // namespace

void dpa_log_rotate(void)
{
    hsw_host_mkdirs(DPA_LOG_FILE);
    for (int k = DPA_LOG_KEEP; k >= 0; k--) {
        std::string name = dpa_log_name((unsigned)k, true);
        if (name.empty() || !dpa_log_exists(name))
            continue;
        if (k == (int)DPA_LOG_KEEP) {
            unlink(name.c_str());
        } else if (k > 0) {
            rename(name.c_str(), dpa_log_name((unsigned)k + 1, true).c_str());
        } else {
            std::string first = dpa_log_name(1, false);
            if (rename(name.c_str(), first.c_str()) == 0) {
                const char *const argv[] = {"gzip", first.c_str(), nullptr};
                dpa_hostcmd_run(argv);
            }
        }
    }
}

int dpa_log_open(void)
{
    std::string path = hsw_host_path(DPA_LOG_FILE);
    if (path.empty())
        return -1;
    if (dpa_log_term_fd < 0)
        dpa_log_term_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (!freopen(path.c_str(), "w", stderr))
        return -1;
    dpa_log_on_stderr = true;
    // Standard output shares standard error's open file, so the two streams
    // append at one position instead of writing over each other.
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return -1;
    close(STDIN_FILENO);
    setvbuf(stderr, nullptr, _IONBF, 0);
    setvbuf(stdout, nullptr, _IONBF, 0);
    return 0;
}

int dpa_log_reopen(void)
{
    if (dpa_log_on_stderr)
        return fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int fd = open(hsw_host_path(DPA_LOG_FILE).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && lseek(fd, 0, SEEK_END) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void dpa_log_report(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    qk_vprint(format, ap);
    va_end(ap);
    va_start(ap, format);
    dpa_log_term_write(format, ap);
    va_end(ap);
}

void dpa_log_term(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    dpa_log_term_write(format, ap);
    va_end(ap);
}

void dpa_log_term_close(void)
{
    if (dpa_log_term_fd >= 0)
        close(dpa_log_term_fd);
    dpa_log_term_fd = -1;
}
