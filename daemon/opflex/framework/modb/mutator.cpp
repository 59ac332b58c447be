#include "opflex/framework/modb/mutator.h"

#include <stdexcept>
#include <utility>

#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>

#include "opflex/framework/modb/object_store.h"
#include "opflex/framework/modb/store_client.h"
#include "opflex/framework/ofcore/of_framework.h"

namespace opflex {
namespace modb {

typedef std::pair<uint64_t, URI> reference_t;

struct Mutator::MutatorImpl {
    MutatorImpl(ofcore::OFFramework& framework_, const std::string& owner)
        : framework(framework_), client(framework_.getStore().getStoreClient(owner)) {}
    ofcore::OFFramework& framework;
    mointernal::StoreClient& client;
    boost::unordered_map<URI, boost::shared_ptr<mointernal::ObjectInstance>> obj_map;
    boost::unordered_set<reference_t> removed_objs;
    boost::unordered_map<reference_t, boost::unordered_map<uint64_t, boost::unordered_set<reference_t>>>
        added_children;
};

Mutator::Mutator(ofcore::OFFramework& framework, const std::string& owner)
    : pimpl(new MutatorImpl(framework, owner)) {
    framework.registerTLMutator(*this);
}

Mutator::Mutator(const std::string& owner) : Mutator(ofcore::OFFramework::defaultInstance(), owner) {}

Mutator::~Mutator() {
    pimpl->framework.clearTLMutator();
    delete pimpl;
}

boost::shared_ptr<mointernal::ObjectInstance>& Mutator::modify(uint64_t class_id, const URI& uri) {
    auto it = pimpl->obj_map.find(uri);
    if (it != pimpl->obj_map.end()) return it->second;
    boost::shared_ptr<mointernal::ObjectInstance> copy;
    try {
        copy.reset(new mointernal::ObjectInstance(*pimpl->client.get(class_id, uri)));
    } catch (const std::out_of_range&) {
        copy.reset(new mointernal::ObjectInstance(class_id));
    }
    return pimpl->obj_map.emplace(uri, copy).first->second;
}

void Mutator::remove(uint64_t class_id, const URI& uri) { pimpl->removed_objs.insert(reference_t(class_id, uri)); }

boost::shared_ptr<mointernal::ObjectInstance>& Mutator::addChild(uint64_t parent_class, const URI& parent_uri,
                                                                 uint64_t parent_prop, uint64_t child_class,
                                                                 const URI& child_uri) {
    pimpl->added_children[reference_t(child_class, child_uri)][parent_prop].insert(
        reference_t(parent_class, parent_uri));
    return modify(child_class, child_uri);
}

void Mutator::commit() {
    boost::unordered_map<URI, uint64_t> touched;
    notification_map_t notifs;
    for (auto& o : pimpl->obj_map) {
        pimpl->client.put(o.second->getClassId(), o.first, o.second);
        touched[o.first] = o.second->getClassId();
    }
    for (auto& c : pimpl->added_children) {
        for (auto& prop : c.second) {
            for (const reference_t& parent : prop.second) {
                touched[c.first.second] = c.first.first;
                pimpl->client.addChild(parent.first, parent.second, prop.first, c.first.first, c.first.second);
            }
        }
    }
    for (auto& t : touched) pimpl->client.queueNotification(t.second, t.first, notifs);
    for (const reference_t& r : pimpl->removed_objs) {
        pimpl->client.remove(r.first, r.second, false, nullptr);
        pimpl->client.queueNotification(r.first, r.second, notifs);
    }
    pimpl->obj_map.clear();
    pimpl->removed_objs.clear();
    pimpl->added_children.clear();
    pimpl->client.deliverNotifications(notifs);
}

}  // namespace modb
}  // namespace opflex
