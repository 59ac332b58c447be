// Keeps the local object store in step with the OpFlex peers. Every object
// that changes, arrives from a peer or is referenced becomes an item; the
// processor thread takes the items whose time has come and declares the
// object to the endpoint registry, reports it to the observer, resolves it
// from the policy repository or the endpoint registry, removes it as an
// orphan, or purges it and withdraws what was declared or resolved for it.
// It owns the connection pool and gives each connection its handler.
//
// Lock order: the store's listener lock (held while objectUpdated runs)
// before the item mutex; the item mutex before the store's region locks and
// the pool's lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/unordered_set.hpp>
#include <uv.h>

#include "opflex/framework/engine/abstract_object_listener.h"
#include "opflex/framework/engine/handler_factory.h"
#include "opflex/framework/engine/mo_serializer.h"
#include "opflex/framework/engine/opflex_pool.h"
#include "opflex/framework/modb/class_info.h"
#include "opflex/framework/modb/store_client.h"

namespace opflex {
namespace engine {

// Makes the processor given as data listen to the class (ObjectStore::forEachClass).
void register_listeners(void* processor, const modb::ClassInfo& ci);

class Processor : public internal::AbstractObjectListener,
                  public internal::HandlerFactory,
                  public internal::MOSerializer::Listener {
public:
    enum item_state {
        NEW_LOCAL = 0,
        CHANGED_LOCAL = 1,
        SYNCED = 2,
        NEW_REMOTE = 3,
        UNRESOLVED = 4,
        RESOLVED = 5,
        DELETE_PENDING = 6,
        DELETED = 7,
    };

    explicit Processor(modb::ObjectStore* store);
    ~Processor() override;

    // Throws std::runtime_error when a thread cannot be made.
    void start();
    void stop();

    void addPeer(const std::string& hostname, int port);
    void enableSSL(const std::string& caStorePath, bool verifyPeers);
    void setOpflexIdentity(const std::string& name, const std::string& domain);
    void registerPeerStatusListener(ofcore::PeerStatusListener* listener);

    void objectUpdated(uint64_t class_id, const modb::URI& uri) override;
    void remoteObjectUpdated(uint64_t class_id, const modb::URI& uri) override;
    internal::OpflexHandler* newHandler(internal::OpflexConnection* conn) override;
    void connectionReady(internal::OpflexConnection* conn);

    modb::ObjectStore* getStore() { return store; }
    modb::mointernal::StoreClient* getSystemClient() { return system_client; }
    internal::MOSerializer& getSerializer() { return serializer; }
    internal::OpflexPool& getPool() { return pool; }

    size_t getRefCount(const modb::URI& uri);
    bool isObjNew(const modb::URI& uri);
    // The item's state, -1 when the URI has none.
    int getItemState(const modb::URI& uri);
    size_t getItemCount();

private:
    typedef std::pair<uint64_t, modb::URI> reference_t;
    typedef boost::unordered_set<reference_t> uri_ref_set_t;

    struct item_details {
        uint64_t class_id;
        uint64_t refresh_rate = 1800000;
        item_state state;
        uint32_t refcount = 0;
        uri_ref_set_t refs;
        bool local;
        uint64_t last_resolve = 0;
    };

    struct item {
        item(const modb::URI& uri_, uint64_t expiration_, uint64_t seq_, uint64_t class_id, item_state state,
             bool local);
        item(const item& o);
        item& operator=(const item&) = delete;
        modb::URI uri;
        uint64_t expiration;
        // Insertion order among items due at the same time.
        uint64_t seq;
        std::unique_ptr<item_details> details;
    };

    struct change_expiration {
        explicit change_expiration(uint64_t e) : expiration(e) {}
        void operator()(item& i) { i.expiration = expiration; }
        uint64_t expiration;
    };

    struct uri_tag {};
    struct expiration_tag {};

    typedef boost::multi_index::multi_index_container<
        item,
        boost::multi_index::indexed_by<
            boost::multi_index::hashed_unique<boost::multi_index::tag<uri_tag>,
                                              boost::multi_index::member<item, modb::URI, &item::uri>>,
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<expiration_tag>,
                boost::multi_index::composite_key<item, boost::multi_index::member<item, uint64_t, &item::expiration>,
                                                  boost::multi_index::member<item, uint64_t, &item::seq>>>>>
        object_state_t;
    typedef object_state_t::index<uri_tag>::type uri_index_t;
    typedef object_state_t::index<expiration_tag>::type expiration_index_t;

    uint64_t now() const { return proc_now.load(); }
    void doObjectUpdated(uint64_t class_id, const modb::URI& uri, bool remote);
    void addRef(object_state_t::iterator& it, const reference_t& up);
    void removeRef(object_state_t::iterator& it, const reference_t& up);
    bool isOrphan(const item& i);
    bool isParentSyncObject(const item& i);
    bool resolveObj(modb::ClassInfo::class_type_t type, const item& i, bool checkTime = true);
    bool declareObj(modb::ClassInfo::class_type_t type, const item& i);
    void processItem(object_state_t::iterator& it);
    bool hasWork(object_state_t::iterator& it);
    void updateItemExpiration(object_state_t::iterator& it);
    void doProcess();
    void armTimer();
    void handleNewConnections();
    void setExpiration(object_state_t::iterator& it, uint64_t expiration);

    static void timer_callback(uv_timer_t* handle);
    static void proc_async_cb(uv_async_t* handle);
    static void connect_async_cb(uv_async_t* handle);
    static void cleanup_async_cb(uv_async_t* handle);
    static void proc_thread_func(void* processor);
    friend void register_listeners(void* processor, const modb::ClassInfo& ci);

    modb::mointernal::StoreClient* system_client = nullptr;
    internal::MOSerializer serializer;
    internal::OpflexPool pool;
    object_state_t items;
    uint64_t next_seq = 0;
    uv_mutex_t items_mutex;
    uint64_t proc_delay = 250;
    uv_loop_t proc_loop;
    uv_thread_t proc_thread;
    std::atomic<bool> proc_running{false};
    // proc_loop's time, published by its thread for the others.
    std::atomic<uint64_t> proc_now{0};
    uv_async_t cleanup_async;
    uv_async_t proc_async;
    uv_async_t connect_async;
    uv_timer_t proc_timer;
};

}  // namespace engine
}  // namespace opflex
