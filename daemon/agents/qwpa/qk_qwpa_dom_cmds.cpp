// The debug commands of the domain definition and the local VLAN table.
#include "agents/qwpa/qk_qwpa_dom.h"

int qssdpa_cmd_dump_opflex_local_vlan_table(char *) { return qk_dump_qwpa_local_vlan_tbl(); }

int qssdpa_cmd_dump_opflex_domain_config(char *) { return qk_dump_qwpa_domain_def_config(); }
