// The device client grows here.
