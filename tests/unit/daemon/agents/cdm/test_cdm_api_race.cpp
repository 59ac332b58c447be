// The command-API server answers attached-port queries of a profile from its own thread while
// the main thread adds and deletes profiles, each change under the main
// loop's lock as the daemon's messages run: the server's handlers run only
// between them (ThreadSanitizer sees every access of both threads).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <hsw/qk_dpa_indirect.h>

#include "aipc/aipc_main_lock.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_dispatch.h"
#include "cdm_env.h"
#include "core/dpa_api_server.h"

namespace {

// The ports attached to a profile: {resume LTL, LTL[20]}.
constexpr uint16_t OP_NEXT_ATTACH_PORT = 7;
constexpr uint32_t ATTACH_BUF = 84;

bool full_io(int fd, void *buf, size_t n, bool out)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = out ? write(fd, (char *)buf + done, n - done) : read(fd, (char *)buf + done, n - done);
        if (r <= 0)
            return false;
        done += (size_t)r;
    }
    return true;
}

}  // namespace

TEST_F(CdmTest, ProfileQueriesRunBetweenTheMainThreadsChanges)
{
    char dir[] = "/tmp/hsw-api-race-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/sock";
    int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    ASSERT_EQ(bind(lfd, (sockaddr *)&sa, sizeof sa), 0);
    ASSERT_EQ(listen(lfd, 4), 0);
    ASSERT_EQ(dpa_api_create_thread(lfd), 0);

    constexpr int QUERIES = 300;
    std::atomic<int> found{0}, missing{0}, bad{0};
    std::atomic<bool> done{false};
    std::thread client([&] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, (sockaddr *)&sa, sizeof sa) != 0) {
            bad += QUERIES;
            done = true;
            return;
        }
        uint8_t msg[sizeof(qk_dpa_indirect_req) + ATTACH_BUF];
        for (int i = 0; i < QUERIES; i++) {
            memset(msg, 0, sizeof msg);
            qk_dpa_indirect_req r{};
            r.opcode = OP_NEXT_ATTACH_PORT;
            r.version = QK_DPA_API_VERSION;
            r.ident = 7;
            r.bsize1 = ATTACH_BUF;
            memcpy(msg, &r, sizeof r);
            if (!full_io(fd, msg, sizeof msg, true) || !full_io(fd, msg, sizeof msg, false)) {
                bad++;
                break;
            }
            memcpy(&r, msg, sizeof r);
            uint32_t ltl;
            memcpy(&ltl, msg + sizeof r + 4, 4);
            if (r.status == 0 && ltl == 60)
                found++;
            else if (r.status == 1)
                missing++;
            else
                bad++;
        }
        close(fd);
        done = true;
    });

    // The main thread: profile 7 comes and goes, one change per lock hold.
    int rounds = 0;
    while (!done) {
        qkdpa_main_lock();
        qk_profile_cfg *p = qk_alloc_add_profile(7);
        if (p)
            qk_int32_list_add(&p->port_list, 60);
        qkdpa_main_unlock();
        qkdpa_main_lock();
        cdm_oid_t oid = {6, 0, 4, 0, 423, {7}};
        qk_prof_cfg_delete(&oid);
        qkdpa_main_unlock();
        rounds++;
    }
    client.join();
    dpa_api_exit_thread();
    close(lfd);
    unlink(path.c_str());
    rmdir(dir);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(found.load() + missing.load(), QUERIES);
    EXPECT_GT(rounds, 0);
}
