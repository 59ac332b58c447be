// The port agent's handlers not built yet: the data path's notifications
// that they serve are dropped.
#include "portagent/qk_portagent.h"

int process_link_state_update(void *) { return 0; }
