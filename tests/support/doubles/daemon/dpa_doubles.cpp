/*
 * Holds the data_path, log and hooks that the doubles share, so what one test records stays
 * visible to the next until reset().
 */
#include "dpa_doubles.h"

namespace dpadbl {

namespace {
data_path the_dp;
std::vector<std::string> the_log;
}  // namespace

data_path &dp() { return the_dp; }
hooks &hook()
{
    static hooks h;
    return h;
}
std::vector<std::string> &log() { return the_log; }

std::vector<call> calls_of(uint16_t opcode)
{
    std::vector<call> r;
    for (auto &c : the_dp.calls)
        if (c.opcode == opcode)
            r.push_back(c);
    return r;
}

size_t logged(const std::string &prefix)
{
    // An empty prefix matches each line, so logged("") gives the size of the log.
    size_t n = 0;
    for (auto &l : the_log)
        n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

int auto_config_purge = 0;

void reset()
{
    the_dp = data_path();
    the_log.clear();
    auto_config_purge = 0;
}

}  // namespace dpadbl
