// The data-path module of the test host (test_host.h).
#include "qssnet_module.h"
#include "test_host.h"

const hsw_test_module hsw_test_qssnet = {"qssnet", init_module, cleanup_module};
