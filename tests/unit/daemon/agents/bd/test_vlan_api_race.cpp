// The command-API server lists the VLAN table from its own thread while the
// main thread adds and deletes VLANs through the configuration agent, each
// update under the main loop's lock as the daemon's messages run
// (ThreadSanitizer sees every access of both threads).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "aipc/aipc_main_lock.h"
#include "bd_env.h"
#include "cdm_msgs.h"
#include "agents/bd/qk_vlan_query.h"
#include "core/dpa_api_server.h"

using namespace bdt;

namespace {

// A stream socket may move fewer bytes than asked, so the loop continues from done until n bytes
// have passed. An error and a closed peer (r is 0) both give false, possibly after part of the
// data has moved.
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

// One request with a buffer of len bytes: the status, the buffer back in buf.
int32_t ask(int fd, uint16_t opcode, uint8_t flags, std::vector<uint8_t> &buf)
{
    // Header and buffer travel as one message, and the answer is read back over the same bytes, so
    // it has to be exactly as long as the request, whatever its status.
    std::vector<uint8_t> msg(sizeof(qk_dpa_indirect_req) + buf.size());
    qk_dpa_indirect_req r{};
    r.opcode = opcode;
    r.version = QK_DPA_API_VERSION;
    r.flags1 = flags;
    // With the count flag the buffer is described as elements of one byte: 28 bytes give elements1
    // 28 and esize1 1. Without it the length goes in bsize1.
    if (flags & QK_DPA_FLAG_COUNT) {
        r.elements1 = (uint32_t)buf.size();
        r.esize1 = 1;
    } else {
        r.bsize1 = (uint32_t)buf.size();
    }
    memcpy(msg.data(), &r, sizeof r);
    memcpy(msg.data() + sizeof r, buf.data(), buf.size());
    if (!full_io(fd, msg.data(), msg.size(), true) || !full_io(fd, msg.data(), msg.size(), false))
        return -1;
    memcpy(&r, msg.data(), sizeof r);
    memcpy(buf.data(), msg.data() + sizeof r, buf.size());
    return (int32_t)r.status;
}

}  // namespace

TEST_F(BdTest, VlanListingsRunBetweenTheMainThreadsChanges)
{
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/hsw-vlan-race-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/sock";
    int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    ASSERT_EQ(bind(lfd, (sockaddr *)&sa, sizeof sa), 0);
    ASSERT_EQ(listen(lfd, 4), 0);
    ASSERT_EQ(dpa_api_create_thread(lfd), 0);
    // The server thread already runs here, so even this first update needs the lock. VLAN 5 has to
    // be stored before the client starts, as every listing is expected to show it.
    qkdpa_main_lock();
    ASSERT_EQ(statuses({vlan_op(5, vlan_obj(1, 1), 1)}), std::vector<uint32_t>{0});
    qkdpa_main_unlock();

    constexpr int LISTINGS = 40;
    std::atomic<int> complete{0}, bad{0};
    std::atomic<bool> done{false};
    std::thread client([&] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, (sockaddr *)&sa, sizeof sa) != 0) {
            // Setting done here too keeps the main thread's loop from running forever.
            bad += LISTINGS;
            done = true;
            return;
        }
        for (int i = 0; i < LISTINGS && !bad; i++) {
            bool saw5 = false;
            // Each turn asks from bucket on and resumes after the bucket the answer names: VLAN 5
            // is found in bucket 5, so the next request starts at 6. A count of 0 ends the walk.
            for (uint32_t bucket = 0;;) {
                std::vector<uint8_t> c(8);
                memcpy(c.data(), &bucket, 4);
                if (ask(fd, QK_API_GET_VLAN_COUNT_PER_HASH, QK_DPA_FLAG_OUT, c) != 0) {
                    bad++;
                    break;
                }
                qk_vlan_hash_count hc;
                memcpy(&hc, c.data(), sizeof hc);
                if (hc.count == 0)
                    break;
                // Four bytes for the bucket number and 12 for each entry, so 28 for two VLANs. The
                // main thread may change the bucket between the two requests, so the count can be
                // out of date by now.
                std::vector<uint8_t> b(4 + 12 * hc.count);
                memcpy(b.data(), &hc.hash, 4);
                if (ask(fd, QK_API_GET_VLAN_BULK, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, b) != 0) {
                    bad++;
                    break;
                }
                uint32_t first;
                memcpy(&first, b.data() + 4, 4);
                // Looking at the first entry is enough, since 1029 comes after 5 in the shared
                // bucket.
                saw5 |= first == 5;
                bucket = hc.hash + 1;
            }
            std::vector<uint8_t> info(sizeof(qk_vlan_info));
            uint32_t v = 1029;
            memcpy(info.data(), &v, 4);
            int32_t st = ask(fd, QK_API_GET_VLAN_INFO, QK_DPA_FLAG_OUT, info);
            // VLAN 1029 comes and goes, so either status is a valid answer.
            if (st != 0 && st != 1)
                bad++;
            if (saw5)
                complete++;
        }
        close(fd);
        done = true;
    });

    // The main thread: VLAN 1029 (bucket 5, after 5) and a profile naming
    // it come and go, one update per lock hold.
    int rounds = 0;
    while (!done) {
        qkdpa_main_lock();
        // The last arguments run from 2 to 101 and from 110 to 209, so successive updates of one
        // object never carry the same value and still fit in a byte.
        statuses({vlan_op(1029, vlan_obj(1, 1), (uint8_t)(2 + rounds % 100)),
                  prof_op(9, {access_item(1029)}, (uint8_t)(110 + rounds % 100))});
        qkdpa_main_unlock();
        qkdpa_main_lock();
        // The profile moves to VLAN 2000 first; while it still named 1029, the delete would keep
        // that entry as a placeholder.
        statuses({prof_op(9, {access_item(2000)}, (uint8_t)(2 + rounds % 100)),
                  vlan_op(1029, {}, (uint8_t)(110 + rounds % 100), CDM_OID_OP_DEL)});
        qkdpa_main_unlock();
        usleep(500);  // the loop's own wait between messages
        rounds++;
    }
    // The client has to finish its requests before the server thread is stopped and the listening
    // socket closed.
    client.join();
    dpa_api_exit_thread();
    close(lfd);
    unlink(path.c_str());
    rmdir(dir);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(complete.load(), LISTINGS) << "VLAN 5 is in every listing";
    EXPECT_GT(rounds, 0);
}
