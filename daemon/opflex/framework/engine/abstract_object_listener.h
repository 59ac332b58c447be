// An object listener that remembers the classes it listens to, so that it
// can stop listening to all of them at once.
#pragma once
#include <cstdint>
#include <set>

#include "opflex/framework/modb/object_listener.h"
#include "opflex/framework/modb/object_store.h"

namespace opflex {
namespace engine {
namespace internal {

class AbstractObjectListener : public modb::ObjectListener {
public:
    explicit AbstractObjectListener(modb::ObjectStore* store);
    ~AbstractObjectListener() override;

    void objectUpdated(uint64_t class_id, const modb::URI& uri) override = 0;
    virtual void listen(uint64_t class_id);
    virtual void unlisten(uint64_t class_id);
    virtual void unlisten();

protected:
    modb::ObjectStore* store;
    std::set<uint64_t> classes;
};

}  // namespace internal
}  // namespace engine
}  // namespace opflex
