// The L3 control port's LTL, in a file of its own so that its readers link
// without the control-port code.
#include "porttable/qk_port_addr.h"

uint32_t qk_ltl_l3_ctrl;
