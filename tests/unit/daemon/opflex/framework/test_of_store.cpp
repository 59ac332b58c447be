// The object store and its clients: ownership checks with their texts,
// parent and child links, recursive removal.
#include <stdexcept>

#include "of_store_fixture.h"
#include "opflex/framework/modb/region.h"

using namespace opflex::modb;
using namespace oftest;
using opflex::modb::mointernal::ObjectInstance;
using opflex::modb::mointernal::StoreClient;

namespace {

// Adds nothing to StoreFixture: the store, sys(), tree() and the model ids that the tests use come
// from there. The separate name only groups these tests.
class OfStore : public StoreFixture {};

// Comparing sets of strings frees a test from the order in which getChildren appends. A URI listed
// twice would collapse into one entry and go unnoticed.
std::set<std::string> texts(const std::vector<URI>& v) {
    std::set<std::string> out;
    for (const URI& u : v) out.insert(u.toString());
    return out;
}

TEST_F(OfStore, TreeWrittenThroughEachClientReadsBack) {
    StoreClient& policy = store.getStoreClient("policy");
    StoreClient& local = store.getStoreClient("local");
    // Compares addresses, so asking for the "_SYSTEM_" owner must give the very client that sys()
    // returns, not an equal one.
    EXPECT_EQ(&sys(), &store.getStoreClient("_SYSTEM_"));
    EXPECT_EQ(policy.getOwner(), "policy");
    EXPECT_EQ(sys().getOwner(), "_SYSTEM_");
    // The read-only client reports the same owner as the system client, so getOwner() cannot tell
    // the two apart.
    EXPECT_EQ(store.getReadOnlyStoreClient().getOwner(), "_SYSTEM_");

    // The root goes in before any link is made, because addChild throws when the parent object is
    // not in the store. Putting an object and linking it are separate steps throughout.
    policy.put(UNIVERSE, URI::ROOT, boost::make_shared<ObjectInstance>(UNIVERSE));
    policy.put(SPACE, space_uri("s"), named(SPACE, SPACE_NAME, "s"));
    EXPECT_TRUE(policy.addChild(UNIVERSE, URI::ROOT, UNIVERSE_SPACE, SPACE, space_uri("s")));
    // An owner hangs its objects under another owner's parent.
    local.put(LOCALEP, localep_uri("s", "e1"), named(LOCALEP, LOCALEP_UUID, "e1"));
    EXPECT_TRUE(local.addChild(SPACE, space_uri("s"), SPACE_LOCALEP, LOCALEP, localep_uri("s", "e1")));
    // addChild returns true only for a new link. Repeating one is no error: it gives false and
    // does not throw.
    EXPECT_FALSE(local.addChild(SPACE, space_uri("s"), SPACE_LOCALEP, LOCALEP, localep_uri("s", "e1")));
    sys().put(OBSERVER, observer_uri("o"), boost::make_shared<ObjectInstance>(OBSERVER));
    sys().addChild(UNIVERSE, URI::ROOT, UNIVERSE_OBSERVER, OBSERVER, observer_uri("o"));

    StoreClient& ro = store.getReadOnlyStoreClient();
    EXPECT_EQ(ro.get(SPACE, space_uri("s"))->getString(SPACE_NAME), "s");
    EXPECT_EQ(ro.get(LOCALEP, localep_uri("s", "e1"))->getString(LOCALEP_UUID), "e1");
    // A parent is given as its URI plus the id of the property that holds the link. The cast keeps
    // the pair's second type at uint64_t, whatever type SPACE_LOCALEP has.
    EXPECT_EQ(ro.getParent(LOCALEP, localep_uri("s", "e1")), std::make_pair(space_uri("s"), uint64_t(SPACE_LOCALEP)));
    std::vector<URI> out;
    ro.getChildren(UNIVERSE, URI::ROOT, UNIVERSE_SPACE, SPACE, out);
    // getChildren appends to its output, so the space found by the call before is still there when
    // both results are compared.
    ro.getChildren(UNIVERSE, URI::ROOT, UNIVERSE_OBSERVER, OBSERVER, out);
    EXPECT_EQ(texts(out), (std::set<std::string>{"/Space/s/", "/Observer/o/"}));
    EXPECT_EQ(store.getClassInfo("Leaf").getId(), uint64_t(LEAF));
    // A link property belongs to the parent's class: SPACE_LOCALEP leads to SPACE, not to the
    // LOCALEP class it points at.
    EXPECT_EQ(store.getPropClassInfo(SPACE_LOCALEP).getId(), uint64_t(SPACE));
    EXPECT_EQ(store.getRegion(LOCALEP), store.getRegion("local"));
    int n = 0;
    // The lambda captures nothing, so the counter travels through the void pointer that
    // forEachClass hands back on each call. The six are UNIVERSE, SPACE, GROUP, LEAF, LOCALEP and
    // OBSERVER.
    store.forEachClass([](void* d, const ClassInfo&) { ++*static_cast<int*>(d); }, &n);
    EXPECT_EQ(n, 6);
}

// Runs f, which must throw E with text; the store must look as before.
template <typename E, typename F>
void refused(F f, const std::string& text) {
    // Only the exception's type and text are checked here; that the store is unchanged is for the
    // caller to check afterwards. An exception of another type passes through and ends the test as
    // a failure.
    try {
        f();
        ADD_FAILURE() << "not refused: " << text;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

TEST_F(OfStore, RefusalsCarryTheirTextAndChangeNothing) {
    tree("s", "g", "l");
    StoreClient& policy = store.getStoreClient("policy");
    StoreClient& local = store.getStoreClient("local");
    StoreClient& ro = store.getReadOnlyStoreClient();
    auto ep = named(LOCALEP, LOCALEP_UUID, "e");
    URI epu = localep_uri("s", "e");
    URI lu = leaf_uri("s", "g", "l");
    // Kept for the comparison after the refusals: a write that got through would have put another
    // object in its place.
    auto before = sys().get(LEAF, lu);

    typedef std::invalid_argument IA;
    // The leaf and its link to the group both exist, so the arguments of these calls are valid and
    // only the client can be the cause of the refusal.
    refused<IA>([&] { ro.put(LEAF, lu, named(LEAF, LEAF_NAME, "x")); }, "Cannot write to a read-only store");
    refused<IA>([&] { ro.putIfModified(LEAF, lu, named(LEAF, LEAF_NAME, "x")); }, "Cannot write to a read-only store");
    refused<IA>([&] { ro.remove(LEAF, lu, true, nullptr); }, "Cannot write to a read-only store");
    refused<IA>([&] { ro.delChild(GROUP, group_uri("s", "g"), GROUP_LEAF, LEAF, lu); },
                "Cannot write to a read-only store");
    refused<IA>([&] { ro.addChild(GROUP, group_uri("s", "g"), GROUP_LEAF, LEAF, lu); },
                "Cannot write to a read-only store");
    refused<IA>([&] { local.put(LEAF, lu, named(LEAF, LEAF_NAME, "x")); }, "Invalid class ID for this owner");
    refused<IA>([&] { local.remove(LEAF, lu, false, nullptr); }, "Invalid class ID for this owner");
    refused<IA>([&] { policy.put(LOCALEP, epu, ep); }, "Invalid class ID for this owner");
    // The owner check looks at the child's class. SPACE is a class "policy" may write, yet the
    // link to a LOCALEP is refused, while "local" could make the same kind of link in the test
    // above.
    refused<IA>([&] { policy.addChild(SPACE, space_uri("s"), SPACE_LOCALEP, LOCALEP, epu); },
                "Invalid class ID for this owner");
    // The system client passes the owner check for these classes, so the calls from here on reach
    // the later checks. GROUP_LEAF is a property of GROUP and cannot hang a child under a SPACE.
    refused<IA>([&] { sys().addChild(SPACE, space_uri("s"), GROUP_LEAF, LEAF, leaf_uri("s", "x", "y")); },
                "Parent class does not contain property");
    // Equal URIs are refused too: the child's URI has to be longer than the parent's, not merely
    // start with it.
    refused<IA>([&] { sys().addChild(SPACE, space_uri("s"), SPACE_GROUP, GROUP, space_uri("s")); },
                "Parent URI must be a prefix of child URI");
    refused<IA>([&] { sys().addChild(SPACE, space_uri("s"), SPACE_GROUP, GROUP, URI("/Space/t/Group/g/")); },
                "Parent URI must be a prefix of child URI");
    refused<std::out_of_range>([&] { store.getStoreClient("nobody"); }, "No region with owner nobody");
    refused<std::out_of_range>([&] { store.getRegion("x"); }, "No region with owner x");
    // Property and prefix are right here, so what fails is the lookup of the absent parent.
    refused<std::out_of_range>([&] { sys().addChild(SPACE, space_uri("absent"), SPACE_GROUP, GROUP, URI("/Space/absent/Group/x/")); },
                               "Unable to find key in unordered_map.");
    // An unknown class id fails even for the system client, before any object is stored.
    refused<std::out_of_range>([&] { sys().put(99, URI("/z/"), ep); }, "Unable to find key in unordered_map.");
    refused<std::out_of_range>([&] { store.registerListener(99, nullptr); }, "Unable to find key in unordered_map.");
    refused<std::out_of_range>([&] { sys().get(LEAF, URI("/nothing/")); }, "Unable to find key in unordered_map.");

    EXPECT_EQ(sys().get(LEAF, lu), before);
    EXPECT_THROW(sys().get(LOCALEP, epu), std::out_of_range);
    std::vector<URI> out;
    // Both queries append to the same vector, so one check for emptiness covers the refused
    // LOCALEP link and the refused GROUP_LEAF link.
    sys().getChildren(SPACE, space_uri("s"), SPACE_LOCALEP, LOCALEP, out);
    sys().getChildren(SPACE, space_uri("s"), GROUP_LEAF, LEAF, out);
    EXPECT_TRUE(out.empty());
    // The link survived as well: the refused delChild did not detach the leaf from its group.
    EXPECT_EQ(sys().getParent(LEAF, lu).first, group_uri("s", "g"));
    // The same write through the system client succeeds.
    sys().put(LOCALEP, epu, ep);
    EXPECT_TRUE(sys().addChild(SPACE, space_uri("s"), SPACE_LOCALEP, LOCALEP, epu));
}

TEST_F(OfStore, RecursiveRemoveDropsTheSubtreeAndNotesDirectChildren) {
    tree("s", "g", "l");
    sys().put(LEAF, leaf_uri("s", "g", "m"), named(LEAF, LEAF_NAME, "m"));
    sys().addChild(GROUP, group_uri("s", "g"), GROUP_LEAF, LEAF, leaf_uri("s", "g", "m"));
    sys().put(LOCALEP, localep_uri("s", "e"), named(LOCALEP, LOCALEP_UUID, "e"));
    sys().addChild(SPACE, space_uri("s"), SPACE_LOCALEP, LOCALEP, localep_uri("s", "e"));

    notification_map_t notifs;
    // Removing an object that is not there returns false, does not throw and leaves the
    // notification map empty.
    EXPECT_FALSE(sys().remove(SPACE, space_uri("absent"), true, &notifs));
    EXPECT_TRUE(notifs.empty());
    EXPECT_TRUE(sys().remove(SPACE, space_uri("s"), true, &notifs));
    // Only the direct children are entered; the object itself is not.
    EXPECT_EQ(notifs, (notification_map_t{{group_uri("s", "g"), GROUP}, {localep_uri("s", "e"), LOCALEP}}));
    // Both lookups have to fail for each object of the subtree, since the object and its parent
    // link could outlive one another. The leaves lie two levels down, so this shows that the
    // removal goes beyond direct children.
    for (auto& o : std::vector<std::pair<uint64_t, URI>>{{SPACE, space_uri("s")},
                                                         {GROUP, group_uri("s", "g")},
                                                         {LEAF, leaf_uri("s", "g", "l")},
                                                         {LEAF, leaf_uri("s", "g", "m")},
                                                         {LOCALEP, localep_uri("s", "e")}}) {
        EXPECT_THROW(sys().get(o.first, o.second), std::out_of_range) << o.second;
        EXPECT_THROW(sys().getParent(o.first, o.second), std::out_of_range) << o.second;
    }
    std::vector<URI> out;
    sys().getChildren(UNIVERSE, URI::ROOT, UNIVERSE_SPACE, SPACE, out);
    EXPECT_TRUE(out.empty());
    // Needs no EXPECT: get throws for a missing object, which would fail the test. The root must
    // survive the removal of its child.
    sys().get(UNIVERSE, URI::ROOT);
}

TEST_F(OfStore, NonRecursiveRemoveUnlinksFromTheParentOnly) {
    tree("s", "g", "l");
    // With false, the leaf below the group keeps its object and can still be read by URI, though
    // its parent was removed. The notification map is optional, so nullptr will do.
    EXPECT_TRUE(sys().remove(GROUP, group_uri("s", "g"), false, nullptr));
    std::vector<URI> out;
    sys().getChildren(SPACE, space_uri("s"), SPACE_GROUP, GROUP, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(sys().get(LEAF, leaf_uri("s", "g", "l"))->getString(LEAF_NAME), "l");
}

TEST_F(OfStore, LaterClassWinsASharedPropertyId) {
    // A store of its own, because the fixture's model does not have two classes that declare the
    // same property id.
    ObjectStore s;
    s.init(ModelMetadata("m", {ClassInfo(1, ClassInfo::POLICY, "A", "o", {PropertyInfo(5, "p", PropertyInfo::STRING, PropertyInfo::SCALAR)}, {}),
                               ClassInfo(2, ClassInfo::POLICY, "B", "o", {PropertyInfo(5, "p", PropertyInfo::STRING, PropertyInfo::SCALAR)}, {})}));
    // Classes 1 and 2 both declare property 5, and the lookup gives class 2, the later in the
    // list. The shared owner "o" puts both classes in one region.
    EXPECT_EQ(s.getPropClassInfo(5).getId(), 2u);
    EXPECT_EQ(s.getRegion(1), s.getRegion(2));
}

}  // namespace
