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

// The command-line word at optind when it is a decimal number: the level of
// the -d group before it, consumed. -1 when there is none.
long dpa_take_level(int argc, char **argv)
{
    // An empty word is refused here because strtol would read it as 0 with nothing left over, and
    // it would pass as level 0.
    if (optind >= argc || !argv[optind][0])
        return -1;
    char *end;
    long v = strtol(argv[optind], &end, 10);
    // The whole word must be digits, so the 2 in "-d aipc 2" is a level, while "control0", "2x" or
    // a following "-f" is left for getopt or the interface name.
    if (*end || v < 0)
        return -1;
    // Stepping past the level keeps getopt from treating it as a plain word, which would otherwise
    // end up as the interface name.
    optind++;
    return v;
}

}  // namespace

const char *const DPA_USAGE =
    "usage: hswdpa [-f] [-d aipc|agent|all [LEVEL]] [-d WORD] [INTERFACE]\n"
    "  -f                run in the foreground (no detach in supervisor mode)\n"
    "  -d aipc [LEVEL]   AIPC debug logs: send and receive (LEVEL 0, 1 or none),\n"
    "                    every AIPC module (2), none (any other LEVEL)\n"
    "  -d agent [LEVEL]  agent debug logs; LEVEL 1 adds HZQ, L2 and platform manager\n"
    "  -d all [LEVEL]    every AIPC and agent debug log (LEVEL changes nothing)\n"
    "  -d WORD           a default set of agent and AIPC debug logs, and WORD as\n"
    "                    the AIPC interface\n"
    "  INTERFACE         the AIPC interface (default control0)\n"
    "  -h, --help, help  this text\n";

// Assigns, so 0 switches the group off again. qk_debug_print_qkagenthzq is not in the group; the
// -d cases that want it set it themselves.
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

// Used by -d all. The -d aipc case sets its words one by one instead, because its levels choose
// different subsets.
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

// Options act in command-line order while getopt_long walks argv, so debug flags set before a
// later error or help request stay set. The interface is settled only after the loop, when every
// -d word has been seen.
int dpa_parse_options(int argc, char **argv, dpa_options_t *opts)
{
    static const struct option longs[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    opts->foreground = 0;
    opts->aipc_name = nullptr;
    const char *dword_name = nullptr;
    // getopt's own messages are off. The leading ':' in the option string makes a missing argument
    // come back as ':' instead of '?', so the two errors get their own text below.
    opterr = 0;
    optind = 0;  // a full restart of getopt
    int c;
    while ((c = getopt_long(argc, argv, ":d:fh", longs, nullptr)) != -1) {
        switch (c) {
        case 'f':
            opts->foreground = 1;
            break;
        case 'h':
            fputs(DPA_USAGE, stdout);
            return 1;
        case 'd':
            if (strcmp(optarg, "aipc") == 0) {
                long level = dpa_take_level(argc, argv);
                // No level (-1), 0 and 1 all land here. A level of 3 or more is still consumed but
                // sets nothing.
                if (level <= 1) {
                    qk_debug_print_aipc_send = DPA_ALL_ONES;
                    qk_debug_print_aipc_recv = DPA_ALL_ONES;
                } else if (level == 2) {
                    qk_debug_print_aipc_send = DPA_ALL_ONES;
                    qk_debug_print_aipc_recv = DPA_ALL_ONES;
                    qk_debug_print_aipc_init = DPA_ALL_ONES;
                    qk_debug_print_aipc_ioctl = DPA_ALL_ONES;
                    qk_debug_print_aipc_utils = DPA_ALL_ONES;
                    qk_debug_print_aipc_qk = DPA_ALL_ONES;
                }
            } else if (strcmp(optarg, "agent") == 0) {
                // The level has to be taken before debug_agent runs, and any other number is
                // consumed without further effect. debug_agent sets the L2 and platform manager
                // words as well, so the HZQ word is what level 1 adds.
                if (dpa_take_level(argc, argv) == 1) {
                    qk_debug_print_qkagenthzq = DPA_ALL_ONES;
                    qk_debug_print_qkl2agent = DPA_ALL_ONES;
                    qk_debug_print_qkpfmagent = DPA_ALL_ONES;
                }
                debug_agent(DPA_ALL_ONES);
            } else if (strcmp(optarg, "all") == 0) {
                // The result is dropped on purpose: the call only consumes the number, so that "-d
                // all 1" does not make "1" the interface.
                dpa_take_level(argc, argv);
                debug_aipc(DPA_ALL_ONES);
                printf("aipc debug flag 0x%08x\n", DPA_ALL_ONES);
                debug_agent(DPA_ALL_ONES);
            } else {
                // These are assignments, so a WORD given after "-d all" or "-d aipc" narrows send
                // and receive to this mask again.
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
                // No level is read after a WORD. With several of them the last one names the
                // interface, and it wins over a plain interface word.
                dword_name = optarg;
            }
            break;
        case ':':
            fprintf(stderr, "hswdpa: -%c needs a word\n", optopt);
            fputs(DPA_USAGE, stderr);
            return -1;
        default:
            // getopt_long leaves optopt at 0 for an unknown long option, which has no letter to
            // print; its text is the argv word just passed.
            if (optopt)
                fprintf(stderr, "hswdpa: unknown option -%c\n", optopt);
            else
                fprintf(stderr, "hswdpa: unknown option %s\n", argv[optind - 1]);
            fputs(DPA_USAGE, stderr);
            return -1;
        }
    }
    // The word help alone asks for the usage text, as --help does (an
    // interface of that name cannot be given).
    if (optind < argc && strcmp(argv[optind], "help") == 0) {
        fputs(DPA_USAGE, stdout);
        return 1;
    }
    // The -d word that is none of the groups names the interface; else the
    // first word that is no option.
    if (dword_name)
        opts->aipc_name = dword_name;
    else if (optind < argc)
        opts->aipc_name = argv[optind];
    // aipc_name points into argv, or stays null when no name was given, so argv must outlive opts.
    // Plain words after the first are ignored.
    return 0;
}
