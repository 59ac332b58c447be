// The afpacket backend: an existing interface (one end of a veth pair, a
// physical neighbour behind it), as an uplink NIC. The kernel may hand us a
// received frame's 802.1Q tag out of band (auxiliary data, the ring's frame
// header) or in the frame; either way it becomes packet metadata, and a
// metadata tag goes into the frame on transmit.
//
// Frames are received from a TPACKET_V3 ring (blocks of frames, no system
// call per frame; recvmsg frame by frame where the ring cannot be set up) and
// sent in bursts through a transmit ring on a second socket (one system call
// per burst; sendmmsg where that ring cannot be set up). A frame a veth
// hands on with its checksum left to the device (the kernel's virtio header
// before it says where) gets it completed, as a NIC's wire carries it.
//
// afpacket:IF/N gives the port N switching threads, each the port's own
// receive queue, and N transmit rings, the one a frame leaves by chosen by
// the sending CPU. One more thread reads the one receive ring and hands
// each frame, where it lies in the ring, to the thread of its flow (a hash
// of its addresses and ports, so that a flow keeps its order) through that
// thread's inbox; that thread copies it out into a packet of its own. The
// kernel then delivers each frame once, into one ring, on the CPU that
// sends it, with no fanout to run. Where the ring cannot be set up, N
// receive sockets in one fanout group that hashes each flow to one socket,
// each read by its own thread.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/eventfd.h>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <vector>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "netdev/netdev_internal.h"
#include "qk_csum.h"
#include "vmk/vmk_pcpu.h"

HSW_HOST_API uint32_t hsw_netdev_flow_queue(const uint8_t *f, uint32_t len, uint16_t tci, uint32_t n)
{
    uint32_t h = tci & 0xFFFu;  // the VLAN, not the frame's priority
    auto mix = [&h](const uint8_t *p) {
        uint32_t w;
        memcpy(&w, p, 4);
        h = h * 0x9E3779B1u + w;
    };
    if (len < 14)
        return 0;
    mix(f);
    mix(f + 4);
    mix(f + 8);
    uint32_t l3 = 14;
    uint16_t type = (uint16_t)(f[12] << 8 | f[13]);
    if (type == 0x8100 && len >= 18) {
        h = h * 0x9E3779B1u + ((uint32_t)(f[14] << 8 | f[15]) & 0xFFFu);
        type = (uint16_t)(f[16] << 8 | f[17]);
        l3 = 18;
    }
    const uint8_t *ip = f + l3;
    uint32_t left = len - l3;
    if (type == 0x0800 && left >= 20) {
        mix(ip + 12);
        mix(ip + 16);
        uint32_t ihl = (uint32_t)(ip[0] & 0xF) * 4;
        bool frag = ((ip[6] << 8 | ip[7]) & 0x3FFF) != 0;
        if (!frag && (ip[9] == 6 || ip[9] == 17) && ihl >= 20 && left >= ihl + 4)
            mix(ip + ihl);
    } else if (type == 0x86DD && left >= 40) {
        for (uint32_t k = 8; k < 40; k += 4)
            mix(ip + k);
        if ((ip[6] == 6 || ip[6] == 17) && left >= 44)
            mix(ip + 40);
    }
    for (int i = 0; i < 2; i++) {
        h ^= h >> 16;
        h *= 0x45D9F3Bu;
    }
    return h % n;
}

namespace {
constexpr unsigned AFP_IFF_LOWER_UP = 0x10000;

// Receive ring: blocks the kernel fills and hands over whole (full, or
// retired after AFP_BLOCK_TIMEOUT_MS); frames are read from the oldest
// block on. The reader's ring (a port of several threads) is larger: its
// frames stay in it until their threads have taken them, so it holds the
// lag of the slowest thread, and the kernel drops what comes while it is
// full (128 MiB: some 80,000 frames of 1,500 bytes, a fifth of a second of
// a veth pair's rate, which a thread kept off its CPU on a loaded host may
// lag by).
constexpr uint32_t AFP_BLOCK_SIZE = 1u << 17;  // holds a jumbo frame with its header
constexpr uint32_t AFP_BLOCK_NR = 32;
constexpr uint32_t AFP_READER_BLOCK_NR = 1024;
constexpr uint32_t AFP_FRAME_SIZE = 2048;      // a nominal slot: the ring's frame count
constexpr uint32_t AFP_BLOCK_TIMEOUT_MS = 1;
// The least room a frame takes in a block: its header and address.
constexpr uint32_t AFP_FRAME_ROOM_MIN = TPACKET_ALIGN(sizeof(tpacket3_hdr)) + sizeof(sockaddr_ll);

// A block of the reader's ring while its frames are out: it goes back to
// the kernel once the reader is through it and the threads have taken the
// frames it handed them.
struct afp_block_hold {
    alignas(64) std::atomic<uint32_t> refs{0};  // the reader's own, and one a frame handed out
    std::atomic<bool> out{false};               // not yet given back
};

struct afp_ring {
    uint8_t *map = nullptr;
    size_t size = 0;
    uint32_t nblocks = AFP_BLOCK_NR;
    uint32_t block = 0;                 // the block read next
    uint32_t left = 0;                  // frames of it not read yet (0: not started)
    const uint8_t *frame = nullptr;     // the next of them
    afp_block_hold *holds = nullptr;    // the reader's ring: one a block
};

// The kernel's virtio header (flags, GSO type, header length, GSO size,
// checksum start and offset; little-endian 16-bit fields).
constexpr uint32_t AFP_VNET_HDR_LEN = 10;

// Transmit ring: fixed slots the host fills and the kernel sends on a kick;
// a slot is reused once the kernel has given it back.
constexpr uint32_t AFP_TX_SLOT = 1u << 14;  // a jumbo frame with its tag and header
constexpr uint32_t AFP_TX_SLOTS = 256;

struct afp_tx_ring {
    const std::atomic<uint32_t> *mtu = nullptr;  // the interface's (0: not known)
    int fd = -1;
    uint8_t *map = nullptr;
    size_t size = 0;
    uint32_t head = 0;      // the slot filled next
    uint32_t unkicked = 0;  // frames queued since the last kick
    std::mutex lock;        // ports of several CPUs send out of one
};

constexpr uint32_t AFP_MAX_QUEUES = HSW_NETDEV_QUEUES;

// A fanout group's own PACKET_IGNORE_OUTGOING (older kernels keep the flag
// without acting on it).
constexpr int AFP_FANOUT_IGNORE_OUTGOING = 0x4000;

struct afp_dev;

// A frame the reader hands to a queue's thread, where it lies in the
// reader's ring: its offset, its length (with AFP_HANDED_TAGGED when its
// 802.1Q tag may still be in it) and its tag given out of band.
struct afp_handed {
    uint32_t off;
    uint16_t len;
    uint16_t tci;
};
constexpr uint16_t AFP_HANDED_TAGGED = 0x8000;
static_assert(HSW_NETDEV_FRAME_MAX + 4 < AFP_HANDED_TAGGED);

// The frames the reader hands to a queue's thread, in their order: one
// writer, one reader; the queue's descriptor (an eventfd) wakes its thread.
// It has room for every frame the reader's ring holds, so it never fills.
constexpr uint32_t AFP_INBOX = AFP_READER_BLOCK_NR * (AFP_BLOCK_SIZE / 64);
static_assert(AFP_FRAME_ROOM_MIN >= 64 && (AFP_INBOX & (AFP_INBOX - 1)) == 0);

struct afp_inbox {
    std::atomic<uint32_t> head{0};  // written by the reader
    alignas(64) std::atomic<uint32_t> tail{0};  // by the queue's own thread
    std::atomic<bool> asleep{true};  // it waits for a wake-up
    alignas(64) afp_handed slot[AFP_INBOX];
};

// A receive socket with its ring and thread (or, fed by the reader, an
// inbox), and a transmit ring.
struct afp_queue {
    afp_dev *dev = nullptr;
    int fd = -1;
    bool vnet = false;  // its received frames come behind a virtio header
    afp_ring ring;
    afp_inbox *inbox = nullptr;
    afp_tx_ring tx;
    hsw_netdev_rx rx;
};

struct afp_dev {
    std::string ifname;
    int ifindex = 0;
    int nl_fd = -1;   // link events of the interface (read by the reader, else queue 0)
    uint32_t nqueues = 1;
    bool dispatch = false;  // the reader hands the queues their frames
    afp_queue reader;       // its receive socket and ring
    int send_fd = -1;       // a socket single frames and sendmmsg go by
    // Sockets of the socket priorities frames leave with through the
    // interface's queues (not bypassed), made on first use.
    std::mutex prio_lock;
    std::map<uint32_t, int> prio_fd;
    int fanout_type = PACKET_FANOUT_CBPF;  // how the group spreads frames
    std::atomic<uint32_t> mtu{0};  // the interface's, as last known (0: not known)
    // The device's own hold and one for each receive burst whose kick of a
    // transmit ring of it is still to come: the rings go with the last.
    std::atomic<uint32_t> refs{1};
    afp_queue q[AFP_MAX_QUEUES];
};

// The transmit rings whose kick the calling thread's receive burst holds
// back until its end (one system call for the burst's frames through a
// ring, not one for each of its transmits), each with a hold on its device.
constexpr uint32_t AFP_TX_HELD_MAX = 16;
struct afp_tx_held {
    bool open = false;
    uint32_t n = 0;
    afp_dev *dev[AFP_TX_HELD_MAX];
    afp_tx_ring *ring[AFP_TX_HELD_MAX];
};
thread_local afp_tx_held afp_held;

// Carrier changes of the interface become the uplink's link state.
// Link messages of other interfaces are dropped in the kernel: a host with
// many interfaces changing would otherwise wake the reader for each.
// (Classic BPF loads in network order: the index is compared swapped.)
void afp_link_filter(int fd, int ifindex)
{
    constexpr uint32_t index_at = sizeof(nlmsghdr) + offsetof(ifinfomsg, ifi_index);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, index_at),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl((uint32_t)ifindex), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog prog{(unsigned short)(sizeof(code) / sizeof(code[0])), code};
    // Without the filter the handler still looks at the index itself.
    (void)setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof(prog));
}

void afp_link_event(hsw_netdev_rx *rx, bool at_start)
{
    afp_dev *a = static_cast<afp_queue *>(rx->ctx)->dev;
    if (at_start) {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        strncpy(ifr.ifr_name, a->ifname.c_str(), IFNAMSIZ - 1);
        int rc = s < 0 ? -1 : ioctl(s, SIOCGIFFLAGS, &ifr);
        if (s >= 0)
            close(s);
        if (rc == 0)
            hsw_netdev_port.link_event(rx->port, (ifr.ifr_flags & IFF_UP) && (ifr.ifr_flags & IFF_RUNNING));
        return;
    }
    char buf[8192];
    ssize_t n;
    while ((n = recv(a->nl_fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
        int len = (int)n;
        for (nlmsghdr *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, (unsigned)len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type != RTM_NEWLINK)
                continue;
            ifinfomsg *ifi = static_cast<ifinfomsg *>(NLMSG_DATA(h));
            if (ifi->ifi_index != a->ifindex)
                continue;
            int alen = (int)IFLA_PAYLOAD(h);
            for (rtattr *at = IFLA_RTA(ifi); RTA_OK(at, alen); at = RTA_NEXT(at, alen))
                if (at->rta_type == IFLA_MTU && RTA_PAYLOAD(at) >= sizeof(uint32_t)) {
                    uint32_t mtu;
                    memcpy(&mtu, RTA_DATA(at), sizeof(mtu));
                    a->mtu.store(mtu, std::memory_order_relaxed);
                }
            hsw_netdev_port.link_event(rx->port, (ifi->ifi_flags & IFF_UP) && (ifi->ifi_flags & AFP_IFF_LOWER_UP));
        }
    }
}

// A received frame behind its virtio header (flags, GSO type, header
// length, GSO size, checksum start and offset; little-endian): a checksum
// the sender left to its device (the field holds the pseudo-header sum) is
// completed over the frame from its start on. False for a frame of a large
// send (GSO) or one whose checksum field lies outside it.
bool afp_vnet_rx(const uint8_t *vh, uint8_t *frame, uint32_t len)
{
    if (vh[1] != 0)
        return false;
    if (!(vh[0] & 0x01))
        return true;
    const uint32_t start = (uint32_t)(vh[6] | vh[7] << 8), field = start + (uint32_t)(vh[8] | vh[9] << 8);
    if (field + 2 > len)
        return false;
    // A computed 0 goes as 0xffff whatever the protocol, as Linux sends it.
    qk_csum_complete(frame + start, len - start, field - start, true);
    return true;
}

int afp_read(hsw_netdev_rx *rx, uint8_t *buf, uint32_t len, uint16_t *tci)
{
    const bool vnet = static_cast<afp_queue *>(rx->ctx)->vnet;
    for (;;) {
        sockaddr_ll from{};
        char cbuf[CMSG_SPACE(sizeof(tpacket_auxdata))];
        uint8_t vh[AFP_VNET_HDR_LEN];
        iovec iov[2] = {{vh, sizeof vh}, {buf, len}};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof(from);
        msg.msg_iov = vnet ? iov : iov + 1;
        msg.msg_iovlen = vnet ? 2 : 1;
        msg.msg_control = cbuf;
        msg.msg_controllen = sizeof(cbuf);
        ssize_t n = recvmsg(rx->fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0)
            return (errno == EAGAIN || errno == EINTR || errno == ENETDOWN) ? 0 : -1;
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue;
        if (vnet && n < (ssize_t)AFP_VNET_HDR_LEN)
            continue;
        if (vnet)
            n -= AFP_VNET_HDR_LEN;
        if ((size_t)n > len || (vnet && !afp_vnet_rx(vh, buf, (uint32_t)n))) {
            rx->oversize.fetch_add(1);
            hsw_netdev_port.count_backend_drops(rx->port, 1, hsw_netdev_drop::oversize);
            continue;
        }
        uint32_t l = (uint32_t)n;
        *tci = 0;
        bool aux_tag = false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA)
                continue;
            tpacket_auxdata aux;
            memcpy(&aux, CMSG_DATA(c), sizeof(aux));
            if (aux.tp_status & TP_STATUS_VLAN_VALID) {
                *tci = aux.tp_vlan_tci;
                aux_tag = true;
            }
        }
        if (!aux_tag)
            *tci = hsw_netdev_untag(buf, &l, nullptr);
        return (int)l;
    }
}

tpacket_block_desc *afp_block(afp_ring *r, uint32_t i)
{
    return reinterpret_cast<tpacket_block_desc *>(r->map + (size_t)i * AFP_BLOCK_SIZE);
}

// The kernel's drops for want of room in the ring since the last look (the
// socket's statistics, which a read clears) go to the port's count.
void afp_ring_losses(hsw_netdev_rx *rx)
{
    tpacket_stats_v3 st{};
    socklen_t l = sizeof(st);
    if (getsockopt(rx->fd, SOL_PACKET, PACKET_STATISTICS, &st, &l) == 0 && st.tp_drops)
        hsw_netdev_port.count_backend_drops(rx->port, st.tp_drops, hsw_netdev_drop::ring);
}

// The next block of the ring when the kernel has handed it over (its
// frames counted in r->left, the kernel's drops before it counted); null
// otherwise, *stalled when frames of it are still out since the last lap
// (the reader's ring). An empty block goes straight back.
tpacket_block_desc *afp_block_start(hsw_netdev_rx *rx, afp_ring *r, bool *stalled)
{
    for (;;) {
        tpacket_block_desc *b = afp_block(r, r->block);
        if (r->holds && r->holds[r->block].out.load(std::memory_order_acquire)) {
            *stalled = true;
            return nullptr;
        }
        if (!(__atomic_load_n(&b->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER))
            return nullptr;
        afp_ring_losses(rx);
        r->left = b->hdr.bh1.num_pkts;
        r->frame = reinterpret_cast<const uint8_t *>(b) + b->hdr.bh1.offset_to_first_pkt;
        if (r->left)
            return b;
        __atomic_store_n(&b->hdr.bh1.block_status, (uint32_t)TP_STATUS_KERNEL, __ATOMIC_RELEASE);
        r->block = (r->block + 1) % r->nblocks;
    }
}

// A frame of the ring that the switch is to get: its bytes, length and
// tag (*aux: given out of band); behind a virtio header (vnet) its checksum
// completed in place. False for a frame the host sent itself or one cut
// short, too long or of a large send (counted).
bool afp_ring_frame(hsw_netdev_rx *rx, const uint8_t *at, const uint8_t **f, uint32_t *len, uint16_t *tci,
                    bool *aux, bool vnet)
{
    const tpacket3_hdr *h = reinterpret_cast<const tpacket3_hdr *>(at);
    const sockaddr_ll *from = reinterpret_cast<const sockaddr_ll *>(at + TPACKET_ALIGN(sizeof(tpacket3_hdr)));
    if (from->sll_pkttype == PACKET_OUTGOING)
        return false;
    if (h->tp_snaplen < h->tp_len || h->tp_snaplen > HSW_NETDEV_FRAME_MAX + 4 || (vnet && h->tp_mac < AFP_VNET_HDR_LEN) ||
        (vnet && !afp_vnet_rx(at + h->tp_mac - AFP_VNET_HDR_LEN, const_cast<uint8_t *>(at) + h->tp_mac, h->tp_snaplen))) {
        rx->oversize.fetch_add(1, std::memory_order_relaxed);
        hsw_netdev_port.count_backend_drops(rx->port, 1, hsw_netdev_drop::oversize);
        return false;
    }
    *aux = h->tp_status & TP_STATUS_VLAN_VALID;
    *tci = *aux ? (uint16_t)h->hv1.tp_vlan_tci : 0;
    *f = at + h->tp_mac;
    *len = h->tp_snaplen;
    return true;
}

// A queue's own ring: up to max frames into the list; a block goes back to
// the kernel once read.
int afp_ring_burst(hsw_netdev_rx *rx, vmk_PktList list, uint32_t max)
{
    afp_queue *q = static_cast<afp_queue *>(rx->ctx);
    afp_ring *r = &q->ring;
    uint32_t got = 0;
    bool stalled = false;
    while (got < max) {
        if (r->left == 0 && !afp_block_start(rx, r, &stalled))
            break;
        const uint8_t *f;
        uint32_t len;
        uint16_t tci;
        bool aux;
        if (afp_ring_frame(rx, r->frame, &f, &len, &tci, &aux, q->vnet) &&
            hsw_netdev_rx_put(rx, list, f, len, tci, !aux))
            got++;
        r->frame += reinterpret_cast<const tpacket3_hdr *>(r->frame)->tp_next_offset;
        if (--r->left == 0) {
            __atomic_store_n(&afp_block(r, r->block)->hdr.bh1.block_status, (uint32_t)TP_STATUS_KERNEL,
                             __ATOMIC_RELEASE);
            r->block = (r->block + 1) % r->nblocks;
        }
    }
    return (int)got;
}

// n references of a block of the reader's ring are dropped; the last gives
// the block back to the kernel (before it is marked in: the reader then
// finds it the kernel's).
void afp_block_drop(afp_ring *r, uint32_t block, uint32_t n)
{
    afp_block_hold *hold = &r->holds[block];
    if (hold->refs.fetch_sub(n, std::memory_order_acq_rel) != n)
        return;
    __atomic_store_n(&afp_block(r, block)->hdr.bh1.block_status, (uint32_t)TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    hold->out.store(false, std::memory_order_release);
}

// The reader: up to max frames of its ring handed, where they lie, to the
// inboxes of their flows' queues (a hash of the flow, so that a flow keeps
// its order), whose threads copy them out; how many. The ring holds the
// frames until then: a block goes back to the kernel once the reader is
// through it and the threads have taken their frames of it.
int afp_reader_burst(hsw_netdev_rx *rx, vmk_PktList, uint32_t max)
{
    afp_queue *rq = static_cast<afp_queue *>(rx->ctx);
    afp_dev *a = rq->dev;
    afp_ring *r = &rq->ring;
    const uint32_t n = a->nqueues;
    uint32_t head[AFP_MAX_QUEUES];
    for (uint32_t i = 0; i < n; i++)
        head[i] = a->q[i].inbox->head.load(std::memory_order_relaxed);
    // The blocks the burst handed frames of, in order: how many, and
    // whether the reader is through the block.
    struct seen_block {
        uint32_t block, frames;
        bool done;
    } seen[HSW_NETDEV_RX_BURST];
    uint32_t nseen = 0, got = 0;
    bool stalled = false;
    while (got < max) {
        if (r->left == 0) {
            if (nseen == HSW_NETDEV_RX_BURST || !afp_block_start(rx, r, &stalled))
                break;
            r->holds[r->block].refs.store(1, std::memory_order_relaxed);
            r->holds[r->block].out.store(true, std::memory_order_relaxed);
        }
        if (nseen == 0 || seen[nseen - 1].block != r->block)
            seen[nseen++] = {r->block, 0, false};
        const uint8_t *f;
        uint32_t len;
        uint16_t tci;
        bool aux;
        if (afp_ring_frame(rx, r->frame, &f, &len, &tci, &aux, rq->vnet)) {
            uint32_t k = hsw_netdev_flow_queue(f, len, tci, n);
            a->q[k].inbox->slot[head[k]++ % AFP_INBOX] = {(uint32_t)(f - r->map),
                                                          (uint16_t)(len | (aux ? 0 : AFP_HANDED_TAGGED)), tci};
            seen[nseen - 1].frames++;
            got++;
        }
        r->frame += reinterpret_cast<const tpacket3_hdr *>(r->frame)->tp_next_offset;
        if (--r->left == 0) {
            seen[nseen - 1].done = true;
            r->block = (r->block + 1) % r->nblocks;
        }
    }
    // The frames hold their blocks before their threads can see them.
    for (uint32_t i = 0; i < nseen; i++)
        if (seen[i].frames)
            r->holds[seen[i].block].refs.fetch_add(seen[i].frames, std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; i++) {
        afp_inbox *in = a->q[i].inbox;
        if (head[i] == in->head.load(std::memory_order_relaxed))
            continue;
        in->head.store(head[i], std::memory_order_seq_cst);
        if (in->asleep.load(std::memory_order_seq_cst)) {
            uint64_t one = 1;
            ssize_t w = write(a->q[i].fd, &one, sizeof(one));
            (void)w;
        }
    }
    for (uint32_t i = 0; i < nseen; i++)
        if (seen[i].done)
            afp_block_drop(r, seen[i].block, 1);
    // Nothing new, yet the socket was readable: it stays so while the block
    // before the kernel's current one is out (the threads still copy from
    // it, or are a whole ring behind). A short wait instead of a spin.
    if (got == 0) {
        timespec ts = {0, 50 * 1000};
        nanosleep(&ts, nullptr);
    }
    return (int)got;
}

// A queue's thread: up to max frames out of its inbox, copied out of the
// reader's ring (whose blocks it then lets go). Fewer than max: the inbox is
// empty and marked asleep, so that the next frame handed in wakes the
// thread's wait.
int afp_inbox_burst(hsw_netdev_rx *rx, vmk_PktList list, uint32_t max)
{
    afp_queue *q = static_cast<afp_queue *>(rx->ctx);
    afp_inbox *in = q->inbox;
    afp_ring *ring = &q->dev->reader.ring;
    uint64_t v;
    ssize_t r = read(q->fd, &v, sizeof(v));  // the wake-up, before what it stands for
    (void)r;
    in->asleep.store(false, std::memory_order_relaxed);
    uint32_t tail = in->tail.load(std::memory_order_relaxed);
    uint32_t got = 0;
    // Frames taken of one block, not yet let go.
    uint32_t block = 0, taken = 0;
    for (;;) {
        uint32_t head = in->head.load(std::memory_order_acquire);
        for (; got < max && tail != head; got++, tail++) {
            const afp_handed e = in->slot[tail % AFP_INBOX];
            uint32_t b = e.off / AFP_BLOCK_SIZE;
            if (taken && b != block) {
                afp_block_drop(ring, block, taken);
                taken = 0;
            }
            block = b;
            taken++;
            hsw_netdev_rx_put(rx, list, ring->map + e.off, e.len & ~AFP_HANDED_TAGGED, e.tci,
                              (e.len & AFP_HANDED_TAGGED) != 0);
        }
        in->tail.store(tail, std::memory_order_release);
        if (taken) {
            afp_block_drop(ring, block, taken);
            taken = 0;
        }
        if (got == max)
            return (int)got;
        in->asleep.store(true, std::memory_order_seq_cst);
        if (in->head.load(std::memory_order_seq_cst) == tail)
            return (int)got;
        in->asleep.store(false, std::memory_order_relaxed);
    }
}

// The receive ring on the (not yet bound) socket; false: frame by frame.
bool afp_ring_setup(int fd, afp_ring *r)
{
    int v = TPACKET_V3;
    if (setsockopt(fd, SOL_PACKET, PACKET_VERSION, &v, sizeof(v)) != 0)
        return false;
    tpacket_req3 req{};
    req.tp_block_size = AFP_BLOCK_SIZE;
    req.tp_block_nr = r->nblocks;
    req.tp_frame_size = AFP_FRAME_SIZE;
    req.tp_frame_nr = AFP_BLOCK_SIZE / AFP_FRAME_SIZE * r->nblocks;
    req.tp_retire_blk_tov = AFP_BLOCK_TIMEOUT_MS;
    if (setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &req, sizeof(req)) != 0)
        return false;
    size_t size = (size_t)AFP_BLOCK_SIZE * r->nblocks;
    void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        tpacket_req3 none{};
        setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &none, sizeof(none));
        return false;
    }
    r->map = static_cast<uint8_t *>(m);
    r->size = size;
    return true;
}

// The transmit socket and its ring, bound to the interface (it receives
// nothing); false: bursts go by sendmmsg.
bool afp_tx_setup(afp_dev *a, afp_tx_ring *t)
{
    int ifindex = a->ifindex;
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int v = TPACKET_V2, one = 1;
    tpacket_req req{};
    req.tp_block_size = AFP_TX_SLOT * 16;
    req.tp_block_nr = AFP_TX_SLOTS / 16;
    req.tp_frame_size = AFP_TX_SLOT;
    req.tp_frame_nr = AFP_TX_SLOTS;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = 0;
    sll.sll_ifindex = ifindex;
    void *m = MAP_FAILED;
    // A virtio header before each frame whose header length is the whole
    // frame: the kernel copies it into the packet it sends instead of
    // attaching the ring's pages (which a veth peer would copy again).
    if (setsockopt(fd, SOL_PACKET, PACKET_VERSION, &v, sizeof(v)) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_LOSS, &one, sizeof(one)) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &one, sizeof(one)) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_TX_RING, &req, sizeof(req)) != 0 ||
        (m = mmap(nullptr, (size_t)AFP_TX_SLOT * AFP_TX_SLOTS, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) ==
            MAP_FAILED ||
        bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof(sll)) != 0) {
        if (m != MAP_FAILED)
            munmap(m, (size_t)AFP_TX_SLOT * AFP_TX_SLOTS);
        close(fd);
        return false;
    }
#ifdef PACKET_QDISC_BYPASS
    setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof(one));
#endif
    t->mtu = &a->mtu;
    t->fd = fd;
    t->map = static_cast<uint8_t *>(m);
    t->size = (size_t)AFP_TX_SLOT * AFP_TX_SLOTS;
    return true;
}

// A frame longer than the interface's MTU lets it send (its Ethernet header,
// and an 802.1Q tag when it leaves with one). The kernel would skip it in
// the ring without a word, as if sent.
bool afp_over_mtu(const afp_tx_ring *t, const hsw_netdev_frame &f)
{
    uint32_t mtu = t->mtu ? t->mtu->load(std::memory_order_relaxed) : 0;
    if (mtu == 0)
        return false;
    uint32_t len = f.len;
    bool tagged = len >= 14 && f.data[12] == 0x81 && f.data[13] == 0x00;
    if (f.tci && len >= 12) {
        len += 4;
        tagged = true;
    }
    return len > mtu + 14 + (tagged ? 4 : 0);
}

// Kicks the kernel to send what the ring holds (under the ring's lock). It
// stops early when the socket's send buffer is full: kick again (a few
// times) while the last frame queued still waits in its slot, so that none
// waits for the next kick.
VMK_ReturnStatus afp_tx_kick(afp_tx_ring *t)
{
    t->unkicked = 0;
    uint32_t last = (t->head + AFP_TX_SLOTS - 1) % AFP_TX_SLOTS;
    const tpacket2_hdr *lh = reinterpret_cast<const tpacket2_hdr *>(t->map + (size_t)last * AFP_TX_SLOT);
    for (int kick = 0; kick < 8; kick++) {
        if (sendto(t->fd, nullptr, 0, MSG_DONTWAIT, nullptr, 0) < 0 && errno != EAGAIN && errno != ENOBUFS)
            return hsw_netdev_errno_status(errno);
        if (__atomic_load_n(&lh->tp_status, __ATOMIC_ACQUIRE) != TP_STATUS_SEND_REQUEST)
            break;
    }
    return VMK_OK;
}

// The ring's kick left to the end of the calling thread's receive burst;
// false when no burst is open (or it holds as many rings as it can).
bool afp_tx_hold(afp_dev *a, afp_tx_ring *t)
{
    afp_tx_held &h = afp_held;
    if (!h.open)
        return false;
    for (uint32_t i = 0; i < h.n; i++)
        if (h.ring[i] == t)
            return true;
    if (h.n == AFP_TX_HELD_MAX)
        return false;
    a->refs.fetch_add(1, std::memory_order_relaxed);
    h.dev[h.n] = a;
    h.ring[h.n++] = t;
    return true;
}

// Fills free slots of the ring: a frame queued counts as sent. A full ring
// is kicked and filled on; what is queued is kicked at once, or at the end
// of the calling thread's receive burst.
uint32_t afp_tx_ring_burst(afp_dev *a, afp_tx_ring *t, const hsw_netdev_frame *frames, uint32_t n,
                           VMK_ReturnStatus *st)
{
    constexpr uint32_t data_off = TPACKET2_HDRLEN - sizeof(sockaddr_ll);
    std::lock_guard<std::mutex> g(t->lock);
    VMK_ReturnStatus ks = VMK_OK;
    uint32_t queued = 0, kicks = 0;
    while (queued < n) {
        const hsw_netdev_frame &f = frames[queued];
        uint8_t *slot = t->map + (size_t)t->head * AFP_TX_SLOT;
        tpacket2_hdr *h = reinterpret_cast<tpacket2_hdr *>(slot);
        uint32_t status = __atomic_load_n(&h->tp_status, __ATOMIC_ACQUIRE);
        if (status != TP_STATUS_AVAILABLE && !(status & TP_STATUS_WRONG_FORMAT)) {
            // Full: what waits unsent goes first.
            if (t->unkicked == 0 || kicks == 8)
                break;
            kicks++;
            if ((ks = afp_tx_kick(t)) != VMK_OK)
                break;
            continue;
        }
        uint32_t len = f.len;
        if (len + 4 + AFP_VNET_HDR_LEN > AFP_TX_SLOT - data_off || afp_over_mtu(t, f)) {
            if (st)
                *st = VMK_LIMIT_EXCEEDED;
            break;
        }
        uint8_t *d = slot + data_off + AFP_VNET_HDR_LEN;
        if (f.tci && len >= 12)
            len = hsw_netdev_tag(f.data, len, f.tci, d);
        else
            memcpy(d, f.data, len);
        uint8_t *vh = slot + data_off;
        memset(vh, 0, AFP_VNET_HDR_LEN);
        vh[2] = (uint8_t)len;
        vh[3] = (uint8_t)(len >> 8);
        h->tp_len = len + (uint32_t)AFP_VNET_HDR_LEN;
        __atomic_store_n(&h->tp_status, (uint32_t)TP_STATUS_SEND_REQUEST, __ATOMIC_RELEASE);
        t->head = (t->head + 1) % AFP_TX_SLOTS;
        t->unkicked++;
        queued++;
    }
    if (t->unkicked && !afp_tx_hold(a, t)) {
        VMK_ReturnStatus k = afp_tx_kick(t);
        if (ks == VMK_OK)
            ks = k;
    }
    if (st && *st == VMK_OK && ks != VMK_OK)
        *st = ks;
    if (queued < n && st && *st == VMK_OK)
        *st = VMK_NO_RESOURCES;
    return queued;
}

// Through the sending CPU's transmit ring, else sendmmsg (the tag goes in
// through the frame's iovec).
uint32_t afp_transmit_plain(hsw_netdev *dev, const hsw_netdev_frame *frames, uint32_t n, VMK_ReturnStatus *st)
{
    afp_dev *a = static_cast<afp_dev *>(dev->priv);
    int32_t cpu = hsw_cpu_current();
    afp_tx_ring *t = &a->q[cpu >= 0 ? (uint32_t)cpu % a->nqueues : 0].tx;
    if (t->map)
        return afp_tx_ring_burst(a, t, frames, n, st);
    mmsghdr msgs[HSW_NETDEV_TX_BURST];
    iovec iov[HSW_NETDEV_TX_BURST][3];
    uint8_t tags[HSW_NETDEV_TX_BURST][4];
    uint32_t sent = 0;
    while (sent < n) {
        uint32_t k = n - sent < HSW_NETDEV_TX_BURST ? n - sent : HSW_NETDEV_TX_BURST;
        for (uint32_t i = 0; i < k; i++) {
            const hsw_netdev_frame &f = frames[sent + i];
            msghdr &m = msgs[i].msg_hdr;
            m = msghdr{};
            m.msg_iov = iov[i];
            if (f.tci && f.len >= 12) {
                tags[i][0] = 0x81;
                tags[i][1] = 0x00;
                tags[i][2] = (uint8_t)(f.tci >> 8);
                tags[i][3] = (uint8_t)f.tci;
                iov[i][0] = {const_cast<uint8_t *>(f.data), 12};
                iov[i][1] = {tags[i], 4};
                iov[i][2] = {const_cast<uint8_t *>(f.data) + 12, f.len - 12};
                m.msg_iovlen = 3;
            } else {
                iov[i][0] = {const_cast<uint8_t *>(f.data), f.len};
                m.msg_iovlen = 1;
            }
        }
        int r = sendmmsg(a->send_fd, msgs, k, MSG_DONTWAIT);
        if (r <= 0) {
            if (st)
                *st = r == 0 || errno == EAGAIN || errno == ENOBUFS ? VMK_NO_RESOURCES : hsw_netdev_errno_status(errno);
            return sent;
        }
        sent += (uint32_t)r;
    }
    return sent;
}

// The socket of a priority, bound to the interface (it receives nothing),
// with a send buffer large enough that the interface's queue, not the
// socket, decides what is dropped: -1 when it cannot be made.
int afp_prio_socket(afp_dev *a, uint32_t priority)
{
    std::lock_guard<std::mutex> g(a->prio_lock);
    auto it = a->prio_fd.find(priority);
    if (it != a->prio_fd.end())
        return it->second;
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int prio = (int)priority, buf = 16 << 20;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = 0;
    sll.sll_ifindex = a->ifindex;
    if (setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &prio, sizeof(prio)) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof(sll)) != 0) {
        close(fd);
        return -1;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buf, sizeof(buf)) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
    a->prio_fd[priority] = fd;
    return fd;
}

// A frame with a priority: a frame its queue drops (full) counts as sent,
// as a NIC's queue would take and drop it.
VMK_ReturnStatus afp_send_prio(afp_dev *a, const hsw_netdev_frame &f)
{
    int fd = afp_prio_socket(a, f.priority);
    if (fd < 0)
        return VMK_FAILURE;
    uint8_t tagged[HSW_NETDEV_FRAME_MAX + 4];
    const uint8_t *out = f.data;
    uint32_t len = f.len;
    if (f.tci && len >= 12) {
        len = hsw_netdev_tag(f.data, len, f.tci, tagged);
        out = tagged;
    }
    if (send(fd, out, len, MSG_DONTWAIT) < 0 && errno != ENOBUFS && errno != EAGAIN)
        return errno == EMSGSIZE ? VMK_LIMIT_EXCEEDED : hsw_netdev_errno_status(errno);
    return VMK_OK;
}

// Frames with a priority through their sockets, the others as plain bursts.
uint32_t afp_transmit_burst(hsw_netdev *dev, const hsw_netdev_frame *frames, uint32_t n, VMK_ReturnStatus *st)
{
    afp_dev *a = static_cast<afp_dev *>(dev->priv);
    uint32_t done = 0;
    while (done < n) {
        if (frames[done].priority) {
            VMK_ReturnStatus s = afp_send_prio(a, frames[done]);
            if (s != VMK_OK) {
                if (st)
                    *st = s;
                return done;
            }
            done++;
            continue;
        }
        uint32_t run = 0;
        while (done + run < n && !frames[done + run].priority)
            run++;
        uint32_t sent = afp_transmit_plain(dev, frames + done, run, st);
        done += sent;
        if (sent < run)
            return done;
    }
    return done;
}

VMK_ReturnStatus afp_transmit(hsw_netdev *dev, const uint8_t *frame, uint32_t len, uint16_t tci)
{
    afp_dev *a = static_cast<afp_dev *>(dev->priv);
    uint8_t tagged[HSW_NETDEV_FRAME_MAX + 4];
    const uint8_t *out = frame;
    if (tci) {
        len = hsw_netdev_tag(frame, len, tci, tagged);
        out = tagged;
    }
    ssize_t n = send(a->send_fd, out, len, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN ? VMK_NO_RESOURCES : hsw_netdev_errno_status(errno);
    return VMK_OK;
}

void afp_stop(hsw_netdev *dev)
{
    afp_dev *a = static_cast<afp_dev *>(dev->priv);
    hsw_netdev_rx_stop(&a->reader.rx);
    for (uint32_t i = 0; i < a->nqueues; i++)
        hsw_netdev_rx_stop(&a->q[i].rx);
}

VMK_ReturnStatus afp_start(hsw_netdev *dev)
{
    afp_dev *a = static_cast<afp_dev *>(dev->priv);
    for (uint32_t i = 0; i < a->nqueues; i++) {
        VMK_ReturnStatus st = hsw_netdev_rx_start(&a->q[i].rx);
        if (st != VMK_OK) {
            afp_stop(dev);
            return st;
        }
    }
    VMK_ReturnStatus st = a->dispatch ? hsw_netdev_rx_start(&a->reader.rx) : VMK_OK;
    if (st != VMK_OK)
        afp_stop(dev);
    return st;
}

// A queue's receive side: its socket and ring, or its inbox.
void afp_close_rx(afp_queue *q)
{
    delete q->inbox;
    q->inbox = nullptr;
    delete[] q->ring.holds;
    q->ring.holds = nullptr;
    if (q->ring.map)
        munmap(q->ring.map, q->ring.size);
    if (q->fd >= 0)
        close(q->fd);
    q->ring.map = nullptr;
    q->fd = -1;
}

void afp_close_tx(afp_queue *q)
{
    if (q->tx.map)
        munmap(q->tx.map, q->tx.size);
    if (q->tx.fd >= 0)
        close(q->tx.fd);
    q->tx.map = nullptr;
    q->tx.fd = -1;
}

void afp_close_queue(afp_queue *q)
{
    afp_close_rx(q);
    afp_close_tx(q);
}

// The last hold on the device: its transmit rings go.
void afp_unref(afp_dev *a)
{
    if (a->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    for (uint32_t i = 0; i < a->nqueues; i++)
        afp_close_tx(&a->q[i]);
    delete a;
}

void afp_destroy(hsw_netdev *dev)
{
    afp_dev *a = static_cast<afp_dev *>(dev->priv);
    afp_close_queue(&a->reader);
    for (uint32_t i = 0; i < a->nqueues; i++)
        afp_close_rx(&a->q[i]);
    if (a->nl_fd >= 0)
        close(a->nl_fd);
    if (a->send_fd >= 0)
        close(a->send_fd);
    for (auto &[prio, fd] : a->prio_fd)
        close(fd);
    a->nl_fd = a->send_fd = -1;
    a->prio_fd.clear();
    delete dev;
    afp_unref(a);
}

VMK_ReturnStatus afp_set_mtu(hsw_netdev *dev, uint32_t mtu)
{
    afp_dev *a = static_cast<afp_dev *>(dev->priv);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return hsw_netdev_errno_status(errno);
    ifreq ifr{};
    strncpy(ifr.ifr_name, a->ifname.c_str(), IFNAMSIZ - 1);
    ifr.ifr_mtu = (int)mtu;
    int rc = ioctl(s, SIOCSIFMTU, &ifr);
    int e = errno;
    close(s);
    if (rc == 0)
        a->mtu.store(mtu, std::memory_order_relaxed);
    return rc == 0 ? VMK_OK : hsw_netdev_errno_status(e);
}

const hsw_netdev_ops afp_ops = {"afpacket", afp_transmit,  afp_start,         afp_stop,
                                 nullptr,    afp_destroy,   afp_set_mtu,       afp_transmit_burst,
                                 nullptr};

VMK_ReturnStatus afp_fail(std::string *err, const std::string &what, int e, int fd)
{
    if (fd >= 0)
        close(fd);
    if (err)
        *err = what + ": " + strerror(e);
    return hsw_netdev_errno_status(e);
}

}  // namespace

HSW_HOST_API void hsw_netdev_tx_batch_begin()
{
    afp_held.open = true;
}

HSW_HOST_API void hsw_netdev_tx_batch_end()
{
    afp_tx_held &h = afp_held;
    h.open = false;
    for (uint32_t i = 0; i < h.n; i++) {
        {
            std::lock_guard<std::mutex> g(h.ring[i]->lock);
            if (h.ring[i]->unkicked)
                afp_tx_kick(h.ring[i]);
        }
        afp_unref(h.dev[i]);
    }
    h.n = 0;
}

HSW_HOST_API std::vector<sock_filter> hsw_netdev_flow_program()
{
    std::vector<sock_filter> p;
    auto op = [&p](uint16_t code, uint32_t k) { p.push_back(BPF_STMT(code, k)); };
    // M[0] = M[0] * golden + A
    auto mix = [&] {
        op(BPF_MISC | BPF_TAX, 0);
        op(BPF_LD | BPF_MEM, 0);
        op(BPF_ALU | BPF_MUL | BPF_K, 0x9E3779B1u);
        op(BPF_ALU | BPF_ADD | BPF_X, 0);
        op(BPF_ST, 0);
    };
    auto word = [&](uint32_t k) {
        op(BPF_LD | BPF_W | BPF_ABS, k);
        mix();
    };
    // A conditional jump whose targets are set once known.
    auto jump = [&p](uint16_t code, uint32_t k) {
        p.push_back(BPF_JUMP(BPF_JMP | code | BPF_K, k, 0, 0));
        return p.size() - 1;
    };
    auto always = [&p] {
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JA, 0, 0, 0));
        return p.size() - 1;
    };
    auto to = [](size_t at, size_t target) { return (uint8_t)(target - at - 1); };
    op(BPF_LD | BPF_IMM, 0);
    op(BPF_ST, 0);
    // Packet offsets count from the network header; the link layer's from
    // SKF_LL_OFF.
    const uint32_t ll = (uint32_t)SKF_LL_OFF;
    word(ll + 0);
    word(ll + 4);
    word(ll + 8);
    op(BPF_LD | BPF_W | BPF_ABS, (uint32_t)(SKF_AD_OFF + SKF_AD_VLAN_TAG));
    mix();
    op(BPF_LD | BPF_H | BPF_ABS, (uint32_t)(SKF_AD_OFF + SKF_AD_PROTOCOL));
    size_t is_v4 = jump(BPF_JEQ, 0x0800), is_v6 = jump(BPF_JEQ, 0x86DD);
    size_t v4 = p.size();
    word(12);
    word(16);
    op(BPF_LD | BPF_H | BPF_ABS, 6);
    size_t frag = jump(BPF_JSET, 0x3FFF);
    op(BPF_LD | BPF_B | BPF_ABS, 9);
    size_t tcp4 = jump(BPF_JEQ, 6), udp4 = jump(BPF_JEQ, 17);
    size_t ports4 = p.size();
    op(BPF_LDX | BPF_B | BPF_MSH, 0);
    op(BPF_LD | BPF_W | BPF_IND, 0);
    mix();
    size_t end4 = always();
    size_t v6 = p.size();
    for (uint32_t k = 8; k < 40; k += 4)
        word(k);
    op(BPF_LD | BPF_B | BPF_ABS, 6);
    size_t tcp6 = jump(BPF_JEQ, 6), udp6 = jump(BPF_JEQ, 17);
    size_t ports6 = p.size();
    word(40);
    size_t done = p.size();
    // The final mix spreads every bit into the low ones.
    op(BPF_LD | BPF_MEM, 0);
    for (int i = 0; i < 2; i++) {
        op(BPF_MISC | BPF_TAX, 0);
        op(BPF_ALU | BPF_RSH | BPF_K, 16);
        op(BPF_ALU | BPF_XOR | BPF_X, 0);
        op(BPF_ALU | BPF_MUL | BPF_K, 0x45D9F3Bu);
    }
    op(BPF_RET | BPF_A, 0);
    p[is_v4].jt = to(is_v4, v4);
    p[is_v4].jf = 0;
    p[is_v6].jt = to(is_v6, v6);
    p[is_v6].jf = to(is_v6, done);
    p[frag].jt = to(frag, done);
    p[tcp4].jt = to(tcp4, ports4);
    p[udp4].jt = to(udp4, ports4);
    p[udp4].jf = to(udp4, done);
    p[end4].k = (uint32_t)(done - end4 - 1);
    p[tcp6].jt = to(tcp6, ports6);
    p[udp6].jt = to(udp6, ports6);
    p[udp6].jf = to(udp6, done);
    return p;
}

namespace {
// Joins the socket to the port's fanout group: fanout -1 makes a new one
// (with the flow program, or the kernel's flow hash where the kernel has no
// programs) and sets fanout to its id (nonzero).
bool afp_join_fanout(afp_dev *a, int fd, int *fanout)
{
    int flags = AFP_FANOUT_IGNORE_OUTGOING;
    if (*fanout > 0) {
        int v = (*fanout & 0xFFFF) | (a->fanout_type | flags) << 16;
        return setsockopt(fd, SOL_PACKET, PACKET_FANOUT, &v, sizeof(v)) == 0;
    }
    a->fanout_type = PACKET_FANOUT_CBPF;
    int v = (PACKET_FANOUT_CBPF | flags | PACKET_FANOUT_FLAG_UNIQUEID) << 16;
    if (setsockopt(fd, SOL_PACKET, PACKET_FANOUT, &v, sizeof(v)) == 0) {
        std::vector<sock_filter> code = hsw_netdev_flow_program();
        sock_fprog prog = {(unsigned short)code.size(), code.data()};
        if (setsockopt(fd, SOL_PACKET, PACKET_FANOUT_DATA, &prog, sizeof(prog)) != 0)
            return false;
    } else {
        a->fanout_type = PACKET_FANOUT_HASH;
        v = (PACKET_FANOUT_HASH | flags | PACKET_FANOUT_FLAG_UNIQUEID) << 16;
        if (setsockopt(fd, SOL_PACKET, PACKET_FANOUT, &v, sizeof(v)) != 0)
            return false;
    }
    socklen_t l = sizeof(v);
    if (getsockopt(fd, SOL_PACKET, PACKET_FANOUT, &v, &l) != 0)
        return false;
    *fanout = (v & 0xFFFF) | 0x10000;  // nonzero even for group 0
    return true;
}

// A queue's receive socket with its ring (frame by frame where the ring
// cannot be set up), bound and promiscuous, and its transmit ring (tx).
// fanout: the group to join (0: none; -1: a new one, whose id it is set to).
VMK_ReturnStatus afp_open_queue(afp_dev *a, afp_queue *q, int *fanout, bool tx, std::string *err)
{
    const std::string &ifname = a->ifname;
    // Protocol 0 until the bind sets it: with a protocol, the socket takes
    // the frames of every interface until it is bound to this one.
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return afp_fail(err, "packet socket", errno, -1);
    int one = 1;
    if (setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof(one)) < 0)
        return afp_fail(err, "PACKET_AUXDATA", errno, fd);
#ifdef PACKET_IGNORE_OUTGOING
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof(one));
#endif
    // Where a frame's checksum was left to the device: before the ring.
    q->vnet = setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &one, sizeof(one)) == 0;
    bool ringed = afp_ring_setup(fd, &q->ring);
    q->fd = fd;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = a->ifindex;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof(sll)) < 0) {
        int e = errno;
        return afp_fail(err, "binding to " + ifname, e, -1);
    }
    packet_mreq mr{};
    mr.mr_ifindex = a->ifindex;
    mr.mr_type = PACKET_MR_PROMISC;
    if (setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof(mr)) < 0) {
        int e = errno;
        return afp_fail(err, "promiscuous mode on " + ifname, e, -1);
    }
    // Each flow to one socket of the group, so that it keeps its order.
    if (*fanout != 0 && !afp_join_fanout(a, fd, fanout)) {
        int e = errno;
        return afp_fail(err, "fanout group on " + ifname, e, -1);
    }
    if (tx)
        afp_tx_setup(a, &q->tx);
    q->dev = a;
    q->rx.fd = fd;
    q->rx.read_frame = afp_read;
    if (ringed)
        q->rx.read_burst = afp_ring_burst;
    q->rx.ctx = q;
    return VMK_OK;
}

// A queue fed by queue 0's thread: its inbox and wake-up, and its transmit
// ring.
VMK_ReturnStatus afp_open_inbox(afp_dev *a, afp_queue *q, std::string *err)
{
    q->inbox = new (std::nothrow) afp_inbox;
    if (!q->inbox)
        return VMK_NO_MEMORY;
    q->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (q->fd < 0)
        return afp_fail(err, "eventfd", errno, -1);
    afp_tx_setup(a, &q->tx);
    q->dev = a;
    q->rx.fd = q->fd;
    q->rx.read_burst = afp_inbox_burst;
    q->rx.ctx = q;
    return VMK_OK;
}
}  // namespace

// IF or IF/N (N switching threads, 1 to 16).
VMK_ReturnStatus hsw_netdev_afpacket_open(const std::string &arg, vmk_SwitchPortID port, hsw_netdev **out,
                                          std::string *err)
{
    size_t slash = arg.find('/');
    std::string ifname = arg.substr(0, slash);
    uint32_t nq = 1;
    if (slash != std::string::npos) {
        std::string n = arg.substr(slash + 1);
        char *end = nullptr;
        unsigned long v = n.empty() ? 0 : strtoul(n.c_str(), &end, 10);
        if (n.empty() || *end || v < 1 || v > AFP_MAX_QUEUES) {
            if (err)
                *err = "bad thread count \"" + n + "\" (afpacket:IF[/N], N 1 to " + std::to_string(AFP_MAX_QUEUES) + ")";
            return VMK_BAD_PARAM;
        }
        nq = (uint32_t)v;
    }
    if (ifname.empty() || ifname.size() >= IFNAMSIZ) {
        if (err)
            *err = "bad interface name";
        return VMK_BAD_PARAM;
    }
    int ifindex = (int)if_nametoindex(ifname.c_str());
    if (!ifindex)
        return afp_fail(err, "interface " + ifname, errno, -1);
    // Up before the socket binds to it (a packet socket bound to a down
    // interface starts with an error).
    VMK_ReturnStatus st = hsw_link_set_up(ifname.c_str(), true, err);
    if (st != VMK_OK)
        return st;
    afp_dev *a = new (std::nothrow) afp_dev;
    hsw_netdev *dev = new (std::nothrow) hsw_netdev{&afp_ops, port, "", a};
    if (!a || !dev) {
        delete a;
        delete dev;
        return VMK_NO_MEMORY;
    }
    a->ifname = ifname;
    a->ifindex = ifindex;
    a->nqueues = nq;
    if (int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); s >= 0) {
        ifreq ifr{};
        strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
        if (ioctl(s, SIOCGIFMTU, &ifr) == 0 && ifr.ifr_mtu > 0)
            a->mtu.store((uint32_t)ifr.ifr_mtu, std::memory_order_relaxed);
        close(s);
    }
    // Several queues: the reader's ring for all, else a fanout group.
    int fanout = 0;
    if (nq > 1) {
        a->reader.ring.nblocks = AFP_READER_BLOCK_NR;
        if (afp_open_queue(a, &a->reader, &fanout, false, nullptr) == VMK_OK && a->reader.ring.map &&
            (a->reader.ring.holds = new (std::nothrow) afp_block_hold[AFP_READER_BLOCK_NR]) != nullptr) {
            a->dispatch = true;
            a->reader.rx.read_burst = afp_reader_burst;
            a->reader.rx.port = port;
            a->reader.rx.queue = nq;  // no queue of the port: it names the thread
        } else {
            afp_close_queue(&a->reader);
            fanout = -1;
        }
    }
    for (uint32_t i = 0; i < nq; i++) {
        st = a->dispatch ? afp_open_inbox(a, &a->q[i], err) : afp_open_queue(a, &a->q[i], &fanout, true, err);
        if (st != VMK_OK) {
            afp_close_queue(&a->reader);
            for (uint32_t k = 0; k <= i; k++)
                afp_close_queue(&a->q[k]);
            delete a;
            delete dev;
            return st;
        }
    }
    for (uint32_t i = 0; i < nq; i++) {
        a->q[i].rx.port = port;
        a->q[i].rx.queue = i;
    }
    a->nl_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (a->nl_fd >= 0) {
        afp_link_filter(a->nl_fd, a->ifindex);
        sockaddr_nl nl{};
        nl.nl_family = AF_NETLINK;
        nl.nl_groups = RTMGRP_LINK;
        if (bind(a->nl_fd, reinterpret_cast<sockaddr *>(&nl), sizeof(nl)) != 0) {
            close(a->nl_fd);
            a->nl_fd = -1;
        }
    }
    afp_queue *events = a->dispatch ? &a->reader : &a->q[0];
    events->rx.event_fd = a->nl_fd;
    events->rx.on_event = afp_link_event;
    // Single frames and sendmmsg bursts go by a socket of their own (the
    // receiving ones read a virtio header), straight to the driver, as a
    // NIC's own queue would take them.
    a->send_fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_ifindex = a->ifindex;
    if (a->send_fd < 0 || bind(a->send_fd, reinterpret_cast<sockaddr *>(&sll), sizeof(sll)) != 0) {
        st = afp_fail(err, "send socket on " + ifname, errno, -1);
        afp_destroy(dev);
        return st;
    }
#ifdef PACKET_QDISC_BYPASS
    int one = 1;
    setsockopt(a->send_fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof(one));
#endif
    *out = dev;
    return VMK_OK;
}

