// The data path's procfs command file "cbridge" and its debug dumps of the
// card and the bridge domains. The only place their functions are declared.
#pragma once
#include <cstdint>

// The file's start and stop (the switch data's start step makes it).
int cbridge_procfs_init(void);
void cbridge_procfs_exit(void);
// Reading gives the help text; writing runs one command a line.
int cbridge_proc_read(char *buffer, int length, int *eof, void *data);
int cbridge_proc_write(const char *buffer, int length, void *data);
// The LTL of a port's device name, else of a name's form ("vmnic3",
// "veth12", "aipc", ...); 0 none.
uint32_t cbridge_ifname_to_ltl(const char *name);

// ---- Debug dumps and consistency checks ----
// Each handler writes its lines through qk_port_dump_printf.
uint32_t qk_bd_table_dump(const char *arg);
uint32_t qk_l2_table_dump_bd(const char *arg);
uint32_t qk_l2_table_dump_all(const char *arg);
uint32_t qk_ccheck_bd(const char *arg);
uint32_t qk_card_dump(const char *arg);
uint32_t qk_datapath_print_stats(const char *arg);

// The rows of the command file this module serves (kind 1): command words,
// argument text, help text, handler.
struct qk_dump_cmd_t {
    const char *words[3];
    const char *arg;
    const char *help;
    uint32_t (*handler)(const char *arg);
};
extern const qk_dump_cmd_t qk_port_dump_cmds[];
extern const uint32_t qk_port_dump_cmd_count;
