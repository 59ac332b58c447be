// The port agent's link-state handler until it is built: the data path's
// link notifications are dropped.
#include "portagent/qk_portagent.h"

int process_link_state_update(void *) { return 0; }
