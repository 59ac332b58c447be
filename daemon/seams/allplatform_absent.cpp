// The platform notification handlers (IGMP membership, IP query, port speed)
// until they are built: nothing to register in either mode.
#include "core/dpa_allplatform.h"

int qk_dpa_allplatform_init(void) { return 0; }
int qk_dpa_allplatform_exit(void) { return 0; }
int qk_dpa_qwpa_allplatform_init(void) { return 0; }
int qk_dpa_qwpa_allplatform_exit(void) { return 0; }
