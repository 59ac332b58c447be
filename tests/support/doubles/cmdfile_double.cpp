// The procfs command file as the data path answers without it: no file, no
// command run, no name known, the dumps write nothing.
#include "cmdfile/qk_cmdfile.h"

int cbridge_procfs_init(void)
{
    return 0;
}
void cbridge_procfs_exit(void) {}
int cbridge_proc_read(char *, int, int *, void *)
{
    return 0;
}
int cbridge_proc_write(const char *, int, void *)
{
    return 0;
}
uint32_t cbridge_ifname_to_ltl(const char *)
{
    return 0;
}

uint32_t qk_bd_table_dump(const char *)
{
    return 0;
}
uint32_t qk_l2_table_dump_bd(const char *)
{
    return 0;
}
uint32_t qk_l2_table_dump_all(const char *)
{
    return 0;
}
uint32_t qk_ccheck_bd(const char *)
{
    return 0;
}
uint32_t qk_card_dump(const char *)
{
    return 0;
}
uint32_t qk_datapath_print_stats(const char *)
{
    return 0;
}

const qk_dump_cmd_t qk_port_dump_cmds[] = {{{nullptr, nullptr, nullptr}, nullptr, nullptr, nullptr}};
const uint32_t qk_port_dump_cmd_count = 0;
