// Option parsing and the debug-flag groups it sets.
#include "core/dpa_options.h"

#include <getopt.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qkdebug_flags.h"

namespace {

constexpr unsigned DPA_ALL_ONES = 0xFFFFFFFFu;

// The command-line word at optind read as a decimal level; 0 when there is
// none or it is no number.
long dpa_level_word(int argc, char **argv)
{
    if (optind >= argc)
        return 0;
    char *end;
    long v = strtol(argv[optind], &end, 10);
    return end == argv[optind] ? 0 : v;
}

}  // namespace

void debug_agent(unsigned flags)
{
    qk_debug_print_qkagent = flags;
    qk_debug_print_qkinbagent = flags;
    qk_debug_print_qkl2agent = flags;
    qk_debug_print_qkpfmagent = flags;
    qk_debug_print_qkpixmagent = flags;
    qk_debug_print_qkportagent = flags;
    qk_debug_print_qksampleagent = flags;
    qk_debug_print_qkspanagent = flags;
    qk_debug_print_qknotifyagent = flags;
    qk_debug_print_qkl2mcastagent = flags;
    qk_debug_print_qkcdmagent = flags;
    qk_debug_print_qkbdagent = flags;
    qk_debug_print_qkpcmagent = flags;
    qk_debug_print_qkftagent = flags;
    qk_debug_print_qkvtrackeragent = flags;
    qk_debug_print_qk_port_sec_agent = flags;
}

void debug_aipc(unsigned flags)
{
    qk_debug_print_aipc_init = flags;
    qk_debug_print_aipc_send = flags;
    qk_debug_print_aipc_recv = flags;
    qk_debug_print_aipc_ioctl = flags;
    qk_debug_print_aipc_utils = flags;
    qk_debug_print_aipc_hzq = flags;
    qk_debug_print_aipc_qk = flags;
}

int dpa_parse_options(int argc, char **argv, dpa_options_t *opts)
{
    opts->foreground = 0;
    opts->aipc_name = nullptr;
    const char *dword_name = nullptr;
    opterr = 0;
    optind = 0;  // a full restart of getopt
    int c;
    while ((c = getopt(argc, argv, "d:f")) != -1) {
        switch (c) {
        case 'f':
            opts->foreground = 1;
            break;
        case 'd':
            if (strcmp(optarg, "aipc") == 0) {
                long level = dpa_level_word(argc, argv);
                if (level == 1 || level == 2) {
                    optind++;
                    qk_debug_print_aipc_send = DPA_ALL_ONES;
                    qk_debug_print_aipc_recv = DPA_ALL_ONES;
                    if (level == 2) {
                        qk_debug_print_aipc_init = DPA_ALL_ONES;
                        qk_debug_print_aipc_ioctl = DPA_ALL_ONES;
                        qk_debug_print_aipc_utils = DPA_ALL_ONES;
                        qk_debug_print_aipc_qk = DPA_ALL_ONES;
                    }
                } else if (level == 0) {
                    qk_debug_print_aipc_send = DPA_ALL_ONES;
                    qk_debug_print_aipc_recv = DPA_ALL_ONES;
                }
            } else if (strcmp(optarg, "agent") == 0) {
                long level = dpa_level_word(argc, argv);
                if (level == 1 || level == 2)
                    optind++;
                if (level == 1) {
                    qk_debug_print_qkagenthzq = DPA_ALL_ONES;
                    qk_debug_print_qkl2agent = DPA_ALL_ONES;
                    qk_debug_print_qkpfmagent = DPA_ALL_ONES;
                }
                debug_agent(DPA_ALL_ONES);
            } else if (strcmp(optarg, "all") == 0) {
                debug_aipc(DPA_ALL_ONES);
                printf("aipc debug flag 0x%08x\n", DPA_ALL_ONES);
                debug_agent(DPA_ALL_ONES);
            } else {
                qk_debug_print_aipc_send = 0x10;
                qk_debug_print_aipc_recv = 0x10;
                qk_debug_print_qkagenthzq = DPA_ALL_ONES;
                qk_debug_print_qkagent = DPA_ALL_ONES;
                qk_debug_print_qkl2agent = DPA_ALL_ONES;
                qk_debug_print_qkpfmagent = DPA_ALL_ONES;
                qk_debug_print_qkspanagent = DPA_ALL_ONES;
                qk_debug_print_qkportagent = DPA_ALL_ONES;
                qk_debug_print_qkcdmagent = DPA_ALL_ONES;
                qk_debug_print_qkftagent = DPA_ALL_ONES;
                qk_debug_print_qkvtrackeragent = DPA_ALL_ONES;
                qk_debug_print_qk_port_sec_agent = DPA_ALL_ONES;
                dword_name = optarg;
            }
            break;
        default:
            printf("usage: qssdpa [-d [[aipc|agent|all] [#debug-level]]]]<aipc-interface>\n");
            return -1;
        }
    }
    // The -d word that is none of the groups names the interface; else the
    // first word that is no option.
    if (dword_name)
        opts->aipc_name = dword_name;
    else if (optind < argc)
        opts->aipc_name = argv[optind];
    return 0;
}
