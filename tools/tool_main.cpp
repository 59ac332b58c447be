// The front end of the five command-line tools: open the data path's
// device, check its request version, then run the command line through the
// tool's table or print the table's help.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_cmd.h"
#include "hsw_log_cmd.h"
#include "hsw_pktlog_cmd.h"
#include "hsw_portlog_cmd.h"
#include "hsw_rcli.h"
#include "hswset_cmd.h"
#include "qk_cmdparse.h"
#include "qk_log.h"
#include "qk_platform.h"
#include "platform_uw/qk_platform_uw.h"

namespace {

constexpr uint16_t QK_OP_GET_CARD_DOMAIN = 63;

// What differs between the tools.
struct hsw_tool_t {
    const char *name;
    int (*init)(void);
    int (*help)(char *buffer, int size);
    int (*run)(char *buffer, int length);
    void (*exit)(void);
    int buffer_size;
    bool help_by_prefix;   // "help" recognised by its first four characters
    bool report_probe;     // a probe failure other than the version is said
    bool warn_truncated;   // a cut help is flagged
};

#if defined(HSW_TOOL_HSWCMD)
int hswcmd_run(char *buffer, int length) { return hsw_cmd_run(buffer, length, 0); }
constexpr int HSW_TOOL_BUFFER = 20480;
const hsw_tool_t hsw_tool = {"hswcmd", hsw_cmd_init, hsw_cmd_help, hswcmd_run, hsw_cmd_exit, HSW_TOOL_BUFFER,
                             false, true, true};
#elif defined(HSW_TOOL_HSWPKT)
constexpr int HSW_TOOL_BUFFER = 8192;
const hsw_tool_t hsw_tool = {"hswpkt", hsw_pktlog_init, hsw_pktlog_help, hsw_pktlog_run, hsw_pktlog_exit,
                             HSW_TOOL_BUFFER, false, false, false};
#elif defined(HSW_TOOL_HSWSET)
int hswset_tool_run(char *buffer, int length) { return hswset_run(buffer, length, 0); }
constexpr int HSW_TOOL_BUFFER = 16384;
const hsw_tool_t hsw_tool = {"hswset", hswset_init, hsw_set_help, hswset_tool_run, hswset_exit, HSW_TOOL_BUFFER,
                             true, true, false};
#elif defined(HSW_TOOL_HSWPORTLOG)
constexpr int HSW_TOOL_BUFFER = 16384;
const hsw_tool_t hsw_tool = {"hswportlog", hsw_portlog_init, hsw_portlog_help, hsw_portlog_run, hsw_portlog_exit,
                             HSW_TOOL_BUFFER, true, false, false};
#elif defined(HSW_TOOL_HSWLOG)
constexpr int HSW_TOOL_BUFFER = 16384;
const hsw_tool_t hsw_tool = {"hswlog", hsw_log_init, hsw_log_help, hsw_log_run, hsw_log_exit, HSW_TOOL_BUFFER,
                             false, false, false};
#else
#error "HSW_TOOL_<name> selects the tool"
#endif

char hsw_tool_buffer[HSW_TOOL_BUFFER];
int hsw_tool_failures;

// A failed command: said on standard error, after what it printed.
void hsw_tool_failed(const char *command, const char *why, int result)
{
    fflush(stdout);
    if (why)
        fprintf(stderr, "%s: %s: %s\n", hsw_tool.name, command, why);
    else
        fprintf(stderr, "%s: %s: failed (%d)\n", hsw_tool.name, command, result);
    hsw_tool_failures++;
}

bool hsw_tool_wants_help(const char *arg)
{
    return hsw_tool.help_by_prefix ? strncmp(arg, "help", 4) == 0 : strcmp(arg, "help") == 0;
}

// Joins the arguments with one blank between them, cut to the buffer.
int hsw_tool_join(int argc, char **argv)
{
    size_t used = 0, room = sizeof hsw_tool_buffer - 1;
    for (int i = 1; i < argc && used < room; i++) {
        if (i > 1)
            hsw_tool_buffer[used++] = ' ';
        size_t n = strnlen(argv[i], room - used);
        memcpy(hsw_tool_buffer + used, argv[i], n);
        used += n;
    }
    hsw_tool_buffer[used] = '\0';
    return (int)used;
}

// A command line with a word in it: more than blanks, ';' and control
// characters.
bool hsw_tool_has_command(const char *line)
{
    for (const char *c = line; *c; c++)
        if (*c > ' ' && *c <= '~' && *c != ';')
            return true;
    return false;
}

// The table's help into the command buffer, printed; hswcmd flags a cut.
void hsw_tool_print_help(void)
{
    int n = hsw_tool.help(hsw_tool_buffer, (int)sizeof hsw_tool_buffer);
    bool cut = hsw_tool.warn_truncated && n >= (int)sizeof hsw_tool_buffer;
    if (cut)
        printf("***WARNING*** Help text has been truncated.\n");
    printf("%s", hsw_tool_buffer);
    if (cut)
        printf("***WARNING*** Help text has been truncated.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    // The tool's standard output is the operator's: never rewound. Its
    // assertions are reported there too, and the tool goes on.
    qk_print_set_rewind(0);
    qk_assert_set_tool_report();

    // The help needs no host: the program's own option with the usage, the
    // help word by the tool's rule, or no argument.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: %s [command ...]\n", hsw_tool.name);
        hsw_tool_print_help();
        return 0;
    }
    if (argc < 2 || hsw_tool_wants_help(argv[1])) {
        hsw_tool.init();
        hsw_tool_print_help();
        hsw_tool.exit();
        return 0;
    }

    if (qk_dpa_api_init() != 0) {
        fprintf(stderr, "Error initializing qk_dpa_api_init()\n");
        return -1;
    }
    // A tool's log lines stay out of the data path's event log.
    qk_log_set_forward(nullptr);

    uint32_t domain = 0, count = 1;
    uint32_t st = qk_dpa_call_indirect1(QK_OP_GET_CARD_DOMAIN, 0, QK_DPA_FLAG_OUT, &domain, sizeof domain, &count);
    if (st == QK_DPA_STATUS_BAD_VERSION) {
        fprintf(stderr, "Cannot execute %s: %s utility version does not match the running HSW version.\n",
                hsw_tool.name, hsw_tool.name);
        return -1;
    }
    if (st != 0 && hsw_tool.report_probe)
        hsw_rcli_printf("Failed to get card domain - returned error %d\n", (int)st);

    hsw_tool.init();
    qkcmd_set_failure_report(hsw_tool_failed);
    int len = hsw_tool_join(argc, argv);
    if (!hsw_tool_has_command(hsw_tool_buffer)) {
        fprintf(stderr, "%s: nothing to run\n", hsw_tool.name);
        hsw_tool_failures++;
    }
    hsw_tool.run(hsw_tool_buffer, len);
    hsw_tool.exit();
    fflush(stdout);
    return hsw_tool_failures ? 1 : 0;
}
