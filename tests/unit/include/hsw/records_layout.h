// The layout of each record both sides of the device use, as one side's
// headers see it: the data path's (records_layout_dp.cpp, built as the data
// path is) and the daemon's and the tools' (records_layout_agent.cpp).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct record_layout {
    std::string name;
    size_t size;
    std::vector<size_t> offsets;  // the key fields', in the order records_layout_expected names them
};

std::vector<record_layout> records_layout_dp(void);
std::vector<record_layout> records_layout_agent(void);
