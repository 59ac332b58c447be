// One log line: built only when the active handler wants its level, handed
// to the handler when the statement ends.
//   OF_LOG(9) << "Starting OpFlex Framework";
#pragma once
#include <sstream>

#include "opflex/framework/logging/of_log_handler.h"

namespace opflex {
namespace logging {
namespace internal {

class Logger {
public:
    Logger(OFLogHandler::Level level, const char* file, int line, const char* function);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    std::ostream& stream() { return buffer_; }

private:
    OFLogHandler::Level level_;
    const char* file_;
    int line_;
    const char* function_;
    std::ostringstream buffer_;
};

}  // namespace internal
}  // namespace logging
}  // namespace opflex

#define OF_LOG(lvl)                                                          \
    if (!::opflex::logging::OFLogHandler::getHandler().shouldEmit(lvl)) {    \
    } else                                                                   \
        ::opflex::logging::internal::Logger((lvl), __FILE__, __LINE__, __func__).stream()
