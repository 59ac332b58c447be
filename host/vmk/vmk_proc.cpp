// Procfs-style command files (vmk_proc.h).
#include "vmk_proc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "uw/host_root.h"
#include "uw/hsw_dev_proto.h"
#include "vmk_hostlog.h"
#include "vmk_module.h"

struct hsw_proc_file {
    std::string path;
    vmk_ModuleID module;
    hsw_proc_read_fn read;
    hsw_proc_write_fn write;
    void *data;
    int listen_fd = -1;
    int stop_pipe[2] = {-1, -1};
    std::thread server;
};

namespace {

constexpr size_t PROC_TEXT_MAX = 64 * 1024;
constexpr int PROC_READ_SIZE = 64 * 1024;
constexpr int PROC_TIMEOUT_MS = 5000;

// The client's whole text (until its shutdown); false on a time-out, an
// error or a text above the limit.
bool read_text(int fd, std::string *text)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PROC_TIMEOUT_MS);
    char buf[4096];
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now())
                       .count();
        if (left <= 0)
            return false;
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text->append(buf, (size_t)n);
        if (text->size() > PROC_TEXT_MAX)
            return false;
    }
}

void send_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= (size_t)w;
    }
}

void serve_one(hsw_proc_file *f, int fd)
{
    std::string text;
    if (!read_text(fd, &text))
        return;
    hsw_module_scope scope(f->module);
    if (text.empty()) {
        std::vector<char> out(PROC_READ_SIZE, 0);
        int eof = 0;
        int n = f->read ? f->read(out.data(), (int)out.size(), &eof, f->data) : 0;
        if (n > 0)
            send_all(fd, out.data(), (size_t)n < out.size() ? (size_t)n : out.size());
        return;
    }
    int n = f->write ? f->write(text.c_str(), (int)text.size(), f->data) : -1;
    std::string answer = std::to_string(n) + "\n";
    send_all(fd, answer.data(), answer.size());
}

void serve(hsw_proc_file *f)
{
    for (;;) {
        struct pollfd p[2] = {{f->listen_fd, POLLIN, 0}, {f->stop_pipe[0], POLLIN, 0}};
        int r = poll(p, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p[1].revents & (POLLIN | POLLHUP)))
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        int fd = accept4(f->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serve_one(f, fd);
        close(fd);
    }
}

}  // namespace

hsw_proc_file *hsw_proc_register(vmk_ModuleID module, const char *host_path, hsw_proc_read_fn read,
                                 hsw_proc_write_fn write, void *data)
{
    if (!host_path || host_path[0] != '/')
        return nullptr;
    if (hsw_host_mkdirs(host_path) != 0) {
        hsw_hostlog_printf("proc %s: cannot create its folder: %s", host_path, strerror(errno));
        return nullptr;
    }
    auto *f = new hsw_proc_file;
    f->path = hsw_host_path(host_path);
    f->module = module;
    f->read = read;
    f->write = write;
    f->data = data;
    struct stat st;
    if (lstat(f->path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            delete f;
            return nullptr;
        }
        unlink(f->path.c_str());
    }
    struct sockaddr_un sa;
    socklen_t len;
    int dirfd = -1;
    bool ok = hsw_dev_sockaddr(f->path, &sa, &len, &dirfd) == 0;
    if (ok) {
        f->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = f->listen_fd >= 0 && bind(f->listen_fd, (struct sockaddr *)&sa, len) == 0 &&
             chmod(f->path.c_str(), 0600) == 0 && listen(f->listen_fd, 16) == 0 && pipe2(f->stop_pipe, O_CLOEXEC) == 0;
    }
    if (dirfd >= 0)
        close(dirfd);
    if (!ok) {
        hsw_hostlog_printf("proc %s: cannot serve it: %s", host_path, strerror(errno));
        if (f->listen_fd >= 0) {
            close(f->listen_fd);
            unlink(f->path.c_str());
        }
        delete f;
        return nullptr;
    }
    f->server = std::thread(serve, f);
    return f;
}

void hsw_proc_unregister(hsw_proc_file *f)
{
    if (!f)
        return;
    if (f->stop_pipe[1] >= 0)
        close(f->stop_pipe[1]);
    f->server.join();
    close(f->stop_pipe[0]);
    close(f->listen_fd);
    unlink(f->path.c_str());
    delete f;
}
