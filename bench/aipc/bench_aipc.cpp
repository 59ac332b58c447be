// AIPC message rate, latency, retransmissions and the time to give up, for
// messages of 1 and 680 fragments at 0, 1 and 10 % loss.
//
// The host side is the real transport writing to an in-process
// "_$none$l20" device of the stand-in host (through the device client, as
// the daemon does). The far side is a model supervisor in this program: it
// takes the fragments of each message (keeping them across retransmissions),
// and acknowledges a message once it holds every fragment. Each frame in
// either direction is lost with the given probability. Time is virtual:
// when nothing is in flight the clock jumps to the next timer (the
// retransmission interval), so latency counts the waits that loss costs.
// Time is taken twice: on the wall clock around each message (or loop), and
// as the process's CPU time over the whole row (both threads; the time other
// programs take on the same core is left out). The last table is the floors: a
// write of a frame through the device client to a driver that does
// nothing (what every frame written to the device costs at least), a bare
// request and reply over a socket pair like the device's connection, two
// threads waking each other through a futex word, and two threads handing
// the CPU to each other with sched_yield (the least a reply from another
// thread costs on one core).
//
//   bench_aipc [messages per row] [one|send|recv]
// "one": only the rows of one-fragment messages and the floors; "send" or
// "recv": only the one-fragment row without loss of that side (to profile).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "aipc.h"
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
#include "dpa_aipc_platform.h"
#include "dpa_doubles.h"
#include "dpa_timer.h"
#include "qk_mempool.h"
#include "uw/host_root.h"
#include "uw/hsw_dev.h"
#include "uw/hsw_dev_proto.h"
#include "vmk/vmk_chardev.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_user.h"

using bytes = std::vector<uint8_t>;

namespace {

// CPU seconds of the whole process so far.
double proc_cpu()
{
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

const uint8_t HOST_MAC[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x05};
const uint8_t SUP_MAC[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x99};

// The frames the host wrote: the first wire_n of wire. The model keeps the
// buffers from frame to frame (the far end's costs are not AIPC's).
std::mutex wire_lock;
std::vector<bytes> wire;
size_t wire_n;

// Takes the frames written so far into out (*n of them).
void wire_take(std::vector<bytes> &out, size_t *n)
{
    std::lock_guard<std::mutex> g(wire_lock);
    out.swap(wire);
    *n = wire_n;
    wire_n = 0;
}
bool in_use;
dpa_time_t vnow = {1000, 0};
uint64_t delivered_acks;

VMK_ReturnStatus dev_open(vmk_CharDevFdAttr *)
{
    if (in_use)
        return VMK_BUSY;
    in_use = true;
    return VMK_OK;
}
VMK_ReturnStatus dev_close(vmk_CharDevFdAttr *)
{
    in_use = false;
    return VMK_OK;
}
VMK_ReturnStatus dev_write(vmk_CharDevFdAttr *, vmk_UserAddr buf, uint32_t n, int32_t *count)
{
    std::lock_guard<std::mutex> g(wire_lock);
    if (wire_n == wire.size())
        wire.emplace_back();
    bytes &f = wire[wire_n];
    f.resize(n);
    VMK_ReturnStatus st = vmk_CopyFromUser(f.data(), buf, n);
    if (st == VMK_OK) {
        wire_n++;
        *count = (int32_t)n;
    }
    return st;
}
VMK_ReturnStatus dev_ioctl(vmk_CharDevFdAttr *, uint32_t, uint64_t, vmk_IoctlCallerSize, int32_t *) { return VMK_OK; }

void vclock(dpa_time_t *t) { *t = vnow; }

int client_rx(qk_upacket_queue_t *, aipc_rcp_list_t *) { return 0; }

double vsec(dpa_time_t t) { return t.sec + t.nsec / 1e9; }

struct row {
    uint32_t frags;
    double loss;
    uint32_t msgs;
};

// One run of n messages; prints its row.
void run(const row &r, std::mt19937 &rng)
{
    std::uniform_real_distribution<double> u(0, 1);
    uint32_t len = r.frags == 1 ? 1000 : 1334 * (r.frags - 1) + 1000;
    double vlat = 0, vgive_up = 0, cpu = 0;
    uint32_t gave_up = 0, done = 0;
    uint32_t retrans0 = aipc_stats[AIPC_TX_RETRANS];
    std::vector<bytes> out;
    std::vector<uint8_t> have(r.frags);  // model supervisor: the fragments of the message held
    auto lost = [&] { return r.loss > 0 && u(rng) < r.loss; };
    double p0 = proc_cpu();
    for (uint32_t m = 0; m < r.msgs; m++) {
        std::fill(have.begin(), have.end(), 0);
        uint32_t held = 0;
        qk_upacket_t *p = qk_alloc_upacket();
        p->pkt = qk_platform_alloc_packet(180 + len + 16);
        p->bufsize = (int32_t)(180 + len + 16);
        p->start = p->cur = p->pkt + 180;
        p->length = (int32_t)len;
        dpa_time_t t0 = vnow;
        auto c0 = std::chrono::steady_clock::now();
        aipc_send(0, 0x0602, 0x0501, p, nullptr, 1);
        uint32_t id = aipc_msg_id;
        for (;;) {
            size_t nout;
            wire_take(out, &nout);
            bool acked = false;
            for (size_t i = 0; i < nout; i++) {
                const bytes &f = out[i];
                if (lost())
                    continue;
                aipc_hdr_t h;
                ntoh_aipc_hdr(&h, f.data() + AIPC_FRAME_HDR_OFF);
                uint32_t k = h.offset / (1334 + 40);  // fragment k starts at k x 1374
                if (h.msg_id != id || h.type != 0 || k >= r.frags)
                    continue;
                if (!have[k]) {
                    have[k] = 1;
                    held++;
                }
                if (held == r.frags && !acked) {
                    acked = true;
                    if (lost())
                        continue;  // the acknowledgement is lost
                    uint8_t a[AIPC_FRAME_DATA_OFF] = {};
                    memcpy(a, HOST_MAC, 6);
                    memcpy(a + 6, SUP_MAC, 6);
                    aipc_put16(a + 12, 48);
                    memcpy(a + 14, aipc_llc_snap_header, 8);
                    aipc_hdr_t ack = {};
                    ack.flags = AIPC_FLAG_ACK;
                    ack.total_len = 40;
                    ack.saddr = 0x0501;
                    ack.daddr = 0x0602;
                    ack.msg_id = id;
                    ack.domain_id = 5;
                    hton_aipc_hdr(a + AIPC_FRAME_HDR_OFF, &ack);
                    // As the receive loop reads a frame: a new descriptor
                    // and buffer.
                    qk_upacket_t *q = qk_alloc_upacket();
                    q->pkt = qk_platform_alloc_packet(DPA_AIPC_RX_BUF);
                    q->bufsize = DPA_AIPC_RX_BUF;
                    memcpy(q->pkt, a, sizeof a);
                    q->length = (int32_t)sizeof a;
                    q->start = q->mac = q->pkt;
                    q->cur = q->pkt + AIPC_FRAME_HDR_OFF;
                    q->dev = aipc_physical_dev;
                    aipc_rcv(q, aipc_physical_dev);
                    delivered_acks++;
                }
            }
            if (!aipc_tx_find(id)) {
                // Acknowledged, or given up at the seventh expiry.
                double v = vsec(vnow) - vsec(t0);
                if (held == r.frags && acked) {
                    vlat += v;
                    done++;
                } else {
                    vgive_up += v;
                    gave_up++;
                }
                break;
            }
            dpa_timer_t *t = dpa_timer_first();
            if (!t)
                break;
            vnow = t->due;
            dpa_read_clock();
            aipc_recv_run_timers();
        }
        cpu += std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
    }
    double pcpu = proc_cpu() - p0;
    uint32_t retrans = aipc_stats[AIPC_TX_RETRANS] - retrans0;
    printf("| %3u | %4.0f %% | %8.0f | %9.2f | %8.0f | %9.3f | %6.2f | %3u | %7s |\n", r.frags, r.loss * 100,
           r.msgs / cpu, cpu / r.msgs * 1e6, r.msgs / pcpu, done ? vlat / done : 0.0, (double)retrans / r.msgs, gave_up,
           gave_up ? (std::to_string(vgive_up / gave_up).substr(0, 5) + " s").c_str() : "-");
}

// The receive side: one message of n fragments from the supervisor through
// aipc_rcv (reassembly, delivery, the acknowledgement), in order or reversed.
void run_rx(uint32_t frags, bool reverse, uint32_t msgs)
{
    static uint32_t id = 1000;
    // Every message's frames first, then their receive, timed as a whole.
    std::vector<std::vector<bytes>> all(msgs);
    for (uint32_t m = 0; m < msgs; m++) {
        id++;
        std::vector<bytes> &fs = all[m];
        uint32_t off = 0;
        for (uint32_t i = 0; i < frags; i++) {
            uint32_t n = i + 1 < frags ? 1334 : 100;
            bytes f(AIPC_FRAME_DATA_OFF + n, 0x5a);
            memcpy(f.data(), HOST_MAC, 6);
            memcpy(f.data() + 6, SUP_MAC, 6);
            aipc_put16(f.data() + 12, (uint16_t)(f.size() - 14));
            memcpy(f.data() + 14, aipc_llc_snap_header, 8);
            aipc_hdr_t h;
            memset(&h, 0, sizeof(h));
            h.flags = AIPC_FLAG_ACK_REQ | (i + 1 < frags ? AIPC_FLAG_MORE : 0);
            h.total_len = 40 + n;
            h.saddr = 0x0501;
            h.daddr = 0x0602;
            h.msg_id = id;
            h.offset = off;
            h.remote_mac_learning = 1;
            h.domain_id = 5;
            hton_aipc_hdr(f.data() + AIPC_FRAME_HDR_OFF, &h);
            off += 40 + n;
            fs.push_back(std::move(f));
        }
        if (reverse)
            std::reverse(fs.begin(), fs.end());
    }
    double p0 = proc_cpu();
    auto c0 = std::chrono::steady_clock::now();
    for (uint32_t m = 0; m < msgs; m++) {
        for (bytes &f : all[m]) {
            qk_upacket_t *q = qk_alloc_upacket();
            q->pkt = qk_platform_alloc_packet(DPA_AIPC_RX_BUF);
            q->bufsize = DPA_AIPC_RX_BUF;
            memcpy(q->pkt, f.data(), f.size());
            q->length = (int32_t)f.size();
            q->start = q->mac = q->pkt;
            q->cur = q->pkt + AIPC_FRAME_HDR_OFF;
            q->dev = aipc_physical_dev;
            aipc_rcv(q, aipc_physical_dev);
        }
        std::lock_guard<std::mutex> g(wire_lock);
        wire_n = 0;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
    double pcpu = proc_cpu() - p0;
    printf("| %3u | %-8s | %9.2f | %8.0f | %8.0f |\n", frags, reverse ? "reversed" : "in order", wall / msgs * 1e6,
           msgs / wall, msgs / pcpu);
}

// One row of the floors: n round trips in wall seconds s, process CPU
// seconds cpu.
void floor_row(const char *what, uint32_t n, double s, double cpu)
{
    printf("| %s | %.2f | %.0f | %.0f |\n", what, s / n * 1e6, n / s, n / cpu);
}

// The floor under every device call: one request and its reply between two
// threads over a SOCK_SEQPACKET pair (the device socket's kind), nothing else.
void run_floor(uint32_t n)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
        return;
    std::thread peer([&] {
        uint8_t b[2048];
        for (uint32_t i = 0; i < n; i++) {
            if (recv(sv[1], b, sizeof b, 0) <= 0 || send(sv[1], b, 16, 0) != 16)
                return;
        }
    });
    uint8_t b[2048] = {};
    double p0 = proc_cpu();
    auto c0 = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < n; i++)
        if (send(sv[0], b, 1100, 0) != 1100 || recv(sv[0], b, sizeof b, 0) <= 0)
            break;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
    double pcpu = proc_cpu() - p0;
    peer.join();
    close(sv[0]);
    close(sv[1]);
    floor_row("bare socket round trip, 1,100 bytes out, 16 back", n, s, pcpu);
}

VMK_ReturnStatus floor_write(vmk_CharDevFdAttr *, vmk_UserAddr, uint32_t n, int32_t *count)
{
    *count = (int32_t)n;
    return VMK_OK;
}

// A 1,100-byte write through the device client to a driver that only
// answers.
void run_floor_device(uint32_t n)
{
    static const vmk_CharDevOps ops = {nullptr, nullptr, nullptr, nullptr, nullptr, floor_write};
    vmk_CharDev h;
    if (vmk_CharDevRegister(hsw_module_create("benchfloor"), "benchfloor", &ops, nullptr, &h) != VMK_OK)
        return;
    int fd = hsw_dev_open((std::string(HSW_CHARDEV_DIR) + "/benchfloor").c_str(), O_RDWR);
    if (fd >= 0) {
        uint8_t b[1100] = {};
        hsw_dev_write(fd, b, sizeof b);
        double p0 = proc_cpu();
        auto c0 = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < n; i++)
            if (hsw_dev_write(fd, b, sizeof b) != (ssize_t)sizeof b)
                break;
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
        floor_row("device write, 1,100 bytes, driver only answers", n, s, proc_cpu() - p0);
        hsw_dev_close(fd);
    }
    vmk_CharDevUnregister(h);
}

// Two threads handing a word back and forth, each sleeping on a futex until
// the other wakes it (the ring's wait without its yields).
void run_floor_futex(uint32_t n)
{
    std::atomic<uint32_t> turn{0};
    auto wait_for = [&](uint32_t v) {
        for (uint32_t t; (t = turn.load()) != v;)
            hsw_dev_futex_wait(&turn, t, 100);
    };
    std::thread peer([&] {
        for (uint32_t i = 0; i < n; i++) {
            wait_for(2 * i + 1);
            turn.store(2 * i + 2);
            hsw_dev_futex_wake(&turn);
        }
    });
    double p0 = proc_cpu();
    auto c0 = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < n; i++) {
        turn.store(2 * i + 1);
        hsw_dev_futex_wake(&turn);
        wait_for(2 * i + 2);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
    double pcpu = proc_cpu() - p0;
    peer.join();
    floor_row("two threads handing over a futex word and back (wake, then sleep)", n, s, pcpu);
}

// Two threads taking turns on the CPU with sched_yield, nothing else.
void run_floor_switch(uint32_t n)
{
    std::atomic<uint32_t> turn{0};
    std::thread peer([&] {
        for (uint32_t i = 0; i < n; i++) {
            while (turn.load() != 2 * i + 1)
                sched_yield();
            turn.store(2 * i + 2);
        }
    });
    double p0 = proc_cpu();
    auto c0 = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < n; i++) {
        turn.store(2 * i + 1);
        while (turn.load() != 2 * i + 2)
            sched_yield();
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
    double pcpu = proc_cpu() - p0;
    peer.join();
    floor_row("two threads handing over the CPU and back (sched_yield)", n, s, pcpu);
}

// The data path behind the call channel double: every out-buffer zeroed,
// the card's domain and number 5, its MAC the host's.
bool dp_answer(const dpadbl::call &c, void *buf, uint32_t len, void *, uint32_t, uint32_t *status)
{
    memset(buf, 0, len);
    if (c.opcode == QK_OP_GET_CARD_DOMAIN || c.opcode == QK_OP_GET_CARD_NUMBER) {
        uint32_t v = 5;
        memcpy(buf, &v, 4);
    }
    if (c.opcode == QK_OP_GET_CARD_MAC_ADDRESS)
        memcpy(buf, HOST_MAC, 6);
    *status = 0;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    uint32_t n = argc > 1 ? (uint32_t)atoi(argv[1]) : 200;
    const char *only = argc > 2 ? argv[2] : "";
    bool only_one = strcmp(only, "one") == 0;
    // A host root of our own, removed at the end.
    char root[] = "/tmp/hsw-bench-aipc-XXXXXX";
    bool own_root = !getenv("HSW_HOST_ROOT") && mkdtemp(root);
    if (own_root)
        setenv("HSW_HOST_ROOT", root, 1);
    struct root_remover {
        bool own;
        const char *dir;
        ~root_remover()
        {
            std::error_code ec;
            if (own)
                std::filesystem::remove_all(dir, ec);
        }
    } remover{own_root, root};
    static const vmk_CharDevOps ops = {dev_open, dev_close, dev_ioctl, nullptr, nullptr, dev_write};
    vmk_CharDev h;
    if (vmk_CharDevRegister(hsw_module_create("benchaipc"), "_$none$l20", &ops, nullptr, &h) != VMK_OK)
        return 1;
    dpa_timer_set_clock(vclock);
    if (qk_heap_init() || qk_mempool_init() || qk_platform_packet_heap_init() || qk_upacket_init())
        return 1;
    o_init(&dpa_timer_q);
    dpadbl::dp().answer = dp_answer;
    aipc_init();
    static aipc_dev_t dev = {"aipc0", 132, 1382, {}};
    memcpy(dev.mac, HOST_MAC, 6);
    aipc_qk_set_device(&dev);
    register_aipc_client(0, client_rx);
    aipc_my_addr_add(0x0602);
    aipc_set_dest_mac_addrs(0x0501, 0, SUP_MAC);
    if (qk_dpa_platform_aipc_init() != 0)
        return 1;
    std::mt19937 rng(12345);
    if (strcmp(only, "send") == 0 || strcmp(only, "recv") == 0) {
        if (only[0] == 's')
            run({1, 0.0, n * 10}, rng);
        else
            run_rx(1, false, n * 10);
        qk_dpa_platform_aipc_close();
        aipc_exit();
        vmk_CharDevUnregister(h);
        return 0;
    }
    printf("| fragments | loss | msgs/s (wall) | us/msg (wall) | msgs/s (process CPU) | latency s (virtual) | retrans/msg | gave up | time to give up |\n");
    printf("|---|---|---|---|---|---|---|---|---|\n");
    for (uint32_t f : {1u, 680u})
        for (double loss : {0.0, 0.01, 0.10})
            if (f == 1 || !only_one)
                run({f, loss, f == 1 ? n * 10 : n / 10 ? n / 10 : 1}, rng);
    // All frames lost: the time to give up.
    run({1, 1.0, 5}, rng);
    printf("\n| fragments | order | us/msg (receive, wall) | msgs/s (wall) | msgs/s (process CPU) |\n|---|---|---|---|---|\n");
    for (uint32_t f : {1u, 680u})
        for (bool rev : {false, true})
            if (f == 1 || !only_one)
                run_rx(f, rev, f == 1 ? n * 10 : 10);
    printf("\n| floor | us (wall) | per second (wall) | per second (process CPU) |\n|---|---|---|---|\n");
    run_floor_device(n * 50);
    run_floor(n * 50);
    run_floor_futex(n * 50);
    run_floor_switch(n * 50);
    qk_dpa_platform_aipc_close();
    aipc_exit();
    vmk_CharDevUnregister(h);
    return 0;
}
