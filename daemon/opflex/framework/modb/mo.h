// The base of the generated model classes: a read-only view of one stored
// object as it was when the view was made, and the helpers the generated
// classes use to resolve objects and to register listeners.
#pragma once
#include <cstdint>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "opflex/framework/modb/object_instance.h"
#include "opflex/framework/modb/object_listener.h"
#include "opflex/framework/modb/store_client.h"
#include "opflex/framework/modb/uri.h"

namespace opflex {
namespace ofcore {
class OFFramework;
}  // namespace ofcore

namespace modb {
class Mutator;

namespace mointernal {

class MO : private boost::noncopyable {
public:
    MO(ofcore::OFFramework& framework, uint64_t class_id, const URI& uri,
       const boost::shared_ptr<const ObjectInstance>& oi);
    MO(uint64_t class_id, const URI& uri, const boost::shared_ptr<const ObjectInstance>& oi);
    virtual ~MO();

    uint64_t getClassId() const;
    const URI& getURI() const;
    const ObjectInstance& getObjectInstance() const;
    ofcore::OFFramework& getFramework() const;
    // Throws std::logic_error "No mutator currently active".
    Mutator& getTLMutator();

    static StoreClient& getStoreClient(ofcore::OFFramework& framework);
    // Throws std::out_of_range when the store has no such object.
    static boost::shared_ptr<const ObjectInstance> resolveOI(ofcore::OFFramework& framework, uint64_t class_id,
                                                             const URI& uri);
    // Throws std::out_of_range for a class the model lacks. The listener is
    // called with the store's listener lock held: it must not register or
    // unregister listeners.
    static void registerListener(ofcore::OFFramework& framework, ObjectListener* listener, uint64_t class_id);
    static void unregisterListener(ofcore::OFFramework& framework, ObjectListener* listener, uint64_t class_id);

private:
    struct MOImpl;
    MOImpl* pimpl;
};

bool operator==(const MO& lhs, const MO& rhs);
bool operator!=(const MO& lhs, const MO& rhs);

}  // namespace mointernal
}  // namespace modb
}  // namespace opflex
