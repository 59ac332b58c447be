/*
 * Holds the objects of one owner by URI, with an index per class of its instances and their parent
 * links. Object and index change together under regionMutex, so a reader does not see one without
 * the other. Links are kept in the index of the child's class, so link calls go to the region that
 * has that class.
 */
#include "opflex/framework/modb/region.h"

#include <stdexcept>

#include "opflex/framework/logging/lock_guard.h"

namespace opflex {
namespace modb {

using util::LockGuard;

Region::Region(ObjectStore* store, std::string owner_) : storeClient(store, this, false), owner(std::move(owner_)) {
    uv_mutex_init(&regionMutex);
}

Region::~Region() { uv_mutex_destroy(&regionMutex); }

// Makes an empty index or keeps the existing one. It takes no lock, so it belongs to setup, before
// other threads use the region.
void Region::addClass(const ClassInfo& class_info) { classIndexes[class_key(class_info.getId())]; }

Region::instance_ptr_t Region::get(const URI& uri) {
    LockGuard guard(&regionMutex);
    return objects.at(uri);
}

void Region::put(uint64_t class_id, const URI& uri, const instance_ptr_t& oi) {
    LockGuard guard(&regionMutex);
    // Checked before the object map is touched, so an unknown class leaves the region unchanged.
    auto it = classIndexes.find(class_key(class_id));
    if (it == classIndexes.end()) throw std::out_of_range("Unknown class ID");
    objects[uri] = oi;
    it->second.addInstance(uri);
}

bool Region::putIfModified(uint64_t class_id, const URI& uri, const instance_ptr_t& oi) {
    LockGuard guard(&regionMutex);
    auto it = classIndexes.find(class_key(class_id));
    if (it == classIndexes.end()) throw std::out_of_range("Unknown class ID");
    auto oit = objects.find(uri);
    if (oit != objects.end()) {
        // Compares contents, not pointers: with property 5 stored as 7, a new instance also
        // holding 7 gives false and the old one stays, while 8 replaces it. A stored instance
        // edited in place would equal itself, so callers pass a changed copy.
        if (*oit->second != *oi) {
            // The URI was indexed when first stored, so the index needs no update.
            oit->second = oi;
            return true;
        }
        return false;
    }
    objects.emplace(uri, oi);
    it->second.addInstance(uri);
    return true;
}

bool Region::remove(uint64_t class_id, const URI& uri) {
    LockGuard guard(&regionMutex);
    // Throws for an unknown class before anything is erased.
    classIndexes.at(class_key(class_id)).delInstance(uri);
    return objects.erase(uri) > 0;
}

// The parent's class is not used, and the parent need not live in this region.
bool Region::addChild(uint64_t, const URI& parent_uri, uint64_t parent_prop, uint64_t child_class,
                      const URI& child_uri) {
    LockGuard guard(&regionMutex);
    return classIndexes.at(class_key(child_class)).addChild(parent_uri, parent_prop, child_uri);
}

bool Region::delChild(uint64_t, const URI& parent_uri, uint64_t parent_prop, uint64_t child_class,
                      const URI& child_uri) {
    LockGuard guard(&regionMutex);
    return classIndexes.at(class_key(child_class)).delChild(parent_uri, parent_prop, child_uri);
}

void Region::getChildren(uint64_t, const URI& parent_uri, uint64_t parent_prop, uint64_t child_class,
                         std::vector<URI>& output) {
    LockGuard guard(&regionMutex);
    classIndexes.at(class_key(child_class)).getChildren(parent_uri, parent_prop, output);
}

void Region::clearChildren(uint64_t, const URI& parent_uri, uint64_t parent_prop, uint64_t child_class) {
    LockGuard guard(&regionMutex);
    classIndexes.at(class_key(child_class)).clearChildren(parent_uri, parent_prop);
}

std::pair<URI, uint64_t> Region::getParent(uint64_t child_class, const URI& child) {
    LockGuard guard(&regionMutex);
    return classIndexes.at(class_key(child_class)).getParent(child);
}

// Unlike getParent, reports an unknown class or a missing parent by returning false, and then
// leaves parent untouched.
bool Region::findParent(uint64_t child_class, const URI& child, std::pair<URI, uint64_t>& parent) {
    LockGuard guard(&regionMutex);
    auto it = classIndexes.find(class_key(child_class));
    if (it == classIndexes.end()) return false;
    const ClassIndex::parent_t* p = it->second.findParent(child);
    if (!p) return false;
    // Copied under the lock, since p points into an index that may change once it is released.
    parent = *p;
    return true;
}

}  // namespace modb
}  // namespace opflex
