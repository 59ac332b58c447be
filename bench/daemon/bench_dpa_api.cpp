// The command-API server: requests per second and p99 latency for one and
// four clients, each on its own connection, sending opcode 10 (an empty
// query) with a 4 KiB or a 256 KiB buffer 1 (the argument) and reading the
// whole request back; beside
// them the same bytes through a plain echo on a Unix socket (a thread per
// connection that writes back what it reads). The server clears its 4 MiB
// request buffer before each request.
#include <benchmark/benchmark.h>

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "core/dpa_api_server.h"

namespace {

constexpr uint16_t OP_EMPTY = 10;

std::string g_dir, g_api_path, g_echo_path;
int g_listen = -1;

bool full_io(int fd, uint8_t *buf, size_t n, bool out)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = out ? write(fd, buf + done, n - done) : read(fd, buf + done, n - done);
        if (r <= 0)
            return false;
        done += (size_t)r;
    }
    return true;
}

// Writes the request and reads the answer at once: an echo sends back while
// the request is still going out, so writing it all first would stall both
// ends once the socket buffers are full.
bool exchange(int fd, const uint8_t *out, size_t n_out, uint8_t *in, size_t n_in)
{
    size_t sent = 0, got = 0;
    while (got < n_in) {
        pollfd p{fd, (short)(POLLIN | (sent < n_out ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 10000) <= 0)
            return false;
        if ((p.revents & POLLOUT) && sent < n_out) {
            ssize_t w = send(fd, out + sent, n_out - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w < 0 && errno != EAGAIN)
                return false;
            sent += w > 0 ? (size_t)w : 0;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t r = recv(fd, in + got, n_in - got, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN))
                return false;
            got += r > 0 ? (size_t)r : 0;
        }
    }
    return sent == n_out;
}

int connect_to(const std::string &path)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    for (int i = 0; i < 200; i++) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, (sockaddr *)&sa, sizeof sa) == 0)
            return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Each thread: its own connection, one request after another.
void run_requests(benchmark::State &state, const std::string &path)
{
    int fd = connect_to(path);
    if (fd < 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    const uint32_t buf1 = (uint32_t)state.range(0);
    std::vector<uint8_t> msg(sizeof(qk_dpa_indirect_req) + buf1, 0x5A), back(msg.size());
    qk_dpa_indirect_req r{};
    r.opcode = OP_EMPTY;
    r.version = QK_DPA_API_VERSION;
    r.bsize1 = buf1;
    memcpy(msg.data(), &r, sizeof r);
    std::vector<double> us;
    us.reserve(1 << 14);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!exchange(fd, msg.data(), msg.size(), back.data(), back.size())) {
            state.SkipWithError("request failed");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t)msg.size() * 2);
    if (!us.empty()) {
        std::sort(us.begin(), us.end());
        state.counters["p50_us"] = benchmark::Counter(us[us.size() / 2], benchmark::Counter::kAvgThreads);
        state.counters["p99_us"] = benchmark::Counter(us[std::min(us.size() - 1, us.size() * 99 / 100)],
                                                      benchmark::Counter::kAvgThreads);
    }
}

// The echo: each connection a thread that writes back what it reads. (An
// external echo such as socat's PIPE stalls once its own pipe is full with
// a 256 KiB request, and its forked children outlive the run.)
void echo_server(int lfd)
{
    for (;;) {
        int c = accept(lfd, nullptr, nullptr);
        if (c < 0)
            return;
        std::thread([c] {
            std::vector<uint8_t> b(1 << 16);
            for (ssize_t n; (n = read(c, b.data(), b.size())) > 0;)
                if (!full_io(c, b.data(), (size_t)n, true))
                    break;
            close(c);
        }).detach();
    }
}

void BM_CommandApi(benchmark::State &state) { run_requests(state, g_api_path); }
void BM_Echo(benchmark::State &state) { run_requests(state, g_echo_path); }

BENCHMARK(BM_CommandApi)->Arg(4096)->Arg(256 * 1024)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Echo)->Arg(4096)->Arg(256 * 1024)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    char dir[] = "/tmp/hsw-bench-api-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    g_dir = dir;
    g_api_path = g_dir + "/api.sock";
    g_echo_path = g_dir + "/echo.sock";
    g_listen = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strncpy(sa.sun_path, g_api_path.c_str(), sizeof sa.sun_path - 1);
    if (bind(g_listen, (sockaddr *)&sa, sizeof sa) != 0 || listen(g_listen, 8) != 0 ||
        dpa_api_create_thread(g_listen) != 0)
        return 1;
    int echo_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un ea{};
    ea.sun_family = AF_UNIX;
    strncpy(ea.sun_path, g_echo_path.c_str(), sizeof ea.sun_path - 1);
    if (bind(echo_fd, (sockaddr *)&ea, sizeof ea) != 0 || listen(echo_fd, 8) != 0)
        return 1;
    std::thread(echo_server, echo_fd).detach();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dpa_api_exit_thread();
    close(g_listen);
    shutdown(echo_fd, SHUT_RDWR);
    std::string cmd = "rm -rf '" + g_dir + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
