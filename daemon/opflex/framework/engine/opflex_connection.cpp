/*
 * Carries outgoing messages from their senders to the transport peer. sendMessage either writes at
 * once through doWrite or queues the message, and calls messagesReady in both cases;
 * processWriteQueue later empties the queue through the same doWrite. The mutex guards the queue
 * together with the generation counter.
 */
#include "opflex/framework/engine/opflex_connection.h"

#include "opflex/framework/comms/zero_copy_openssl.h"
#include "opflex/framework/engine/handler_factory.h"
#include "opflex/framework/engine/opflex_handler.h"
#include "opflex/framework/engine/opflex_message.h"
#include "opflex/framework/logging/logger.h"

namespace opflex {
namespace engine {
namespace internal {

OpflexConnection::OpflexConnection(HandlerFactory& factory) : handler(nullptr) {
    uv_mutex_init(&queue_mutex);
    // The derived part of the connection does not exist yet, so newHandler must not call its pure
    // virtual methods.
    handler = factory.newHandler(this);
}

OpflexConnection::~OpflexConnection() {
    // In a destructor this runs the base version of cleanup. It frees what is still queued and
    // needs the mutex, which therefore goes last.
    cleanup();
    delete handler;
    uv_mutex_destroy(&queue_mutex);
}

bool OpflexConnection::isReady() { return handler->getState() == OpflexHandler::READY; }

void OpflexConnection::sendMessage(OpflexMessage* message, bool sync) {
    if (sync) {
        doWrite(message);
        delete message;
    } else {
        uv_mutex_lock(&queue_mutex);
        write_queue.push_back({message, write_generation});
        uv_mutex_unlock(&queue_mutex);
    }
    // Called with the mutex released, so an implementation may drain the queue on the spot.
    messagesReady();
}

void OpflexConnection::doWrite(OpflexMessage* message) {
    zuve::Peer* peer = getPeer();
    // Without a peer the message is dropped and no request number is used up.
    if (!peer) return;
    switch (message->getType()) {
    case OpflexMessage::REQUEST:
        sendOpflexMessage(*peer, *message, request_id++);
        break;
    case OpflexMessage::RESPONSE:
    case OpflexMessage::ERROR_RESPONSE:
        sendOpflexMessage(*peer, *message, 0);
        break;
    default:
        break;
    }
}

void OpflexConnection::processWriteQueue() {
    uv_mutex_lock(&queue_mutex);
    while (!write_queue.empty()) {
        Entry e = write_queue.front();
        write_queue.pop_front();
        if (e.generation < write_generation) {
            OF_LOG(8) << "Ignoring " << e.message->getMethod() << " of type " << e.message->getType();
        } else {
            // The mutex is still held here, so nothing reached from doWrite may queue to this
            // connection or clean it up.
            doWrite(e.message);
        }
        delete e.message;
    }
    uv_mutex_unlock(&queue_mutex);
}

void OpflexConnection::cleanup() {
    uv_mutex_lock(&queue_mutex);
    // Raised under the same lock that empties the queue: a concurrent sendMessage is either
    // dropped here or stamped with the new generation.
    ++write_generation;
    for (Entry& e : write_queue) delete e.message;
    write_queue.clear();
    uv_mutex_unlock(&queue_mutex);
}

size_t OpflexConnection::queued() {
    uv_mutex_lock(&queue_mutex);
    size_t n = write_queue.size();
    uv_mutex_unlock(&queue_mutex);
    return n;
}

namespace {
uv_once_t sslOnce = UV_ONCE_INIT;
void sslInit() { zuve::transport::ZeroCopyOpenSSL::initOpenSSL(true); }
}  // namespace

void OpflexConnection::initSSL() { uv_once(&sslOnce, &sslInit); }

}  // namespace internal
}  // namespace engine
}  // namespace opflex
