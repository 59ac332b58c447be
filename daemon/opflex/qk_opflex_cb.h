// The OpFlex policy agent's pieces between the agent library and the rest of
// the agent: the start of the library's managed-object runtime, and the
// policy-update notifier and pending endpoint-connect replies on a JSON-RPC
// session.
#pragma once

// Starts the managed-object runtime (tables, method elements, codecs); the
// library calls it when it creates a new instance.
void opflexCbInit(void);
