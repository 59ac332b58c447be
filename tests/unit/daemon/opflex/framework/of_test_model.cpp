/*
 * Builds the class metadata and the matching object URIs that tests share. The metadata is a flat
 * list of classes, tied into a tree by composite properties that carry the child's class id. The
 * URI helpers follow the same tree, each nested one starting from its parent's URI, so a class or
 * property renamed here needs its path element changed as well.
 */
#include "of_test_model.h"

#include "opflex/framework/modb/uri_builder.h"

using namespace opflex::modb;

namespace oftest {

// The static local is built on the first call, with concurrent first callers waiting for it, and
// later calls return the same object, so the reference stays valid until static destruction.
const ModelMetadata& model() {
    static const ModelMetadata m = [] {
        typedef PropertyInfo P;
        EnumInfo mode("Mode", {ConstInfo("off", 0), ConstInfo("on", 1), ConstInfo("auto", 2)});
        std::vector<ClassInfo> classes;
        // Children are named by id, so a class can be referred to before its own entry is added.
        // UNIVERSE_SPACE is 0x80000000 + (1 << 15) + 2 = 0x80008002, while a plain property such
        // as SPACE_NAME is (2 << 15) + 1 = 65537.
        classes.push_back(ClassInfo(UNIVERSE, ClassInfo::POLICY, "Universe", "policy",
                                    {P(UNIVERSE_SPACE, "Space", P::COMPOSITE, SPACE, P::VECTOR),
                                     P(UNIVERSE_OBSERVER, "Observer", P::COMPOSITE, OBSERVER, P::VECTOR)},
                                    {}));
        classes.push_back(ClassInfo(SPACE, ClassInfo::POLICY, "Space", "policy",
                                    {P(SPACE_NAME, "name", P::STRING, P::SCALAR),
                                     P(SPACE_LABELS, "labels", P::STRING, P::VECTOR),
                                     P(SPACE_OFFSET, "offset", P::INT64, P::SCALAR),
                                     P(SPACE_OFFSETS, "offsets", P::INT64, P::VECTOR),
                                     P(SPACE_SIZE, "size", P::UINT64, P::SCALAR),
                                     P(SPACE_SIZES, "sizes", P::UINT64, P::VECTOR),
                                     P(SPACE_MAC, "mac", P::MAC, P::SCALAR),
                                     P(SPACE_MACS, "macs", P::MAC, P::VECTOR),
                                     P(SPACE_MODE, "mode", P::ENUM8, P::SCALAR, mode),
                                     P(SPACE_MODES, "modes", P::ENUM8, P::VECTOR, mode),
                                     P(SPACE_REF, "ref", P::REFERENCE, P::SCALAR),
                                     P(SPACE_REFS, "refs", P::REFERENCE, P::VECTOR),
                                     P(SPACE_GROUP, "Group", P::COMPOSITE, GROUP, P::VECTOR),
                                     P(SPACE_LOCALEP, "LocalEp", P::COMPOSITE, LOCALEP, P::VECTOR)},
                                    {SPACE_NAME}));
        // A Leaf is contained in its Group through a composite, whereas target only points at
        // another object.
        classes.push_back(ClassInfo(GROUP, ClassInfo::RELATION_TGT, "Group", "policy",
                                    {P(GROUP_NAME, "name", P::STRING, P::SCALAR),
                                     P(GROUP_TARGET, "target", P::REFERENCE, P::SCALAR),
                                     P(GROUP_LEAF, "Leaf", P::COMPOSITE, LEAF, P::VECTOR)},
                                    {GROUP_NAME}));
        classes.push_back(ClassInfo(LEAF, ClassInfo::POLICY, "Leaf", "policy",
                                    {P(LEAF_NAME, "name", P::STRING, P::SCALAR)}, {LEAF_NAME}));
        // The owner differs from that of the parent Space, so it cannot be told from the URI
        // prefix.
        classes.push_back(ClassInfo(LOCALEP, ClassInfo::LOCAL_ENDPOINT, "LocalEp", "local",
                                    {P(LOCALEP_UUID, "uuid", P::STRING, P::SCALAR),
                                     P(LOCALEP_MAC, "mac", P::MAC, P::SCALAR)},
                                    {LOCALEP_UUID}));
        classes.push_back(ClassInfo(OBSERVER, ClassInfo::OBSERVABLE, "Observer", "local",
                                    {P(OBSERVER_COUNT, "count", P::UINT64, P::SCALAR)}, {}));
        return ModelMetadata("oftest", classes);
    }();
    return m;
}

URI space_uri(const std::string& s) { return URIBuilder().addElement("Space").addElement(s).build(); }

URI group_uri(const std::string& s, const std::string& g) {
    return URIBuilder(space_uri(s)).addElement("Group").addElement(g).build();
}

// leaf_uri("a", "b", "c") passes through group_uri and space_uri and yields
// /Space/a/Group/b/Leaf/c/.
URI leaf_uri(const std::string& s, const std::string& g, const std::string& l) {
    return URIBuilder(group_uri(s, g)).addElement("Leaf").addElement(l).build();
}

URI localep_uri(const std::string& s, const std::string& uuid) {
    return URIBuilder(space_uri(s)).addElement("LocalEp").addElement(uuid).build();
}

URI observer_uri(const std::string& o) { return URIBuilder().addElement("Observer").addElement(o).build(); }

}  // namespace oftest
