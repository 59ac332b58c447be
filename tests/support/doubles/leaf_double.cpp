// Leaf mode's start and stop (the card record's start of it) as fixtures
// that double the port table or the card run them: leaf mode is not
// started.
#include "leaf/qk_leaf.h"

qwpa_discovery_t qwpa_discovery;

void qk_leaf_init(void) {}
void qk_leaf_exit(void) {}
