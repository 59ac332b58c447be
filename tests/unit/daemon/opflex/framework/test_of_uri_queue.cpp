// The URI queue: insertion order, coalescing of waiting URIs, stop and
// restart, processors that throw.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "of_capture_log.h"
#include "opflex/framework/modb/uri_queue.h"

using namespace opflex::modb;

namespace {

// A processor that notes each item as "uri=data", can be held inside one item, and throws for two
// special URIs. The worker calls processItem while the test thread calls the other methods; mutex
// guards what they share.
class Proc : public URIQueue::QProcessor {
public:
    void processItem(const URI& uri, const boost::any& data) override {
        std::unique_lock<std::mutex> g(mutex);
        // Noted before the hold and the throws, so wait() also counts items whose processing
        // fails.
        got.push_back(uri.toString() + "=" + std::to_string(boost::any_cast<int>(data)));
        cond.notify_all();
        if (uri.toString() == hold) {
            held = true;
            cond.notify_all();
            // Waiting gives up the mutex, which lets wait_held() and release() get in while the
            // worker stands still here.
            cond.wait(g, [&] { return !held; });
        }
        if (uri.toString() == "/throw/") throw std::runtime_error("boom");
        // An int is not a std::exception, so this takes the queue's path for unknown errors.
        if (uri.toString() == "/odd/") throw 5;
    }
    std::vector<std::string> wait(size_t n) {
        std::unique_lock<std::mutex> g(mutex);
        // Gives up after five seconds and returns what has arrived, so a lost item shows as a
        // failed comparison and not as a hang.
        cond.wait_for(g, std::chrono::seconds(5), [&] { return got.size() >= n; });
        return got;
    }
    void wait_held() {
        std::unique_lock<std::mutex> g(mutex);
        cond.wait_for(g, std::chrono::seconds(5), [&] { return held; });
    }
    void release() {
        std::lock_guard<std::mutex> g(mutex);
        held = false;
        // Without this the same URI would be held again on its next run, and no one would release
        // it.
        hold.clear();
        cond.notify_all();
    }
    std::string hold;

private:
    std::mutex mutex;
    std::condition_variable cond;
    bool held = false;
    std::vector<std::string> got;
};

TEST(OfUriQueue, WaitingItemsKeepTheirOrderAndAbsorbRepeats) {
    Proc p;
    URIQueue q(&p);
    q.stop();  // never started: returns at once, keeps the items
    q.queueItem(URI("/a/"), 1);
    q.queueItem(URI("/b/"), 2);
    q.stop();
    q.queueItem(URI("/a/"), 3);
    q.start();
    q.start();  // a second start leaves the one worker
    q.queueItem(URI("/c/"), 4);
    // The second "/a/" was absorbed by the one still waiting, which kept both its place and its
    // first data: 1, not 3.
    EXPECT_EQ(p.wait(3), (std::vector<std::string>{"/a/=1", "/b/=2", "/c/=4"}));
}

TEST(OfUriQueue, AUriQueuedWhileItRunsRunsAgain) {
    Proc p;
    p.hold = "/a/";
    URIQueue q(&p);
    q.start();
    q.queueItem(URI("/a/"), 1);
    p.wait_held();
    // "/a/" is being processed and no longer waits, so this queues it anew with 2. The next call
    // finds that entry waiting and is absorbed, so 3 never appears.
    q.queueItem(URI("/a/"), 2);
    q.queueItem(URI("/a/"), 3);
    p.release();
    EXPECT_EQ(p.wait(2), (std::vector<std::string>{"/a/=1", "/a/=2"}));
}

TEST(OfUriQueue, StopDropsWhatWasNotTakenAndStartBeginsEmpty) {
    Proc p;
    p.hold = "/x/";
    URIQueue q(&p);
    q.start();
    q.queueItem(URI("/x/"), 1);
    p.wait_held();
    q.queueItem(URI("/y/"), 2);
    // stop() waits for the held item, so it needs a thread of its own; called here, it would block
    // before release() could run.
    std::thread stopper([&] { q.stop(); });
    // Gives stop() time to take effect. Released earlier, the worker might go on to "/y/" before
    // it is told to stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.release();  // the item being processed is finished first
    stopper.join();
    q.start();
    q.queueItem(URI("/z/"), 3);
    EXPECT_EQ(p.wait(2), (std::vector<std::string>{"/x/=1", "/z/=3"}));
}

TEST(OfUriQueue, ThrowingProcessorsAreLoggedAndTheWorkerGoesOn) {
    // Declared before the queue, so it is still there until the queue has been destroyed.
    oftest::CaptureLog log;
    Proc p;
    URIQueue q(&p);
    q.start();
    q.queueItem(URI("/throw/"), 1);
    q.queueItem(URI("/odd/"), 2);
    q.queueItem(URI("/after/"), 3);
    // "/after/" is noted only once the worker is done with both throwing items, so their log lines
    // have been written by then.
    EXPECT_EQ(p.wait(3).size(), 3u);
    q.stop();
    std::vector<oftest::LogLine> lines = log.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 11);
    EXPECT_EQ(lines[0].message, "Exception while processing notification queue: boom");
    EXPECT_EQ(lines[0].function, "proc_thread_func");
    EXPECT_EQ(lines[1].level, 11);
    EXPECT_EQ(lines[1].message, "Unknown error while processing notification queue");
    EXPECT_EQ(lines[1].function, "proc_thread_func");
}

}  // namespace
