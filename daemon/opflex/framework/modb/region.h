// The stored objects of one owner: one map by URI for all its classes, one
// class index per class (keyed by the low 32 bits of the class id), the
// owner's store client, one lock around every access.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <uv.h>

#include "opflex/framework/modb/class_index.h"
#include "opflex/framework/modb/class_info.h"
#include "opflex/framework/modb/object_instance.h"
#include "opflex/framework/modb/store_client.h"
#include "opflex/framework/modb/uri.h"

namespace opflex {
namespace modb {

class Region {
public:
    typedef boost::shared_ptr<const mointernal::ObjectInstance> instance_ptr_t;

    Region(ObjectStore* store, std::string owner);
    virtual ~Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    mointernal::StoreClient& getStoreClient() { return storeClient; }
    const std::string& getOwner() const { return owner; }

    // Called only while the store is initialised.
    void addClass(const ClassInfo& class_info);

    instance_ptr_t get(const URI& uri);
    void put(uint64_t class_id, const URI& uri, const instance_ptr_t& oi);
    bool putIfModified(uint64_t class_id, const URI& uri, const instance_ptr_t& oi);
    bool remove(uint64_t class_id, const URI& uri);

    // The index consulted is the child class's; parent_class is not used.
    bool addChild(uint64_t parent_class, const URI& parent_uri, uint64_t parent_prop, uint64_t child_class,
                  const URI& child_uri);
    bool delChild(uint64_t parent_class, const URI& parent_uri, uint64_t parent_prop, uint64_t child_class,
                  const URI& child_uri);
    void getChildren(uint64_t parent_class, const URI& parent_uri, uint64_t parent_prop, uint64_t child_class,
                     /* out */ std::vector<URI>& output);
    void clearChildren(uint64_t parent_class, const URI& parent_uri, uint64_t parent_prop, uint64_t child_class);
    std::pair<URI, uint64_t> getParent(uint64_t child_class, const URI& child);
    // getParent without exceptions: false for a child without a parent record
    // or a class without an index.
    bool findParent(uint64_t child_class, const URI& child, std::pair<URI, uint64_t>& parent);

private:
    mointernal::StoreClient storeClient;
    std::string owner;
    uv_mutex_t regionMutex;
    boost::unordered_map<int32_t, ClassIndex> classIndexes;
    boost::unordered_map<URI, instance_ptr_t> objects;

    static int32_t class_key(uint64_t class_id) { return static_cast<int32_t>(class_id); }
};

}  // namespace modb
}  // namespace opflex
