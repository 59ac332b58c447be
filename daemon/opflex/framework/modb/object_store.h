// The in-memory database of managed objects of one model: a region per
// owner, a context per class (its metadata, listeners and region), the
// system and read-only clients, and the notification queue whose worker
// calls the listeners.
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include <boost/any.hpp>
#include <boost/unordered_map.hpp>
#include <uv.h>

#include "opflex/framework/modb/class_info.h"
#include "opflex/framework/modb/model_metadata.h"
#include "opflex/framework/modb/object_listener.h"
#include "opflex/framework/modb/store_client.h"
#include "opflex/framework/modb/uri_queue.h"

namespace opflex {
namespace modb {

class Region;

// init fills the tables, start runs the queue, and stop or the destructor ends it. Listeners are
// not owned and must be unregistered before they are destroyed.
class ObjectStore {
public:
    ObjectStore();
    ~ObjectStore();
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    void init(const ModelMetadata& model);
    void start();
    void stop();

    // Throws std::out_of_range for an id that is not in the model.
    Region* getRegion(uint64_t class_id);
    Region* getRegion(const std::string& owner);
    mointernal::StoreClient& getStoreClient(const std::string& owner);
    mointernal::StoreClient& getReadOnlyStoreClient() { return readOnlyClient; }

    const ClassInfo& getClassInfo(uint64_t class_id) const;
    const ClassInfo& getClassInfo(const std::string& class_name) const;
    const ClassInfo& getPropClassInfo(uint64_t prop_id) const;
    // The class declaring the property, or null.
    const ClassInfo* findPropClassInfo(uint64_t prop_id) const;
    void forEachClass(void (*cb)(void* data, const ClassInfo& ci), void* data);

    // A listener registered twice for a class is told twice; one unregisterListener call removes
    // both entries.
    void registerListener(uint64_t class_id, ObjectListener* listener);
    void unregisterListener(uint64_t class_id, ObjectListener* listener);
    // Passes the change to the queue; listeners are not called from here.
    void queueNotification(uint64_t class_id, const URI& uri);

private:
    struct ClassContext {
        // Lets operator[] of classContexts create an entry, which init then fills in.
        ClassContext() : classInfo(0, ClassInfo::POLICY, "", "", {}, {}), region(nullptr) {}
        ClassInfo classInfo;
        // Guarded by listenerMutex.
        std::list<ObjectListener*> listeners;
        // Shared by the classes of one owner and freed through regionsByOwner, not here.
        Region* region;
    };

    class NotifQueueProc : public URIQueue::QProcessor {
    public:
        explicit NotifQueueProc(ObjectStore* store_) : store(store_) {}
        virtual void processItem(const URI& uri, const boost::any& data) override;

    private:
        ObjectStore* store;
    };

    boost::unordered_map<std::string, Region*> regionsByOwner;
    boost::unordered_map<uint64_t, ClassContext> classContexts;
    // This map and the next point into classContexts, so its entries must not be erased while
    // these are in use.
    boost::unordered_map<std::string, ClassInfo*> classesByName;
    boost::unordered_map<uint64_t, ClassInfo*> classesByProperty;
    mointernal::StoreClient systemClient;
    mointernal::StoreClient readOnlyClient;
    // Declared before notifQueue, which is given its address and so must be built after it and
    // destroyed before it.
    NotifQueueProc notifQueueProc;
    URIQueue notifQueue;
    // Guards the listener lists, not the lookup tables, which are read without a lock.
    uv_mutex_t listenerMutex;
};

}  // namespace modb
}  // namespace opflex
