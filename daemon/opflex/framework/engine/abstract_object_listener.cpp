/*
 * Registers this listener with the store class by class and mirrors each registration in a set.
 */
#include "opflex/framework/engine/abstract_object_listener.h"

namespace opflex {
namespace engine {
namespace internal {

AbstractObjectListener::AbstractObjectListener(modb::ObjectStore* store_) : store(store_) {}

// The store was given this pointer, so what is still registered must go before the object does.
AbstractObjectListener::~AbstractObjectListener() { unlisten(); }

void AbstractObjectListener::listen(uint64_t class_id) {
    classes.insert(class_id);
    store->registerListener(class_id, this);
}

void AbstractObjectListener::unlisten(uint64_t class_id) {
    store->unregisterListener(class_id, this);
    classes.erase(class_id);
}

void AbstractObjectListener::unlisten() {
    // Calling unlisten(c) here would erase from the set being walked.
    for (uint64_t c : classes) store->unregisterListener(c, this);
    classes.clear();
}

}  // namespace internal
}  // namespace engine
}  // namespace opflex
