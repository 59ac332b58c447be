// A scoped holder of a libuv mutex that a thread may nest: it takes the
// mutex only when the calling thread does not hold it already through an
// outer guard, which it learns from a thread-local key; only the guard that
// locked unlocks.
#pragma once
#include <uv.h>

namespace opflex {
namespace util {

class RecursiveLockGuard {
public:
    RecursiveLockGuard(uv_mutex_t* mutex, uv_key_t* key);
    virtual ~RecursiveLockGuard();
    RecursiveLockGuard(const RecursiveLockGuard&) = delete;
    RecursiveLockGuard& operator=(const RecursiveLockGuard&) = delete;

    virtual void release();

private:
    uv_mutex_t* mutex;
    uv_key_t* key;
    bool acquired;
};

}  // namespace util
}  // namespace opflex
