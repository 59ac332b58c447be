// The flat interface's argument checks and result codes, the C adapters,
// the facade's own behaviour, mutators and managed-object views, on a
// framework that talks to no peer.
#include <sys/stat.h>

#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "of_engine_fixture.h"
#include "opflex/framework/logging/c_of_log_handler.h"
#include "opflex/framework/logging/logger.h"
#include "opflex/framework/ofcore/c_peer_status_listener.h"

using namespace ofeng;
using opflex::modb::Mutator;
using opflex::modb::mointernal::MO;
using opflex::modb::mointernal::ObjectInstance;
using opflex::ofcore::OFFramework;

namespace {

// Shared state for c_log, which has no user pointer to carry a target. The test that reads it
// clears it first, and the last test in this file borrows its address as a handle that is not
// null.
std::vector<std::string> g_lines;
void c_log(const char*, int, const char*, int level, const char* message) {
    g_lines.push_back(std::to_string(level) + " " + message);
}
// Does nothing: the tests here only create and destroy object listeners, but creation refuses a
// null callback.
void c_notify(void*, uint64_t, ofuri_p) {}

}  // namespace

// The calls in the table run in row order while the array is being filled, before any result is
// compared. A row therefore sees the handles as the rows above it left them.
TEST(OfFlat, MissingOrInvalidArgumentsAnswer12) {
    // Has to start as null, because create refuses a handle that already holds something, as the
    // second create below shows.
    offramework_p fw = nullptr;
    ASSERT_EQ(OF_ESUCCESS, offramework_create(&fw));
    offramework_p held = fw;
    EXPECT_EQ(OF_EINVALID_ARG, offramework_create(&fw));
    EXPECT_EQ(held, fw);  // the framework it holds is not lost
    // Destroy takes the address of a handle, so there are two nulls to refuse: no address at all,
    // and the address of a handle that is null, which is this one.
    offramework_p none = nullptr;
    ofuri_p uri = reinterpret_cast<ofuri_p>(&URI::ROOT);
    const char* s = nullptr;
    size_t h = 0;
    ofobjectlistener_p ol = nullptr;
    struct {
        const char* what;
        ofstatus rc;
    } cases[] = {
        {"create null", offramework_create(nullptr)},
        {"destroy null", offramework_destroy(nullptr)},
        {"destroy null handle", offramework_destroy(&none)},
        {"set_model null", offramework_set_model(fw, nullptr)},
        {"set_model no fw", offramework_set_model(nullptr, reinterpret_cast<ofmetadata_p>(&model()))},
        {"identity null name", offramework_set_opflex_identity(fw, nullptr, "d")},
        {"identity null domain", offramework_set_opflex_identity(fw, "n", nullptr)},
        {"add_peer null host", offramework_add_peer(fw, nullptr, 1)},
        {"register null", offramework_register_peerstatuslistener(fw, nullptr)},
        {"start null", offramework_start(nullptr)},
        {"stop null", offramework_stop(nullptr)},
        {"log null", ofloghandler_register(7, nullptr)},
        {"objlistener null handle ptr", ofobjectlistener_create(nullptr, c_notify, nullptr)},
        {"objlistener null callback", ofobjectlistener_create(nullptr, nullptr, &ol)},
        {"objlistener destroy null", ofobjectlistener_destroy(&ol)},
        {"peerlistener null handle ptr", ofpeerstatuslistener_create(nullptr, nullptr, nullptr, nullptr)},
        {"peerlistener destroy null", ofpeerstatuslistener_destroy(nullptr)},
        {"uri_get_str null out", ofuri_get_str(uri, nullptr)},
        {"uri_get_str null uri", ofuri_get_str(nullptr, &s)},
        {"uri_hash null out", ofuri_hash(uri, nullptr)},
    };
    for (const auto& c : cases) EXPECT_EQ(OF_EINVALID_ARG, c.rc) << c.what;
    // One refused create was given &ol with a null callback. It must not have written to the
    // handle, or the create that follows would be refused as well.
    EXPECT_EQ(nullptr, ol);
    ASSERT_EQ(OF_ESUCCESS, ofobjectlistener_create(nullptr, c_notify, &ol));
    ofobjectlistener_p held_ol = ol;
    // As with the framework, a second create over a held handle is refused and the handle keeps
    // its value, so the listener can still be destroyed through it.
    EXPECT_EQ(OF_EINVALID_ARG, ofobjectlistener_create(nullptr, c_notify, &ol));
    EXPECT_EQ(held_ol, ol);
    EXPECT_EQ(OF_ESUCCESS, ofobjectlistener_destroy(&ol));
    // Destroy sets the caller's handle back to null, so the same variable can be passed to create
    // again.
    EXPECT_EQ(nullptr, ol);

    URI u("/PolicySpace/a%2Fb/");
    ASSERT_EQ(OF_ESUCCESS, ofuri_get_str(reinterpret_cast<ofuri_p>(&u), &s));
    // The escape comes back as it was written: %2F is not turned into a slash, which would read as
    // one more path element.
    EXPECT_STREQ("/PolicySpace/a%2Fb/", s);
    ASSERT_EQ(OF_ESUCCESS, ofuri_hash(reinterpret_cast<ofuri_p>(&u), &h));
    // The flat call must agree with the C++ hash of the same URI.
    EXPECT_EQ(hash_value(u), h);

    // A framework never started stops and goes.
    EXPECT_EQ(OF_ESUCCESS, offramework_set_model(fw, reinterpret_cast<ofmetadata_p>(&model())));
    EXPECT_EQ(OF_ESUCCESS, offramework_stop(fw));
    EXPECT_EQ(OF_ESUCCESS, offramework_destroy(&fw));
    EXPECT_EQ(nullptr, fw);
}

// Both listeners get the same recorder as user data, so anything the one without callbacks passed
// on would show up in the lists compared below.
TEST(OfFlat, PeerStatusAdaptersPassKnownValuesAndMarkOthers) {
    Recorder rec;
    ofpeerstatuslistener_p psl = nullptr, quiet = nullptr;
    ASSERT_EQ(OF_ESUCCESS, ofpeerstatuslistener_create(&rec, &Recorder::on_status, &Recorder::on_health, &psl));
    ASSERT_EQ(OF_ESUCCESS, ofpeerstatuslistener_create(&rec, nullptr, nullptr, &quiet));
    // The handle is the C++ adapter seen through a cast. Casting it back lets the test feed it
    // values directly, with no connection behind them.
    auto* l = reinterpret_cast<opflex::ofcore::CPeerStatusListener*>(psl);
    auto* q = reinterpret_cast<opflex::ofcore::CPeerStatusListener*>(quiet);
    typedef opflex::ofcore::PeerStatusListener P;
    // Statuses 0 to 4 go through unchanged. 5 is no known status and reaches the callback as -1.
    for (int v : {0, 1, 2, 3, 4, 5}) l->peerStatusUpdated("h", 9, static_cast<P::PeerStatus>(v));
    // The same rule with a shorter range: 0 to 2 pass and 3 becomes -1.
    for (int v : {0, 1, 2, 3}) l->healthUpdated(static_cast<P::Health>(v));
    // Null callbacks are allowed and the update is dropped. It uses the same host and port as
    // above, so a leak would make a seventh entry in the status list.
    q->peerStatusUpdated("h", 9, P::READY);
    q->healthUpdated(P::HEALTHY);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, -1}), rec.statusesOf("h", 9));
    EXPECT_EQ((std::vector<int>{0, 1, 2, -1}), rec.healthList());
    EXPECT_EQ(OF_ESUCCESS, ofpeerstatuslistener_destroy(&psl));
    EXPECT_EQ(OF_ESUCCESS, ofpeerstatuslistener_destroy(&quiet));
    EXPECT_EQ(nullptr, psl);
}

// Of the three lines logged, at 6, 7 and 11, the callback gets the last two, although the number
// given at registration is 10.
TEST(OfFlat, TheLogCallbackGetsLinesFromThreshold7OnTheCScale) {
    g_lines.clear();
    // The active handler is shared by the whole process, so it is kept here and put back below.
    // Otherwise later tests would log into c_log.
    opflex::logging::OFLogHandler& previous = opflex::logging::OFLogHandler::getHandler();
    ASSERT_EQ(OF_ESUCCESS, ofloghandler_register(10, c_log));
    EXPECT_EQ(OF_EINVALID_ARG, ofloghandler_register(10, nullptr));  // the callback stays
    OF_LOG(6) << "below";
    OF_LOG(7) << "seven";
    OF_LOG(11) << "eleven";
    // Restored before the ASSERT, which leaves the function on failure and would skip this call.
    opflex::logging::OFLogHandler::registerHandler(previous);
    ASSERT_EQ(2u, g_lines.size());
    // c_log puts the level it was given in front of the text, so this checks the mapped level and
    // the message together.
    EXPECT_EQ(std::to_string(opflex::logging::COFLogHandler::cLevel(7)) + " seven", g_lines[0]);
    EXPECT_EQ(std::to_string(opflex::logging::COFLogHandler::cLevel(11)) + " eleven", g_lines[1]);
}

TEST(OfFacade, StartStopDumpAndVersion) {
    // Declared outside the block that holds the framework, so it is still capturing when the
    // framework's destructor logs.
    oftest::CaptureLog log(0);
    {
        OFFramework fw;
        fw.setModel(model());
        fw.stop();
        // Stopping a framework that was never started logs nothing.
        EXPECT_EQ(0, log.count(8, "Stopping OpFlex Framework"));
        fw.start();
        fw.stop();
        fw.stop();
        // The second stop in a row has no effect, so the count stays at one.
        EXPECT_EQ(1, log.count(8, "Stopping OpFlex Framework"));
        // A stopped framework can be started again. This run is the one the destructor has to end.
        fw.start();
        {
            Mutator m(fw, "policy");
            // Puts the root object in the store so that the dump has exactly one object to write.
            m.modify(UNIVERSE, URI::ROOT);
            m.commit();
        }
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/ofdumpXXXXXX";
        std::string dir = mkdtemp(tmpl), out;
        fw.dumpMODB(UNIVERSE, dir + "/missing/f.json");
        // A file that cannot be opened is reported in the log and not by an exception, and the
        // missing directory is not created.
        EXPECT_EQ(1, log.count(11, "Could not open MODB file " + dir + "/missing/f.json for writing"));
        struct stat st;
        EXPECT_NE(0, stat((dir + "/missing").c_str(), &st));
        fw.dumpMODB(UNIVERSE, dir + "/f.json");
        EXPECT_EQ(1, log.count(9, "Wrote MODB to " + dir + "/f.json"));
        // An independent parser reads the file, which shows that it is valid JSON. It prints the
        // array length and the first subject, hence "1 Universe".
        EXPECT_EQ(0, netns::shell("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(len(d), "
                                  "d[0][\"subject\"])' " + dir + "/f.json",
                                  &out));
        EXPECT_EQ("1 Universe\n", out);
        netns::shell("rm -rf " + dir);
        // Destroyed while started: the processor and the store stop first.
    }
    // One stop comes from the explicit call after the first start, the other from the destructor
    // after the second start.
    EXPECT_EQ(2, log.count(8, "Stopping OpFlex Processor"));
    EXPECT_EQ("0.1.0", OFFramework::getVersionStr());
    EXPECT_EQ((std::vector<int>{0, 1, 0}), OFFramework::getVersion());
    {
        opflex::ofcore::MockOFFramework mock;
        mock.setModel(model());
        mock.start();
        mock.stop();
    }
    // Still two, both from the real framework: the mock was started in between and added none.
    EXPECT_EQ(2, log.count(8, "Starting OpFlex Processor"));
    // The mock logs its start and stop as the framework does.
    EXPECT_EQ(3, log.count(8, "Starting OpFlex Framework"));
    // Three: the explicit stop, the destructor and the mock.
    EXPECT_EQ(3, log.count(8, "Stopping OpFlex Framework"));
}

TEST(OfMutator, CopiesCommitsAndThreadRegistration) {
    oftest::CaptureLog log(5);
    OFFramework fw;
    fw.setModel(model());
    fw.start();
    // A plain try block rather than EXPECT_THROW, because the message is compared as well as the
    // type.
    try {
        fw.getTLMutator();
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ("No mutator currently active", e.what());
    }
    {
        Mutator m(fw, "policy");
        // Constructing a Mutator makes it the current one of this thread, with no further call.
        EXPECT_EQ(&m, &fw.getTLMutator());
        auto& a = m.modify(SPACE, space_uri("s"));
        EXPECT_EQ(SPACE, a->getClassId());
        // Pending copies are found by URI alone. Asking with RULE returns the object made with
        // SPACE, so the class given here does not change it.
        auto& b = m.modify(RULE, space_uri("s"));  // the same copy, whatever the class
        EXPECT_EQ(a.get(), b.get());
        a->setString(SPACE_NAME, "s");
        // Not committed: discarded.
    }
    // The destructor did two things: it cleared the thread's current mutator and dropped the
    // pending changes, so the store has no such object.
    EXPECT_THROW(fw.getTLMutator(), std::logic_error);
    EXPECT_THROW(MO::resolveOI(fw, SPACE, space_uri("s")), std::out_of_range);
    {
        Mutator m(fw, "policy");
        m.modify(UNIVERSE, URI::ROOT);
        // addChild both records the link from the parent and returns the child, so its properties
        // can be set in the same statement.
        m.addChild(UNIVERSE, URI::ROOT, UNIVERSE_SPACE, SPACE, space_uri("s"))->setString(SPACE_NAME, "s");
        m.commit();
    }
    MO before(fw, SPACE, space_uri("s"), MO::resolveOI(fw, SPACE, space_uri("s")));
    MO same(fw, SPACE, space_uri("s"), MO::resolveOI(fw, SPACE, space_uri("s")));
    // Same URI and same stored instance as the view above. Only the class id differs, and that is
    // enough to make the views unequal.
    MO other(fw, RULE, space_uri("s"), MO::resolveOI(fw, SPACE, space_uri("s")));
    EXPECT_TRUE(before == same);
    EXPECT_TRUE(before != other);
    {
        Mutator m(fw, "policy");
        m.modify(SPACE, space_uri("s"))->setString(SPACE_NAME, "t");
        // Removing an object that was never stored, even twice in one mutator, is accepted and
        // does not disturb the rest of the commit.
        m.remove(RULE, rule_uri("s", "none"));
        m.remove(RULE, rule_uri("s", "none"));
        m.commit();
        // Empty after a commit; a second one changes nothing.
        m.commit();
    }
    MO after(fw, SPACE, space_uri("s"), MO::resolveOI(fw, SPACE, space_uri("s")));
    EXPECT_TRUE(before != after);
    // A commit replaces the stored instance and does not edit it. The view taken earlier keeps the
    // old one and still reads "s", while a newly resolved view reads "t".
    EXPECT_EQ("s", before.getObjectInstance().getString(SPACE_NAME));
    EXPECT_EQ("t", after.getObjectInstance().getString(SPACE_NAME));
    // Changing a property leaves the link to the parent in place, though this mutator never
    // mentioned the parent.
    EXPECT_EQ(URI::ROOT, MO::getStoreClient(fw).getParent(SPACE, space_uri("s")).first);
    // The owner name is looked up in the constructor, so an unknown one fails there and not at
    // commit.
    EXPECT_THROW(Mutator(fw, "nobody"), std::out_of_range);
    fw.stop();
}

// One commit: puts, then child links, then removals; every changed object
// and its ancestors are told once, a removed one too. An object modified
// and removed in one commit ends removed; a stored one is changed on a copy
// of all its values. The current mutator is the making thread's own.
TEST(OfMutator, CommitPutsLinksThenRemovesAndTellsEachObjectOnce) {
    Agent a({UNIVERSE, SPACE, RULE});
    a.start();
    OFFramework& fw = a.framework();
    {
        Mutator m(fw, "policy");
        m.modify(UNIVERSE, URI::ROOT);
        m.addChild(UNIVERSE, URI::ROOT, UNIVERSE_SPACE, SPACE, space_uri("s"))->setString(SPACE_NAME, "s");
        for (const char* r : {"r1", "r2", "r3"})
            m.addChild(SPACE, space_uri("s"), SPACE_RULE, RULE, rule_uri("s", r))->setString(RULE_NAME, r);
        // r3 is still pending from addChild, so this adds the action to that same object and its
        // name stays.
        m.modify(RULE, rule_uri("s", "r3"))->setString(RULE_ACTION, "allow");
        // Another thread has no current mutator.
        bool other_has = true;
        // The exception is caught inside the thread, since one that escaped would end the process.
        // The join makes it valid to read other_has afterwards.
        std::thread([&] {
            try {
                fw.getTLMutator();
            } catch (const std::logic_error&) {
                other_has = false;
            }
        }).join();
        EXPECT_FALSE(other_has);
        EXPECT_EQ(&m, &fw.getTLMutator());
        m.commit();
    }
    // Delivery is asynchronous, so the test waits. The space is changed itself and is also the
    // parent of three changed rules, yet its count must be one.
    ASSERT_TRUE(wait_until([&] {
        return a.rec.notified(RULE, rule_uri("s", "r1")) == 1 && a.rec.notified(RULE, rule_uri("s", "r2")) == 1 &&
               a.rec.notified(SPACE, space_uri("s")) == 1 && a.rec.notified(UNIVERSE, URI::ROOT) == 1;
    }));
    std::vector<URI> rules;
    MO::getStoreClient(fw).getChildren(SPACE, space_uri("s"), SPACE_RULE, RULE, rules);
    EXPECT_EQ(3u, rules.size());
    // Resets the counts, so that the next wait for exactly one sees only the second commit.
    a.rec.clearNotifs();
    {
        Mutator m(fw, "policy");
        // Removal is applied after the puts, so r2 is gone at the end even though it was modified
        // in the same mutator.
        m.modify(RULE, rule_uri("s", "r2"))->setString(RULE_ACTION, "drop");
        m.remove(RULE, rule_uri("s", "r2"));
        m.remove(RULE, rule_uri("s", "r1"));
        // A stored object is changed on a copy of all its values.
        m.modify(RULE, rule_uri("s", "r3"))->setString(RULE_ACTION, "drop");
        m.commit();
    }
    // r1 is only removed: its own notification is the one that tells it.
    ASSERT_TRUE(wait_until([&] {
        return a.rec.notified(RULE, rule_uri("s", "r1")) == 1 && a.rec.notified(RULE, rule_uri("s", "r2")) == 1;
    }));
    EXPECT_FALSE(a.stored(RULE, rule_uri("s", "r1")));
    EXPECT_FALSE(a.stored(RULE, rule_uri("s", "r2")));
    rules.clear();
    MO::getStoreClient(fw).getChildren(SPACE, space_uri("s"), SPACE_RULE, RULE, rules);
    // Removing a rule also takes it off its parent's list of children, leaving r3 of the three.
    EXPECT_EQ(std::vector<URI>{rule_uri("s", "r3")}, rules);
    auto r3 = MO::resolveOI(fw, RULE, rule_uri("s", "r3"));
    // The second commit set only the action. The name is still there because the working copy
    // started from all the stored values.
    EXPECT_EQ("r3", r3->getString(RULE_NAME));
    EXPECT_EQ("drop", r3->getString(RULE_ACTION));
    // Views of equal instances at two URIs differ.
    {
        Mutator m(fw, "policy");
        for (const char* s : {"x", "y"}) m.modify(SPACE, space_uri(s))->setString(SPACE_NAME, "same");
        m.commit();
    }
    MO x(fw, SPACE, space_uri("x"), MO::resolveOI(fw, SPACE, space_uri("x")));
    MO y(fw, SPACE, space_uri("y"), MO::resolveOI(fw, SPACE, space_uri("y")));
    // The instances compare equal because they hold the same values. The views also compare the
    // URI and so differ.
    EXPECT_TRUE(x.getObjectInstance() == y.getObjectInstance());
    EXPECT_TRUE(x != y);
}

// The dump is one array, indented by four spaces per level.
TEST(OfFacade, TheDumpIsIndentedByFourSpaces) {
    oftest::CaptureLog log(0);
    OFFramework fw;
    fw.setModel(model());
    fw.start();
    {
        Mutator m(fw, "policy");
        m.modify(UNIVERSE, URI::ROOT);
        m.commit();
    }
    char tmpl[] = "/tmp/ofdumpXXXXXX";
    std::string dir = mkdtemp(tmpl);
    fw.dumpMODB(UNIVERSE, dir + "/f.json");
    std::ifstream in(dir + "/f.json");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    netns::shell("rm -rf " + dir);
    // The object opens at one level, four spaces, and its first key stands at two levels, eight
    // spaces.
    EXPECT_EQ(0u, text.find("[\n    {\n        \"")) << text;
    // The closing text is 8 characters: a newline, four spaces and a brace make 6, a newline and a
    // bracket make 2. Finding it at size - 8 also shows that nothing follows the bracket, not even
    // a newline.
    EXPECT_EQ(text.size() - 8, text.rfind("\n    }\n]")) << text;
    fw.stop();
}

// A peer-status listener is made whatever the handle held; a line built
// below the handler's threshold is still delivered: the level is tested
// once, where the line is written.
TEST(OfFlat, PeerListenerIgnoresTheOldHandleAndBuiltLinesAreDelivered) {
    // A handle that is not null but is no listener. The object listener's create would refuse it,
    // while this create overwrites it without using it.
    ofpeerstatuslistener_p psl = reinterpret_cast<ofpeerstatuslistener_p>(&g_lines);
    ASSERT_EQ(OF_ESUCCESS, ofpeerstatuslistener_create(nullptr, nullptr, nullptr, &psl));
    EXPECT_NE(reinterpret_cast<ofpeerstatuslistener_p>(&g_lines), psl);
    EXPECT_EQ(OF_ESUCCESS, ofpeerstatuslistener_destroy(&psl));
    oftest::CaptureLog log(5);
    { opflex::logging::internal::Logger(2, "f", 1, "fn").stream() << "direct"; }
    // The capture asks for level 5 and up, yet the level 2 line arrives, because the Logger was
    // made directly and not through OF_LOG.
    EXPECT_EQ(1, log.count(2, "direct"));
}
