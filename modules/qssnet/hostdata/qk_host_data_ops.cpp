// The table of what the host-data requests run (qk_host_data.h), on its own
// so that a reader of the table links without the rest of host data.
#include "hostdata/qk_host_data.h"

qk_host_data_ops_t qk_host_data_ops;
