#include "opflex/framework/logging/c_of_log_handler.h"

namespace opflex {
namespace logging {

COFLogHandler::COFLogHandler(Level logLevel, loghandler_p callback) : OFLogHandler(logLevel), callback_(callback) {}

COFLogHandler::~COFLogHandler() {}

void COFLogHandler::setCallback(loghandler_p callback) { callback_ = callback; }

int COFLogHandler::cLevel(Level level) {
    switch (level) {
    case 4: return 20;
    case 5: return 30;
    case 6: return 40;
    case 7: return 50;
    case 9: return 60;
    case 10: return 70;
    case 11: return 80;
    case 12: return 90;
    default: return 10;
    }
}

void COFLogHandler::handleMessage(const std::string& file, const int line, const std::string& function,
                                  const Level level, const std::string& message) {
    if (!callback_) return;
    callback_(file.c_str(), line, function.c_str(), cLevel(level), message.c_str());
}

}  // namespace logging
}  // namespace opflex
