// Gathers changes to the store on behalf of one owner and applies them
// together in commit, so listeners hear once of a consistent set. Changes
// are made on private copies; nothing in the store changes before commit.
// While it exists it is the current mutator of the thread that made it.
#pragma once
#include <cstdint>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "opflex/framework/modb/object_instance.h"
#include "opflex/framework/modb/uri.h"

namespace opflex {
namespace ofcore {
class OFFramework;
}  // namespace ofcore

namespace modb {

class Mutator : private boost::noncopyable {
public:
    // Throws what the store throws for an unknown owner.
    Mutator(ofcore::OFFramework& framework, const std::string& owner);
    explicit Mutator(const std::string& owner);
    ~Mutator();

    // The modifiable copy of the object at uri, made on the first call.
    boost::shared_ptr<mointernal::ObjectInstance>& modify(uint64_t class_id, const URI& uri);
    void remove(uint64_t class_id, const URI& uri);
    boost::shared_ptr<mointernal::ObjectInstance>& addChild(uint64_t parent_class, const URI& parent_uri,
                                                            uint64_t parent_prop, uint64_t child_class,
                                                            const URI& child_uri);
    void commit();

private:
    struct MutatorImpl;
    MutatorImpl* pimpl;
};

}  // namespace modb
}  // namespace opflex
