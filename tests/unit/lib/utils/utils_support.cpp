#include "utils_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "qk_log.h"

#if QK_BUILD_DATAPATH
#include "dp_platform_double.h"
#endif

#if !QK_BUILD_DATAPATH
static std::mutex capture_mutex;
static std::vector<utils_log_entry> captured;

static uint32_t capture_forward(uint32_t, qk_log_entry_t *e)
{
    std::lock_guard<std::mutex> g(capture_mutex);
    captured.push_back({e->module, e->level, e->text});
    return 0;
}
#endif

utils_capture::utils_capture()
{
#if QK_BUILD_DATAPATH
    dp_double_reset();
#else
    {
        std::lock_guard<std::mutex> g(capture_mutex);
        captured.clear();
    }
    qk_log_set_forward(capture_forward);
    char tmpl[] = "/tmp/utils-stdout-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) {
        path_ = tmpl;
        fflush(stdout);
        saved_stdout_ = dup(1);
        dup2(fd, 1);
        close(fd);
    }
#endif
}

utils_capture::~utils_capture()
{
#if !QK_BUILD_DATAPATH
    qk_log_set_forward(nullptr);
    if (saved_stdout_ >= 0) {
        fflush(stdout);
        dup2(saved_stdout_, 1);
        close(saved_stdout_);
        // Failure reports went to the captured file: show them.
        if (::testing::Test::HasFailure()) {
            std::ifstream in(path_);
            std::stringstream text;
            text << in.rdbuf();
            fputs(text.str().c_str(), stdout);
            fflush(stdout);
        }
        unlink(path_.c_str());
    }
#endif
}

std::vector<utils_log_entry> utils_capture::entries()
{
#if QK_BUILD_DATAPATH
    std::vector<utils_log_entry> out;
    for (auto &l : dp_double().log)
        out.push_back({l.module, l.level, l.text});
    return out;
#else
    std::lock_guard<std::mutex> g(capture_mutex);
    return captured;
#endif
}

std::vector<std::string> utils_capture::printed()
{
#if QK_BUILD_DATAPATH
    return dp_double().host_log;
#else
    fflush(stdout);
    std::ifstream in(path_);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        // "Mmm dd hh:mm:ss.uuuuuu: " precedes every printed line.
        if (line.size() >= 24 && line[15] == '.' && line[22] == ':')
            line = line.substr(24);
        out.push_back(line + "\n");
    }
    return out;
#endif
}

std::vector<std::string> utils_capture::asserts()
{
#if QK_BUILD_DATAPATH
    return dp_double().asserts;
#else
    std::vector<std::string> out;
    for (auto &e : entries()) {
        const std::string head = "ASSERT  ";
        if (e.text.rfind(head, 0) != 0)
            continue;
        std::string rest = e.text.substr(head.size());
        size_t sep = rest.find(":  ");
        if (sep == std::string::npos)
            continue;
        std::string expr = rest.substr(sep + 3);
        if (!expr.empty() && expr.back() == '\n')
            expr.pop_back();
        out.push_back(rest.substr(0, sep) + ": " + expr);
    }
    return out;
#endif
}

bool utils_capture::logged(const std::string &part)
{
    for (auto &e : entries())
        if (e.text.find(part) != std::string::npos)
            return true;
    return false;
}

bool utils_capture::printed_line(const std::string &part)
{
    for (auto &l : printed())
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

void utils_capture::clear()
{
#if QK_BUILD_DATAPATH
    dp_double().log.clear();
    dp_double().host_log.clear();
    dp_double().asserts.clear();
#else
    {
        std::lock_guard<std::mutex> g(capture_mutex);
        captured.clear();
    }
    fflush(stdout);
    if (ftruncate(1, 0) == 0)
        lseek(1, 0, SEEK_SET);
#endif
}
