// The control-plane version policy-controller mode runs with: 2, the OpFlex
// agent library alone (versions above 2 add the OpFlex framework).
#include "agents/qwpa/qk_opflex_fw.h"

uint32_t qk_qwpa_policy_cp_ver(void)
{
    return 2;
}
