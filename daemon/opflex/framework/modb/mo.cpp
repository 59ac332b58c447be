#include "opflex/framework/modb/mo.h"

#include "opflex/framework/modb/object_store.h"
#include "opflex/framework/ofcore/of_framework.h"

namespace opflex {
namespace modb {
namespace mointernal {

struct MO::MOImpl {
    MOImpl(ofcore::OFFramework& framework_, uint64_t class_id_, const URI& uri_,
           const boost::shared_ptr<const ObjectInstance>& oi_)
        : framework(framework_), class_id(class_id_), uri(uri_), oi(oi_) {}
    ofcore::OFFramework& framework;
    uint64_t class_id;
    URI uri;
    boost::shared_ptr<const ObjectInstance> oi;
};

MO::MO(ofcore::OFFramework& framework, uint64_t class_id, const URI& uri,
       const boost::shared_ptr<const ObjectInstance>& oi)
    : pimpl(new MOImpl(framework, class_id, uri, oi)) {}

MO::MO(uint64_t class_id, const URI& uri, const boost::shared_ptr<const ObjectInstance>& oi)
    : MO(ofcore::OFFramework::defaultInstance(), class_id, uri, oi) {}

MO::~MO() { delete pimpl; }

uint64_t MO::getClassId() const { return pimpl->class_id; }
const URI& MO::getURI() const { return pimpl->uri; }
const ObjectInstance& MO::getObjectInstance() const { return *pimpl->oi; }
ofcore::OFFramework& MO::getFramework() const { return pimpl->framework; }
Mutator& MO::getTLMutator() { return pimpl->framework.getTLMutator(); }

StoreClient& MO::getStoreClient(ofcore::OFFramework& framework) {
    return framework.getStore().getReadOnlyStoreClient();
}

boost::shared_ptr<const ObjectInstance> MO::resolveOI(ofcore::OFFramework& framework, uint64_t class_id,
                                                      const URI& uri) {
    return getStoreClient(framework).get(class_id, uri);
}

void MO::registerListener(ofcore::OFFramework& framework, ObjectListener* listener, uint64_t class_id) {
    framework.getStore().registerListener(class_id, listener);
}

void MO::unregisterListener(ofcore::OFFramework& framework, ObjectListener* listener, uint64_t class_id) {
    framework.getStore().unregisterListener(class_id, listener);
}

bool operator==(const MO& lhs, const MO& rhs) {
    return lhs.getURI() == rhs.getURI() && lhs.getClassId() == rhs.getClassId() &&
           lhs.getObjectInstance() == rhs.getObjectInstance();
}

bool operator!=(const MO& lhs, const MO& rhs) { return !(lhs == rhs); }

}  // namespace mointernal
}  // namespace modb
}  // namespace opflex
