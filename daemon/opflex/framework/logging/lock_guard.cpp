#include "opflex/framework/logging/lock_guard.h"

namespace opflex {
namespace util {

LockGuard::LockGuard(uv_mutex_t* mutex_) : mutex(mutex_), held(true) { uv_mutex_lock(mutex); }

LockGuard::~LockGuard() { release(); }

void LockGuard::release() {
    if (held) uv_mutex_unlock(mutex);
    held = false;
}

}  // namespace util
}  // namespace opflex
