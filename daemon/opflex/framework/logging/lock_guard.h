// A scoped holder of a libuv mutex: locks in its constructor and unlocks at
// most once (release, or the destructor).
#pragma once
#include <uv.h>

namespace opflex {
namespace util {

class LockGuard {
public:
    explicit LockGuard(uv_mutex_t* mutex);
    ~LockGuard();
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    void release();

private:
    uv_mutex_t* mutex;
    bool held;
};

}  // namespace util
}  // namespace opflex
