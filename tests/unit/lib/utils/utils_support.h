// Captures the logging macro's messages, the printed lines and the assertion
// reports in the same form in both builds: in the user world through the log
// forwarding hook and standard output, in the data path through the platform
// double.
#pragma once
#include <string>
#include <vector>

#include "qk_build.h"

struct utils_log_entry {
    unsigned module;
    unsigned level;
    std::string text;
};

class utils_capture {
public:
    utils_capture();
    ~utils_capture();
    utils_capture(const utils_capture &) = delete;
    utils_capture &operator=(const utils_capture &) = delete;

    std::vector<utils_log_entry> entries();      // logging-macro messages
    std::vector<std::string> printed();       // printed lines, without the time stamp
    std::vector<std::string> asserts();       // "function: expression"
    bool logged(const std::string &part);     // some message contains part
    bool printed_line(const std::string &part);
    void clear();

private:
    int saved_stdout_ = -1;
    std::string path_;
};
