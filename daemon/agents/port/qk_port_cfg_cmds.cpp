// The debug commands "dump vim_cfg" and "dump errdis_rec_list".
#include "core/dpa_cmd_handlers.h"
#include "qk_errdis.h"
#include "qk_vim_cfg.h"

int qssdpa_cmd_dump_vim_cfg(char *) { return qk_dump_vim_cfg(); }
int qssdpa_cmd_dump_errdis_rec_list(char *) { return qk_dump_errdis_rec_list(); }
