// The index of one class within a region: the URIs of its stored objects,
// the children of the class under each parent's property, and each child's
// one parent. No lock of its own: the region's lock is held on every call.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>

#include "opflex/framework/modb/uri.h"

namespace opflex {
namespace modb {

class ClassIndex {
public:
    typedef std::pair<URI, uint64_t> parent_t;

    ClassIndex();
    ~ClassIndex();

    void addInstance(const URI& uri);
    void delInstance(const URI& uri);
    // Throws std::out_of_range for a child without a parent record.
    const parent_t& getParent(const URI& child) const;
    // The same record, or null: no exception for a child without one.
    const parent_t* findParent(const URI& child) const;
    // True when the index changed; a child under another parent moves.
    bool addChild(const URI& parent, uint64_t parent_prop, const URI& child);
    // True when child was in the parent's set; the child's record goes anyway.
    bool delChild(const URI& parent, uint64_t parent_prop, const URI& child);
    // Appends the children of parent under parent_prop.
    void getChildren(const URI& parent, uint64_t parent_prop, /* out */ std::vector<URI>& output) const;
    void clearChildren(const URI& parent, uint64_t parent_prop);

private:
    typedef boost::unordered_set<URI> uri_set_t;
    typedef boost::unordered_map<uint64_t, uri_set_t> prop_uri_map_t;

    boost::unordered_map<URI, prop_uri_map_t> childrenByParent;
    boost::unordered_map<URI, parent_t> parentOfChild;
    uri_set_t instances;
};

}  // namespace modb
}  // namespace opflex
