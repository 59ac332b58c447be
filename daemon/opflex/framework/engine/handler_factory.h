// How a connection gets its protocol handler.
#pragma once

namespace opflex {
namespace engine {
namespace internal {

class OpflexConnection;
class OpflexHandler;

class HandlerFactory {
public:
    // A new handler for conn, owned by conn.
    virtual OpflexHandler* newHandler(OpflexConnection* conn) = 0;

protected:
    ~HandlerFactory() = default;
};

}  // namespace internal
}  // namespace engine
}  // namespace opflex
