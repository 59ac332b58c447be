// The default log handler: one line per message on standard output,
// "file:line:function[level] message".
#pragma once
#include "opflex/framework/logging/of_log_handler.h"

namespace opflex {
namespace logging {

class StdOutLogHandler : public OFLogHandler {
public:
    explicit StdOutLogHandler(Level logLevel);
    virtual ~StdOutLogHandler();

    virtual void handleMessage(const std::string& file, const int line, const std::string& function,
                               const Level level, const std::string& message) override;
};

}  // namespace logging
}  // namespace opflex
