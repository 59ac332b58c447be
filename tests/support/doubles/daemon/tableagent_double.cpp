// The table agent.
#include <cstdio>

#include "dpa_doubles.h"
#include "agents/table/qk_table_agent.h"

int qk_tableagent_notify(uint32_t id, uint8_t op, uint32_t mode)
{
    char l[64];
    // Plain decimal fields: id 3, op 1, mode 0 gives "tableagent_notify 3 1 0".
    snprintf(l, sizeof l, "tableagent_notify %u %u %u", (unsigned)id, (unsigned)op, (unsigned)mode);
    dpadbl::log().push_back(l);
    return 0;
}
void qk_table_agent_replace_cpm_id_tbl_id_mapping(uint32_t old_id, uint32_t new_id)
{
    char l[64];
    // The old id comes first: replacing 5 by 7 gives "replace_mapping 5 7".
    snprintf(l, sizeof l, "replace_mapping %u %u", (unsigned)old_id, (unsigned)new_id);
    dpadbl::log().push_back(l);
}
