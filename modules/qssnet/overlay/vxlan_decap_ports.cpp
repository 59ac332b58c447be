// Stage 25 "VXLAN Decap" in the ports' own stage sets: it has nothing to do
// while no VTEP interface is active, so while the module is up the ports'
// sets hold it only while one is (with the module down they keep the sets
// as written).
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "porttable/qk_port_entry.h"

namespace {

constexpr uint64_t DECAP_BIT = 1ull << QK_STAGE_VXLAN_DECAP;

// The ports whose own stage set had stage 25 taken out while no VTEP
// interface is active (bit n: LTL n); they get it back when one comes up.
uint64_t decap_held[(QK_LTL_NUM_PORTS + 63) / 64];

bool module_up(void)
{
    return __atomic_load_n(&lisp_stage_is_up, __ATOMIC_ACQUIRE) != 0;
}

// True while the ports' sets keep stage 25.
bool decap_up(void)
{
    return !module_up() || __atomic_load_n(&l2lisp_num_act_xfaces, __ATOMIC_ACQUIRE) != 0;
}

void decap_hold(uint32_t ltl, qk_port_entry_t *e)
{
    __atomic_fetch_or(&decap_held[ltl / 64], 1ull << (ltl % 64), __ATOMIC_ACQ_REL);
    __atomic_fetch_and(&e->stage_mask, ~DECAP_BIT, __ATOMIC_RELEASE);
}

// Gives a held port stage 25 back; false when it was not held.
bool decap_give_back(uint32_t ltl, qk_port_entry_t *e)
{
    const uint64_t m = 1ull << (ltl % 64);
    if (!(__atomic_fetch_and(&decap_held[ltl / 64], ~m, __ATOMIC_ACQ_REL) & m))
        return false;
    __atomic_fetch_or(&e->stage_mask, DECAP_BIT, __ATOMIC_RELEASE);
    return true;
}

}  // namespace

void qk_l2lisp_decap_port_stages(uint32_t ltl)
{
    qk_port_entry_t *e = ltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry(ltl) : nullptr;
    if (!e)
        return;
    __atomic_fetch_and(&decap_held[ltl / 64], ~(1ull << (ltl % 64)), __ATOMIC_ACQ_REL);
    if (!(qk_port_ld(e->stage_mask) & DECAP_BIT) || decap_up())
        return;
    decap_hold(ltl, e);
    // An interface that came up meanwhile may have missed this port.
    if (decap_up())
        decap_give_back(ltl, e);
}

void qk_l2lisp_decap_ports_update(void)
{
    const bool up = decap_up();
    for (uint32_t ltl = 0; ltl < QK_LTL_NUM_PORTS; ltl++) {
        qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
        if (!e)
            continue;
        if (up)
            decap_give_back(ltl, e);
        else if (qk_port_ld(e->valid) && (qk_port_ld(e->stage_mask) & DECAP_BIT))
            decap_hold(ltl, e);
    }
}

