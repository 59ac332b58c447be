// The relay's frame reader on an arbitrary stream: the input is what a
// connection sends before it closes; frames are read until the reader
// reports the connection closed. Client frames queued for the supervisors
// are then freed. The agent heap must hold as many bytes after the stream
// as before, and no heap block may have been written past its end.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/diag/dpa_cga.h"
#include "dpa_doubles.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_mempool.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Helper thread 2 is not run here (the helper double refuses its start
    // and stop); no helper takes a frame.
    dpadbl::hook().launch_helper = [](uint16_t) { return -1; };
    dpadbl::hook().cleanup_helper = [](uint16_t) { return -1; };
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    if (qk_heap_init() != 0 || qk_mempool_init() != 0)
        abort();
    qk_agent_heap = qk_heap_create("agent", 1 << 20, 16 << 20);
    if (!qk_agent_heap || qkdpa_mutex_create(&qk_cga_hzq_req_mutex) != 0 ||
        qkdpa_mutex_create(&qk_cga_hzq_ntfy_mutex) != 0)
        abort();
    qk_cga_agent_initialized = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 200000)
        return 0;
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        abort();
    int buf = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    size_t done = 0;
    while (done < size) {
        ssize_t w = write(sv[0], data + done, size - done);
        if (w <= 0)
            break;
        done += (size_t)w;
    }
    close(sv[0]);
    for (int i = 0; i < 100000 && qk_cga_read(sv[1]) != 0; i++) {
    }
    close(sv[1]);
    for (cga_hzq_msg *m = qk_cga_hzq_ntfy_q.head, *n; m; m = n) {
        n = m->next;
        qk_cga_hzq_free_msg(m);
    }
    qk_cga_hzq_ntfy_q.head = qk_cga_hzq_ntfy_q.tail = nullptr;
    if (qk_heap_get_bytes_used_internal(qk_agent_heap) != before)
        abort();
    for (qk_heap_t *hp = qk_heap_find_next(nullptr); hp; hp = qk_heap_find_next(hp))
        if (hp->bad_redzone != 0)
            abort();
    return 0;
}
