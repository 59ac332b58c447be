// A small model for the framework's tests. Two owners: "policy" holds
// Universe (the root "/"), Space, Group and Leaf; "local" holds LocalEp and
// Observer. The tree: / -> /Space/<s>/ -> .../Group/<g>/ -> .../Leaf/<l>/;
// LocalEp lives under a Space, Observer under the root.
#pragma once
#include <cstdint>
#include <string>

#include "opflex/framework/modb/model_metadata.h"
#include "opflex/framework/modb/uri.h"

namespace oftest {

enum : uint64_t {
    UNIVERSE = 1,
    SPACE = 2,
    LOCALEP = 3,
    OBSERVER = 4,
    GROUP = 5,
    LEAF = 6,
};

constexpr uint64_t prop(uint64_t cls, uint64_t n) { return (cls << 15) + n; }
constexpr uint64_t child_prop(uint64_t cls, uint64_t child) { return 0x80000000ull + (cls << 15) + child; }

// Space's properties, one of each kind.
enum : uint64_t {
    SPACE_NAME = prop(SPACE, 1),     // string
    SPACE_LABELS = prop(SPACE, 2),   // string vector
    SPACE_OFFSET = prop(SPACE, 3),   // int64
    SPACE_OFFSETS = prop(SPACE, 4),  // int64 vector
    SPACE_SIZE = prop(SPACE, 5),     // uint64
    SPACE_SIZES = prop(SPACE, 6),    // uint64 vector
    SPACE_MAC = prop(SPACE, 7),      // MAC
    SPACE_MACS = prop(SPACE, 8),     // MAC vector
    SPACE_MODE = prop(SPACE, 9),     // enum8 Mode
    SPACE_MODES = prop(SPACE, 10),   // enum8 Mode vector
    SPACE_REF = prop(SPACE, 11),     // reference
    SPACE_REFS = prop(SPACE, 12),    // reference vector
    GROUP_NAME = prop(GROUP, 1),
    GROUP_TARGET = prop(GROUP, 2),   // reference
    LEAF_NAME = prop(LEAF, 1),
    LOCALEP_UUID = prop(LOCALEP, 1),
    LOCALEP_MAC = prop(LOCALEP, 2),
    OBSERVER_COUNT = prop(OBSERVER, 1),
    UNIVERSE_SPACE = child_prop(UNIVERSE, SPACE),
    UNIVERSE_OBSERVER = child_prop(UNIVERSE, OBSERVER),
    SPACE_GROUP = child_prop(SPACE, GROUP),
    SPACE_LOCALEP = child_prop(SPACE, LOCALEP),
    GROUP_LEAF = child_prop(GROUP, LEAF),
};

// Mode: off 0, on 1, auto 2.
const opflex::modb::ModelMetadata& model();

opflex::modb::URI space_uri(const std::string& s);
opflex::modb::URI group_uri(const std::string& s, const std::string& g);
opflex::modb::URI leaf_uri(const std::string& s, const std::string& g, const std::string& l);
opflex::modb::URI localep_uri(const std::string& s, const std::string& uuid);
opflex::modb::URI observer_uri(const std::string& o);

}  // namespace oftest
