// The process-wide log handler of the OpFlex framework: a threshold level
// and where a complete line goes. The active handler is the one registered
// last, else the stdout handler with threshold 9.
#pragma once
#include <string>

namespace opflex {
namespace logging {

class OFLogHandler {
public:
    // Levels 0 to 11, larger is more severe.
    typedef int Level;

    explicit OFLogHandler(Level logLevel);
    virtual ~OFLogHandler();

    virtual void handleMessage(const std::string& file, const int line, const std::string& function,
                               const Level level, const std::string& message) = 0;
    virtual bool shouldEmit(const Level level);

    // Makes handler the active handler; the caller keeps it alive while active.
    static void registerHandler(OFLogHandler& handler);
    // The active handler, else the default one (made on first use).
    static OFLogHandler& getHandler();

protected:
    Level logLevel_;
};

}  // namespace logging
}  // namespace opflex
