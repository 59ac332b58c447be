// The command-API client against a server thread on the socket under the
// test's host root: the bytes each way, answers past 4,096 bytes, a dropped
// connection and the reconnect, the count check, no server, a server that
// never answers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qk_cmd_port_diag.h"
#include "qk_hswcmd_indirect.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

// Each test that needs a peer builds a stub_server on its stack, calls start() with a mode and
// then issues client calls from the test thread, while run() accepts, records and answers on its
// own thread. The mode decides what follows a fully read request: a reply, a close without reply
// on the first connection, or silence until the server is destroyed. The tests judge the client by
// its return code, by the caller's buffer, by qk_hswcmd_call_fd, which outlives a call, and by
// what the server recorded. The fixture resets that descriptor around each test, so no connection
// carries over into the next one.
enum class mode { answer, close_first, silent };

// One connection at a time; each request read whole (header, then the sizes
// it names) and answered with the same length: status 0 and every byte of
// the buffers incremented.
struct stub_server {
    int lfd = -1;
    std::thread th;
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::atomic<int> conn{-1};  // the connection being served
    // Plain vectors filled by the server thread. Each entry is pushed before the reply goes out,
    // so a test reads them after its call has returned successfully.
    std::vector<size_t> sizes;  // bytes of each request received
    std::vector<qk_dpa_indirect_req> headers;
    mode how = mode::answer;
    // When set, makes the answer's buffers in place of the increment.
    std::function<void(const qk_dpa_indirect_req &, std::vector<uint8_t> &)> edit;

    void start(mode m)
    {
        how = m;
        std::string path = hsw_host_path(QK_HSWCMD_SOCKET_PATH);
        ASSERT_EQ(hsw_host_mkdirs(QK_HSWCMD_SOCKET_PATH), 0);
        // A socket file left at the path would make bind fail with "address in use".
        unlink(path.c_str());
        lfd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(bind(lfd, (sockaddr *)&a, sizeof a), 0);
        // Listening starts before the thread does, so a client may connect as soon as start()
        // returns; the backlog holds it until accept.
        ASSERT_EQ(listen(lfd, 4), 0);
        th = std::thread([this] { run(); });
    }
    // A stream socket may deliver a request in pieces, so this loops until n bytes are in. False
    // means the peer closed, the socket was shut down or recv failed.
    bool read_n(int fd, void *buf, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            ssize_t r = recv(fd, (char *)buf + got, n - got, 0);
            if (r <= 0)
                return false;
            got += (size_t)r;
        }
        return true;
    }
    void run()
    {
        while (!stop) {
            int fd = accept(lfd, nullptr, nullptr);
            if (fd < 0)
                return;
            int n = ++connections;
            conn = fd;
            for (;;) {
                qk_dpa_indirect_req h;
                if (!read_n(fd, &h, sizeof h))
                    break;
                // A counted request with bsize1 4, 884 elements and esize1 1 has a body of 4 + 884
                // = 888 bytes. The cast makes the product size_t rather than 32-bit. The second
                // buffer's sizes count only when its flag is set.
                size_t body = h.bsize1 + (size_t)h.elements1 * h.esize1;
                if (h.flags1 & QK_DPA_FLAG_BUF2)
                    body += h.bsize2 + (size_t)h.elements2 * h.esize2;
                std::vector<uint8_t> b(body);
                if (!read_n(fd, b.data(), body))
                    break;
                sizes.push_back(sizeof h + body);
                headers.push_back(h);
                // Only the first connection is dropped, after its request was read and recorded;
                // the second gets a normal answer.
                if (how == mode::close_first && n == 1)
                    break;
                if (how == mode::silent) {
                    while (!stop)
                        std::this_thread::sleep_for(10ms);
                    break;
                }
                if (edit)
                    edit(h, b);
                else
                    for (auto &c : b)
                        c++;
                h.status = 0;
                // MSG_NOSIGNAL turns a write to a client that has gone into an error; the default
                // SIGPIPE would end the whole test process.
                send(fd, &h, sizeof h, MSG_NOSIGNAL);
                send(fd, b.data(), b.size(), MSG_NOSIGNAL);
            }
            // Cleared before the close, so a later read of conn does not find a descriptor number
            // that may already be in use again.
            conn = -1;
            close(fd);
        }
    }
    ~stub_server()
    {
        // The order matters: stop is set first, so that once the shutdowns wake a blocked recv or
        // accept, run() leaves its loops and does not wait for another client. The join must come
        // before the members the thread uses are destroyed.
        stop = true;
        if (int c = conn; c >= 0)
            shutdown(c, SHUT_RDWR);
        if (lfd >= 0) {
            shutdown(lfd, SHUT_RDWR);
            close(lfd);
        }
        // Not joinable when start() was never called or returned early on a failed assertion.
        if (th.joinable())
            th.join();
        unlink(hsw_host_path(QK_HSWCMD_SOCKET_PATH).c_str());
    }
};

struct HswcmdClient : ::testing::Test {
    void SetUp() override
    {
        // Closing the kept descriptor and setting it to -1 makes the test's first call open a
        // connection of its own.
        if (qk_hswcmd_call_fd >= 0)
            close(qk_hswcmd_call_fd);
        qk_hswcmd_call_fd = -1;
    }
    void TearDown() override { SetUp(); }
};

TEST_F(HswcmdClient, SendsAndReadsBackTheRequestsOwnLength)
{
    stub_server s;
    s.start(mode::answer);
    uint8_t small[28];
    memset(small, 5, sizeof small);
    EXPECT_EQ(qk_hswcmd_call_indirect1(8, 17, QK_DPA_FLAG_OUT, small, sizeof small, nullptr), 0u);
    EXPECT_EQ(small[0], 6);
    EXPECT_EQ(small[27], 6);

    // 4 fixed bytes followed by 884 counted ones; index 887 is the last, so its change from 1 to 2
    // shows the whole answer was copied back.
    std::vector<uint8_t> counted(4 + 884, 1);
    uint32_t count = 884;
    EXPECT_EQ(qk_hswcmd_call_indirect1(3, 0, 7, counted.data(), 4, &count), 0u);
    EXPECT_EQ(count, 884u);  // never written back
    EXPECT_EQ(counted[887], 2);

    std::vector<uint8_t> big(6000, 9);
    EXPECT_EQ(qk_hswcmd_call_indirect1(6, 0, QK_DPA_FLAG_OUT, big.data(), (uint32_t)big.size(), nullptr), 0u);
    EXPECT_EQ(big[0], 10);
    EXPECT_EQ(big[5999], 10);

    ASSERT_EQ(s.sizes.size(), 3u);
    // The header takes 48 bytes: 48 + 28 = 76, 48 + 888 = 936 and 48 + 6000 = 6048.
    EXPECT_EQ(s.sizes[0], 76u);
    EXPECT_EQ(s.sizes[1], 936u);
    EXPECT_EQ(s.sizes[2], 6048u);
    const qk_dpa_indirect_req &h = s.headers[1];
    EXPECT_EQ(h.opcode, 3);
    EXPECT_EQ(h.version, QK_DPA_API_VERSION);
    EXPECT_EQ(h.flags1, 7);
    EXPECT_EQ(h.bsize1, 4u);
    EXPECT_EQ(h.elements1, 884u);
    EXPECT_EQ(h.esize1, 1u);
    EXPECT_EQ(s.headers[0].ident, 17u);
    EXPECT_EQ(s.headers[0].elements1, 0u);
    EXPECT_EQ(s.headers[0].esize1, 0u);  // a size for the count only with the count
    EXPECT_EQ(s.headers[0].status, 0);
    EXPECT_EQ(s.connections, 1);  // one connection kept for all
}

// show dpa config port-profile pp_id asks for the profile (operation 8) and
// its attached-port page (operation 7, keyed by the profile id) with flags
// 1; the profile has one port, so one page is asked.
TEST_F(HswcmdClient, TheProfileShowAsksForTheProfileAndItsPortsWithFlagsOne)
{
    stub_server s;
    // Must be set before start(), whose thread reads it. Bytes it leaves alone go back as the
    // client sent them.
    s.edit = [](const qk_dpa_indirect_req &h, std::vector<uint8_t> &b) {
        if (h.opcode == 8 && b.size() == 1168) {
            b[84] = 1;  // the number of attached ports
            memcpy(b.data() + 4, "pp5", 4);
        } else if (h.opcode == 7 && b.size() == 84) {
            b[4] = 50;  // the first slot
        }
    };
    s.start(mode::answer);
    char args[] = "5";
    testing::internal::CaptureStdout();
    EXPECT_EQ(qk_port_profile_info(args), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Profile pp5\n    Profile id - 5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    Port Count - 1\n    Port List - 50 \n"), std::string::npos) << out;
    ASSERT_EQ(s.headers.size(), 2u) << out;
    EXPECT_EQ(s.headers[0].opcode, 8);
    EXPECT_EQ(s.headers[0].flags1, QK_DPA_FLAG_OUT);
    EXPECT_EQ(s.headers[0].bsize1, 1168u);
    EXPECT_EQ(s.headers[1].opcode, 7);
    EXPECT_EQ(s.headers[1].ident, 5u);
    EXPECT_EQ(s.headers[1].flags1, QK_DPA_FLAG_OUT);
    EXPECT_EQ(s.headers[1].bsize1, 84u);
}

TEST_F(HswcmdClient, ACountedCallWithoutCountSendsNothing)
{
    stub_server s;
    s.start(mode::answer);
    uint8_t b[4] = {};
    // Result 2 marks a call rejected before any connection is made, unlike the 1 of a failed
    // exchange.
    EXPECT_EQ(qk_hswcmd_call_indirect1(3, 0, 7, b, 4, nullptr), 2u);
    EXPECT_EQ(qk_hswcmd_call_fd, -1);
    EXPECT_EQ(s.connections, 0);
}

TEST_F(HswcmdClient, AFailedExchangeDropsTheConnectionAndTheNextConnectsAgain)
{
    stub_server s;
    s.start(mode::close_first);
    uint8_t b[28] = {};
    EXPECT_EQ(qk_hswcmd_call_indirect1(8, 0, QK_DPA_FLAG_OUT, b, sizeof b, nullptr), 1u);
    EXPECT_EQ(qk_hswcmd_call_fd, -1);
    EXPECT_EQ(qk_hswcmd_call_indirect1(8, 0, QK_DPA_FLAG_OUT, b, sizeof b, nullptr), 0u);
    // One increment from 0: the failed first exchange left the buffer as it was.
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(s.connections, 2);
}

TEST_F(HswcmdClient, WithoutServerEveryCallFailsAtOnce)
{
    // With no socket file, connecting fails immediately; two calls within a second show that
    // neither sits out the answer time-out.
    unlink(hsw_host_path(QK_HSWCMD_SOCKET_PATH).c_str());
    uint8_t b[28] = {};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(qk_hswcmd_call_indirect1(8, 0, QK_DPA_FLAG_OUT, b, sizeof b, nullptr), 1u);
    EXPECT_EQ(qk_hswcmd_call_indirect1(1, 0, QK_DPA_FLAG_OUT, b, sizeof b, nullptr), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(qk_hswcmd_call_fd, -1);
}

TEST_F(HswcmdClient, AServerThatNeverAnswersFailsTheCallAfterTheTimeOut)
{
    stub_server s;
    s.start(mode::silent);
    uint8_t b[28] = {};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(qk_hswcmd_call_indirect1(8, 0, QK_DPA_FLAG_OUT, b, sizeof b, nullptr), 1u);
    auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound allows 100 ms of timer slack, the upper one 3 s for a loaded machine.
    EXPECT_GE(took, std::chrono::milliseconds(QK_HSWCMD_TIMEOUT_MS - 100));
    EXPECT_LT(took, std::chrono::milliseconds(QK_HSWCMD_TIMEOUT_MS + 3000));
    EXPECT_GT(QK_HSWCMD_TIMEOUT_MS, 2000);  // past the server's own time-outs
    EXPECT_EQ(qk_hswcmd_call_fd, -1);
    EXPECT_EQ(b[0], 0);
}

}  // namespace
