#include "opflex/framework/logging/stdout_log_handler.h"

#include <iostream>

namespace opflex {
namespace logging {

StdOutLogHandler::StdOutLogHandler(Level logLevel) : OFLogHandler(logLevel) {}

StdOutLogHandler::~StdOutLogHandler() {}

void StdOutLogHandler::handleMessage(const std::string& file, const int line, const std::string& function,
                                     const Level level, const std::string& message) {
    if (level < logLevel_) return;
    std::cout << file << ":" << line << ":" << function << "[" << level << "] " << message << std::endl;
}

}  // namespace logging
}  // namespace opflex
