// The processor without a peer: the requests it writes, checked against
// fixed texts, and its item table (orphans, references, start and stop).
#include <memory>

#include <rapidjson/stringbuffer.h>

#include "of_capture_log.h"
#include "of_engine_fixture.h"
#include "opflex/framework/engine/processor.h"
#include "opflex/framework/engine/processor_message.h"

using namespace ofeng;
using opflex::engine::Processor;
using opflex::modb::MAC;
using opflex::modb::Mutator;
using opflex::modb::notification_map_t;
using namespace opflex::engine::internal;

namespace {

// A framework on the engine tests' model, started, with no peer.
struct Local {
    // The framework is held by value, so each test that makes a Local gets its own store and
    // processor, and nothing carries over from one test to the next.
    opflex::ofcore::OFFramework fw;
    Local() {
        // The model goes in before start(), and the root object is committed last, under the owner
        // "policy". The tests hang their own objects below UNIVERSE at URI::ROOT, so the root is
        // there before they write anything.
        fw.setModel(model());
        fw.start();
        Mutator m(fw, "policy");
        m.modify(UNIVERSE, URI::ROOT);
        m.commit();
    }
    // Stopping in the destructor also covers a failed ASSERT, which returns from the test body
    // early but still unwinds the locals.
    ~Local() { fw.stop(); }
    Processor& proc() { return fw.getProcessor(); }
    // The whole message as the connection would write it, without its NUL.
    static std::string text(OpflexMessage& msg) {
        // serialize() hands over a buffer that the caller must free. Its size counts the
        // terminating NUL, hence the minus one; an empty buffer would make that subtraction wrap
        // round, so the message must have written at least its terminator.
        std::unique_ptr<rapidjson::StringBuffer> b(msg.serialize());
        return std::string(b->GetString(), b->GetSize() - 1);
    }
    // Reads one managed object from a peer through the processor, which
    // hears of it as the handler's reads make it hear (the store's own
    // notification left out: it would make the item due at once again).
    void remote(const std::string& json) {
        rapidjson::Document d;
        d.Parse(json.c_str());
        proc().getSerializer().deserialize(d, *proc().getSystemClient(), true, nullptr);
    }
    bool stored(uint64_t cls, const URI& uri) {
        // A missing object shows itself as std::out_of_range, which becomes false here. Other
        // exceptions pass through and fail the test instead of looking like an absent object.
        try {
            proc().getSystemClient()->get(cls, uri);
            return true;
        } catch (const std::out_of_range&) {
            return false;
        }
    }
};

// The parent argument is raw JSON pasted in before the closing brace, so it must start with its
// own comma. With "o1" as u the object gets the URI /RemoteEp/o1/ and the uuid o1. Nothing is
// escaped, so u must not hold quotes or backslashes.
std::string remote_mo(const std::string& u, const std::string& parent) {
    return "{\"subject\":\"RemoteEp\",\"uri\":\"/RemoteEp/" + u +
           "/\",\"properties\":[{\"name\":\"uuid\",\"data\":\"" + u + "\"}],\"children\":[]" + parent + "}";
}

}  // namespace

TEST(OfProcessor, ListRequestsNameEachKnownTargetInOrder) {
    // Declared ahead of the framework, the log is destroyed after it and so also covers the lines
    // written while the framework starts and stops.
    oftest::CaptureLog log(0);
    Local l;
    Processor* p = &l.proc();
    target_list_t two = {{SPACE, space_uri("a")}, {RULE, rule_uri("a", "r")}};
    // The unknown class comes first on purpose: the entry after it must still be written, with no
    // gap or stray comma, so the expected text holds /PolicySpace/b/ alone.
    target_list_t unknown = {{99, space_uri("x")}, {SPACE, space_uri("b")}};
    struct Row {
        std::unique_ptr<OpflexMessage> msg;
        const char* text;
    } rows[] = {
        {std::make_unique<PolicyResolveReq>(p, two),
         "{\"method\":\"policy_resolve\",\"params\":[{\"subject\":\"PolicySpace\",\"policy_uri\":\"/PolicySpace/a/\","
         "\"prr\":3600},{\"subject\":\"Rule\",\"policy_uri\":\"/PolicySpace/a/Rule/r/\",\"prr\":3600}],"
         "\"id\":\"policy_resolve\"}"},
        {std::make_unique<PolicyUnresolveReq>(p, two),
         "{\"method\":\"policy_unresolve\",\"params\":[{\"subject\":\"PolicySpace\",\"policy_uri\":\"/PolicySpace/a/\"},"
         "{\"subject\":\"Rule\",\"policy_uri\":\"/PolicySpace/a/Rule/r/\"}],\"id\":\"policy_unresolve\"}"},
        {std::make_unique<EndpointResolveReq>(p, target_list_t{{REMOTEEP, remote_uri("r1")}}),
         "{\"method\":\"endpoint_resolve\",\"params\":[{\"subject\":\"RemoteEp\",\"endpoint_uri\":\"/RemoteEp/r1/\","
         "\"prr\":3600}],\"id\":\"endpoint_resolve\"}"},
        {std::make_unique<EndpointUnresolveReq>(p, target_list_t{{REMOTEEP, remote_uri("r1")}}),
         "{\"method\":\"endpoint_unresolve\",\"params\":[{\"subject\":\"RemoteEp\",\"endpoint_uri\":\"/RemoteEp/r1/\"}],"
         "\"id\":\"endpoint_unresolve\"}"},
        {std::make_unique<EndpointUndeclareReq>(p, target_list_t{{EP, ep_uri("e1")}}),
         "{\"method\":\"endpoint_undeclare\",\"params\":[{\"subject\":\"Ep\",\"endpoint_uri\":\"/Ep/e1/\"}],"
         "\"id\":\"endpoint_undeclare\"}"},
        {std::make_unique<PolicyResolveReq>(p, target_list_t{}),
         "{\"method\":\"policy_resolve\",\"params\":[],\"id\":\"policy_resolve\"}"},
        {std::make_unique<PolicyResolveReq>(p, unknown),
         "{\"method\":\"policy_resolve\",\"params\":[{\"subject\":\"PolicySpace\",\"policy_uri\":\"/PolicySpace/b/\","
         "\"prr\":3600}],\"id\":\"policy_resolve\"}"},
    };
    // The resolve texts carry a prr of 3600 for each target, while the unresolve and undeclare
    // texts carry none. An empty target list still gives a complete message with an empty params
    // array.
    for (Row& r : rows) EXPECT_EQ(r.text, Local::text(*r.msg));
    EXPECT_EQ(1, log.count(10, "No class found for class ID 99"));

    // A clone keeps its targets when the message it came from is gone.
    std::unique_ptr<OpflexMessage> c(rows[0].msg->clone());
    rows[0].msg.reset();
    EXPECT_EQ(rows[0].text, Local::text(*c));
}

TEST(OfProcessor, DeclaresAndReportsCarryTheObjectsAsTheStoreHoldsThemWhenWritten) {
    Local l;
    Processor* p = &l.proc();
    {
        Mutator m(l.fw, "local");
        auto& s = m.addChild(UNIVERSE, URI::ROOT, UNIVERSE_STATS, STATS, stats_uri("st"));
        s->setString(STATS_NAME, "st");
        // Two entries below one Stats object show how a tree is written: the parent lists its
        // children by URI only, and each child then follows as an object of its own in the same
        // flat array.
        for (const char* e : {"x", "y"}) {
            auto& en = m.addChild(STATS, stats_uri("st"), STATS_ENTRY, ENTRY, entry_uri("st", e));
            en->setString(ENTRY_NAME, e);
        }
        auto& ep = m.addChild(UNIVERSE, URI::ROOT, UNIVERSE_EP, EP, ep_uri("e1"));
        ep->setString(EP_UUID, "e1");
        m.commit();
    }
    // The request names one target, yet three objects are expected in the report, because the
    // children are collected from the store along with the named object.
    StateReportReq sr(p, {{STATS, stats_uri("st")}});
    EXPECT_EQ("{\"method\":\"state_report\",\"params\":[{\"observable\":["
              "{\"subject\":\"Stats\",\"uri\":\"/Stats/st/\",\"properties\":[{\"name\":\"name\",\"data\":\"st\"}],"
              "\"children\":[\"/Stats/st/Entry/x/\",\"/Stats/st/Entry/y/\"],\"parent_subject\":\"Universe\","
              "\"parent_uri\":\"/\",\"parent_relation\":\"Stats\"},"
              "{\"subject\":\"Entry\",\"uri\":\"/Stats/st/Entry/x/\",\"properties\":[{\"name\":\"name\",\"data\":\"x\"}]"
              ",\"children\":[],\"parent_subject\":\"Stats\","
              "\"parent_uri\":\"/Stats/st/\",\"parent_relation\":\"Entry\"},"
              "{\"subject\":\"Entry\",\"uri\":\"/Stats/st/Entry/y/\",\"properties\":[{\"name\":\"name\",\"data\":\"y\"}]"
              ",\"children\":[],\"parent_subject\":\"Stats\","
              "\"parent_uri\":\"/Stats/st/\",\"parent_relation\":\"Entry\"}]}],\"id\":\"state_report\"}",
              Local::text(sr));

    // Class 99 has no entry in the model, so that target adds nothing and the endpoint array holds
    // e1 alone.
    EndpointDeclareReq decl(p, {{EP, ep_uri("e1")}, {99, ep_uri("e9")}});
    EXPECT_EQ("{\"method\":\"endpoint_declare\",\"params\":[{\"endpoint\":[{\"subject\":\"Ep\",\"uri\":\"/Ep/e1/\","
              "\"properties\":[{\"name\":\"uuid\",\"data\":\"e1\"}],\"children\":[],\"parent_subject\":\"Universe\","
              "\"parent_uri\":\"/\",\"parent_relation\":\"Ep\"}],\"prr\":3600}],\"id\":\"endpoint_declare\"}",
              Local::text(decl));
    {
        // The message decl was built and written once before this removal. Writing it again gives
        // an empty endpoint array, which shows that it keeps the class and URI of its target and
        // reads the object anew at each serialization.
        Mutator m(l.fw, "local");
        m.remove(EP, ep_uri("e1"));
        m.commit();
    }
    EXPECT_EQ("{\"method\":\"endpoint_declare\",\"params\":[{\"endpoint\":[],\"prr\":3600}],"
              "\"id\":\"endpoint_declare\"}",
              Local::text(decl));
}

TEST(OfProcessor, AnUnreferencedRemoteOrphanWaitsOnePeriodThenGoes) {
    oftest::CaptureLog log(0);
    Local l;
    // Stored without a parent link: the parent class is unknown.
    l.remote(remote_mo("o1", ",\"parent_subject\":\"Nope\",\"parent_uri\":\"/\""));
    ASSERT_TRUE(l.stored(REMOTEEP, remote_uri("o1")));
    // DELETE_PENDING is the state between noticing the orphan and removing it. The next check has
    // to run inside that period, since it expects the object to be still stored.
    ASSERT_TRUE(wait_until([&] { return l.proc().getItemState(remote_uri("o1")) == Processor::DELETE_PENDING; }));
    EXPECT_TRUE(l.stored(REMOTEEP, remote_uri("o1")));
    EXPECT_EQ(1, log.count(6, "Queuing delete for orphan /RemoteEp/o1/"));
    // At least one line is awaited rather than exactly one, because the removal is itself
    // processed as a change and can bring the item to its end a second time.
    ASSERT_TRUE(wait_until([&] { return log.count(8, "Purging state for /RemoteEp/o1/") > 0; }));
    EXPECT_FALSE(l.stored(REMOTEEP, remote_uri("o1")));
    EXPECT_EQ(1, log.count(8, "Removing orphan object /RemoteEp/o1/"));
    // The removal's own notification is processed as a change and ends the same way.
    EXPECT_TRUE(wait_until([&] { return l.proc().getItemState(remote_uri("o1")) == -1; }));
}

TEST(OfProcessor, ReferencesCountOncePerObjectAndTheLastOneDroppedLetsTheTargetGo) {
    Local l;
    // e1 names r1 twice, e2 once: r1 is held by two objects.
    {
        Mutator m(l.fw, "local");
        auto& e1 = m.addChild(UNIVERSE, URI::ROOT, UNIVERSE_EP, EP, ep_uri("e1"));
        e1->setString(EP_UUID, "e1");
        e1->addReference(EP_REMOTES, REMOTEEP, remote_uri("r1"));
        e1->addReference(EP_REMOTES, REMOTEEP, remote_uri("r1"));
        auto& e2 = m.addChild(UNIVERSE, URI::ROOT, UNIVERSE_EP, EP, ep_uri("e2"));
        e2->setString(EP_UUID, "e2");
        e2->setReference(EP_SPACE, REMOTEEP, remote_uri("r1"));
        m.commit();
    }
    // Commits are processed in the background, so the count is polled. Three references in two
    // objects must settle at 2, not 3.
    ASSERT_TRUE(wait_until([&] { return l.proc().getRefCount(remote_uri("r1")) == 2; }));
    // The item is RESOLVED before any object is stored under its URI and without a peer, so this
    // state does not mean that the object has arrived.
    ASSERT_TRUE(wait_until([&] { return l.proc().getItemState(remote_uri("r1")) == Processor::RESOLVED; }));
    // The resolved object arrives under the root and stays while referenced.
    l.remote(remote_mo("r1", ",\"parent_subject\":\"Universe\",\"parent_uri\":\"/\",\"parent_relation\":\"RemoteEp\""));
    ASSERT_TRUE(l.stored(REMOTEEP, remote_uri("r1")));
    {
        Mutator m(l.fw, "local");
        m.remove(EP, ep_uri("e2"));
        m.commit();
    }
    ASSERT_TRUE(wait_until([&] { return l.proc().getRefCount(remote_uri("r1")) == 1; }));
    // 600 ms is longer than two delays of 250 ms in a row. Had dropping one of the two references
    // wrongly started a deletion, r1 would be gone by now.
    usleep(600000);
    EXPECT_TRUE(l.stored(REMOTEEP, remote_uri("r1")));
    EXPECT_EQ(Processor::RESOLVED, l.proc().getItemState(remote_uri("r1")));
    // e1 goes 250 ms after its removal, r1 250 ms after its last reference.
    auto t0 = std::chrono::steady_clock::now();
    {
        Mutator m(l.fw, "local");
        m.remove(EP, ep_uri("e1"));
        m.commit();
    }
    ASSERT_TRUE(wait_until([&] { return !l.stored(REMOTEEP, remote_uri("r1")); }));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The two waits of 250 ms follow each other, which makes about 500 ms; 450 leaves some room
    // for timer rounding. If r1 were released together with e1, it would vanish after about 250 ms
    // and fail here. The upper bound is loose to allow for a busy machine.
    EXPECT_GE(ms, 450);
    EXPECT_LE(ms, 2000);
    EXPECT_TRUE(wait_until([&] { return l.proc().getItemState(remote_uri("r1")) == -1; }));
}

TEST(OfProcessor, ARelationTargetTakesNoReference) {
    Local l;
    URI link("/Link/l1/");
    {
        Mutator m(l.fw, "local");
        auto& k = m.addChild(UNIVERSE, URI::ROOT, UNIVERSE_LINK, LINK, link);
        k->setReference(LINK_TARGET, REMOTEEP, remote_uri("r5"));
        m.commit();
    }
    // Waiting for the link to be SYNCED gives the two checks below their meaning: by then the link
    // has been processed, and a reference would have been taken. A URI without an item reads as
    // state -1 and count 0.
    ASSERT_TRUE(wait_until([&] { return l.proc().getItemState(link) == Processor::SYNCED; }));
    EXPECT_EQ(-1, l.proc().getItemState(remote_uri("r5")));
    EXPECT_EQ(0u, l.proc().getRefCount(remote_uri("r5")));
}

TEST(OfProcessor, StartAndStopOnlyOnce) {
    oftest::CaptureLog log(0);
    {
        // The inner scope destroys the framework before the lines are counted, so a further stop
        // during destruction would show up too. Of the five calls, the stop before the start, the
        // second start and the second stop must log nothing.
        opflex::ofcore::OFFramework fw;
        fw.setModel(model());
        fw.getProcessor().stop();
        fw.start();
        fw.getProcessor().start();
        fw.stop();
        fw.getProcessor().stop();
    }
    EXPECT_EQ(1, log.count(8, "Starting OpFlex Processor"));
    EXPECT_EQ(1, log.count(8, "Stopping OpFlex Processor"));
}
