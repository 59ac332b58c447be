// The least a packet-socket switch does with a received frame: a packet
// socket on IF (all protocols, promiscuous, its own sends ignored) with a
// TPACKET_V3 receive ring the size of hswhost's reader's (256 blocks of
// 128 KiB, retired after 1 ms), each frame copied out of the ring once and
// each block given back as soon as it is read. run.sh puts it on the plain
// pair's sink veth: the kernel's delivery into the ring then costs the
// sending CPU what it costs under hswhost, and nothing else changes. On
// SIGTERM or SIGINT it prints the frames read and the kernel's drops (the
// ring full) on standard error.
//   ring_reader IF
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint32_t RR_BLOCK_SIZE = 1u << 17;
constexpr uint32_t RR_BLOCK_NR = 256;
constexpr uint32_t RR_FRAME_SIZE = 2048;

volatile sig_atomic_t rr_stop = 0;

void rr_on_signal(int) { rr_stop = 1; }

int rr_fail(const char *what)
{
    fprintf(stderr, "ring_reader: %s: %s\n", what, strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: ring_reader IF\n");
        return 2;
    }
    int ifindex = (int)if_nametoindex(argv[1]);
    if (!ifindex)
        return rr_fail(argv[1]);
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0)
        return rr_fail("packet socket");
    int one = 1, version = TPACKET_V3;
#ifdef PACKET_IGNORE_OUTGOING
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof(one));
#endif
    tpacket_req3 req{};
    req.tp_block_size = RR_BLOCK_SIZE;
    req.tp_block_nr = RR_BLOCK_NR;
    req.tp_frame_size = RR_FRAME_SIZE;
    req.tp_frame_nr = RR_BLOCK_SIZE / RR_FRAME_SIZE * RR_BLOCK_NR;
    req.tp_retire_blk_tov = 1;
    if (setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof(version)) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &req, sizeof(req)) != 0)
        return rr_fail("receive ring");
    size_t size = (size_t)RR_BLOCK_SIZE * RR_BLOCK_NR;
    void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED)
        return rr_fail("mmap");
    uint8_t *map = static_cast<uint8_t *>(m);
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = ifindex;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof(sll)) != 0)
        return rr_fail("bind");
    packet_mreq mr{};
    mr.mr_ifindex = ifindex;
    mr.mr_type = PACKET_MR_PROMISC;
    if (setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof(mr)) != 0)
        return rr_fail("promiscuous mode");
    signal(SIGTERM, rr_on_signal);
    signal(SIGINT, rr_on_signal);
    static uint8_t out[65536];
    unsigned long long frames = 0, drops = 0;
    uint32_t block = 0;
    while (!rr_stop) {
        auto *b = reinterpret_cast<tpacket_block_desc *>(map + (size_t)block * RR_BLOCK_SIZE);
        if (!(__atomic_load_n(&b->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER)) {
            pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, 100);
            continue;
        }
        const uint8_t *f = reinterpret_cast<const uint8_t *>(b) + b->hdr.bh1.offset_to_first_pkt;
        for (uint32_t i = 0; i < b->hdr.bh1.num_pkts; i++) {
            const auto *h = reinterpret_cast<const tpacket3_hdr *>(f);
            uint32_t len = h->tp_snaplen < sizeof(out) ? h->tp_snaplen : (uint32_t)sizeof(out);
            memcpy(out, f + h->tp_mac, len);
            asm volatile("" : : "r"(out) : "memory");  // the copy is kept
            frames++;
            f += h->tp_next_offset;
        }
        __atomic_store_n(&b->hdr.bh1.block_status, (uint32_t)TP_STATUS_KERNEL, __ATOMIC_RELEASE);
        block = (block + 1) % RR_BLOCK_NR;
    }
    tpacket_stats_v3 st{};
    socklen_t l = sizeof(st);
    if (getsockopt(fd, SOL_PACKET, PACKET_STATISTICS, &st, &l) == 0)
        drops = st.tp_drops;
    fprintf(stderr, "ring_reader: frames=%llu drops=%llu\n", frames, drops);
    munmap(map, size);
    close(fd);
    return 0;
}
