// The managed-object serializer: the JSON form (checked with python's json
// module), a round trip through a fresh store, and the reader's merging,
// pruning and skipping of what it does not know.
#include <cstdio>
#include <fstream>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "of_capture_log.h"
#include "of_store_fixture.h"
#include "opflex/framework/engine/mo_serializer.h"

using namespace opflex::modb;
using namespace oftest;
using opflex::engine::internal::MOSerializer;
using opflex::modb::mointernal::ObjectInstance;
using opflex::modb::mointernal::StoreClient;

namespace {

class Updates : public MOSerializer::Listener {
public:
    void remoteObjectUpdated(uint64_t, const URI& uri) override { uris.push_back(uri.toString()); }
    std::vector<std::string> uris;
};

class OfSerializer : public StoreFixture {
protected:
    OfSerializer() : ser(&store, &updates) {}

    // The objects under uri as one JSON array.
    std::string dump(ObjectStore& s, uint64_t cls, const URI& uri) {
        MOSerializer w(&s);
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
        writer.StartArray();
        w.serialize(cls, uri, s.getReadOnlyStoreClient(), writer);
        writer.EndArray();
        return buf.GetString();
    }
    // Reads each object of a JSON array into s.
    void load(ObjectStore& s, const std::string& json, bool replace = false, notification_map_t* notifs = nullptr) {
        rapidjson::Document d;
        d.Parse(json.c_str());
        ASSERT_FALSE(d.HasParseError()) << json;
        MOSerializer r(&s, &updates);
        if (!d.IsArray()) {
            r.deserialize(d, s.getStoreClient("_SYSTEM_"), replace, notifs);
            return;
        }
        for (const auto& o : d.GetArray()) r.deserialize(o, s.getStoreClient("_SYSTEM_"), replace, notifs);
    }
    void full_tree() {
        tree("s1", "g", "l");
        auto sp = boost::make_shared<ObjectInstance>(*sys().get(SPACE, space_uri("s1")));
        sp->setString(SPACE_NAME, "s1 \"quoted\"\n");
        sp->setString(SPACE_LABELS, std::vector<std::string>{"a", "b"});
        sp->setInt64(SPACE_OFFSET, -5);
        sp->setInt64(SPACE_OFFSETS, std::vector<int64_t>{-1, INT64_MAX, INT64_MIN});
        sp->setUInt64(SPACE_SIZE, UINT64_MAX);
        sp->setUInt64(SPACE_SIZES, std::vector<uint64_t>{0, 1});
        sp->setMAC(SPACE_MAC, MAC("00:50:56:0a:bc:ff"));
        sp->setMAC(SPACE_MACS, std::vector<MAC>{MAC("01:02:03:04:05:06"), MAC("ff:ff:ff:ff:ff:ff")});
        sp->setUInt64(SPACE_MODE, 2);
        sp->setUInt64(SPACE_MODES, std::vector<uint64_t>{1, 0});
        sp->setReference(SPACE_REF, LEAF, leaf_uri("s1", "g", "l"));
        sp->addReference(SPACE_REFS, GROUP, group_uri("s1", "g"));
        sp->addReference(SPACE_REFS, SPACE, space_uri("s1"));
        sys().put(SPACE, space_uri("s1"), sp);
        auto g = boost::make_shared<ObjectInstance>(*sys().get(GROUP, group_uri("s1", "g")));
        g->setReference(GROUP_TARGET, LOCALEP, localep_uri("s1", "e"));
        sys().put(GROUP, group_uri("s1", "g"), g);
        auto ep = named(LOCALEP, LOCALEP_UUID, "e");
        ep->setMAC(LOCALEP_MAC, MAC("0a:0b:0c:0d:0e:0f"));
        sys().put(LOCALEP, localep_uri("s1", "e"), ep);
        sys().addChild(SPACE, space_uri("s1"), SPACE_LOCALEP, LOCALEP, localep_uri("s1", "e"));
        auto ob = boost::make_shared<ObjectInstance>(OBSERVER);
        ob->setUInt64(OBSERVER_COUNT, 3);
        sys().put(OBSERVER, observer_uri("o"), ob);
        sys().addChild(UNIVERSE, URI::ROOT, UNIVERSE_OBSERVER, OBSERVER, observer_uri("o"));
    }

    Updates updates;
    MOSerializer ser;
};

std::vector<std::string> python_lines(const std::string& json) {
    std::string path = testing::TempDir() + "of_mo_" + std::to_string(getpid()) + ".json";
    std::ofstream(path) << json;
    std::string cmd = "python3 " OF_CHECKS_PY " mo " + path + " 2>&1";
    std::vector<std::string> out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    while (p && fgets(buf, sizeof(buf), p)) {
        std::string l(buf);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        out.push_back(l);
    }
    EXPECT_EQ(p ? pclose(p) : -1, 0);
    std::remove(path.c_str());
    return out;
}

bool has(const std::vector<std::string>& lines, const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
}

TEST_F(OfSerializer, EveryKindInTheManagedObjectForm) {
    full_tree();
    std::string json = dump(store, UNIVERSE, URI::ROOT);
    std::vector<std::string> lines = python_lines(json);
    std::vector<std::string> objs;
    for (const std::string& l : lines)
        if (l.rfind("O ", 0) == 0) objs.push_back(l);
    // A parent, then its children by class id (LocalEp 3 before Group 5), depth first.
    EXPECT_EQ(objs, (std::vector<std::string>{
                        "O / Universe [\"/Space/s1/\",\"/Observer/o/\"] null",
                        "O /Space/s1/ Space [\"/Space/s1/LocalEp/e/\",\"/Space/s1/Group/g/\"] "
                        "[\"Universe\",\"/\",\"Space\"]",
                        "O /Space/s1/LocalEp/e/ LocalEp [] [\"Space\",\"/Space/s1/\",\"LocalEp\"]",
                        "O /Space/s1/Group/g/ Group [\"/Space/s1/Group/g/Leaf/l/\"] [\"Space\",\"/Space/s1/\",\"Group\"]",
                        "O /Space/s1/Group/g/Leaf/l/ Leaf [] [\"Group\",\"/Space/s1/Group/g/\",\"Leaf\"]",
                        "O /Observer/o/ Observer [] [\"Universe\",\"/\",\"Observer\"]",
                    }))
        << json;
    const char* props[] = {
        "P /Space/s1/ name \"s1 \\\"quoted\\\"\\n\"",
        "P /Space/s1/ labels [\"a\",\"b\"]",
        "P /Space/s1/ offset -5",
        "P /Space/s1/ offsets [-1,9223372036854775807,-9223372036854775808]",
        "P /Space/s1/ size 18446744073709551615",
        "P /Space/s1/ sizes [0,1]",
        "P /Space/s1/ mac \"00:50:56:0a:bc:ff\"",
        "P /Space/s1/ macs [\"01:02:03:04:05:06\",\"ff:ff:ff:ff:ff:ff\"]",
        "P /Space/s1/ mode \"auto\"",
        "P /Space/s1/ modes [\"on\",\"off\"]",
        "P /Space/s1/ ref {\"subject\":\"Leaf\",\"reference_uri\":\"/Space/s1/Group/g/Leaf/l/\"}",
        "P /Space/s1/ refs [{\"subject\":\"Group\",\"reference_uri\":\"/Space/s1/Group/g/\"},"
        "{\"subject\":\"Space\",\"reference_uri\":\"/Space/s1/\"}]",
        "P /Space/s1/Group/g/ target {\"subject\":\"LocalEp\",\"reference_uri\":\"/Space/s1/LocalEp/e/\"}",
        "P /Space/s1/LocalEp/e/ mac \"0a:0b:0c:0d:0e:0f\"",
        "P /Observer/o/ count 3",
    };
    for (const char* p : props) EXPECT_TRUE(has(lines, p)) << p << "\n" << json;
    EXPECT_FALSE(has(lines, "NOT COMPACT"));
    EXPECT_EQ(lines.size(), objs.size() + 18);  // Space 12, Group 2, LocalEp 2, Leaf 1, Observer 1

    // Into a fresh store and out again: the same text.
    ObjectStore fresh;
    fresh.init(model());
    load(fresh, json);
    EXPECT_EQ(dump(fresh, UNIVERSE, URI::ROOT), json);

    // The pretty writer adds only white space.
    MOSerializer w(&store);
    rapidjson::StringBuffer pbuf;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> pretty(pbuf);
    pretty.StartArray();
    w.serialize(UNIVERSE, URI::ROOT, store.getReadOnlyStoreClient(), pretty);
    pretty.EndArray();
    rapidjson::Document a, b;
    a.Parse(json.c_str());
    b.Parse(pbuf.GetString());
    EXPECT_TRUE(a == b);
    EXPECT_NE(json, std::string(pbuf.GetString()));
}

TEST_F(OfSerializer, UnknownReferenceClassesAndEnumValuesBecomeNull) {
    CaptureLog log;
    auto sp = named(SPACE, SPACE_NAME, "x");
    sp->setReference(SPACE_REF, 99, URI("/q/"));
    sp->setUInt64(SPACE_MODES, std::vector<uint64_t>{1, 7});
    sys().put(SPACE, space_uri("x"), sp);
    sys().put(LEAF, URI("/lone/"), boost::make_shared<ObjectInstance>(LEAF));
    std::string json = dump(store, SPACE, space_uri("x"));
    EXPECT_NE(json.find("{\"name\":\"ref\",\"data\":null}"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"name\":\"modes\",\"data\":[\"on\",null]}"), std::string::npos) << json;
    EXPECT_EQ(log.count(11, "Could not find class for 99"), 1);
    EXPECT_EQ(log.count(10, "No name of type Mode found for value 7"), 1);
    EXPECT_EQ(dump(store, LEAF, URI("/lone/")), "[{\"subject\":\"Leaf\",\"uri\":\"/lone/\",\"properties\":[],\"children\":[]}]");

    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
    EXPECT_THROW(ser.serialize(LEAF, URI("/absent/"), sys(), writer), std::out_of_range);
    EXPECT_THROW(ser.serialize(99, URI("/lone/"), sys(), writer), std::out_of_range);
    EXPECT_STREQ(buf.GetString(), "");
}

TEST_F(OfSerializer, ReplaceChildrenPrunesWhatIsNoLongerListed) {
    tree("s", "g1", "l");
    tree("s", "g2", "m");
    const std::string base =
        "{\"subject\":\"Space\",\"uri\":\"/Space/s/\",\"properties\":[{\"name\":\"name\",\"data\":\"s\"}],"
        "\"parent_subject\":\"Universe\",\"parent_uri\":\"/\",\"parent_relation\":\"Space\"";
    CaptureLog log;
    // Merging: unlisted children stay.
    load(store, base + ",\"children\":[]}", false);
    EXPECT_NO_THROW(sys().get(GROUP, group_uri("s", "g2")));
    // Unchanged and merged: no log line, no listener call.
    EXPECT_TRUE(log.take().empty());
    EXPECT_TRUE(updates.uris.empty());

    notification_map_t notifs;
    load(store, base + ",\"children\":[\"/Space/s/Group/g1/\",7]}", true, &notifs);
    EXPECT_THROW(sys().get(GROUP, group_uri("s", "g2")), std::out_of_range);
    EXPECT_THROW(sys().get(LEAF, leaf_uri("s", "g2", "m")), std::out_of_range);
    EXPECT_NO_THROW(sys().get(LEAF, leaf_uri("s", "g1", "l")));
    // The removed child, its own children (entered by its removal), the parent and up.
    EXPECT_EQ(notifs, (notification_map_t{{group_uri("s", "g2"), GROUP},
                                          {leaf_uri("s", "g2", "m"), LEAF},
                                          {space_uri("s"), SPACE},
                                          {URI::ROOT, UNIVERSE}}));
    EXPECT_EQ(log.count(8, "Removing missing child /Space/s/Group/g2/ from updated parent /Space/s/"), 1);
    EXPECT_EQ(log.count(6, "Updated object /Space/s/"), 1);
    EXPECT_EQ(updates.uris, std::vector<std::string>{"/Space/s/"});

    // Without "children", replacing drops every child.
    notifs.clear();
    load(store, base + "}", true, &notifs);
    EXPECT_THROW(sys().get(GROUP, group_uri("s", "g1")), std::out_of_range);
    EXPECT_EQ(notifs.count(group_uri("s", "g1")), 1u);
}

TEST_F(OfSerializer, ReadingSkipsWhatItDoesNotKnow) {
    tree("s", "g", "l");
    CaptureLog log;
    load(store, "[{\"subject\":\"Nope\",\"uri\":\"/n/\"}, {\"uri\":\"/x/\"}, {\"subject\":\"Leaf\",\"uri\":5},"
                " 3, {\"subject\":\"Leaf\"}]");
    EXPECT_EQ(log.count(8, "Could not deserialize object of unknown class Nope"), 1);
    EXPECT_EQ(log.take().size(), 1u);

    load(store,
         "{\"subject\":\"Space\",\"uri\":\"/Space/s/\",\"properties\":["
         "{\"name\":\"bogus\",\"data\":1},"
         "{\"name\":\"mode\",\"data\":\"sideways\"},"
         "{\"name\":\"modes\",\"data\":[\"on\",\"sideways\",\"auto\",4]},"
         "{\"name\":\"mac\",\"data\":\"zz:02:03:04:05:06\"},"
         "{\"name\":\"macs\",\"data\":[\"01:02:03:04:05:06\",\"bad\",\"02:02:03:04:05:06\"]},"
         "{\"name\":\"ref\",\"data\":{\"subject\":\"Nope\",\"reference_uri\":\"/r/\"}},"
         "{\"name\":\"refs\",\"data\":[{\"subject\":\"Leaf\",\"reference_uri\":\"/r/\"},{\"subject\":1}]},"
         "{\"name\":\"offset\",\"data\":1.5},"
         "{\"name\":\"size\",\"data\":-1},"
         "{\"name\":\"offsets\",\"data\":[1,\"2\",-3]},"
         "{\"name\":7,\"data\":1},"
         "{\"name\":\"labels\",\"data\":\"notalist\"},"
         "{\"name\":\"name\",\"data\":\"kept\"}]}");
    EXPECT_EQ(log.count(8, "Unknown property bogus in class Space"), 1);
    EXPECT_EQ(log.count(10, "No value of type Mode found for name sideways"), 2);
    EXPECT_EQ(log.count(8, "Invalid property mac in class Space"), 1);
    EXPECT_EQ(log.count(8, "Invalid property macs in class Space"), 1);
    EXPECT_EQ(log.count(8, "Could not deserialize reference of unknown class Nope"), 1);
    auto oi = sys().get(SPACE, space_uri("s"));
    EXPECT_EQ(oi->getString(SPACE_NAME), "kept");
    EXPECT_FALSE(oi->isSet(SPACE_MODE, PropertyInfo::ENUM8, PropertyInfo::SCALAR));
    ASSERT_EQ(oi->getUInt64Size(SPACE_MODES), 2u);
    EXPECT_EQ(oi->getUInt64(SPACE_MODES, 1), 2u);
    EXPECT_FALSE(oi->isSet(SPACE_MAC, PropertyInfo::MAC, PropertyInfo::SCALAR));
    ASSERT_EQ(oi->getMACSize(SPACE_MACS), 1u);  // the entry ends at the bad element
    EXPECT_FALSE(oi->isSet(SPACE_REF, PropertyInfo::REFERENCE, PropertyInfo::SCALAR));
    ASSERT_EQ(oi->getReferenceSize(SPACE_REFS), 1u);
    EXPECT_EQ(oi->getReference(SPACE_REFS, 0).first, uint64_t(LEAF));
    EXPECT_FALSE(oi->isSet(SPACE_OFFSET, PropertyInfo::INT64, PropertyInfo::SCALAR));
    EXPECT_FALSE(oi->isSet(SPACE_SIZE, PropertyInfo::UINT64, PropertyInfo::SCALAR));
    EXPECT_EQ(oi->getInt64Size(SPACE_OFFSETS), 2u);
    EXPECT_FALSE(oi->isSet(SPACE_LABELS, PropertyInfo::STRING, PropertyInfo::VECTOR));
    // The message's parent fields were absent: the stored link stays.
    EXPECT_EQ(sys().getParent(SPACE, space_uri("s")).first, URI::ROOT);
}

TEST_F(OfSerializer, ParentLinks) {
    tree("s", "g", "l");
    CaptureLog log;
    notification_map_t notifs;
    // No parent_relation: the relation named like the object's own class.
    load(store,
         "{\"subject\":\"Group\",\"uri\":\"/Space/s/Group/h/\",\"parent_subject\":\"Space\",\"parent_uri\":\"/Space/s/\"}",
         false, &notifs);
    EXPECT_EQ(sys().getParent(GROUP, group_uri("s", "h")), std::make_pair(space_uri("s"), uint64_t(SPACE_GROUP)));
    EXPECT_EQ(notifs.count(space_uri("s")), 1u);
    EXPECT_EQ(notifs.count(group_uri("s", "h")), 1u);
    // A parent_relation names the parent's property the link goes under.
    load(store,
         "{\"subject\":\"Group\",\"uri\":\"/Space/s/Group/k/\",\"parent_subject\":\"Space\",\"parent_uri\":\"/Space/s/\","
         "\"parent_relation\":\"LocalEp\"}");
    EXPECT_EQ(sys().getParent(GROUP, group_uri("s", "k")), std::make_pair(space_uri("s"), uint64_t(SPACE_LOCALEP)));
    load(store,
         "{\"subject\":\"Group\",\"uri\":\"/Space/t/Group/h/\",\"parent_subject\":\"Space\",\"parent_uri\":\"/Space/t/\"}");
    EXPECT_EQ(log.count(8, "Could not resolve parent for /Space/t/Group/h/"), 1);
    EXPECT_NO_THROW(sys().get(GROUP, group_uri("t", "h")));
    // A new link to an object that is otherwise unchanged enters the parent
    // only: no "Updated object" line, no listener call.
    sys().put(GROUP, group_uri("s", "u"), boost::make_shared<ObjectInstance>(GROUP));
    log.take();
    updates.uris.clear();
    notifs.clear();
    load(store,
         "{\"subject\":\"Group\",\"uri\":\"/Space/s/Group/u/\",\"parent_subject\":\"Space\",\"parent_uri\":\"/Space/s/\"}",
         false, &notifs);
    EXPECT_EQ(sys().getParent(GROUP, group_uri("s", "u")).first, space_uri("s"));
    EXPECT_EQ(notifs.count(space_uri("s")), 1u);
    EXPECT_EQ(notifs.count(group_uri("s", "u")), 0u);
    EXPECT_TRUE(updates.uris.empty());
    EXPECT_EQ(log.count(6, "Updated object /Space/s/Group/u/"), 0);
    // The store's own refusal passes to the caller.
    EXPECT_THROW(load(store, "{\"subject\":\"Group\",\"uri\":\"/x/\",\"parent_subject\":\"Space\","
                             "\"parent_uri\":\"/Space/s/\"}"),
                 std::invalid_argument);
}

}  // namespace
