/*
 * Records calls in order and answers each from a result table keyed by op, or with 0 where the
 * test set none.
 */
#include "feature_calls.h"

#include <utility>

feature_double_state &feature_double()
{
    static feature_double_state s;
    return s;
}

void feature_double_reset()
{
    feature_double() = feature_double_state{};
}

std::vector<feature_call> feature_calls(const std::string &op)
{
    std::vector<feature_call> out;
    for (const feature_call &c : feature_double().calls)
        if (c.op == op)
            out.push_back(c);
    return out;
}

uint32_t feature_record(feature_call call)
{
    auto &s = feature_double();
    // Looked up first, because the move below leaves call.op unspecified.
    auto it = s.result.find(call.op);
    uint32_t rc = it == s.result.end() ? 0 : it->second;
    s.calls.push_back(std::move(call));
    return rc;
}
