// The platform notification handlers of both modes.
#include "dpa_doubles.h"
#include "framework/dpa_allplatform.h"

// Each handler logs its name, so a test can check the order of calls; only qk_dpa_allplatform_init
// can fail, and it logs the call even then.
int qk_dpa_allplatform_init(void)
{
    dpadbl::log().push_back("allplatform_init");
    return dpadbl::dp().allplatform_fails ? -1 : 0;
}
int qk_dpa_allplatform_exit(void)
{
    dpadbl::log().push_back("allplatform_exit");
    return 0;
}
int qk_dpa_qwpa_allplatform_init(void)
{
    dpadbl::log().push_back("qwpa_allplatform_init");
    return 0;
}
int qk_dpa_qwpa_allplatform_exit(void)
{
    dpadbl::log().push_back("qwpa_allplatform_exit");
    return 0;
}
