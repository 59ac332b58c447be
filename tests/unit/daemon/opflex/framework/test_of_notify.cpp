// Store notifications: collected with the ancestors, coalesced, delivered
// to each listener on the store's worker thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "of_capture_log.h"
#include "of_store_fixture.h"

using namespace opflex::modb;
using namespace oftest;

namespace {

class OfNotify : public StoreFixture {};

TEST_F(OfNotify, NotificationsClimbToTheRootAndCoalesce) {
    tree("s", "g", "l");
    tree("s", "g", "k");
    notification_map_t notifs;
    // Only collects into the map, which is keyed by URI and holds the class id. Nothing is
    // delivered yet.
    sys().queueNotification(LEAF, leaf_uri("s", "g", "l"), notifs);
    EXPECT_EQ(notifs, (notification_map_t{{leaf_uri("s", "g", "l"), LEAF},
                                          {group_uri("s", "g"), GROUP},
                                          {space_uri("s"), SPACE},
                                          {URI::ROOT, UNIVERSE}}));
    sys().queueNotification(LEAF, leaf_uri("s", "g", "k"), notifs);
    // The second leaf shares its group, space and root with the first, so four entries grow by one
    // and not by four.
    EXPECT_EQ(notifs.size(), 5u);
    EXPECT_EQ(notifs.at(leaf_uri("s", "g", "k")), uint64_t(LEAF));

    Recorder leaf, all;
    store.registerListener(LEAF, &leaf);
    store.registerListener(LEAF, &leaf);  // twice: called twice
    for (uint64_t c : {UNIVERSE, SPACE, GROUP, LEAF}) store.registerListener(c, &all);
    // Waiting before start, plus the same URI again: still one each.
    store.queueNotification(LEAF, leaf_uri("s", "g", "l"));
    sys().deliverNotifications(notifs);
    store.start();
    // The leaf l and its ancestors were queued twice, once by the store and once through the map,
    // yet there are five calls for five URIs.
    std::vector<Recorder::Call> calls = all.wait(5);
    EXPECT_EQ(all.uris(), (std::multiset<std::string>{"/", "/Space/s/", "/Space/s/Group/g/",
                                                      "/Space/s/Group/g/Leaf/l/", "/Space/s/Group/g/Leaf/k/"}));
    for (const auto& c : calls) EXPECT_NE(c.thread, std::this_thread::get_id());
    // Two leaves times two registrations of the same listener make 4 calls, two for each URI.
    EXPECT_EQ(leaf.wait(4).size(), 4u);
    EXPECT_EQ(leaf.uris().count("/Space/s/Group/g/Leaf/l/"), 2u);

    // One call removes both registrations, as the empty list further down shows.
    store.unregisterListener(LEAF, &leaf);
    leaf.clear();
    all.clear();
    store.queueNotification(LEAF, leaf_uri("s", "g", "l"));
    all.wait(1);
    // The check that nothing arrived comes after the stop, when no further delivery can change the
    // result.
    store.stop();
    EXPECT_TRUE(leaf.uris().empty());
    // Unregistering one that is not there changes nothing.
    store.unregisterListener(LEAF, &leaf);
}

class Thrower : public ObjectListener {
public:
    void objectUpdated(uint64_t, const URI& uri) override {
        // Fails for this one URI only, so the same listener lets the next notification through.
        if (uri.toString() == "/bad/") throw std::runtime_error("listener failed");
    }
};

// Listeners are called in the order they were registered. For /bad/ the one before the thrower
// hears it and the one after does not, while /good/ reaches both.
TEST_F(OfNotify, AThrowingListenerStopsOnlyThatNotification) {
    CaptureLog log;
    Recorder before, after;
    Thrower thrower;
    store.registerListener(LEAF, &before);
    store.registerListener(LEAF, &thrower);
    store.registerListener(LEAF, &after);
    store.registerListener(SPACE, &after);
    store.start();
    store.queueNotification(SPACE, URI("/empty/"));  // a class nobody else listens to
    store.queueNotification(LEAF, URI("/bad/"));
    store.queueNotification(LEAF, URI("/good/"));
    // The two are /empty/ and /good/. Receiving the latter shows that the worker thread survived
    // the exception.
    EXPECT_EQ(after.wait(2).size(), 2u);
    store.stop();
    EXPECT_EQ(before.uris(), (std::multiset<std::string>{"/bad/", "/good/"}));
    EXPECT_EQ(after.uris(), (std::multiset<std::string>{"/empty/", "/good/"}));
    EXPECT_EQ(log.count(11, "Exception while processing notification queue: listener failed"), 1);
}

// Blocks in objectUpdated until released.
class Blocker : public ObjectListener {
public:
    void objectUpdated(uint64_t, const URI&) override {
        std::unique_lock<std::mutex> g(mutex);
        inside = true;
        cond.notify_all();
        // The wait gives up the mutex, which lets release() in. The flag is tested first, so a
        // release that came earlier is not lost.
        cond.wait(g, [&] { return released; });
    }
    void waitInside() {
        std::unique_lock<std::mutex> g(mutex);
        // Limited to five seconds, so a delivery that never comes does not hang the test here.
        cond.wait_for(g, std::chrono::seconds(5), [&] { return inside; });
    }
    void release() {
        std::lock_guard<std::mutex> g(mutex);
        released = true;
        cond.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable cond;
    // Both are guarded by the mutex and are never reset. After one release, later deliveries pass
    // straight through.
    bool inside = false, released = false;
};

// Unregistering waits for a delivery in progress: once it returns, the
// listener is not running.
TEST_F(OfNotify, UnregisterWaitsForTheDeliveryInProgress) {
    Blocker b;
    store.registerListener(LEAF, &b);
    store.start();
    store.queueNotification(LEAF, URI("/x/"));
    // The delivery must be under way before the other thread unregisters, or there would be
    // nothing for it to wait for.
    b.waitInside();
    std::atomic<bool> done{false};
    std::thread t([&] {
        store.unregisterListener(LEAF, &b);
        done = true;
    });
    // Long enough for the thread to have returned if unregistering did not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    // Must come before the join: the thread is waiting for the delivery, and the delivery is
    // waiting for this.
    b.release();
    t.join();
    EXPECT_TRUE(done.load());
    store.stop();
}

}  // namespace
