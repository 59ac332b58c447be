// A log handler that keeps every line (level and text) while a test runs;
// the handler active before it comes back at the end.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "opflex/framework/logging/of_log_handler.h"

namespace oftest {

struct LogLine {
    int level;
    std::string function;
    std::string message;
    std::string file;
};

class CaptureLog : public opflex::logging::OFLogHandler {
public:
    explicit CaptureLog(Level threshold = 0)
        : OFLogHandler(threshold), previous(&OFLogHandler::getHandler()) {
        registerHandler(*this);
    }
    ~CaptureLog() { registerHandler(*previous); }

    void handleMessage(const std::string& file, const int, const std::string& function, const Level level,
                       const std::string& message) override {
        std::lock_guard<std::mutex> g(mutex);
        lines.push_back({level, function, message, file});
    }
    std::vector<LogLine> take() {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<LogLine> out;
        out.swap(lines);
        return out;
    }
    // How many lines at level carry exactly message.
    int count(int level, const std::string& message) {
        std::lock_guard<std::mutex> g(mutex);
        int n = 0;
        for (const LogLine& l : lines)
            if (l.level == level && l.message == message) ++n;
        return n;
    }

private:
    OFLogHandler* previous;
    std::mutex mutex;
    std::vector<LogLine> lines;
};

}  // namespace oftest
