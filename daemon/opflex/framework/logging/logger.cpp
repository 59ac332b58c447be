#include "opflex/framework/logging/logger.h"

namespace opflex {
namespace logging {
namespace internal {

Logger::Logger(OFLogHandler::Level level, const char* file, int line, const char* function)
    : level_(level), file_(file), line_(line), function_(function) {}

Logger::~Logger() {
    OFLogHandler::getHandler().handleMessage(file_, line_, function_, level_, buffer_.str());
}

}  // namespace internal
}  // namespace logging
}  // namespace opflex
