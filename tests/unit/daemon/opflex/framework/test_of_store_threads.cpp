// Eight writer threads beside the notification worker: through owner and
// system clients, with readers and a listener reading the store.
#include <atomic>
#include <thread>

#include "of_store_fixture.h"

using namespace opflex::modb;
using namespace oftest;
using opflex::modb::mointernal::ObjectInstance;
using opflex::modb::mointernal::StoreClient;

namespace {

// Reads the object it hears of, as a processor would.
class Reader : public ObjectListener {
public:
    explicit Reader(ObjectStore& s) : store(s) {}
    void objectUpdated(uint64_t class_id, const URI& uri) override {
        try {
            // The result is dropped; the point is a lookup that runs beside the writers. A missing
            // object is tolerated, and its URI is still recorded below.
            store.getReadOnlyStoreClient().get(class_id, uri);
        } catch (const std::out_of_range&) {
        }
        // Taken only after the store has been read, so this mutex is never held during a call into
        // the store. It guards seen, which the worker fills while the test thread polls count().
        std::lock_guard<std::mutex> g(mutex);
        seen.insert(uri.toString());
    }
    size_t count() {
        std::lock_guard<std::mutex> g(mutex);
        return seen.size();
    }

private:
    ObjectStore& store;
    std::mutex mutex;
    std::set<std::string> seen;
};

class OfStoreThreads : public StoreFixture {};

TEST_F(OfStoreThreads, EightWritersAndTheWorker) {
    const int kThreads = 8, kObjects = 150;
    // The worker calls this object, so store.stop() has to come before the test returns and
    // destroys it.
    Reader reader(store);
    for (uint64_t c : {UNIVERSE, SPACE, GROUP, LEAF, LOCALEP}) store.registerListener(c, &reader);
    // Put before any writer starts, because each writer links its space under the root and
    // addChild needs the parent to exist.
    sys().put(UNIVERSE, URI::ROOT, boost::make_shared<ObjectInstance>(UNIVERSE));
    store.start();

    std::atomic<bool> stop{false};
    std::thread reader_thread([&] {
        while (!stop) {
            std::vector<URI> out;
            store.getReadOnlyStoreClient().getChildren(UNIVERSE, URI::ROOT, UNIVERSE_SPACE, SPACE, out);
            for (const URI& u : out) {
                // An exception leaving a thread's function would end the whole program through
                // std::terminate.
                try {
                    store.getReadOnlyStoreClient().get(SPACE, u)->getUInt64(SPACE_SIZE);
                } catch (const std::out_of_range&) {
                }
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            std::string s = "s" + std::to_string(t);
            // Even threads write the policy objects through the owner's client.
            StoreClient& policy = t % 2 ? sys() : store.getStoreClient("policy");
            StoreClient& local = t % 2 ? sys() : store.getStoreClient("local");
            // Each writer has its own map, so filling and clearing it needs no lock. The spaces
            // are separate too, s0 to s7; the root's list of children is what all writers change.
            notification_map_t notifs;
            auto sp = named(SPACE, SPACE_NAME, s);
            policy.put(SPACE, space_uri(s), sp);
            policy.addChild(UNIVERSE, URI::ROOT, UNIVERSE_SPACE, SPACE, space_uri(s));
            policy.put(GROUP, group_uri(s, "g"), named(GROUP, GROUP_NAME, "g"));
            policy.addChild(SPACE, space_uri(s), SPACE_GROUP, GROUP, group_uri(s, "g"));
            for (int i = 0; i < kObjects; ++i) {
                std::string n = std::to_string(i);
                policy.put(LEAF, leaf_uri(s, "g", n), named(LEAF, LEAF_NAME, n));
                policy.addChild(GROUP, group_uri(s, "g"), GROUP_LEAF, LEAF, leaf_uri(s, "g", n));
                local.putIfModified(LOCALEP, localep_uri(s, n), named(LOCALEP, LOCALEP_UUID, n));
                local.addChild(SPACE, space_uri(s), SPACE_LOCALEP, LOCALEP, localep_uri(s, n));
                // A copy is changed and put, since sp itself was already handed to the store,
                // where readers may be looking at it.
                auto changed = boost::make_shared<ObjectInstance>(*sp);
                changed->setUInt64(SPACE_SIZE, i);
                policy.put(SPACE, space_uri(s), changed);
                // Only LEAF and LOCALEP objects are queued. The groups, spaces and root that the
                // test also waits for have to be reported by the store as their ancestors.
                policy.queueNotification(LEAF, leaf_uri(s, "g", n), notifs);
                policy.queueNotification(LOCALEP, localep_uri(s, n), notifs);
                // Delivers after i = 9, 19, up to 149. kObjects must stay a multiple of 10, or the
                // last entries would never be delivered and the count would fall short.
                if (i % 10 == 9) {
                    policy.deliverNotifications(notifs);
                    notifs.clear();
                }
            }
        });
    }
    for (auto& w : writers) w.join();
    // Every object and each ancestor heard of at least once.
    const size_t want = 1 + kThreads * (2 + 2 * kObjects);
    // Joined writers have only handed their notifications over; the worker may still be busy with
    // them. The wait is bounded at about five seconds.
    for (int i = 0; i < 500 && reader.count() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    reader_thread.join();
    store.stop();
    EXPECT_EQ(reader.count(), want);
    for (int t = 0; t < kThreads; ++t) {
        std::string s = "s" + std::to_string(t);
        std::vector<URI> leaves, eps;
        sys().getChildren(GROUP, group_uri(s, "g"), GROUP_LEAF, LEAF, leaves);
        sys().getChildren(SPACE, space_uri(s), SPACE_LOCALEP, LOCALEP, eps);
        EXPECT_EQ(leaves.size(), size_t(kObjects));
        EXPECT_EQ(eps.size(), size_t(kObjects));
        // The last copy each thread put carries i = 149. The links counted above also show that
        // replacing the space again and again did not lose its children.
        EXPECT_EQ(sys().get(SPACE, space_uri(s))->getUInt64(SPACE_SIZE), uint64_t(kObjects - 1));
    }
}

}  // namespace
