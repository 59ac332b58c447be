// The plain-text transport every peer starts with: reads go straight to the
// framing, the send queue leaves as one piece per contiguous run.
#pragma once
#include "opflex/framework/comms/transport_engine.h"

namespace zuve {
namespace transport {

class PlainText {
public:
    // The engine every new peer copies (plain-text table, no data).
    static const TransportEngine* getPlainTextTransport();
};

template <>
const Callbacks Cb<PlainText>::kCb;

}  // namespace transport
}  // namespace zuve
