#include "core/dpa_fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/dpa_cmd_handlers.h"
#include "core/dpa_logfile.h"
#include "hsw_rcli.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uw/host_root.h"
#include "core/dpa_log.h"

int dpa_fifo_fd = -1;
int qssdpa_log2dp_enabled = 1;

namespace {

// Set after a failed open was logged: the retries on every poll log
// nothing more until the FIFO opens again.
bool dpa_fifo_failure_logged = false;

// While standard output goes to a relay's file: the commands that failed
// since the redirection.
bool dpa_fifo_redirected = false;
int dpa_fifo_failures = 0;

void dpa_fifo_command_failed(const char *, const char *, int)
{
    if (dpa_fifo_redirected)
        dpa_fifo_failures++;
}

// A FIFO the daemon may read commands from: its own, written by nobody else.
bool dpa_fifo_is_safe(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

int dpa_fifo_open_checked(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && dpa_fifo_is_safe(fd))
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

}  // namespace

int qssdpa_fifo_open(void)
{
    std::string path = hsw_host_path(DPA_FIFO_PATH);
    hsw_host_mkdirs(DPA_FIFO_PATH);
    int fd = dpa_fifo_open_checked(path);
    if (fd < 0) {
        // Whatever else is at the path (a link, a file, a FIFO others may
        // write) is replaced by the daemon's own FIFO.
        bool made = false;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && unlink(path.c_str()) != 0) {
            if (!dpa_fifo_failure_logged)
                DBG_LOG(QKDEBUG_LOG, "DPADEBUG_INTERNAL_ERR %s: Error creating fifo (%d), exiting\n", __func__, errno);
        } else if (mkfifo(path.c_str(), 0700) != 0 && errno != EEXIST) {
            if (!dpa_fifo_failure_logged)
                DBG_LOG(QKDEBUG_LOG, "DPADEBUG_INTERNAL_ERR %s: Error creating fifo (%d), exiting\n", __func__, errno);
        } else if ((fd = dpa_fifo_open_checked(path)) < 0) {
            // Also a file written at the path between the unlink and the
            // mkfifo: the next poll replaces it.
            if (!dpa_fifo_failure_logged)
                DBG_LOG(QKDEBUG_LOG, "DPADEBUG_INTERNAL_ERR %s: Error opening fifo, exiting\n", __func__);
        } else {
            made = true;
        }
        if (!made) {
            dpa_fifo_failure_logged = true;
            return -1;
        }
    }
    dpa_fifo_failure_logged = false;
    dpa_fifo_fd = fd;
    return 0;
}

int qssdpa_fifo_poll_fd(void)
{
    if (dpa_fifo_fd < 0)
        qssdpa_fifo_open();
    return dpa_fifo_fd;
}

void qssdpa_fifo_wait(uint32_t ms)
{
    int fd = qssdpa_fifo_poll_fd();
    struct pollfd p = {fd, POLLIN, 0};
    poll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, (int)ms);
}

int qssdpa_fifo_close(void)
{
    if (dpa_fifo_fd < 0)
        return 0;
    int rc = close(dpa_fifo_fd);
    dpa_fifo_fd = -1;
    return rc;
}

int qssdpa_debug_init(void)
{
    dpa_fifo_fd = -1;
    // Without the FIFO the daemon runs on, without debug commands.
    qssdpa_fifo_open();
    return 0;
}

void qssdpa_debug_exit(void)
{
    DBG_LOG(QKDEBUG_LOG, "DPADEBUG_INTERNAL_WARN %s: Removing DPA FIFO\n", __func__);
    qssdpa_fifo_close();
}

int qssdpa_fifo_read(void)
{
    if (dpa_fifo_fd < 0) {
        qssdpa_fifo_poll_fd();
        return 0;
    }
    // The whole of what is waiting, not only the first read's worth, so
    // that a line over the longest command reaches the parser's check and
    // writes that queued up while a command ran are not cut at a buffer's
    // end. Each write of a writer is whole in the pipe.
    std::string in;
    char buf[DPA_FIFO_READ_MAX];
    while (in.size() < (size_t)DPA_FIFO_TAKE_MAX) {
        ssize_t r = read(dpa_fifo_fd, buf, sizeof buf);
        if (r <= 0)
            break;
        in.append(buf, (size_t)r);
    }
    ssize_t n = (ssize_t)in.size();
    // Reopen before the command runs: a writer that opens while a slow
    // command runs on the old descriptor would lose its bytes at the close.
    // The new descriptor opens before the old one closes, so the FIFO always
    // has a reader and bytes written since the last read stay in it.
    int old = dpa_fifo_fd;
    dpa_fifo_fd = -1;
    int rc = qssdpa_fifo_open();
    if (close(old) != 0)
        DBG_LOG(QKDEBUG_LOG, "DPADEBUG_INTERNAL_WARN %s: Failed to close DPA FIFO\n", __func__);
    if (rc != 0) {
        DBG_LOG(QKDEBUG_LOG, "DPADEBUG_INTERNAL_ERR %s: Failed opening fd,removing fd from select loop\n", __func__);
        dpa_fifo_fd = -1;
    }
    // The last byte is the writer's newline or NUL; a read of nothing (the
    // writer closed) or a failed one runs nothing.
    if (n > 0) {
        in[(size_t)n - 1] = '\0';
        qkcmd_set_failure_report(dpa_fifo_command_failed);
        qkcmd_parse_multiple(qssdpa_cmd_list, in.data(), (int)n - 1, 0);
        qkcmd_set_failure_report(nullptr);
    }
    return rc;
}

namespace {

// "/var/log/dpaout." and digits, trailing blanks aside.
bool dpa_redirect_path_ok(const char *path, std::string *out)
{
    size_t plen = strlen(DPA_REDIRECT_PREFIX);
    if (!path || strncmp(path, DPA_REDIRECT_PREFIX, plen) != 0)
        return false;
    std::string p(path);
    while (!p.empty() && isspace((unsigned char)p.back()))
        p.pop_back();
    if (p.size() == plen)
        return false;
    for (size_t i = plen; i < p.size(); i++)
        if (!isdigit((unsigned char)p[i]))
            return false;
    *out = p;
    return true;
}

// Points standard output at fd (unbuffered); the caller's fd is closed.
int dpa_stdout_to(int fd)
{
    fflush(stdout);
    int rc = dup2(fd, STDOUT_FILENO);
    close(fd);
    setvbuf(stdout, nullptr, _IONBF, 0);
    return rc < 0 ? -1 : 0;
}

}  // namespace

int qssdpa_stdout_redirect(char *path)
{
    std::string p;
    if (!dpa_redirect_path_ok(path, &p)) {
        DBG_LOG(QKDEBUG_WARNING, "Bad filename\n");
        return -1;
    }
    hsw_rcli_printf("stdout redirect to %s\n", p.c_str());
    int fd = open(hsw_host_path(p.c_str()).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd < 0 || dpa_stdout_to(fd) != 0) {
        DBG_LOG(QKDEBUG_WARNING, "reopen failed %d\n", errno);
        return 0;
    }
    DBG_LOG(QKDEBUG_DEBUG, "stdout now goes to outdpafifo\n");
    dpa_fifo_redirected = true;
    dpa_fifo_failures = 0;
    return 0;
}

int qssdpa_stdout_revert(char *)
{
    // The marker and the status in one write: the relay that sees the
    // marker finds the status behind it.
    hsw_rcli_printf("#byeBye#%c", dpa_fifo_redirected && dpa_fifo_failures == 0 ? DPA_STATUS_OK : DPA_STATUS_FAILED);
    dpa_fifo_redirected = false;
    dpa_fifo_failures = 0;
    // Back onto the log file where it stands: what it holds stays.
    int fd = dpa_log_reopen();
    if (fd < 0 || dpa_stdout_to(fd) != 0) {
        DBG_LOG(QKDEBUG_WARNING, "reopen error \n");
        return 0;
    }
    hsw_rcli_printf("stdout back to file\n");
    DBG_LOG(QKDEBUG_DEBUG, "stdout now goes to file\n");
    return 0;
}
