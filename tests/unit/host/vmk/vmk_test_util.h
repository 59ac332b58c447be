// Helpers of the kernel API stand-in tests.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

#include "vmk/vmk.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_hostlog.h"

inline vmk_Name vmk_test_name(const char *s)
{
    vmk_Name n;
    vmk_NameInitialize(&n, s);
    return n;
}

// The host log written so far.
inline std::string vmk_test_hostlog()
{
    std::ifstream f(hsw_hostlog_path());
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline size_t vmk_test_count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}
