// The command-API server until it is built: its thread takes each
// connection and closes it at once, and stops when asked.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "core/dpa_api_server.h"
#include "core/dpa_thread.h"

namespace {

std::atomic<int> dpa_api_stop;
qkdpa_thread_t dpa_api_thread;

void *dpa_api_serve(void *arg)
{
    int fd = (int)(intptr_t)arg;
    while (!dpa_api_stop.load()) {
        struct pollfd p = {fd, POLLIN, 0};
        if (fd < 0 || poll(&p, 1, 100) <= 0)
            continue;
        int c = accept(fd, nullptr, nullptr);
        if (c >= 0)
            close(c);
    }
    return nullptr;
}

}  // namespace

int dpa_api_create_thread(int listen_fd)
{
    dpa_api_stop = 0;
    return qkdpa_helper_thread_create(&dpa_api_thread, dpa_api_serve, (void *)(intptr_t)listen_fd, "hswcmd-API");
}

void dpa_api_exit_thread(void)
{
    if (!dpa_api_thread)
        return;
    dpa_api_stop = 1;
    pthread_join(*dpa_api_thread, nullptr);
    free(dpa_api_thread);
    dpa_api_thread = nullptr;
}
