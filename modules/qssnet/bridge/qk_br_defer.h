// The data path's deferred-free service, as the MAC table uses it: free_fn(obj)
// runs once no frame-path reader section open at the call is still open.
#pragma once

void qk_dp_defer_free(void *obj, void (*free_fn)(void *));
