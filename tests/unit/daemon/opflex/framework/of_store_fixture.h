// A store of the test model, started, with a recording listener that waits
// for the notifications a test expects.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "of_test_model.h"
#include "opflex/framework/modb/object_store.h"

namespace oftest {

class Recorder : public opflex::modb::ObjectListener {
public:
    struct Call {
        uint64_t class_id;
        opflex::modb::URI uri;
        std::thread::id thread;
    };
    void objectUpdated(uint64_t class_id, const opflex::modb::URI& uri) override {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back({class_id, uri, std::this_thread::get_id()});
        cond.notify_all();
    }
    // Waits up to 5 s for n calls in all; the calls so far.
    std::vector<Call> wait(size_t n) {
        std::unique_lock<std::mutex> g(mutex);
        cond.wait_for(g, std::chrono::seconds(5), [&] { return calls.size() >= n; });
        return calls;
    }
    // The URIs of the calls so far, as a set of texts.
    std::multiset<std::string> uris() {
        std::lock_guard<std::mutex> g(mutex);
        std::multiset<std::string> out;
        for (const Call& c : calls) out.insert(c.uri.toString());
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> g(mutex);
        calls.clear();
    }

private:
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<Call> calls;
};

class StoreFixture : public testing::Test {
protected:
    typedef boost::shared_ptr<opflex::modb::mointernal::ObjectInstance> oi_ptr;

    StoreFixture() { store.init(model()); }

    opflex::modb::mointernal::StoreClient& sys() { return store.getStoreClient("_SYSTEM_"); }

    static oi_ptr named(uint64_t cls, uint64_t name_prop, const std::string& name) {
        oi_ptr oi = boost::make_shared<opflex::modb::mointernal::ObjectInstance>(cls);
        oi->setString(name_prop, name);
        return oi;
    }
    // / -> Space s -> Group g -> Leaf l, through the system client.
    void tree(const std::string& s, const std::string& g, const std::string& l) {
        using namespace opflex::modb;
        auto& c = sys();
        c.put(UNIVERSE, URI::ROOT, boost::make_shared<mointernal::ObjectInstance>(UNIVERSE));
        c.put(SPACE, space_uri(s), named(SPACE, SPACE_NAME, s));
        c.addChild(UNIVERSE, URI::ROOT, UNIVERSE_SPACE, SPACE, space_uri(s));
        c.put(GROUP, group_uri(s, g), named(GROUP, GROUP_NAME, g));
        c.addChild(SPACE, space_uri(s), SPACE_GROUP, GROUP, group_uri(s, g));
        c.put(LEAF, leaf_uri(s, g, l), named(LEAF, LEAF_NAME, l));
        c.addChild(GROUP, group_uri(s, g), GROUP_LEAF, LEAF, leaf_uri(s, g, l));
    }

    opflex::modb::ObjectStore store;
};

}  // namespace oftest
