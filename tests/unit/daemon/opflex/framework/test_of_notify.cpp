// Store notifications: collected with the ancestors, coalesced, delivered
// to each listener on the store's worker thread.
#include <stdexcept>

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
    sys().queueNotification(LEAF, leaf_uri("s", "g", "l"), notifs);
    EXPECT_EQ(notifs, (notification_map_t{{leaf_uri("s", "g", "l"), LEAF},
                                          {group_uri("s", "g"), GROUP},
                                          {space_uri("s"), SPACE},
                                          {URI::ROOT, UNIVERSE}}));
    sys().queueNotification(LEAF, leaf_uri("s", "g", "k"), notifs);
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
    std::vector<Recorder::Call> calls = all.wait(5);
    EXPECT_EQ(all.uris(), (std::multiset<std::string>{"/", "/Space/s/", "/Space/s/Group/g/",
                                                      "/Space/s/Group/g/Leaf/l/", "/Space/s/Group/g/Leaf/k/"}));
    for (const auto& c : calls) EXPECT_NE(c.thread, std::this_thread::get_id());
    EXPECT_EQ(leaf.wait(4).size(), 4u);
    EXPECT_EQ(leaf.uris().count("/Space/s/Group/g/Leaf/l/"), 2u);

    store.unregisterListener(LEAF, &leaf);
    leaf.clear();
    all.clear();
    store.queueNotification(LEAF, leaf_uri("s", "g", "l"));
    all.wait(1);
    store.stop();
    EXPECT_TRUE(leaf.uris().empty());
    // Unregistering one that is not there changes nothing.
    store.unregisterListener(LEAF, &leaf);
}

class Thrower : public ObjectListener {
public:
    void objectUpdated(uint64_t, const URI& uri) override {
        if (uri.toString() == "/bad/") throw std::runtime_error("listener failed");
    }
};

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
    EXPECT_EQ(after.wait(2).size(), 2u);
    store.stop();
    EXPECT_EQ(before.uris(), (std::multiset<std::string>{"/bad/", "/good/"}));
    EXPECT_EQ(after.uris(), (std::multiset<std::string>{"/empty/", "/good/"}));
    EXPECT_EQ(log.count(11, "Exception while processing notification queue: listener failed"), 1);
}

}  // namespace
