// A work queue of items keyed by URI, drained in insertion order by one
// worker thread of its own; an item queued while one with the same URI
// waits is absorbed into the waiting one.
#pragma once
#include <atomic>

#include <boost/any.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>
#include <uv.h>

#include "opflex/framework/modb/uri.h"

namespace opflex {
namespace modb {

class URIQueue {
public:
    class QProcessor {
    public:
        virtual void processItem(const URI& uri, const boost::any& data) = 0;
    };

    explicit URIQueue(QProcessor* processor);
    ~URIQueue();
    URIQueue(const URIQueue&) = delete;
    URIQueue& operator=(const URIQueue&) = delete;

    // Starts the worker; a queue already running is left as it is.
    void start();
    // Joins the worker and drops the items not yet taken.
    void stop();
    void queueItem(const URI& uri, const boost::any& data);

private:
    struct item {
        item(const URI& uri_, const boost::any& data_) : uri(uri_), data(data_) {}
        URI uri;
        boost::any data;
    };
    struct uri_hash {
        std::size_t operator()(const URI& u) const { return hash_value(u); }
    };
    typedef boost::multi_index::multi_index_container<
        item, boost::multi_index::indexed_by<
                  boost::multi_index::sequenced<>,
                  boost::multi_index::hashed_unique<boost::multi_index::member<item, URI, &item::uri>, uri_hash>>>
        item_queue_t;

    QProcessor* processor;
    item_queue_t itemQueue;
    uv_mutex_t itemMutex;
    uv_cond_t itemCond;
    uv_thread_t procThread;
    std::atomic<bool> procShouldRun;

    static void proc_thread_func(void* arg);
};

}  // namespace modb
}  // namespace opflex
