// The host's side of the character-device protocol, as hswdpa and the
// tools speak it: the records of one connection sent to the host's device
// server in front of the real devices of ctldev and the data path on the
// in-process test host. Input: a device selector byte (index into the
// devices found, in name order), then records {u16 length, bytes}, each
// sent as one record of the connection (the open, its requests with their
// argument blocks and shipped buffers, continuation records). The sending
// side is then shut and every answer read up to the server's close, so
// each input ends with its connection.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dvs/dvs.h"
#include "hsw_dev_proto.h"
#include "test_host.h"
#include "uw/host_root.h"
#include "vmk/vmk_chardev.h"
#include "vmk/vmk_time.h"

namespace {

hsw_test_host *host;
std::vector<std::string> devices;   // socket paths

void stop()
{
    for (const std::string &name : dvs_portset_names())
        dvs_switch_destroy(name.c_str());
    host->stop();
    delete host;
    std::filesystem::remove_all(getenv("HSW_HOST_ROOT"));
}

int connect_to(const std::string &path)
{
    sockaddr_un sa;
    socklen_t len;
    int dirfd = -1;
    if (hsw_dev_sockaddr(path, &sa, &len, &dirfd) != 0)
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0) {
        close(fd);
        fd = -1;
    }
    if (dirfd >= 0)
        close(dirfd);
    return fd;
}

// Reads what the server answers until it closes the connection (or 5 s
// pass without a byte: reported as a hang).
void read_to_close(int fd)
{
    static std::vector<uint8_t> buf(HSW_DEV_REC_HDR + HSW_DEV_REC_MAX);
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, 5000);
        if (r == 0) {
            fprintf(stderr, "fuzz_chardev_proto: the server neither answers nor closes\n");
            abort();
        }
        if (r < 0)
            return;
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0)
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The server's threads free a connection's records just after its
    // close, outside any one input: a check for leaks after each input
    // would see them. LeakSanitizer still checks the whole run at exit.
    static std::vector<char *> args;
    args.assign(*argv, *argv + *argc);
    static char no_input_leaks[] = "-detect_leaks=0";
    args.insert(args.begin() + 1, no_input_leaks);
    args.push_back(nullptr);
    *argc = (int)args.size() - 1;
    *argv = args.data();

    static char root[] = "/dev/shm/hsw-fuzz-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("HSW_HOST_ROOT", root, 1);
    hsw_clock_set_virtual(0);
    host = new hsw_test_host;
    if (!host->start() || dvs_switch_create("orvalis_tarrow_480q", "dvsdev", 64, "49 49 49 49") != VMK_OK) {
        fprintf(stderr, "fuzz_chardev_proto: the test host did not start\n");
        abort();
    }
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(hsw_host_path(HSW_CHARDEV_DIR), ec))
        devices.push_back(e.path().string());
    std::sort(devices.begin(), devices.end());
    if (devices.empty()) {
        fprintf(stderr, "fuzz_chardev_proto: no device\n");
        abort();
    }
    atexit(stop);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4 * (HSW_DEV_REC_HDR + HSW_DEV_REC_MAX))
        return 0;
    int fd = connect_to(devices[data[0] % devices.size()]);
    if (fd < 0)
        abort();
    for (size_t at = 1; at + 2 <= size;) {
        size_t len = (size_t)data[at] | (size_t)data[at + 1] << 8;
        at += 2;
        if (len > size - at)
            len = size - at;
        if (send(fd, data + at, len, MSG_NOSIGNAL) < 0)
            break;
        at += len;
    }
    shutdown(fd, SHUT_WR);
    read_to_close(fd);
    close(fd);
    return 0;
}
