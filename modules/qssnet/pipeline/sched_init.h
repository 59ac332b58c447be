// Scheduler start and stop. The start puts the pipeline's own stages in the
// registry (Ingress, Layer2, DMAC rewrite, EgressSetup, Egress); the
// features' owners put theirs in after it, at the same start step of the
// data path. The stop empties the whole registry.
#pragma once

int qk_scheduler_init(void);
int qk_scheduler_exit(void);
