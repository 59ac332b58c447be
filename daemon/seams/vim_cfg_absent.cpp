// The supervisor's VIM configuration until it is built: the global word at
// its start value (auto config purge and auto set-up on).
#include "portagent/qk_portagent.h"

uint32_t vim_glb_cfg = 3;
