// hswdpa-fw's control-plane version of policy-controller mode: 3, the OpFlex
// agent library and the OpFlex framework together.
#include "agents/qwpa/qk_opflex_fw.h"

uint32_t qk_qwpa_policy_cp_ver(void)
{
    return 3;
}
