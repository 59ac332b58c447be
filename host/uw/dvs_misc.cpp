// Host facts from sysinfo, sysconf and the kernel's CPU topology.
#include "dvs_misc.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

int DVSMisc_GetMemorySize(uint64_t *bytes)
{
    struct sysinfo si;
    if (!bytes || sysinfo(&si) != 0)
        return -1;
    *bytes = (uint64_t)si.totalram * si.mem_unit;
    return 0;
}

int DVSMisc_GetCpuCores(uint32_t *cores)
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (!cores || n <= 0)
        return -1;
    *cores = (uint32_t)n;
    return 0;
}

int DVSMisc_GetCpuPackages(uint32_t *packages)
{
    long n = sysconf(_SC_NPROCESSORS_CONF);
    if (!packages || n <= 0)
        return -1;
    // Distinct physical package ids of the configured CPUs; one package when
    // the topology is not exposed.
    std::set<long> ids;
    for (long cpu = 0; cpu < n; cpu++) {
        std::string p = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/physical_package_id";
        FILE *f = fopen(p.c_str(), "r");
        if (!f)
            continue;
        long id;
        if (fscanf(f, "%ld", &id) == 1)
            ids.insert(id);
        fclose(f);
    }
    *packages = ids.empty() ? 1u : (uint32_t)ids.size();
    return 0;
}
