// Stand-in for the card record's policy-controller status until it is
// built: delete this file when it lands. Answers as the data path does
// without it: no status is kept.
#include "pipeline/qk_card.h"

void qk_card_set_openflex_status(uint32_t) {}
