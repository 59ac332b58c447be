/*
 * Passes queued items to a processor on one worker thread, which takes them under the mutex and
 * processes them outside it. Items queued before start wait for the worker, and those still
 * waiting at stop are discarded.
 */
#include "opflex/framework/modb/uri_queue.h"

#include <exception>

#include "opflex/framework/logging/lock_guard.h"
#include "opflex/framework/logging/logger.h"

namespace opflex {
namespace modb {

URIQueue::URIQueue(QProcessor* processor_) : processor(processor_), procShouldRun(false) {
    uv_mutex_init(&itemMutex);
    uv_cond_init(&itemCond);
}

URIQueue::~URIQueue() {
    // The worker uses the mutex and the condition, so it must be gone before they are destroyed.
    stop();
    uv_cond_destroy(&itemCond);
    uv_mutex_destroy(&itemMutex);
}

void URIQueue::start() {
    // The exchange lets just one of several concurrent callers create the thread.
    if (procShouldRun.exchange(true)) return;
    uv_thread_create(&procThread, proc_thread_func, this);
}

void URIQueue::stop() {
    if (!procShouldRun) return;
    procShouldRun = false;
    {
        // Signalling under the lock means the worker is either already waiting or has yet to test
        // the flag, so the wake-up is not lost.
        util::LockGuard guard(&itemMutex);
        uv_cond_signal(&itemCond);
    }
    // Joined without the lock, which the worker needs in order to leave its wait.
    uv_thread_join(&procThread);
    util::LockGuard guard(&itemMutex);
    itemQueue.clear();
}

void URIQueue::queueItem(const URI& uri, const boost::any& data) {
    util::LockGuard guard(&itemMutex);
    // The unique URI index refuses a duplicate: the waiting item keeps its place and data, and the
    // new data is dropped.
    itemQueue.push_back(item(uri, data));
    uv_cond_signal(&itemCond);
}

void URIQueue::proc_thread_func(void* arg) {
    URIQueue* queue = static_cast<URIQueue*>(arg);
    URI uri("");
    boost::any data;
    while (queue->procShouldRun) {
        {
            util::LockGuard guard(&queue->itemMutex);
            while (queue->itemQueue.empty() && queue->procShouldRun)
                uv_cond_wait(&queue->itemCond, &queue->itemMutex);
            if (!queue->procShouldRun) break;
            // Copied out because the pop destroys the item. Popping before processing lets the
            // same URI be queued again meanwhile.
            const item& first = queue->itemQueue.front();
            uri = first.uri;
            data = first.data;
            queue->itemQueue.pop_front();
        }
        // An exception escaping the thread function would end the process; the failed item is not
        // retried.
        try {
            queue->processor->processItem(uri, data);
        } catch (const std::exception& e) {
            OF_LOG(11) << "Exception while processing notification queue: " << e.what();
        } catch (...) {
            OF_LOG(11) << "Unknown error while processing notification queue";
        }
    }
}

}  // namespace modb
}  // namespace opflex
