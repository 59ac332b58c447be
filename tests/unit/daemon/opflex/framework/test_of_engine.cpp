// The engine through the flat interface and mutators against policyctl:
// the handshake and peer status, local endpoints declared and withdrawn,
// referenced policy resolved, stored and notified, observables reported,
// and the store written to a file.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "of_engine_fixture.h"
#include "opflex/framework/engine/processor.h"
#include "opflex/framework/modb/mac.h"

using namespace ofeng;
using opflex::modb::MAC;
using opflex::modb::Mutator;

namespace {

rapidjson::Document parse(const std::string& s) {
    rapidjson::Document d;
    d.Parse(s.c_str());
    return d;
}

std::string str(const rapidjson::Value& v) { return v.IsString() ? v.GetString() : ofrpc::compact(v); }

// The answer policyctl got to its n-th pushed request (its id [method, n]).
std::string answer(ofrpc::Policyctl& pc, const std::string& method, int n) {
    for (const std::string& f : frames_of(pc, method, true))
        if (has(f, "\"id\":[\"" + method + "\"," + std::to_string(n) + "]")) return f;
    return "";
}

// policyctl with one plain listener and a policy space ps1 with two rules.
struct Peer {
    Peer() : pc({"--tcp", "127.0.0.1:0"}) {
        EXPECT_EQ(1u, pc.ports.size());
        port = pc.ports.empty() ? 0 : pc.ports[0];
        EXPECT_TRUE(pc.cmd("{\"cmd\":\"objects\",\"set\":{\"/PolicySpace/ps1/\":[" + space_mo("ps1", {"r1", "r2"}) +
                           "," + rule_mo("ps1", "r1", "allow") + "," + rule_mo("ps1", "r2", "deny") + "]}}"));
    }
    ofrpc::Policyctl pc;
    int port = 0;
};

}  // namespace

TEST(OfEngine, AHandshakeThenLocalEndpointsPolicyAndObservablesTravel) {
    oftest::CaptureLog log(6);
    Peer peer;
    Agent a;
    a.start();
    ASSERT_EQ(OF_ESUCCESS, offramework_add_peer(a.fw, "127.0.0.1", peer.port));
    ASSERT_TRUE(wait_until([&] { return a.ready("127.0.0.1", peer.port); }));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), a.rec.statusesOf("127.0.0.1", peer.port));
    ASSERT_TRUE(wait_until([&] { return a.rec.lastHealth() == 2; }));
    EXPECT_EQ((std::vector<int>{1, 2}), a.rec.healthList());

    // The identity: request 1, the name, the domain and the one role.
    std::vector<std::string> ids = frames_of(peer.pc, "send_identity");
    ASSERT_EQ(1u, ids.size());
    rapidjson::Document id = parse(ids[0]);
    EXPECT_EQ("[\"send_identity\",1]", ofrpc::compact(id["id"]));
    EXPECT_EQ("[{\"proto_version\":\"1.0\",\"name\":\"agent-7\",\"domain\":\"dom-x\",\"my_role\":[\"policy_element\"]}]",
              ofrpc::compact(id["params"]));

    // The root, then a local endpoint with an address, referring to policy
    // space ps1.
    {
        Mutator m(a.framework(), "policy");
        m.modify(UNIVERSE, URI::ROOT);
        m.commit();
    }
    // The processor has run for the root and its loop sleeps: its cached
    // time grows old, yet the endpoint is due 250 ms after its commit.
    ASSERT_TRUE(wait_until([&] {
        return log.count(6, "Processing local item / of class Universe and type 0 in state 0") == 1;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto t0 = std::chrono::steady_clock::now();
    {
        Mutator m(a.framework(), "local");
        auto& ep = m.addChild(UNIVERSE, URI::ROOT, UNIVERSE_EP, EP, ep_uri("e1"));
        ep->setString(EP_UUID, "e1");
        ep->setMAC(EP_MAC, MAC("00:11:22:33:44:55"));
        ep->setReference(EP_SPACE, SPACE, space_uri("ps1"));
        auto& addr = m.addChild(EP, ep_uri("e1"), EP_EPADDR, EPADDR, epaddr_uri("e1", "10.1.1.5"));
        addr->setString(EPADDR_IP, "10.1.1.5");
        m.commit();
    }
    ASSERT_TRUE(wait_until([&] { return !frames_of(peer.pc, "endpoint_declare").empty(); }));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 200);
    EXPECT_LE(ms, 3000);
    std::vector<std::string> decl = frames_of(peer.pc, "endpoint_declare");
    ASSERT_EQ(1u, decl.size());
    rapidjson::Document d = parse(decl[0]);
    ASSERT_TRUE(d["params"].IsArray() && d["params"].Size() == 1u) << decl[0];
    const rapidjson::Value& p0 = d["params"][0];
    EXPECT_EQ(3600, p0["prr"].GetInt());
    ASSERT_EQ(2u, p0["endpoint"].Size()) << decl[0];
    EXPECT_EQ("Ep", str(p0["endpoint"][0]["subject"]));
    EXPECT_EQ("/Ep/e1/", str(p0["endpoint"][0]["uri"]));
    EXPECT_EQ("[\"/Ep/e1/EpAddr/10.1.1.5/\"]", ofrpc::compact(p0["endpoint"][0]["children"]));
    EXPECT_TRUE(has(ofrpc::compact(p0["endpoint"][0]["properties"]),
                    "{\"name\":\"space\",\"data\":{\"subject\":\"PolicySpace\",\"reference_uri\":\"/PolicySpace/ps1/\"}}"))
        << decl[0];
    EXPECT_EQ("EpAddr", str(p0["endpoint"][1]["subject"]));
    EXPECT_EQ("/Ep/", str(p0["endpoint"][1]["parent_uri"]).substr(0, 4));

    // The reference resolves the space; the answer is stored and notified.
    ASSERT_TRUE(wait_until([&] { return !frames_of(peer.pc, "policy_resolve").empty(); }));
    std::vector<std::string> res = frames_of(peer.pc, "policy_resolve");
    EXPECT_EQ("[{\"subject\":\"PolicySpace\",\"policy_uri\":\"/PolicySpace/ps1/\",\"prr\":3600}]",
              ofrpc::compact(parse(res[0])["params"]));
    ASSERT_TRUE(wait_until([&] { return a.rec.notified(SPACE, space_uri("ps1")) > 0; }));
    ASSERT_TRUE(wait_until([&] { return a.rec.notified(RULE, rule_uri("ps1", "r2")) > 0; }));
    EXPECT_TRUE(a.stored(RULE, rule_uri("ps1", "r1")));
    EXPECT_EQ(1u, a.framework().getProcessor().getRefCount(space_uri("ps1")));

    // An observable with two entries goes out as one state report.
    {
        Mutator m(a.framework(), "local");
        auto& s = m.addChild(UNIVERSE, URI::ROOT, UNIVERSE_STATS, STATS, stats_uri("st"));
        s->setString(STATS_NAME, "st");
        s->setUInt64(STATS_COUNT, 42);
        for (const char* e : {"x", "y"}) {
            auto& en = m.addChild(STATS, stats_uri("st"), STATS_ENTRY, ENTRY, entry_uri("st", e));
            en->setString(ENTRY_NAME, e);
            en->setUInt64(ENTRY_VALUE, 7);
        }
        m.commit();
    }
    ASSERT_TRUE(wait_until([&] { return !frames_of(peer.pc, "state_report").empty(); }));
    rapidjson::Document sr = parse(frames_of(peer.pc, "state_report")[0]);
    ASSERT_EQ(1u, sr["params"].Size());
    const rapidjson::Value& obs = sr["params"][0]["observable"];
    ASSERT_EQ(3u, obs.Size());
    EXPECT_EQ("/Stats/st/", str(obs[0]["uri"]));
    EXPECT_EQ("Entry", str(obs[1]["subject"]));
    EXPECT_EQ("Entry", str(obs[2]["subject"]));
    EXPECT_FALSE(sr["params"][0].HasMember("prr"));

    // The store as one JSON array that python reads.
    std::string dump = peer.pc.dir + "/modb.json", out;
    a.framework().dumpMODB(UNIVERSE, dump);
    EXPECT_EQ(0, netns::shell("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                              "print(len(d), d[0][\"uri\"], sorted(o[\"subject\"] for o in d))' " +
                                  dump,
                              &out));
    EXPECT_TRUE(has(out, " / ")) << out;
    EXPECT_TRUE(has(out, "'Entry', 'Entry', 'Ep', 'EpAddr', 'PolicySpace', 'Rule', 'Rule', 'Stats', 'Universe'"))
        << out;

    // Removing the endpoint withdraws it, and the space nothing refers to
    // any more is dropped and unresolved.
    {
        Mutator m(a.framework(), "local");
        m.remove(EP, ep_uri("e1"));
        m.commit();
    }
    ASSERT_TRUE(wait_until([&] {
        for (const std::string& f : frames_of(peer.pc, "endpoint_undeclare"))
            if (has(f, "\"endpoint_uri\":\"/Ep/e1/\"")) return true;
        return false;
    }));
    ASSERT_TRUE(wait_until([&] { return !frames_of(peer.pc, "policy_unresolve").empty(); }));
    EXPECT_EQ("[{\"subject\":\"PolicySpace\",\"policy_uri\":\"/PolicySpace/ps1/\"}]",
              ofrpc::compact(parse(frames_of(peer.pc, "policy_unresolve")[0])["params"]));
    EXPECT_TRUE(wait_until([&] { return !a.stored(SPACE, space_uri("ps1")); }));
    EXPECT_EQ(1u, frames_of(peer.pc, "endpoint_declare").size());
    EXPECT_EQ(1u, frames_of(peer.pc, "policy_resolve").size());
    // The address went inside the endpoint's declaration, yet is withdrawn
    // by itself.
    EXPECT_TRUE(wait_until([&] {
        for (const std::string& f : frames_of(peer.pc, "endpoint_undeclare"))
            if (has(f, "[{\"subject\":\"EpAddr\",\"endpoint_uri\":\"/Ep/e1/EpAddr/10.1.1.5/\"}]")) return true;
        return false;
    }));

    // A removed observable is purged without a request.
    {
        Mutator m(a.framework(), "local");
        m.remove(STATS, stats_uri("st"));
        m.commit();
    }
    ASSERT_TRUE(wait_until([&] { return log.count(8, "Purging state for /Stats/st/") == 1; }));
    ASSERT_TRUE(wait_until([&] { return log.count(8, "Purging state for /Stats/st/Entry/y/") == 1; }));
    usleep(300000);
    for (const auto& f : peer.pc.frames())
        EXPECT_TRUE(!has(f.json, "/Stats/st/") || has(f.json, "\"state_report\"")) << f.json;
    EXPECT_EQ(1u, frames_of(peer.pc, "state_report").size());
}

TEST(OfEngine, PushedUpdatesAreAppliedAndNotifiedAndBadOnesAnsweredWithErrors) {
    oftest::CaptureLog log(5);
    Peer peer;
    Agent a;
    a.start();
    ASSERT_EQ(OF_ESUCCESS, offramework_add_peer(a.fw, "127.0.0.1", peer.port));
    ASSERT_TRUE(wait_until([&] { return a.ready("127.0.0.1", peer.port); }));
    auto push = [&](const std::string& method, const std::string& params) {
        EXPECT_TRUE(peer.pc.cmd("{\"cmd\":\"push\",\"method\":\"" + method + "\",\"params\":" + params + "}"));
    };
    const URI r1 = rule_uri("ps2", "r1"), r2 = rule_uri("ps2", "r2");
    // Pushed policy nothing refers to is dropped as an orphan: a local
    // endpoint refers to the spaces pushed here.
    {
        Mutator m(a.framework(), "policy");
        m.modify(UNIVERSE, URI::ROOT);
        m.commit();
        Mutator l(a.framework(), "local");
        auto& ep = l.addChild(UNIVERSE, URI::ROOT, UNIVERSE_EP, EP, ep_uri("e2"));
        ep->setString(EP_UUID, "e2");
        ep->setReference(EP_SPACE, SPACE, space_uri("ps2"));
        for (const char* s : {"ps3", "ps4", "ps6", "ps7"}) ep->addReference(EP_REMOTES, SPACE, space_uri(s));
        l.commit();
    }
    ASSERT_TRUE(wait_until([&] { return frames_of(peer.pc, "policy_resolve").size() == 5u; }));

    // 1: replace stores the space and its rule.
    push("policy_update", "[{\"replace\":[" + space_mo("ps2", {"r1"}) + "," + rule_mo("ps2", "r1", "allow") + "]}]");
    ASSERT_TRUE(wait_until([&] { return a.rec.notified(RULE, r1) > 0 && a.rec.notified(SPACE, space_uri("ps2")); }));
    EXPECT_TRUE(a.stored(RULE, r1));
    // 2: merge_children keeps the rule the space no longer lists.
    push("policy_update",
         "[{\"merge_children\":[" + space_mo("ps2", {"r2"}) + "," + rule_mo("ps2", "r2", "deny") + "]}]");
    ASSERT_TRUE(wait_until([&] { return a.stored(RULE, r2); }));
    EXPECT_TRUE(a.stored(RULE, r1));
    // 3: replace drops it.
    push("policy_update", "[{\"replace\":[" + space_mo("ps2", {"r2"}) + "]}]");
    ASSERT_TRUE(wait_until([&] { return !a.stored(RULE, r1); }));
    EXPECT_TRUE(a.stored(RULE, r2));
    // 4: delete removes and notifies, also an object the store lacks.
    a.rec.clearNotifs();
    const URI ghost = rule_uri("none", "zz");
    push("policy_update", "[{\"delete\":[{\"subject\":\"Rule\",\"uri\":\"" + r2.toString() +
                              "\"},{\"subject\":\"Rule\",\"uri\":\"" + ghost.toString() + "\"}]}]");
    ASSERT_TRUE(wait_until([&] { return a.rec.notified(RULE, ghost) > 0 && a.rec.notified(RULE, r2) > 0; }));
    EXPECT_FALSE(a.stored(RULE, r2));
    // 5: endpoint_update reads replace and ignores merge_children.
    push("endpoint_update", "[{\"merge_children\":[" + space_mo("ps3", {}) + "],\"replace\":[" + space_mo("ps4", {}) +
                                "]}]");
    ASSERT_TRUE(wait_until([&] { return a.stored(SPACE, space_uri("ps4")); }));
    EXPECT_FALSE(a.stored(SPACE, space_uri("ps3")));
    // 6: a state report request is unsupported.
    push("state_report", "[{\"observable\":[]}]");
    ASSERT_TRUE(wait_until([&] { return !answer(peer.pc, "state_report", 6).empty(); }));
    EXPECT_EQ("{\"id\":[\"state_report\",6],\"error\":{\"code\":\"EUNSUPPORTED\",\"message\":\"Unsupported request\"}}",
              answer(peer.pc, "state_report", 6));

    // 7, 8: a fault in the second element (a parent that is not the
    // child's prefix, a number): ERROR with the store's or the
    // handler's text; the first element's change is stored and notified.
    a.rec.clearNotifs();
    std::string bad = rule_mo("ps6", "rb", "x");
    const std::string good = "\"parent_uri\":\"/PolicySpace/ps6/\"";
    bad.replace(bad.find(good), good.size(), "\"parent_uri\":\"/PolicySpace/ps2/\"");
    push("policy_update", "[{\"replace\":[" + space_mo("ps6", {}) + "]},{\"replace\":[" + bad + "]}]");
    push("policy_update", "[{\"replace\":[" + space_mo("ps7", {}) + "]},5]");
    ASSERT_TRUE(wait_until([&] { return !answer(peer.pc, "policy_update", 8).empty(); }));
    EXPECT_EQ("{\"id\":[\"policy_update\",7],\"error\":{\"code\":\"ERROR\",\"message\":\"Parent URI must be a prefix "
              "of child URI\"}}",
              answer(peer.pc, "policy_update", 7));
    EXPECT_EQ("{\"id\":[\"policy_update\",8],\"error\":{\"code\":\"ERROR\",\"message\":\"Malformed message: payload "
              "array contains a nonobject\"}}",
              answer(peer.pc, "policy_update", 8));
    ASSERT_TRUE(wait_until([&] { return a.rec.notified(SPACE, space_uri("ps6")) && a.rec.notified(SPACE, space_uri("ps7")); }));
    // Successful updates got no answer; the session is still the first one.
    for (int n : {1, 2, 3, 4, 5}) EXPECT_EQ("", answer(peer.pc, n == 5 ? "endpoint_update" : "policy_update", n));
    push("policy_update", "[{\"delete\":[{\"subject\":\"PolicySpace\",\"uri\":\"/PolicySpace/ps7/\"}]}]");
    ASSERT_TRUE(wait_until([&] { return !a.stored(SPACE, space_uri("ps7")); }));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), a.rec.statusesOf("127.0.0.1", peer.port));
    EXPECT_EQ(1, peer.pc.events("accept"));
}
