// The engine's tests: a model of their own (a policy space with rules, a
// local endpoint with addresses that refers to a space and to remote
// endpoints, an observable with entries), a framework driven through the
// flat interface and mutators, C callbacks that record what reaches them,
// and policyctl's JSON-RPC face as the peer.
#pragma once
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "of_capture_log.h"
#include "of_rpc_fixture.h"
#include "opflex/framework/modb/model_metadata.h"
#include "opflex/framework/modb/mo.h"
#include "opflex/framework/modb/mutator.h"
#include "opflex/framework/modb/uri.h"
#include "opflex/framework/ofcore/of_framework.h"
#include "opflex/framework/ofcore/ofcore_c.h"

namespace ofeng {

using opflex::modb::URI;

// Gives the engine tests a small object model, URI and JSON builders that match it, a recorder for
// the C callbacks, and an agent that ties them to a framework. The class ids feed the property
// ids, and both feed model(). Agent hands that model to the framework and passes its Recorder as
// the callbacks' user data. Reports then land in the Recorder under its mutex, where a test can
// poll for them with wait_until, while frames_of shows what the peer received. An Agent has to be
// started after construction, and its stop takes things down in a fixed order.
enum : uint64_t {
    UNIVERSE = 1,
    SPACE = 2,
    EP = 3,
    RULE = 4,
    STATS = 5,
    EPADDR = 6,
    REMOTEEP = 7,
    ENTRY = 8,
    LINK = 9,
};
// Puts the class id from bit 15 upwards and the property's number below it, so ids of different
// classes stay apart while n is under 32768. SPACE is 2, so prop(SPACE, 1) is 2 * 32768 + 1 =
// 65537.
constexpr uint64_t prop(uint64_t cls, uint64_t n) { return (cls << 15) + n; }
// Bit 31 keeps child links apart from the plain properties of the same class, and the child's
// class id is the low part: child_prop(UNIVERSE, SPACE) is 0x80000000 + 0x8000 + 2 = 0x80008002.
constexpr uint64_t child_prop(uint64_t cls, uint64_t child) { return 0x80000000ull + (cls << 15) + child; }
enum : uint64_t {
    SPACE_NAME = prop(SPACE, 1),
    RULE_NAME = prop(RULE, 1),
    RULE_ACTION = prop(RULE, 2),
    EP_UUID = prop(EP, 1),
    EP_MAC = prop(EP, 2),
    EP_SPACE = prop(EP, 3),    // reference
    EP_REMOTES = prop(EP, 4),  // reference vector
    EPADDR_IP = prop(EPADDR, 1),
    REMOTEEP_UUID = prop(REMOTEEP, 1),
    STATS_NAME = prop(STATS, 1),
    STATS_COUNT = prop(STATS, 2),
    ENTRY_NAME = prop(ENTRY, 1),
    ENTRY_VALUE = prop(ENTRY, 2),
    LINK_TARGET = prop(LINK, 1),  // reference
    UNIVERSE_SPACE = child_prop(UNIVERSE, SPACE),
    UNIVERSE_EP = child_prop(UNIVERSE, EP),
    UNIVERSE_STATS = child_prop(UNIVERSE, STATS),
    UNIVERSE_REMOTEEP = child_prop(UNIVERSE, REMOTEEP),
    SPACE_RULE = child_prop(SPACE, RULE),
    EP_EPADDR = child_prop(EP, EPADDR),
    STATS_ENTRY = child_prop(STATS, ENTRY),
    UNIVERSE_LINK = child_prop(UNIVERSE, LINK),
};

// Builds the metadata on the first call and returns the same object afterwards. It has to outlive
// each Agent, because Agent gives the framework its address.
inline const opflex::modb::ModelMetadata& model() {
    using namespace opflex::modb;
    static const ModelMetadata m = [] {
        typedef PropertyInfo P;
        std::vector<ClassInfo> c;
        // A composite entry names its child's class, and its id is made from the same parent and
        // child, so the two must change together. The last list holds the naming properties; the
        // root has none, as its URI is just "/".
        c.push_back(ClassInfo(UNIVERSE, ClassInfo::POLICY, "Universe", "policy",
                              {P(UNIVERSE_SPACE, "PolicySpace", P::COMPOSITE, SPACE, P::VECTOR),
                               P(UNIVERSE_EP, "Ep", P::COMPOSITE, EP, P::VECTOR),
                               P(UNIVERSE_STATS, "Stats", P::COMPOSITE, STATS, P::VECTOR),
                               P(UNIVERSE_REMOTEEP, "RemoteEp", P::COMPOSITE, REMOTEEP, P::VECTOR),
                               P(UNIVERSE_LINK, "Link", P::COMPOSITE, LINK, P::VECTOR)},
                              {}));
        c.push_back(ClassInfo(SPACE, ClassInfo::POLICY, "PolicySpace", "policy",
                              {P(SPACE_NAME, "name", P::STRING, P::SCALAR),
                               P(SPACE_RULE, "Rule", P::COMPOSITE, RULE, P::VECTOR)},
                              {SPACE_NAME}));
        c.push_back(ClassInfo(RULE, ClassInfo::POLICY, "Rule", "policy",
                              {P(RULE_NAME, "name", P::STRING, P::SCALAR), P(RULE_ACTION, "action", P::STRING, P::SCALAR)},
                              {RULE_NAME}));
        // Only uuid names the endpoint, so a change of mac, space or remotes leaves its URI alone.
        // References are declared without a target class, unlike the composite EpAddr.
        c.push_back(ClassInfo(EP, ClassInfo::LOCAL_ENDPOINT, "Ep", "local",
                              {P(EP_UUID, "uuid", P::STRING, P::SCALAR), P(EP_MAC, "mac", P::MAC, P::SCALAR),
                               P(EP_SPACE, "space", P::REFERENCE, P::SCALAR),
                               P(EP_REMOTES, "remotes", P::REFERENCE, P::VECTOR),
                               P(EP_EPADDR, "EpAddr", P::COMPOSITE, EPADDR, P::VECTOR)},
                              {EP_UUID}));
        c.push_back(ClassInfo(EPADDR, ClassInfo::LOCAL_ENDPOINT, "EpAddr", "local",
                              {P(EPADDR_IP, "ip", P::STRING, P::SCALAR)}, {EPADDR_IP}));
        c.push_back(ClassInfo(REMOTEEP, ClassInfo::REMOTE_ENDPOINT, "RemoteEp", "policy",
                              {P(REMOTEEP_UUID, "uuid", P::STRING, P::SCALAR)}, {REMOTEEP_UUID}));
        c.push_back(ClassInfo(STATS, ClassInfo::OBSERVABLE, "Stats", "local",
                              {P(STATS_NAME, "name", P::STRING, P::SCALAR),
                               P(STATS_COUNT, "count", P::UINT64, P::SCALAR),
                               P(STATS_ENTRY, "Entry", P::COMPOSITE, ENTRY, P::VECTOR)},
                              {STATS_NAME}));
        c.push_back(ClassInfo(ENTRY, ClassInfo::OBSERVABLE, "Entry", "local",
                              {P(ENTRY_NAME, "name", P::STRING, P::SCALAR),
                               P(ENTRY_VALUE, "value", P::UINT64, P::SCALAR)},
                              {ENTRY_NAME}));
        // A relation target: its reference is never resolved.
        c.push_back(ClassInfo(LINK, ClassInfo::RELATION_TGT, "Link", "local",
                              {P(LINK_TARGET, "target", P::REFERENCE, P::SCALAR)}, {}));
        return ModelMetadata("ofeng", c);
    }();
    return m;
}

// The builders spell class name, then naming value, from the root down, so the words must equal
// the class names in model(): space_uri("a") is /PolicySpace/a/. Values go in as they are, so a
// slash in one would add a path step.
inline URI space_uri(const std::string& s) { return URI("/PolicySpace/" + s + "/"); }
inline URI rule_uri(const std::string& s, const std::string& r) {
    return URI("/PolicySpace/" + s + "/Rule/" + r + "/");
}
inline URI ep_uri(const std::string& u) { return URI("/Ep/" + u + "/"); }
inline URI epaddr_uri(const std::string& u, const std::string& ip) { return URI("/Ep/" + u + "/EpAddr/" + ip + "/"); }
inline URI remote_uri(const std::string& u) { return URI("/RemoteEp/" + u + "/"); }
inline URI stats_uri(const std::string& s) { return URI("/Stats/" + s + "/"); }
inline URI entry_uri(const std::string& s, const std::string& e) {
    return URI("/Stats/" + s + "/Entry/" + e + "/");
}

// The managed-object form of a policy space and of one of its rules, as a
// peer writes them.
inline std::string space_mo(const std::string& s, const std::vector<std::string>& rules) {
    std::string children;
    // The comma is added only once something is there, so no rules give "children":[] and two
    // rules give two quoted URIs with one comma between them.
    for (const std::string& r : rules)
        children += (children.empty() ? "" : ",") + std::string("\"/PolicySpace/") + s + "/Rule/" + r + "/\"";
    // Only the rules' URIs go in here; their contents have to come from rule_mo with the same
    // names. Nothing is escaped for JSON, so names must hold no quotes or backslashes.
    return "{\"subject\":\"PolicySpace\",\"uri\":\"/PolicySpace/" + s + "/\",\"properties\":[{\"name\":\"name\"," +
           "\"data\":\"" + s + "\"}],\"children\":[" + children +
           "],\"parent_subject\":\"Universe\",\"parent_uri\":\"/\",\"parent_relation\":\"PolicySpace\"}";
}
inline std::string rule_mo(const std::string& s, const std::string& r, const std::string& action) {
    return "{\"subject\":\"Rule\",\"uri\":\"/PolicySpace/" + s + "/Rule/" + r + "/\",\"properties\":[{\"name\":" +
           "\"name\",\"data\":\"" + r + "\"},{\"name\":\"action\",\"data\":\"" + action +
           "\"}],\"children\":[],\"parent_subject\":\"PolicySpace\",\"parent_uri\":\"/PolicySpace/" + s +
           "/\",\"parent_relation\":\"Rule\"}";
}

// Polls pred every 10 ms, counting its rounds rather than reading a clock
// (the clock may be moved under the tests).
inline bool wait_until(const std::function<bool()>& pred, int ms = 20000) {
    // With ms at 20000 this makes up to 2001 checks, each failed one followed by a sleep. The time
    // pred itself takes is not counted, so the real wait can exceed ms.
    for (int i = 0; i <= ms / 10; ++i) {
        if (pred()) return true;
        usleep(10000);
    }
    // A last look, so that a change during the final sleep still counts.
    return pred();
}

// What reaches the C callbacks.
struct Recorder {
    struct Status {
        std::string host;
        int port;
        int status;
    };
    struct Notif {
        uint64_t class_id;
        std::string uri;
        size_t hash;
    };
    // Guards the three lists and both counters, since callbacks may run on another thread than the
    // test's.
    std::mutex m;
    std::vector<Status> statuses;
    std::vector<int> healths;
    std::vector<Notif> notifs;
    // Status reports made on a thread with SIGPIPE blocked / not blocked.
    int pipeBlocked = 0, pipeOpen = 0;

    static void on_status(void* u, const char* host, int port, int status) {
        Recorder* r = static_cast<Recorder*>(u);
        sigset_t cur;
        // With a null new set this changes nothing and only fetches the calling thread's mask, so
        // it has to run inside the callback to describe the thread that reports.
        pthread_sigmask(SIG_BLOCK, nullptr, &cur);
        std::lock_guard<std::mutex> g(r->m);
        r->statuses.push_back({host, port, status});
        ++(sigismember(&cur, SIGPIPE) ? r->pipeBlocked : r->pipeOpen);
    }
    static void on_health(void* u, int health) {
        Recorder* r = static_cast<Recorder*>(u);
        std::lock_guard<std::mutex> g(r->m);
        r->healths.push_back(health);
    }
    static void on_object(void* u, uint64_t class_id, ofuri_p uri) {
        Recorder* r = static_cast<Recorder*>(u);
        // These defaults cover a getter that sets nothing: a null text is recorded as "" and the
        // hash stays 0.
        const char* s = nullptr;
        size_t h = 0;
        ofuri_get_str(uri, &s);
        ofuri_hash(uri, &h);
        std::lock_guard<std::mutex> g(r->m);
        r->notifs.push_back({class_id, s ? s : "", h});
    }
    // The statuses reported for host:port, in order.
    std::vector<int> statusesOf(const std::string& host, int port) {
        std::lock_guard<std::mutex> g(m);
        std::vector<int> out;
        for (const Status& s : statuses)
            if (s.host == host && s.port == port) out.push_back(s.status);
        return out;
    }
    std::vector<int> healthList() {
        std::lock_guard<std::mutex> g(m);
        return healths;
    }
    int lastHealth() {
        std::lock_guard<std::mutex> g(m);
        // -2 means that no health report has arrived yet.
        return healths.empty() ? -2 : healths.back();
    }
    // Repeats are kept, so 2 means two notifications for this class and URI since the last
    // clearNotifs.
    int notified(uint64_t class_id, const URI& uri) {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (const Notif& x : notifs)
            if (x.class_id == class_id && x.uri == uri.toString()) ++n;
        return n;
    }
    // Statuses and healths stay, so ready and lastHealth still answer from the whole run.
    void clearNotifs() {
        std::lock_guard<std::mutex> g(m);
        notifs.clear();
    }
};

// A frame policyctl received, parsed back from python's parse.
struct Msg {
    std::string json;
    rapidjson::Document doc;
};

// The frames policyctl got that carry method (requests) or answer an id
// whose first element is method (responses), in order.
inline std::vector<std::string> frames_of(ofrpc::Policyctl& p, const std::string& method, bool answers = false) {
    std::vector<std::string> out;
    for (const auto& f : p.frames()) {
        if (f.json.empty()) continue;
        rapidjson::Document d;
        d.Parse(f.json.c_str());
        if (!d.IsObject()) continue;
        // For method "m", {"id":["m",7],"method":"m"} is a request and {"id":["m",7],"result":{}}
        // an answer. The member and type tests have to come before the reads, as rapidjson asserts
        // on a missing member or a wrong type.
        if (!answers) {
            if (d.HasMember("method") && d["method"].IsString() && method == d["method"].GetString())
                out.push_back(f.json);
        } else if (!d.HasMember("method") && d.HasMember("id") && d["id"].IsArray() && d["id"].Size() == 2 &&
                   d["id"][0].IsString() && method == d["id"][0].GetString()) {
            out.push_back(f.json);
        }
    }
    return out;
}

inline bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A framework made through the flat interface, its peer-status listener
// and an object listener for the classes asked for.
class Agent {
public:
    // The model is set before listeners are registered by class id, as the model defines those
    // ids. The callbacks keep the address of rec, so the Agent must stay in place until stop; the
    // mutex in rec already rules out copying.
    explicit Agent(const std::vector<uint64_t>& listen = {SPACE, RULE, EP, ENTRY}) : classes(listen) {
        EXPECT_EQ(OF_ESUCCESS, offramework_create(&fw));
        EXPECT_EQ(OF_ESUCCESS,
                  ofpeerstatuslistener_create(&rec, &Recorder::on_status, &Recorder::on_health, &psl));
        EXPECT_EQ(OF_ESUCCESS, offramework_register_peerstatuslistener(fw, psl));
        EXPECT_EQ(OF_ESUCCESS,
                  offramework_set_model(fw, reinterpret_cast<ofmetadata_p>(&ofeng::model())));
        EXPECT_EQ(OF_ESUCCESS, ofobjectlistener_create(&rec, &Recorder::on_object, &ol));
        for (uint64_t c : classes)
            opflex::modb::mointernal::MO::registerListener(framework(), listener(), c);
        EXPECT_EQ(OF_ESUCCESS, offramework_set_opflex_identity(fw, "agent-7", "dom-x"));
    }
    ~Agent() { stop(); }
    void start() { EXPECT_EQ(OF_ESUCCESS, offramework_start(fw)); }
    void stop() {
        // The destructor calls stop as well, so a test may stop early: the second call ends here
        // once offramework_destroy has cleared fw through its pointer.
        if (!fw) return;
        EXPECT_EQ(OF_ESUCCESS, offramework_stop(fw));
        // Unregistering needs a framework that still exists, so it comes after the stop but before
        // the destroy. psl is not unregistered here, which is why it is destroyed only after the
        // framework.
        for (uint64_t c : classes)
            opflex::modb::mointernal::MO::unregisterListener(framework(), listener(), c);
        EXPECT_EQ(OF_ESUCCESS, ofobjectlistener_destroy(&ol));
        EXPECT_EQ(OF_ESUCCESS, offramework_destroy(&fw));
        EXPECT_EQ(OF_ESUCCESS, ofpeerstatuslistener_destroy(&psl));
    }
    // Treats the C handle as a pointer to the C++ object. The reference must not be used after
    // stop, which destroys that object.
    opflex::ofcore::OFFramework& framework() { return *reinterpret_cast<opflex::ofcore::OFFramework*>(fw); }
    opflex::modb::ObjectListener* listener() { return reinterpret_cast<opflex::modb::ObjectListener*>(ol); }
    bool stored(uint64_t class_id, const URI& uri) {
        try {
            // A missing object shows as out_of_range, which becomes false; other exceptions reach
            // the test.
            opflex::modb::mointernal::MO::resolveOI(framework(), class_id, uri);
            return true;
        } catch (const std::out_of_range&) {
            return false;
        }
    }
    bool ready(const std::string& host, int port) {
        std::vector<int> s = rec.statusesOf(host, port);
        // Only the latest report counts: 1, 2, 3 gives true, and a further 5 makes it false again.
        // No report at all gives false.
        return !s.empty() && s.back() == 3;
    }

    offramework_p fw = nullptr;
    ofpeerstatuslistener_p psl = nullptr;
    ofobjectlistener_p ol = nullptr;
    Recorder rec;
    // Kept so that stop unregisters the same classes the constructor registered.
    std::vector<uint64_t> classes;
};

}  // namespace ofeng
