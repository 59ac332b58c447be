// The host's distributed-switch library, host facts (DVSMisc_*): answered
// from the machine this stand-in host runs on. 0 on success, -1 when the
// fact cannot be read.
#pragma once
#include <cstdint>

int DVSMisc_GetMemorySize(uint64_t *bytes);
int DVSMisc_GetCpuPackages(uint32_t *packages);
int DVSMisc_GetCpuCores(uint32_t *cores);
