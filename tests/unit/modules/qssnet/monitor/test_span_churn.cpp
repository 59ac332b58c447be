// Session 5 made and withdrawn (as the agent withdraws it) 40 times while
// four threads send A's frames to B, each thread on its CPU: every frame
// reaches B, each version of the session copies, the copies never outnumber
// the frames, the ports' counts end at zero and nothing freed is read (the
// sanitizer builds run it); made again, it copies each frame once. Both
// schedulers.
#include <atomic>
#include <chrono>
#include <thread>

#include "vmk/vmk_pcpu.h"

#include "span_fixture.h"

using namespace std::chrono_literals;

namespace {

hsw_test_host Span::host;

class SpanChurn : public Span {
protected:
    // Session 5 with A's receive direction and D, made; taken apart as the
    // agent withdraws a session.
    static void make_session()
    {
        ASSERT_EQ(add_session(5), 0u);
        ASSERT_EQ(dest(158, 5, D), 0u);
        ASSERT_EQ(src(160, 5, A, 1), 0u);
    }
    // Whether a copy reached D within the time (the threads keep sending).
    static bool copied_within(std::chrono::seconds t)
    {
        for (auto end = std::chrono::steady_clock::now() + t; std::chrono::steady_clock::now() < end;) {
            {
                std::lock_guard<std::mutex> g(g_mu);
                for (const sent &x : g_sent)
                    if (x.ltl == D)
                        return true;
            }
            std::this_thread::yield();
        }
        return false;
    }
    static void withdraw_session()
    {
        ASSERT_EQ(src(161, 5, A, 1), 0u);
        ASSERT_EQ(dest(159, 5, D), 0u);
        ASSERT_EQ(call_key(100, 5), 0u);
    }
};

TEST_F(SpanChurn, SessionsRemadeUnderFourThreadsOfMirroredFrames)
{
    for (bool lists : {true, false}) {
        SCOPED_TRACE(lists ? "lists" : "per packet");
        learn_b(lists);
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> frames{0};
        auto worker = [&](uint8_t tag) {
            std::vector<uint8_t> f = frame(MAC_B, MAC_A, tag);
            // Each thread holds its home CPU while its frame passes, as a
            // receive path does.
            while (!stop.load(std::memory_order_relaxed)) {
                hsw_cpu_run_begin();
                inject(f, A, lists);
                hsw_cpu_run_end();
                frames++;
            }
        };
        std::vector<std::thread> t;
        for (uint8_t i = 0; i < 4; i++)
            t.emplace_back(worker, (uint8_t)(10 + i));
        uint64_t copies = 0, delivered = 0;
        auto tally = [&] {
            std::lock_guard<std::mutex> g(g_mu);
            for (const sent &s : g_sent) {
                copies += s.ltl == D;
                delivered += s.ltl == B;
            }
            g_sent.clear();
        };
        for (int round = 0; round < 40; round++) {
            ASSERT_NO_FATAL_FAILURE(make_session());
            // Each version of the session copies some frames (a list
            // scheduler's earlier decision may hold a few milliseconds).
            ASSERT_TRUE(copied_within(5s)) << "round " << round;
            ASSERT_NO_FATAL_FAILURE(withdraw_session());
            tally();
        }
        stop = true;
        for (auto &th : t)
            th.join();
        qk_dp_defer_barrier();
        tally();
        EXPECT_EQ(delivered, frames.load());
        EXPECT_GT(copies, 0u);
        EXPECT_LE(copies, frames.load());
        EXPECT_EQ(entry(A)->is_spanning_ingress, 0);
        EXPECT_EQ(entry(D)->is_span_dest, 0);

        // Made again on a quiet port: once it copies, each frame once.
        ASSERT_NO_FATAL_FAILURE(make_session());
        clear_sent();
        std::vector<uint8_t> f = frame(MAC_B, MAC_A, 20);
        for (auto end = std::chrono::steady_clock::now() + 5s;
             sent_to(D).empty() && std::chrono::steady_clock::now() < end;)
            inject(f, A, lists);
        ASSERT_FALSE(sent_to(D).empty());
        clear_sent();
        inject(f, A, lists);
        EXPECT_EQ(sent_to(D).size(), 1u);
        EXPECT_EQ(sent_to(B).size(), 1u);
        ASSERT_NO_FATAL_FAILURE(withdraw_session());
        clear_sent();
    }
}

}  // namespace
