/*
 * Runs the work queue that keeps stored objects and OpFlex peers in agreement. Updates enter
 * through doObjectUpdated, which files an item with a due time and wakes the libuv loop thread;
 * there doProcess takes due items one by one and processItem settles references, state and
 * messages to the pool. The items are shared between threads under items_mutex, while proc_running
 * and proc_now are atomics. Until start has run, updates are merely queued; stop joins the thread
 * before it stops the pool.
 */
#include "opflex/framework/engine/processor.h"

#include <stdexcept>
#include <vector>

#include "opflex/framework/engine/opflex_pe_handler.h"
#include "opflex/framework/engine/processor_message.h"
#include "opflex/framework/logging/logger.h"

namespace opflex {
namespace engine {

using modb::ClassInfo;
using modb::PropertyInfo;
using modb::URI;
using ofcore::OFConstants::OpflexRole;

namespace {
// In milliseconds, so 15 minutes. It is shorter than an item's refresh_rate of 1800000, so a
// periodic refresh passes the time check in resolveObj, while updates in between send no repeat
// request.
const uint64_t kResolveInterval = 900000;
}  // namespace

// The details sit behind a pointer because multi_index hands out const elements: state, refcount
// and the like can then be changed in place. None of them is an index key, so neither index is
// disturbed.
Processor::item::item(const URI& uri_, uint64_t expiration_, uint64_t seq_, uint64_t class_id, item_state state,
                      bool local)
    : uri(uri_), expiration(expiration_), seq(seq_), details(new item_details()) {
    details->class_id = class_id;
    details->state = state;
    details->local = local;
}

Processor::item::item(const item& o)
    : uri(o.uri), expiration(o.expiration), seq(o.seq), details(new item_details(*o.details)) {}

Processor::Processor(modb::ObjectStore* store_)
    : AbstractObjectListener(store_), serializer(store_, this), pool(*this) {
    uv_mutex_init(&items_mutex);
}

Processor::~Processor() {
    stop();
    uv_mutex_destroy(&items_mutex);
}

void Processor::addPeer(const std::string& hostname, int port) { pool.addPeer(hostname, port, true); }

void Processor::enableSSL(const std::string& caStorePath, bool verifyPeers) {
    pool.enableSSL(caStorePath, verifyPeers);
}

void Processor::setOpflexIdentity(const std::string& name, const std::string& domain) {
    pool.setOpflexIdentity(name, domain);
}

void Processor::registerPeerStatusListener(ofcore::PeerStatusListener* listener) {
    pool.registerPeerStatusListener(listener);
}

void Processor::objectUpdated(uint64_t class_id, const URI& uri) { doObjectUpdated(class_id, uri, false); }

void Processor::remoteObjectUpdated(uint64_t class_id, const URI& uri) { doObjectUpdated(class_id, uri, true); }

internal::OpflexHandler* Processor::newHandler(internal::OpflexConnection* conn) {
    return new internal::OpflexPEHandler(conn, this);
}

// Which connection became ready does not matter, as handleNewConnections goes over all items and
// sends by role. proc_running is tested under the mutex because stop clears it there before the
// async handles are closed.
void Processor::connectionReady(internal::OpflexConnection* conn) {
    (void)conn;
    uv_mutex_lock(&items_mutex);
    if (proc_running) uv_async_send(&connect_async);
    uv_mutex_unlock(&items_mutex);
}

// expiration is a key of the ordered index, so it has to change through modify, which moves the
// item to its new place.
void Processor::setExpiration(object_state_t::iterator& it, uint64_t expiration) {
    items.modify(it, change_expiration(expiration));
}

// A local change is due proc_delay after the latest update, so a burst is handled once: updates at
// 1000 and 1100 ms make the item due at 1350. A first remote update gets 0, which hasWork treats
// as due at any time.
void Processor::doObjectUpdated(uint64_t class_id, const URI& uri, bool remote) {
    uv_mutex_lock(&items_mutex);
    // From the clock itself: the loop's cached time can be a period old.
    uint64_t due = remote ? 0 : uv_hrtime() / 1000000 + proc_delay;
    uri_index_t& uri_index = items.get<uri_tag>();
    auto it = uri_index.find(uri);
    if (it == uri_index.end()) {
        items.insert(item(uri, due, next_seq++, class_id, remote ? NEW_REMOTE : NEW_LOCAL, !remote));
    } else if (it->details->local) {
        it->details->state = CHANGED_LOCAL;
        setExpiration(it, due);
    } else {
        // An item that did not start locally keeps its state and is due at once, for instance one
        // that addRef created as UNRESOLVED and whose object has now arrived.
        setExpiration(it, now());
    }
    if (proc_running) uv_async_send(&proc_async);
    uv_mutex_unlock(&items_mutex);
}

// refs remembers what was counted, so processing the same item again leaves the target's refcount
// alone. A target without an item gets one with expiration 0; as the caller holds items_mutex, its
// count is already 1 when the loop first sees it.
void Processor::addRef(object_state_t::iterator& it, const reference_t& up) {
    if (it->details->refs.count(up)) return;
    uri_index_t& uri_index = items.get<uri_tag>();
    auto uit = uri_index.find(up.second);
    if (uit == uri_index.end())
        uit = items.insert(item(up.second, 0, next_seq++, up.first, UNRESOLVED, false)).first;
    uit->details->refcount += 1;
    OF_LOG(6) << "Addref " << up.second << " (from " << it->uri << ")" << " " << uit->details->refcount
              << " state " << uit->details->state;
    it->details->refs.insert(up);
}

void Processor::removeRef(object_state_t::iterator& it, const reference_t& up) {
    if (!it->details->refs.count(up)) return;
    uri_index_t& uri_index = items.get<uri_tag>();
    auto uit = uri_index.find(up.second);
    if (uit != uri_index.end() && uit->details->refcount > 0) {
        uit->details->refcount -= 1;
        if (uit->details->refcount == 0) {
            OF_LOG(6) << "Refcount zero " << up.second;
            // The target is looked at again after 250 ms instead of being dropped here, so a
            // reference that returns in the meantime keeps it.
            setExpiration(uit, now() + proc_delay);
        }
    }
    it->details->refs.erase(up);
}

// Goes up through nonlocal parents and gives false at the first one that is referenced. Running
// out of parents, or meeting one that is local or has no item, gives true. A child of a referenced
// policy therefore stays although its own refcount is 0.
bool Processor::isOrphan(const item& i) {
    if (i.details->local || i.details->refcount > 0) return false;
    std::pair<URI, uint64_t> parent(URI::ROOT, 0);
    try {
        parent = system_client->getParent(i.details->class_id, i.uri);
    } catch (const std::out_of_range&) {
        return true;
    }
    uri_index_t& uri_index = items.get<uri_tag>();
    auto pit = uri_index.find(parent.first);
    if (pit != uri_index.end() && !pit->details->local) return isOrphan(*pit);
    return true;
}

// True when the parent's class type differs or there is no parent, which marks the top of a run of
// objects of one type. For a LOCAL_ENDPOINT below another, declareObj sends nothing yet still
// returns true, so the child counts as SYNCED.
bool Processor::isParentSyncObject(const item& i) {
    std::pair<URI, uint64_t> parent(URI::ROOT, 0);
    try {
        parent = system_client->getParent(i.details->class_id, i.uri);
    } catch (const std::out_of_range&) {
        return true;
    }
    const ClassInfo& ci = store->getClassInfo(i.details->class_id);
    const ClassInfo& pci = store->getPropClassInfo(parent.second);
    return ci.getType() != pci.getType();
}

bool Processor::resolveObj(ClassInfo::class_type_t type, const item& i, bool checkTime) {
    uint64_t t = now();
    // A last_resolve of 0 means not yet asked. With one at 1000000, calls up to 1899999 return
    // false and 1900000 sends again. handleNewConnections skips this check, as the pool drops
    // requests while no connection of the role is ready.
    if (checkTime && i.details->last_resolve && t < i.details->last_resolve + kResolveInterval) return false;
    i.details->last_resolve = t;
    internal::target_list_t targets = {{i.details->class_id, i.uri}};
    switch (type) {
    case ClassInfo::POLICY:
        OF_LOG(8) << "Resolving policy " << i.uri;
        pool.sendToRole(new internal::PolicyResolveReq(this, targets), ofcore::OFConstants::POLICY_REPOSITORY);
        return true;
    case ClassInfo::REMOTE_ENDPOINT:
        OF_LOG(8) << "Resolving remote endpoint " << i.uri;
        pool.sendToRole(new internal::EndpointResolveReq(this, targets), ofcore::OFConstants::ENDPOINT_REGISTRY);
        return true;
    default:
        return false;
    }
}

bool Processor::declareObj(ClassInfo::class_type_t type, const item& i) {
    internal::target_list_t targets = {{i.details->class_id, i.uri}};
    switch (type) {
    case ClassInfo::LOCAL_ENDPOINT:
        if (!isParentSyncObject(i)) return true;
        OF_LOG(8) << "Declaring local endpoint " << i.uri;
        pool.sendToRole(new internal::EndpointDeclareReq(this, targets), ofcore::OFConstants::ENDPOINT_REGISTRY);
        return true;
    case ClassInfo::OBSERVABLE:
        if (!isParentSyncObject(i)) return true;
        OF_LOG(5) << "Declaring local observable " << i.uri;
        pool.sendToRole(new internal::StateReportReq(this, targets), ofcore::OFConstants::OBSERVER);
        return true;
    default:
        return false;
    }
}

// Runs on the loop thread, and items are erased nowhere else, so the iterator from doProcess is
// still good although the mutex was released in between.
void Processor::processItem(object_state_t::iterator& it) {
    modb::notification_map_t notifs;
    uv_mutex_lock(&items_mutex);
    item_details& d = *it->details;
    item_state curState = d.state;
    uint32_t refcount = d.refcount;
    bool local = d.local;
    item_state newState = (curState == NEW_LOCAL || curState == CHANGED_LOCAL) ? SYNCED : curState;

    const ClassInfo& ci = store->getClassInfo(d.class_id);
    boost::shared_ptr<const modb::mointernal::ObjectInstance> oi;
    try {
        oi = system_client->get(d.class_id, it->uri);
    } catch (const std::out_of_range&) {
        if (curState != UNRESOLVED) newState = DELETED;
    }
    OF_LOG(6) << "Processing " << (local ? "local" : "nonlocal") << " item " << it->uri << " of class "
              << ci.getName() << " and type " << ci.getType() << " in state " << curState;

    if (oi && isOrphan(*it)) {
        // A newly arrived orphan gets 250 ms in which its parent or an object that refers to it
        // can still turn up. If it is an orphan when it comes up again, its state is no longer a
        // new one and the other branch removes it.
        if (curState == NEW_LOCAL || curState == NEW_REMOTE) {
            OF_LOG(6) << "Queuing delete for orphan " << it->uri;
            setExpiration(it, now() + proc_delay);
            newState = DELETE_PENDING;
        } else {
            OF_LOG(8) << "Removing orphan object " << it->uri;
            system_client->remove(d.class_id, it->uri, false, &notifs);
            system_client->queueNotification(d.class_id, it->uri, notifs);
            oi.reset();
            newState = DELETED;
        }
    }

    uri_ref_set_t visited;
    if (oi && ci.getType() != ClassInfo::RELATION_TGT) {
        for (const auto& p : ci.getProperties()) {
            const PropertyInfo& pi = p.second;
            if (pi.getType() != PropertyInfo::REFERENCE) continue;
            if (pi.getCardinality() == PropertyInfo::SCALAR) {
                if (!oi->isSet(pi.getId(), PropertyInfo::REFERENCE, PropertyInfo::SCALAR)) continue;
                reference_t r = oi->getReference(pi.getId());
                visited.insert(r);
                addRef(it, r);
            } else {
                size_t n = oi->getReferenceSize(pi.getId());
                for (size_t k = 0; k < n; ++k) {
                    reference_t r = oi->getReference(pi.getId(), static_cast<uint32_t>(k));
                    visited.insert(r);
                    addRef(it, r);
                }
            }
        }
    }
    // Works on a copy because removeRef erases from d.refs. If the item referred to targets 1 and
    // 2 before and to 2 and 3 now, target 1 loses a count here and 3 gained one above.
    uri_ref_set_t existing(d.refs);
    for (const reference_t& r : existing)
        if (!visited.count(r)) removeRef(it, r);

    // References win over the other cases: a missing object that is still referenced is asked for
    // again and not purged.
    if (refcount > 0) {
        resolveObj(ci.getType(), *it, true);
        d.state = RESOLVED;
    } else if (oi) {
        d.state = declareObj(ci.getType(), *it) ? SYNCED : newState;
    } else if (newState == DELETED) {
        system_client->removeChildren(d.class_id, it->uri, &notifs);
        OF_LOG(8) << "Purging state for " << it->uri;
        internal::target_list_t targets = {{d.class_id, it->uri}};
        switch (ci.getType()) {
        case ClassInfo::REMOTE_ENDPOINT:
            if (d.last_resolve)
                pool.sendToRole(new internal::EndpointUnresolveReq(this, targets),
                                ofcore::OFConstants::ENDPOINT_REGISTRY);
            break;
        case ClassInfo::LOCAL_ENDPOINT:
            pool.sendToRole(new internal::EndpointUndeclareReq(this, targets), ofcore::OFConstants::ENDPOINT_REGISTRY);
            break;
        case ClassInfo::POLICY:
            if (d.last_resolve)
                pool.sendToRole(new internal::PolicyUnresolveReq(this, targets),
                                ofcore::OFConstants::POLICY_REPOSITORY);
            break;
        default:
            break;
        }
        // Comes last, since d refers to details that are freed with the item.
        items.erase(it);
    }
    uv_mutex_unlock(&items_mutex);
    // Delivered after unlocking: listeners run under the store's listener lock, and objectUpdated
    // then takes items_mutex, which comes second in the lock order.
    if (!notifs.empty()) system_client->deliverNotifications(notifs);
}

// Needs items_mutex held. The first entry of the expiration index has the earliest due time, so if
// it is not due, nothing is. project turns that position into the URI index iterator that the
// other methods take.
bool Processor::hasWork(object_state_t::iterator& it) {
    if (items.empty()) return false;
    expiration_index_t& exp_index = items.get<expiration_tag>();
    auto eit = exp_index.begin();
    if (eit->expiration != 0 && eit->expiration > now()) return false;
    it = items.project<uri_tag>(eit);
    return true;
}

void Processor::updateItemExpiration(object_state_t::iterator& it) {
    uint64_t rate = it->details->refresh_rate;
    setExpiration(it, rate ? now() + rate : UINT64_MAX);
}

void Processor::doProcess() {
    if (!proc_running) return;
    while (true) {
        uv_mutex_lock(&items_mutex);
        object_state_t::iterator it;
        if (!hasWork(it)) {
            uv_mutex_unlock(&items_mutex);
            return;
        }
        // Set before the processing, so that the item leaves the front of the index and the loop
        // can end, and so that an earlier time set afterwards, by an update or by processItem for
        // an orphan, stays in force.
        updateItemExpiration(it);
        uv_mutex_unlock(&items_mutex);
        processItem(it);
        if (!proc_running) return;
    }
}

// SYNCED items are declared again and RESOLVED ones resolved again, to all ready connections of
// the role and not just the new one. Other states are left to doProcess.
void Processor::handleNewConnections() {
    uv_mutex_lock(&items_mutex);
    for (const item& i : items.get<uri_tag>()) {
        const ClassInfo& ci = store->getClassInfo(i.details->class_id);
        if (i.details->state == SYNCED) declareObj(ci.getType(), i);
        if (i.details->state == RESOLVED) resolveObj(ci.getType(), i, false);
    }
    uv_mutex_unlock(&items_mutex);
}

size_t Processor::getRefCount(const URI& uri) {
    uv_mutex_lock(&items_mutex);
    auto& uri_index = items.get<uri_tag>();
    auto it = uri_index.find(uri);
    size_t n = it == uri_index.end() ? 0 : it->details->refcount;
    uv_mutex_unlock(&items_mutex);
    return n;
}

bool Processor::isObjNew(const URI& uri) {
    uv_mutex_lock(&items_mutex);
    auto& uri_index = items.get<uri_tag>();
    auto it = uri_index.find(uri);
    bool n = it == uri_index.end() || it->details->state == NEW_LOCAL;
    uv_mutex_unlock(&items_mutex);
    return n;
}

int Processor::getItemState(const URI& uri) {
    uv_mutex_lock(&items_mutex);
    auto& uri_index = items.get<uri_tag>();
    auto it = uri_index.find(uri);
    int s = it == uri_index.end() ? -1 : it->details->state;
    uv_mutex_unlock(&items_mutex);
    return s;
}

size_t Processor::getItemCount() {
    uv_mutex_lock(&items_mutex);
    size_t n = items.size();
    uv_mutex_unlock(&items_mutex);
    return n;
}

// The timer wakes the loop when the first item falls due, and at least
// once a period.
void Processor::armTimer() {
    if (!proc_running) return;
    uv_mutex_lock(&items_mutex);
    uint64_t delay = proc_delay;
    if (!items.empty()) {
        uint64_t due = items.get<expiration_tag>().begin()->expiration;
        uint64_t t = now();
        // Times are unsigned, so an overdue item has to be caught before due - t, which would
        // wrap. At 1000, an item due at 1100 gives a delay of 100, and one due at 1400 leaves it
        // at 250.
        if (due <= t)
            delay = 1;
        else if (due - t < delay)
            delay = due - t;
    }
    uv_mutex_unlock(&items_mutex);
    uv_timer_start(&proc_timer, timer_callback, delay, 0);
}

void Processor::timer_callback(uv_timer_t* handle) {
    Processor* p = static_cast<Processor*>(handle->data);
    p->proc_now = uv_now(&p->proc_loop);
    p->doProcess();
    p->armTimer();
}

void Processor::proc_async_cb(uv_async_t* handle) {
    Processor* p = static_cast<Processor*>(handle->data);
    p->proc_now = uv_now(&p->proc_loop);
    p->doProcess();
    p->armTimer();
}

void Processor::connect_async_cb(uv_async_t* handle) {
    Processor* p = static_cast<Processor*>(handle->data);
    p->proc_now = uv_now(&p->proc_loop);
    p->handleNewConnections();
}

// libuv handles must be closed on the loop's thread, so stop asks for it through this callback.
// Once all four are closed, nothing keeps uv_run going and the thread ends.
void Processor::cleanup_async_cb(uv_async_t* handle) {
    Processor* p = static_cast<Processor*>(handle->data);
    uv_timer_stop(&p->proc_timer);
    OF_LOG(6) << "uv_close(" << "(uv_handle_t*)&processor->proc_timer" << "=" << static_cast<void*>(&p->proc_timer)
              << ", " << "NULL" << "=" << static_cast<void*>(nullptr) << ")";
    uv_close(reinterpret_cast<uv_handle_t*>(&p->proc_timer), nullptr);
    OF_LOG(6) << "uv_close(" << "(uv_handle_t*)&processor->proc_async" << "=" << static_cast<void*>(&p->proc_async)
              << ", " << "NULL" << "=" << static_cast<void*>(nullptr) << ")";
    uv_close(reinterpret_cast<uv_handle_t*>(&p->proc_async), nullptr);
    OF_LOG(6) << "uv_close(" << "(uv_handle_t*)&processor->connect_async" << "="
              << static_cast<void*>(&p->connect_async) << ", " << "NULL" << "=" << static_cast<void*>(nullptr) << ")";
    uv_close(reinterpret_cast<uv_handle_t*>(&p->connect_async), nullptr);
    OF_LOG(6) << "uv_close(" << "(uv_handle_t*)handle" << "=" << static_cast<void*>(handle) << ", " << "NULL" << "="
              << static_cast<void*>(nullptr) << ")";
    uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
}

void Processor::proc_thread_func(void* processor) {
    Processor* p = static_cast<Processor*>(processor);
    uv_run(&p->proc_loop, UV_RUN_DEFAULT);
}

void register_listeners(void* processor, const ClassInfo& ci) {
    static_cast<Processor*>(processor)->listen(ci.getId());
}

void Processor::start() {
    if (proc_running) return;
    OF_LOG(8) << "Starting OpFlex Processor";
    system_client = &store->getStoreClient("_SYSTEM_");
    store->forEachClass(register_listeners, this);
    uv_loop_init(&proc_loop);
    proc_now = uv_now(&proc_loop);
    proc_timer.data = this;
    cleanup_async.data = this;
    proc_async.data = this;
    connect_async.data = this;
    uv_timer_init(&proc_loop, &proc_timer);
    uv_async_init(&proc_loop, &cleanup_async, cleanup_async_cb);
    uv_async_init(&proc_loop, &proc_async, proc_async_cb);
    uv_async_init(&proc_loop, &connect_async, connect_async_cb);
    uv_timer_start(&proc_timer, timer_callback, proc_delay, 0);
    uv_mutex_lock(&items_mutex);
    // Set after the handles are initialised: an update that arrives while this is false is queued
    // without uv_async_send, and the timer started above picks it up.
    proc_running = true;
    uv_mutex_unlock(&items_mutex);
    int rc = uv_thread_create(&proc_thread, proc_thread_func, this);
    if (rc < 0) {
        uv_mutex_lock(&items_mutex);
        proc_running = false;
        uv_mutex_unlock(&items_mutex);
        unlisten();
        // Closes the handles on this thread.
        uv_async_send(&cleanup_async);
        uv_run(&proc_loop, UV_RUN_DEFAULT);
        uv_loop_close(&proc_loop);
        throw std::runtime_error(std::string("Could not create processor thread: ") + uv_strerror(rc));
    }
    pool.start();
}

void Processor::stop() {
    if (!proc_running) return;
    OF_LOG(8) << "Stopping OpFlex Processor";
    uv_mutex_lock(&items_mutex);
    // Taking items_mutex waits out a thread that saw the flag true and is about to call
    // uv_async_send; after this, no update or ready connection touches the handles that the
    // cleanup closes.
    proc_running = false;
    uv_mutex_unlock(&items_mutex);
    unlisten();
    uv_async_send(&cleanup_async);
    uv_thread_join(&proc_thread);
    uv_loop_close(&proc_loop);
    // Comes after the join because the processor thread sends through the pool until it ends.
    pool.stop();
}

}  // namespace engine
}  // namespace opflex
