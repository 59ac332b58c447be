#include "opflex/framework/logging/recursive_lock_guard.h"

namespace opflex {
namespace util {

namespace {
// The value of the key while a thread holds the mutex.
char heldMark;
}  // namespace

RecursiveLockGuard::RecursiveLockGuard(uv_mutex_t* mutex_, uv_key_t* key_)
    : mutex(mutex_), key(key_), acquired(false) {
    if (uv_key_get(key) == nullptr) {
        uv_mutex_lock(mutex);
        uv_key_set(key, &heldMark);
        acquired = true;
    }
}

RecursiveLockGuard::~RecursiveLockGuard() { release(); }

void RecursiveLockGuard::release() {
    if (!acquired) return;
    uv_mutex_unlock(mutex);
    uv_key_set(key, nullptr);
    acquired = false;
}

}  // namespace util
}  // namespace opflex
