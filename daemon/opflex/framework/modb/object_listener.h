// A listener to the objects of a class: told on the store's notification
// thread of every object of the class added, changed or removed, or with a
// descendant that was.
#pragma once
#include <cstdint>

#include "opflex/framework/modb/uri.h"

namespace opflex {
namespace modb {

class ObjectListener {
public:
    virtual ~ObjectListener() {}
    virtual void objectUpdated(uint64_t class_id, const URI& uri) = 0;
};

}  // namespace modb
}  // namespace opflex
