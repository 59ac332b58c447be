// The VTEPs of a test host, in place of the VTEP interfaces of the VXLAN
// data path: each port given the VXLAN capability becomes an active VTEP
// with the next free IPv4 address of $HSW_TEST_VTEP (dotted quads, comma
// separated, at most four) of the host process, and the data path announces
// its VTEP list with notification 38 as the VTEP interfaces do: the active
// ports with their addresses, in the order they became active, each time a
// port becomes active or leaves and again once a port has its vEth index.
// A port asking for the capability while every address is taken is
// refused, as is every port when there is no address to give.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "agent/qk_dpa_ops.h"
#include "overlay/qk_overlay.h"
#include "porttable/qk_port_entry.h"

namespace {

constexpr uint32_t NOTIFY_VTEP_LIST = 38;
constexpr uint32_t VTEP_LIST_MAX = 4;

struct vtep_list {
    uint32_t count;
    struct {
        uint32_t ltl;
        uint32_t ip;  // host order
    } e[VTEP_LIST_MAX];
};
static_assert(sizeof(vtep_list) == 36);

std::mutex vtep_lock;
vtep_list active;  // under vtep_lock

// The addresses of $HSW_TEST_VTEP in host order; the count read.
uint32_t test_vtep_ips(uint32_t ips[VTEP_LIST_MAX])
{
    const char *s = getenv("HSW_TEST_VTEP");
    uint32_t n = 0;
    for (std::string rest = s ? s : ""; !rest.empty() && n < VTEP_LIST_MAX;) {
        size_t comma = rest.find(',');
        std::string one = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        in_addr a;
        if (inet_pton(AF_INET, one.c_str(), &a) == 1)
            ips[n++] = ntohl(a.s_addr);
    }
    return n;
}

int find_ltl(uint32_t ltl)
{
    for (uint32_t i = 0; i < active.count; i++)
        if (active.e[i].ltl == ltl)
            return (int)i;
    return -1;
}

bool ip_taken(uint32_t ip)
{
    for (uint32_t i = 0; i < active.count; i++)
        if (active.e[i].ip == ip)
            return true;
    return false;
}

// Under vtep_lock.
void announce(void)
{
    vtep_list l = active;
    qk_dp_send_notify(NOTIFY_VTEP_LIST, &l, sizeof l);
}

}  // namespace

uint32_t qk_l2lisp_set_interface(uint32_t ltl, uint32_t *value)
{
    if (value == nullptr || qk_get_ltl_port_entry_valid(ltl) == nullptr)
        return 2;
    std::lock_guard<std::mutex> g(vtep_lock);
    int at = find_ltl(ltl);
    if (*value == 1) {
        if (at >= 0)
            return 0;
        uint32_t ips[VTEP_LIST_MAX];
        uint32_t n = test_vtep_ips(ips), k = 0;
        while (k < n && ip_taken(ips[k]))
            k++;
        if (k == n || active.count == VTEP_LIST_MAX)
            return 2;
        active.e[active.count].ltl = ltl;
        active.e[active.count].ip = ips[k];
        active.count++;
        announce();
        return 0;
    }
    if (at < 0)
        return 0;
    memmove(&active.e[at], &active.e[at + 1], (active.count - (uint32_t)at - 1) * sizeof active.e[0]);
    active.count--;
    memset(&active.e[active.count], 0, sizeof active.e[0]);
    announce();
    return 0;
}

void qk_l2lisp_vtep_check(uint32_t ltl)
{
    std::lock_guard<std::mutex> g(vtep_lock);
    if (ltl != 0 && find_ltl(ltl) >= 0)
        announce();
}

uint32_t qk_lisp_set_ipv4_port_config(uint32_t, void *, uint32_t *)
{
    return 0;
}

void qk_l2lisp_clear_port_stats(uint32_t) {}
