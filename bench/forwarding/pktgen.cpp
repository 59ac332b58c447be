// A packet generator and counter for the whole-process benchmark: sends
// 64-byte IPv4/UDP frames on an interface as fast as sendmmsg allows, or
// counts the frames an interface receives (recvmmsg), for a number of
// seconds; prints the rate.
//   bench_pktgen send IF DST_MAC SRC_MAC SECONDS
//   bench_pktgen recv IF SECONDS
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool parse_mac(const char *s, uint8_t *m)
{
    return sscanf(s, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6;
}

int open_socket(const char *ifname)
{
    int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0)
        return -1;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = (int)if_nametoindex(ifname);
    if (!sll.sll_ifindex || bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof(sll)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

constexpr int BATCH = 64;

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 6 && strcmp(argv[1], "send") == 0) {
        uint8_t f[64] = {};
        if (!parse_mac(argv[3], f) || !parse_mac(argv[4], f + 6))
            return 2;
        f[12] = 0x08;
        uint8_t ip[20] = {0x45, 0, 0, 46, 0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (uint32_t)(ip[i] << 8 | ip[i + 1]);
        sum = (sum & 0xffff) + (sum >> 16);
        sum = ~sum & 0xffff;
        ip[10] = (uint8_t)(sum >> 8);
        ip[11] = (uint8_t)sum;
        memcpy(f + 14, ip, 20);
        f[34] = 0x04, f[35] = 0xd2, f[36] = 0x30, f[37] = 0x39, f[39] = 26;
        int fd = open_socket(argv[2]);
        if (fd < 0)
            return 1;
        mmsghdr msgs[BATCH];
        iovec iov[BATCH];
        for (int i = 0; i < BATCH; i++) {
            iov[i] = {f, sizeof f};
            memset(&msgs[i], 0, sizeof msgs[i]);
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(atoi(argv[5]));
        unsigned long long sent = 0;
        while (std::chrono::steady_clock::now() < end) {
            int n = sendmmsg(fd, msgs, BATCH, 0);
            if (n > 0)
                sent += (unsigned)n;
        }
        printf("sent %llu %.0f/s\n", sent, sent / (double)atoi(argv[5]));
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "recv") == 0) {
        int fd = open_socket(argv[2]);
        if (fd < 0)
            return 1;
        static uint8_t bufs[BATCH][2048];
        mmsghdr msgs[BATCH];
        iovec iov[BATCH];
        for (int i = 0; i < BATCH; i++) {
            iov[i] = {bufs[i], sizeof bufs[i]};
            memset(&msgs[i], 0, sizeof msgs[i]);
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        timeval tv{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int secs = atoi(argv[3]);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
        unsigned long long got = 0;
        while (std::chrono::steady_clock::now() < end) {
            int n = recvmmsg(fd, msgs, BATCH, 0, nullptr);
            if (n > 0)
                for (int i = 0; i < n; i++)
                    if (msgs[i].msg_len == 64 && bufs[i][12] == 0x08 && bufs[i][23] == 17)
                        got++;
        }
        printf("received %llu %.0f/s\n", got, got / (double)secs);
        return 0;
    }
    fprintf(stderr, "usage: bench_pktgen send IF DST SRC SECONDS | recv IF SECONDS\n");
    return 2;
}
