// The kernel API stand-in grows here.
