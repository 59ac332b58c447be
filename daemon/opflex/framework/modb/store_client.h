// The handle through which objects are read and written: a region's client
// writes only the classes of the region's owner, the system client writes
// every class, the read-only client none. Every client reads everything.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>

#include "opflex/framework/modb/object_instance.h"
#include "opflex/framework/modb/uri.h"

namespace opflex {
namespace modb {

class ObjectStore;
class Region;

// The objects whose listeners must hear of a change, each with its class.
typedef boost::unordered_map<URI, uint64_t> notification_map_t;

namespace mointernal {

class StoreClient {
public:
    StoreClient(ObjectStore* store, Region* region, bool readOnly = false);

    // The owner of the client's region; "_SYSTEM_" for the clients of no region.
    const std::string& getOwner() const;

    boost::shared_ptr<const ObjectInstance> get(uint64_t class_id, const URI& uri) const;
    std::pair<URI, uint64_t> getParent(uint64_t child_class, const URI& child);
    void getChildren(uint64_t parent_class, const URI& parent_uri, uint64_t parent_prop, uint64_t child_class,
                     /* out */ std::vector<URI>& output);

    void put(uint64_t class_id, const URI& uri, const boost::shared_ptr<const ObjectInstance>& oi);
    bool putIfModified(uint64_t class_id, const URI& uri, const boost::shared_ptr<const ObjectInstance>& oi);
    bool addChild(uint64_t parent_class, const URI& parent_uri, uint64_t parent_prop, uint64_t child_class,
                  const URI& child_uri);
    bool delChild(uint64_t parent_class, const URI& parent_uri, uint64_t parent_prop, uint64_t child_class,
                  const URI& child_uri);
    bool remove(uint64_t class_id, const URI& uri, bool recursive, notification_map_t* notifs);
    void removeChildren(uint64_t class_id, const URI& uri, notification_map_t* notifs);

    // Enters uri and its ancestors (up to one already entered) into notifs.
    void queueNotification(uint64_t class_id, const URI& uri, notification_map_t& notifs);
    void deliverNotifications(const notification_map_t& notifs);

private:
    ObjectStore* store;
    Region* region;
    bool readOnly;
};

}  // namespace mointernal
}  // namespace modb
}  // namespace opflex
