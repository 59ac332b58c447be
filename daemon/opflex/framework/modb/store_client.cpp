/*
 * Routes reads and writes of managed objects to the region that holds the class concerned. Reads
 * go straight to that region, while writes pass checkOwner first, which refuses them or yields the
 * target region. A remove takes out the object, unlinks it from its parent and, when asked,
 * descends through its children. Changes to announce are gathered in a map by climbing from the
 * object to its ancestors, and a separate call then hands the map to the store.
 */
#include "opflex/framework/modb/store_client.h"

#include <stdexcept>

#include "opflex/framework/modb/object_store.h"
#include "opflex/framework/modb/region.h"

namespace opflex {
namespace modb {
namespace mointernal {

namespace {

// getOwner returns a reference to this string, so it has to outlive the call.
const std::string kSystemOwner = "_SYSTEM_";

// The region a write of class_id goes to, when this client may write it.
Region* checkOwner(ObjectStore* store, bool readOnly, Region* region, uint64_t class_id) {
    // Tested before the region, because a read-only client without a region would otherwise pass
    // as one that may write every class.
    if (readOnly) throw std::invalid_argument("Cannot write to a read-only store");
    Region* r = store->getRegion(class_id);
    // No region means no owner to match, so every class is open to this client.
    if (region == nullptr) return r;
    // Ownership is identity of the Region object; the owner names are not compared.
    if (region != r) throw std::invalid_argument("Invalid class ID for this owner");
    return r;
}

}  // namespace

StoreClient::StoreClient(ObjectStore* store_, Region* region_, bool readOnly_)
    : store(store_), region(region_), readOnly(readOnly_) {}

const std::string& StoreClient::getOwner() const { return region ? region->getOwner() : kSystemOwner; }

boost::shared_ptr<const ObjectInstance> StoreClient::get(uint64_t class_id, const URI& uri) const {
    return store->getRegion(class_id)->get(uri);
}

// Links are kept in the child class's index, so the child's region is asked, here and in
// getChildren.
std::pair<URI, uint64_t> StoreClient::getParent(uint64_t child_class, const URI& child) {
    return store->getRegion(child_class)->getParent(child_class, child);
}

void StoreClient::getChildren(uint64_t parent_class, const URI& parent_uri, uint64_t parent_prop,
                              uint64_t child_class, std::vector<URI>& output) {
    store->getRegion(child_class)->getChildren(parent_class, parent_uri, parent_prop, child_class, output);
}

void StoreClient::put(uint64_t class_id, const URI& uri, const boost::shared_ptr<const ObjectInstance>& oi) {
    checkOwner(store, readOnly, region, class_id)->put(class_id, uri, oi);
}

bool StoreClient::putIfModified(uint64_t class_id, const URI& uri,
                                const boost::shared_ptr<const ObjectInstance>& oi) {
    return checkOwner(store, readOnly, region, class_id)->putIfModified(class_id, uri, oi);
}

bool StoreClient::addChild(uint64_t parent_class, const URI& parent_uri, uint64_t parent_prop, uint64_t child_class,
                           const URI& child_uri) {
    store->getRegion(parent_class)->get(parent_uri);
    // The property id alone identifies the class that declares it, and that must be the class
    // given as the parent's.
    if (store->getPropClassInfo(parent_prop).getId() != parent_class)
        throw std::invalid_argument("Parent class does not contain property");
    const std::string& ps = parent_uri.toString();
    const std::string& cs = child_uri.toString();
    // The child's text must be strictly longer and begin with the parent's, byte for byte. With
    // parent "/a/", child "/a/b/" passes, while "/a/" itself and "/b/c/" are refused.
    if (ps.size() >= cs.size() || cs.compare(0, ps.size(), ps) != 0)
        throw std::invalid_argument("Parent URI must be a prefix of child URI");
    return checkOwner(store, readOnly, region, child_class)
        ->addChild(parent_class, parent_uri, parent_prop, child_class, child_uri);
}

bool StoreClient::delChild(uint64_t parent_class, const URI& parent_uri, uint64_t parent_prop, uint64_t child_class,
                           const URI& child_uri) {
    // Permission depends on the child class, as in addChild, but neither the property nor the URI
    // prefix is checked here.
    return checkOwner(store, readOnly, region, child_class)
        ->delChild(parent_class, parent_uri, parent_prop, child_class, child_uri);
}

bool StoreClient::remove(uint64_t class_id, const URI& uri, bool recursive, notification_map_t* notifs) {
    Region* r = checkOwner(store, readOnly, region, class_id);
    // When nothing was removed, the parent link and the children are left as they are. No entry
    // for uri itself goes into notifs on any path.
    if (!r->remove(class_id, uri)) return false;
    // Unlinked from its parent when it has a parent record.
    std::pair<URI, uint64_t> parent(URI::ROOT, 0);
    if (r->findParent(class_id, uri, parent)) {
        // The parent record holds a property id, not a class, so the parent's class is looked up
        // from the property.
        const ClassInfo* parent_class = store->findPropClassInfo(parent.second);
        if (parent_class) delChild(parent_class->getId(), parent.first, parent.second, class_id, uri);
    }
    if (recursive) removeChildren(class_id, uri, notifs);
    return true;
}

void StoreClient::removeChildren(uint64_t class_id, const URI& uri, notification_map_t* notifs) {
    const ClassInfo& ci = store->getClassInfo(class_id);
    for (const auto& p : ci.getProperties()) {
        const PropertyInfo& prop = p.second;
        if (prop.getType() != PropertyInfo::COMPOSITE) continue;
        std::vector<URI> children;
        // The children are copied into a vector first, so the unlinking below does not disturb the
        // iteration.
        getChildren(class_id, uri, prop.getId(), prop.getClassId(), children);
        for (const URI& child : children) {
            // The link goes even if no object is stored under the child's URI and the remove that
            // follows returns false.
            delChild(class_id, uri, prop.getId(), prop.getClassId(), child);
            remove(prop.getClassId(), child, true, nullptr);
            if (notifs) (*notifs)[child] = prop.getClassId();
        }
    }
}

void StoreClient::queueNotification(uint64_t class_id, const URI& uri, notification_map_t& notifs) {
    // An entry already present ends the climb, so shared ancestors are walked once: after "/a/b/"
    // has entered "/a/", a climb from "/a/c/" stops there.
    if (notifs.find(uri) != notifs.end()) return;
    // The climb ends at an object without a parent record (or a class or
    // property outside the model).
    try {
        // URI has no default constructor, so ROOT merely fills the place until findParent
        // succeeds.
        std::pair<URI, uint64_t> parent(URI::ROOT, 0);
        if (store->getRegion(class_id)->findParent(class_id, uri, parent)) {
            const ClassInfo* parent_class = store->findPropClassInfo(parent.second);
            if (parent_class) queueNotification(parent_class->getId(), parent.first, notifs);
        }
    } catch (const std::out_of_range&) {
    }
    // Reached after the ancestors are entered, and also when the climb was cut short by
    // out_of_range.
    notifs[uri] = class_id;
}

// The map is unordered, so delivery follows neither the order of entry nor the hierarchy.
void StoreClient::deliverNotifications(const notification_map_t& notifs) {
    for (const auto& n : notifs) store->queueNotification(n.second, n.first);
}

}  // namespace mointernal
}  // namespace modb
}  // namespace opflex

