// The tunnel mode as the card operations read it (a file of its own: it asks
// the control tunnel module).
#include "card/qk_card.h"
#include "tunnel/qk_stun_glue.h"

uint32_t switch_cmd_get_stun_mode(uint32_t *l3_ctrl_ltl)
{
    auto f = qk_stun_slot(&qk_stun_hooks::get_tunnel_mode);
    if (!f)
        return 0xFFFFFFFFu;
    uint32_t mode = f();
    if (mode == 3 && l3_ctrl_ltl)
        *l3_ctrl_ltl = qk_ltl_l3_ctrl;
    return mode;
}
