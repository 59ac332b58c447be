// The daemon's AIPC side for the system test, until the daemon's main loop
// drives it: the transport with the daemon's device record over the real
// "_$none$l20" and "stun" devices and the data-path call channel of a running
// hswhost (through the call channel double), client 0 printing what it is
// given, and the receive loop; the daemon's other subsystems are the shared
// doubles, printing what the test reads.
// Commands on standard input (watched as the debug FIFO):
//   send DADDR LEN RELIABLE    a message of LEN pattern bytes to DADDR
//   stats                      the AIPC counters
//   quit
// Output lines start with "DRIVER ".
//   aipc_driver SUPERVISOR_MAC
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <hsw/qk_dpa_indirect.h>

#include "aipc.h"
#include "aipc/aipc_main_lock.h"
#include "agents/pfm/qk_pfm_agent.h"
#include "agents/port/qk_port_agent.h"
#include "dpa_call.h"
#include "core/dpa_fifo.h"
#include "core/dpa_helper.h"
#include "core/dpa_module.h"
#include "framework/qk_agent.h"
#include "framework/qk_demux_api.h"
#include "aipc_qk.h"
#include "aipc_recv.h"
#include "aipc_send.h"
#include "dpa_doubles.h"
#include "dpa_aipc_platform.h"
#include "hsw_dev.h"
#include "qk_mempool.h"
#include "framework/aipc_recv_loop.h"

namespace {

int dp_fd = -1;
volatile sig_atomic_t stop;
std::string fifo_buf;

void on_term(int)
{
    stop = 1;
}

int client_rx(qk_upacket_queue_t *q, aipc_rcp_list_t *rcv)
{
    uint32_t len = 0, frags = 0, sum = 0;
    while (qk_upacket_t *p = qk_upacket_dequeue(q)) {
        for (uint8_t *b = p->cur; b < p->start + p->length; b++)
            sum = sum * 31 + *b;
        len += (uint32_t)(p->start + p->length - p->cur);
        frags++;
        dpa_platform_free_packet(p->pkt);
        p->pkt = nullptr;
        qk_free_upacket(p);
    }
    printf("DRIVER rx len=%u frags=%u sum=%u\n", len, frags, sum);
    rcv->count = 1;
    rcv->recepients[0].addr = aipc_my_addr_first();
    return 0;
}

void command(const std::string &line)
{
    char op[16] = {};
    unsigned daddr = 0, len = 0, rel = 0;
    if (sscanf(line.c_str(), "%15s %x %u %u", op, &daddr, &len, &rel) < 1)
        return;
    if (!strcmp(op, "send")) {
        qk_upacket_t *p = qk_alloc_upacket();
        p->pkt = qk_platform_alloc_packet(180 + len + 16);
        p->bufsize = (int32_t)(180 + len + 16);
        p->start = p->cur = p->pkt + 180;
        for (uint32_t i = 0; i < len; i++)
            p->cur[i] = (uint8_t)(i * 7 + 1);
        p->length = (int32_t)len;
        printf("DRIVER sent rc=%d\n", aipc_send(0, 0, daddr, p, nullptr, (int)rel));
    } else if (!strcmp(op, "stats")) {
        std::string s = "DRIVER stats";
        for (uint32_t i = 0; i < AIPC_NUM_STATS; i++)
            ((s += ' ') += std::to_string(i) + "=") += std::to_string(aipc_stats[i]);
        puts(s.c_str());
    } else if (!strcmp(op, "quit")) {
        stop = 1;
    }
}

// The call channel double's answer: each call sent to the running
// hswhost's data path as the daemon core's channel sends it.
bool dp_answer(const dpadbl::call &c, void *buf, uint32_t, void *, uint32_t, uint32_t *status)
{
    uint32_t len = c.given;
    qk_dpa_indirect_req req;
    memset(&req, 0, sizeof(req));
    req.opcode = c.opcode;
    req.version = QK_DPA_VERSION;
    req.flags1 = c.flags;
    req.ident = c.key;
    req.bsize1 = len;
    if (c.flags & QK_DPA_FLAG_COUNT) {
        req.elements1 = c.count;
        req.esize1 = 1;
    }
    *status = hsw_dev_call_req(dp_fd, &req, buf, len, nullptr, 0) == -1 ? QK_DPA_STATUS_FAIL : req.status;
    return true;
}

void use_doubles()
{
    dpadbl::dp().answer = dp_answer;
    dpadbl::hooks &h = dpadbl::hook();
    h.module_init = [] {
        puts("DRIVER module init");
        return 0;
    };
    h.shutdown = [] { return (int)stop; };
    h.hzq_bind = [](uint32_t node) {
        printf("DRIVER bind node=0x%04x\n", node);
        agent_hzq_queue = 1;
        return 0;
    };
    h.hsw_reset = [] {
        puts("DRIVER reset");
        return 0;
    };
    h.fifo_read = [] {
        char b[512];
        ssize_t n = read(dpa_fifo_fd, b, sizeof(b));
        if (n <= 0) {
            stop = 1;
            return 0;
        }
        fifo_buf.append(b, (size_t)n);
        for (size_t nl; (nl = fifo_buf.find('\n')) != std::string::npos;) {
            command(fifo_buf.substr(0, nl));
            fifo_buf.erase(0, nl + 1);
        }
        return 0;
    };
    h.vmotion = [](uint32_t kind, uint32_t port, uint32_t, const char *uuid, uint32_t) {
        printf("DRIVER vmotion kind=%u port=%u uuid=%s\n", kind, port, uuid);
        return 0;
    };
    // The debug FIFO is standard input.
    dpa_fifo_fd = 0;
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    unsigned m[6];
    if (argc != 2 || sscanf(argv[1], "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6) {
        fprintf(stderr, "usage: aipc_driver SUPERVISOR_MAC\n");
        return 2;
    }
    signal(SIGTERM, on_term);
    use_doubles();
    dp_fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/qssnet", O_RDONLY);
    if (dp_fd < 0) {
        perror("DRIVER qssnet");
        return 1;
    }
    if (qk_heap_init() || qk_mempool_init() || qk_platform_packet_heap_init() || qk_upacket_init())
        return 1;
    o_init(&dpa_timer_q);
    if (aipc_init() != 0)
        return 1;
    static aipc_dev_t dev = {"aipc0", 132, 1382, {}};
    aipc_qk_set_device(&dev);
    register_aipc_client(0, client_rx);
    aipc_my_addr_add(qk_dpa_node_addr_of_card(5));
    uint8_t sup[6];
    for (int i = 0; i < 6; i++)
        sup[i] = (uint8_t)m[i];
    aipc_set_dest_mac_addrs(AIPC_SUP1_ADDR, 0, sup);
    puts("DRIVER up");
    qkdpa_main_lock();  // held as the daemon's main thread holds it
    while (!stop)
        aipc_process_recv_queue();
    qkdpa_main_unlock();
    qk_dpa_platform_aipc_exit();
    qk_dpa_platform_aipc_close();
    aipc_exit();
    puts("DRIVER done");
    return 0;
}
