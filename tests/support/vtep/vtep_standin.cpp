// The VTEP of a test host, in place of the VTEP interfaces of the VXLAN
// data path: the port given the VXLAN capability becomes the host's one
// active VTEP, with the IPv4 address $HSW_TEST_VTEP (dotted quad) of the
// host process, and the data path announces its VTEP list with notification
// 38 as the VTEP interfaces do: the port and its address when it becomes
// active and again once the port has its vEth index, an empty list when it
// leaves. Any other port asking for the capability is refused, as is every
// port without an address to give.
#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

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

std::atomic<uint32_t> active_ltl{0};

// The address of $HSW_TEST_VTEP in host order, 0 when unset or unreadable.
uint32_t test_vtep_ip()
{
    const char *s = getenv("HSW_TEST_VTEP");
    in_addr a;
    if (s == nullptr || inet_pton(AF_INET, s, &a) != 1)
        return 0;
    return ntohl(a.s_addr);
}

void announce(uint32_t ltl, uint32_t ip)
{
    vtep_list l;
    memset(&l, 0, sizeof l);
    if (ltl != 0) {
        l.count = 1;
        l.e[0].ltl = ltl;
        l.e[0].ip = ip;
    }
    qk_dp_send_notify(NOTIFY_VTEP_LIST, &l, sizeof l);
}

}  // namespace

uint32_t qk_l2lisp_set_interface(uint32_t ltl, uint32_t *value)
{
    if (value == nullptr || qk_get_ltl_port_entry_valid(ltl) == nullptr)
        return 2;
    if (*value == 1) {
        uint32_t ip = test_vtep_ip();
        uint32_t none = 0;
        if (ip == 0 || (!active_ltl.compare_exchange_strong(none, ltl) && none != ltl))
            return 2;
        announce(ltl, ip);
        return 0;
    }
    uint32_t mine = ltl;
    if (active_ltl.compare_exchange_strong(mine, 0))
        announce(0, 0);
    return 0;
}

void qk_l2lisp_vtep_check(uint32_t ltl)
{
    uint32_t ip = test_vtep_ip();
    if (ltl != 0 && active_ltl.load() == ltl && ip != 0)
        announce(ltl, ip);
}

uint32_t qk_lisp_set_ipv4_port_config(uint32_t, void *, uint32_t *)
{
    return 0;
}

void qk_l2lisp_clear_port_stats(uint32_t) {}
