// The whole-port configuration's table of what it calls (filled at the port
// table's start step), alone in its file so that the
// load's check of the table links nothing else.
#include "porttable/qk_port_config.h"

qk_port_cfg_ops_t qk_port_cfg_ops;
