// A device client process for the device tests:
//   hsw_test_devclient HOST_PATH ROUNDS RENDEZVOUS
// Opens the test module's device and makes ROUNDS call requests, each with
// its own in-buffer and out-buffer, checking that the answer belongs to its
// own input. The first call waits until RENDEZVOUS calls are inside the
// device at once. Prints "ok" and exits 0, or prints the fault and exits 1.
// With ROUNDS "die" it opens the device exclusively and kills itself; with
// "writedie" it writes RENDEZVOUS frames "frame <i>" (each must be taken
// whole) and then kills itself.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "hsw_dev.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: hsw_test_devclient HOST_PATH ROUNDS RENDEZVOUS\n");
        return 2;
    }
    bool die = strcmp(argv[2], "die") == 0;
    bool writedie = strcmp(argv[2], "writedie") == 0;
    int rounds = atoi(argv[2]);
    int rendezvous = atoi(argv[3]);
    int fd = hsw_dev_open(argv[1], die ? O_RDWR | O_EXCL : writedie ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "open %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    if (die)
        raise(SIGKILL);
    for (int i = 0; writedie && i < rendezvous; i++) {
        char f[32];
        int n = snprintf(f, sizeof f, "frame %d", i);
        if (hsw_dev_write(fd, f, (size_t)n) != n) {
            fprintf(stderr, "write %d: %s\n", i, strerror(errno));
            return 1;
        }
    }
    if (writedie)
        raise(SIGKILL);
    srand((unsigned)getpid());
    for (int r = 0; r < rounds; r++) {
        std::vector<uint8_t> in(64 + rand() % 200), out(32 + rand() % 300);
        for (auto &b : in)
            b = (uint8_t)rand();
        qk_dpa_indirect_req req = {};
        req.version = QK_DPA_VERSION;
        req.flags1 = QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2;
        req.flags2 = r == 0 ? (uint8_t)rendezvous : 0;
        req.ident = (uint32_t)getpid() + (uint32_t)r;
        req.bsize1 = (uint32_t)in.size();
        req.bsize2 = (uint32_t)out.size();
        int rc = hsw_dev_call_req(fd, &req, in.data(), (uint32_t)in.size(), out.data(), (uint32_t)out.size());
        if (rc != 0 || req.status != 0) {
            fprintf(stderr, "round %d: rc %d errno %d status %u host status 0x%x\n", r, rc, errno, req.status,
                    hsw_dev_last_status());
            return 1;
        }
        for (size_t i = 0; i < out.size(); i++) {
            if (out[i] != (uint8_t)(in[i % in.size()] ^ 0xA5 ^ (uint8_t)req.ident)) {
                fprintf(stderr, "round %d: byte %zu is not this client's answer\n", r, i);
                return 1;
            }
        }
    }
    if (hsw_dev_close(fd) != 0) {
        fprintf(stderr, "close: %s\n", strerror(errno));
        return 1;
    }
    printf("ok\n");
    return 0;
}
