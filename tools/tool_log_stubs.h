// What hswlog and hswportlog carry of the daemon's own log store beyond the
// utility library's: the port log's module read, which a tool never makes
// (its log commands read the data path's stores through its operations).
#pragma once
#include <cstdint>

// Does nothing: 0.
uint32_t qk_get_portlog_module(uint32_t key, void *buffer);
