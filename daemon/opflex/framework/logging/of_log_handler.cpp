#include "opflex/framework/logging/of_log_handler.h"

#include "opflex/framework/logging/stdout_log_handler.h"

namespace opflex {
namespace logging {

namespace {
// Written only by registerHandler, before the framework's threads start.
OFLogHandler* activeHandler = nullptr;
}  // namespace

OFLogHandler::OFLogHandler(Level logLevel) : logLevel_(logLevel) {}

OFLogHandler::~OFLogHandler() {}

bool OFLogHandler::shouldEmit(const Level level) { return level >= logLevel_; }

void OFLogHandler::registerHandler(OFLogHandler& handler) { activeHandler = &handler; }

OFLogHandler& OFLogHandler::getHandler() {
    static StdOutLogHandler defaultHandler(9);
    if (activeHandler) return *activeHandler;
    return defaultHandler;
}

}  // namespace logging
}  // namespace opflex
