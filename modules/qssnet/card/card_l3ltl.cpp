// The L3 control port's LTL, the supervisor channel the card reports in the
// layer-3 tunnel mode; set by the port table and the configuration. In a file
// of its own so that its readers link without the card's code.
#include "card/qk_card.h"

uint32_t qk_ltl_l3_ctrl;
