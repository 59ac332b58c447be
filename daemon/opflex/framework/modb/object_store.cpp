/*
 * Resolves class ids, names, properties and owners through tables that init builds from the model.
 * A change reaches listeners in two steps: queueNotification hands the URI and class id to the
 * queue, whose worker comes back through processItem and calls the listeners of that class. init
 * takes no lock, so it has to finish before other threads use the store.
 */
#include "opflex/framework/modb/object_store.h"

#include <stdexcept>

#include "opflex/framework/logging/lock_guard.h"
#include "opflex/framework/modb/region.h"

namespace opflex {
namespace modb {

ObjectStore::ObjectStore()
    : systemClient(this, nullptr, false), readOnlyClient(this, nullptr, true), notifQueueProc(this),
      notifQueue(&notifQueueProc) {
    uv_mutex_init(&listenerMutex);
}

ObjectStore::~ObjectStore() {
    // Comes first, because processItem uses the class contexts and the mutex that are torn down
    // afterwards.
    notifQueue.stop();
    for (auto& r : regionsByOwner) delete r.second;
    uv_mutex_destroy(&listenerMutex);
}

void ObjectStore::init(const ModelMetadata& model) {
    for (const ClassInfo& ci : model.getClasses()) {
        // operator[] yields a null pointer for a new owner, so classes with the same owner share
        // the region made for the first of them.
        Region*& region = regionsByOwner[ci.getOwner()];
        if (!region) region = new Region(this, ci.getOwner());
        region->addClass(ci);
        ClassContext& ctx = classContexts[ci.getId()];
        ctx.region = region;
        ctx.classInfo = ci;
        // Points at the copy in the context, not at the model's. Entries of boost::unordered_map
        // keep their address on a rehash, so the pointer holds as further classes are added.
        classesByName[ci.getName()] = &ctx.classInfo;
        for (const auto& p : ctx.classInfo.getProperties()) classesByProperty[p.first] = &ctx.classInfo;
    }
}

void ObjectStore::start() { notifQueue.start(); }

void ObjectStore::stop() { notifQueue.stop(); }

Region* ObjectStore::getRegion(uint64_t class_id) { return classContexts.at(class_id).region; }

Region* ObjectStore::getRegion(const std::string& owner) {
    auto it = regionsByOwner.find(owner);
    if (it == regionsByOwner.end()) throw std::out_of_range("No region with owner " + owner);
    return it->second;
}

mointernal::StoreClient& ObjectStore::getStoreClient(const std::string& owner) {
    // The system client has no region behind it; another owner without a region makes getRegion
    // throw.
    if (owner == "_SYSTEM_") return systemClient;
    return getRegion(owner)->getStoreClient();
}

const ClassInfo& ObjectStore::getClassInfo(uint64_t class_id) const { return classContexts.at(class_id).classInfo; }

const ClassInfo& ObjectStore::getClassInfo(const std::string& class_name) const { return *classesByName.at(class_name); }

const ClassInfo& ObjectStore::getPropClassInfo(uint64_t prop_id) const { return *classesByProperty.at(prop_id); }

const ClassInfo* ObjectStore::findPropClassInfo(uint64_t prop_id) const {
    auto it = classesByProperty.find(prop_id);
    return it == classesByProperty.end() ? nullptr : it->second;
}

void ObjectStore::forEachClass(void (*cb)(void* data, const ClassInfo& ci), void* data) {
    for (const auto& c : classContexts) cb(data, c.second.classInfo);
}

void ObjectStore::registerListener(uint64_t class_id, ObjectListener* listener) {
    util::LockGuard guard(&listenerMutex);
    classContexts.at(class_id).listeners.push_back(listener);
}

void ObjectStore::unregisterListener(uint64_t class_id, ObjectListener* listener) {
    util::LockGuard guard(&listenerMutex);
    classContexts.at(class_id).listeners.remove(listener);
}

void ObjectStore::queueNotification(uint64_t class_id, const URI& uri) {
    // Wrapped as exactly uint64_t, the type that any_cast demands in processItem.
    notifQueue.queueItem(uri, boost::any(class_id));
}

void ObjectStore::NotifQueueProc::processItem(const URI& uri, const boost::any& data) {
    // Held while the listeners run, so once unregisterListener returns, no callback for that class
    // is still using the listener. In turn, objectUpdated must not register or unregister, as
    // uv_mutex_t is not recursive.
    util::LockGuard guard(&store->listenerMutex);
    uint64_t class_id = boost::any_cast<uint64_t>(data);
    ClassContext& ctx = store->classContexts.at(class_id);
    for (ObjectListener* l : ctx.listeners) l->objectUpdated(class_id, uri);
}

}  // namespace modb
}  // namespace opflex
