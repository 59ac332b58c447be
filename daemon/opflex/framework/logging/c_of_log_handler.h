// The log handler that hands each line to a C callback, with the level
// turned into the C scale (10 to 90).
#pragma once
#include "opflex/framework/logging/of_log_handler.h"

namespace opflex {
namespace logging {

// file, line, function, level on the C scale, message; the strings are
// valid only during the call.
typedef void (*loghandler_p)(const char* file, int line, const char* function, int level,
                             const char* message);

class COFLogHandler : public OFLogHandler {
public:
    COFLogHandler(Level logLevel, loghandler_p callback);
    virtual ~COFLogHandler();

    virtual void handleMessage(const std::string& file, const int line, const std::string& function,
                               const Level level, const std::string& message) override;

    void setCallback(loghandler_p callback);
    // The C level of a framework level.
    static int cLevel(Level level);

private:
    loghandler_p callback_;
};

}  // namespace logging
}  // namespace opflex
