#include "qk_dpa_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "qk_cmdparse.h"
#include "uw/host_root.h"

namespace {

constexpr size_t QK_DPA_READ_CHUNK = 127;
// The wait between looks at the file when its writes cannot be watched.
constexpr int QK_DPA_POLL_MS = 5;

// Opens the daemon's FIFO for writing without waiting: only a FIFO, and
// only while the daemon has it open for reading (ENXIO otherwise).
int qk_dpa_fifo_open(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // Writes wait for room as usual once the reader is there.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int qk_send_to_fd(int fd, const char *buf, size_t len)
{
    // A reader gone (the daemon stopped) is a write error, not the end of
    // the tool: SIGPIPE is held for the write and a pending one taken back.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    int rc = 0;
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, buf + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            if (e == EPIPE) {
                struct timespec none = {0, 0};
                sigtimedwait(&pipe_set, nullptr, &none);
            }
            printf("Write error %d - %s\n", e, strerror(e));
            rc = -1;
            break;
        }
        done += (size_t)n;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rc;
}

int qk_read_out_from_fd(int fd, int fifo_fd)
{
    // Woken by each write of the daemon into the file; a wait that sees
    // nothing new for the idle time ends the copy.
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0) {
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (inotify_add_watch(watch, self, IN_MODIFY | IN_CLOSE_WRITE) < 0) {
            close(watch);
            watch = -1;
        }
    }
    const size_t mark = strlen(QK_DPA_END_MARKER);
    std::string tail;  // what came after the last printed byte that may start the marker
    bool marked = false;
    int rc = -1;
    auto idle_end = std::chrono::steady_clock::now() + std::chrono::seconds(QK_DPA_IDLE_READS);
    char buf[QK_DPA_READ_CHUNK + 1];
    for (;;) {
        ssize_t n = read(fd, buf, QK_DPA_READ_CHUNK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if (n > 0) {
            idle_end = std::chrono::steady_clock::now() + std::chrono::seconds(QK_DPA_IDLE_READS);
            tail.append(buf, (size_t)n);
            if (marked) {
                rc = tail[0] == QK_DPA_STATUS_FAILED ? 1 : 0;
                break;
            }
            size_t at = tail.find(QK_DPA_END_MARKER);
            if (at != std::string::npos) {
                // The marker is printed; the status byte behind it is not.
                fwrite(tail.data(), 1, at + mark, stdout);
                fflush(stdout);
                tail.erase(0, at + mark);
                marked = true;
                if (!tail.empty()) {
                    rc = tail[0] == QK_DPA_STATUS_FAILED ? 1 : 0;
                    break;
                }
                continue;
            }
            // All but the bytes that may begin a split marker.
            size_t keep = tail.size() < mark ? tail.size() : mark - 1;
            fwrite(tail.data(), 1, tail.size() - keep, stdout);
            fflush(stdout);
            tail.erase(0, tail.size() - keep);
            continue;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= idle_end)
            break;
        int ms = (int)std::chrono::duration_cast<std::chrono::milliseconds>(idle_end - now).count() + 1;
        // The FIFO's write end reports an error once nobody reads it: the
        // daemon is gone and no answer will come.
        struct pollfd p[2] = {{fifo_fd, 0, 0}, {watch, POLLIN, 0}};
        int n_fds = watch >= 0 ? 2 : 1;
        if (watch < 0 && ms > QK_DPA_POLL_MS)
            ms = QK_DPA_POLL_MS;
        if (poll(p, (nfds_t)n_fds, ms) > 0) {
            if (p[0].revents & (POLLERR | POLLHUP)) {
                rc = -2;
                break;
            }
            char ev[4096];
            while (watch >= 0 && (p[1].revents & POLLIN) && read(watch, ev, sizeof ev) > 0) {
            }
        }
    }
    if (!marked) {
        fwrite(tail.data(), 1, tail.size(), stdout);
        fflush(stdout);
    }
    if (watch >= 0)
        close(watch);
    return rc;
}

int qk_dpa_cmd(char *args)
{
    if (!args || !*args) {
        printf("Missing dpa command\n");
        return -1;
    }
    char out_name[70];
    snprintf(out_name, sizeof out_name, "%s.%u", QK_DPA_OUT_PREFIX, (unsigned)getpid());
    std::string out_path = hsw_host_path(out_name);
    hsw_host_mkdirs(out_name);
    int wfd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (wfd < 0) {
        int e = errno;
        printf("Couldn't create %s %d - %s\n", out_name, e, strerror(e));
        return -1;
    }
    close(wfd);
    int ofd = open(out_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (ofd < 0) {
        printf(" Error opening %s exiting %s\n", out_name, strerror(errno));
        unlink(out_path.c_str());
        return -1;
    }
    int ffd = qk_dpa_fifo_open(hsw_host_path(QK_DPA_FIFO_PATH));
    if (ffd < 0) {
        int e = errno;
        if (e == ENXIO || e == ENOENT)
            printf("The daemon is not running: nobody reads %s\n", QK_DPA_FIFO_PATH);
        else
            printf(" Error opening fifo (%d), exiting\n", e);
        close(ofd);
        unlink(out_path.c_str());
        return -1;
    }

    char msg[QK_DPA_CMD_MAX + 2];
    int len = snprintf(msg, sizeof msg - 1, "redirect set %s", out_name);
    if (len > (int)QK_DPA_CMD_MAX)
        len = (int)QK_DPA_CMD_MAX;
    msg[len] = '\0';
    // The daemon runs what the FIFO holds in order: each message goes
    // as soon as the one before it is in.
    bool ok = qk_send_to_fd(ffd, msg, (size_t)len + 1) == 0;
    if (!ok) {
        printf("write failed");
    } else {
        printf("=>dpa command is: %s\n", args);
        fflush(stdout);
        size_t n = strnlen(args, QK_DPA_CMD_MAX + 1);
        if (n == 0) {
            printf("No command");
        } else {
            if (n > QK_DPA_CMD_MAX)
                n = QK_DPA_CMD_MAX;
            memcpy(msg, args, n);
            msg[n] = '\n';
            if (qk_send_to_fd(ffd, msg, n + 1) != 0) {
                printf("write failed");
                ok = false;
            }
        }
    }
    static const char reset[] = "redirect reset ";
    int answer = -1;
    if (qk_send_to_fd(ffd, reset, sizeof reset) != 0) {
        printf("write failed");
        ok = false;
    } else if (ok) {
        answer = qk_read_out_from_fd(ofd, ffd);
        if (answer == -2)
            printf("The daemon is not running: nobody reads %s\n", QK_DPA_FIFO_PATH);
        printf("\n");
    }
    fflush(stdout);
    close(ffd);
    close(ofd);
    unlink(out_path.c_str());
    if (ok && answer == -2)
        qkcmd_refusal("the daemon stopped before its answer");
    else if (ok && answer < 0)
        qkcmd_refusal("the daemon's answer did not end within %d seconds", QK_DPA_IDLE_READS);
    else if (ok && answer > 0)
        qkcmd_refusal("the daemon's command failed");
    return ok && answer == 0 ? 0 : -1;
}
