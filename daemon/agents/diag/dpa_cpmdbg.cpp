// The remote debug-command agent.
#include "dpa_cpmdbg.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/dpa_fifo.h"
#include "core/dpa_hostcmd.h"
#include "core/dpa_tools.h"
#include "framework/qk_agent.h"
#include "framework/qk_cpminfo_api.h"
#include "codec/hsw_mgr_msgs.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmdparse.h"
#include "qk_assert.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "codec/tlvu.h"
#include "core/dpa_log.h"
#include "uw/host_root.h"

qk_heap_t *qk_cpmdbg_heap;
uint32_t help_copy_start;
char *hswlog_help;
char *hswcmd_help;
char *hswpkt_help;
char *hswdpa_help;
char *hswset_help;
char *hswportlog_help;

namespace {

constexpr uint32_t CPMDBG_HEAP_INITIAL = 51200, CPMDBG_HEAP_MAX = 512000;
constexpr const char *ILLEGAL = "Illegal/Unsupported command sent from CPM \n";

struct help_text {
    const char *tool;
    int size;
    char **text;  // the help buffer
    uint32_t length;
};

// In the order of start-up; "hswdpalog" uses the first.
help_text helps[] = {
    {"hswlog", 2048, &hswlog_help, 0}, {"hswcmd", 20480, &hswcmd_help, 0}, {"hswpkt", 5120, &hswpkt_help, 0},
    {"hswdpa", 4096, &hswdpa_help, 0}, {"hswset", 2048, &hswset_help, 0},  {"hswportlog", 2048, &hswportlog_help, 0},
};
enum : int { HELP_LOG, HELP_CMD, HELP_PKT, HELP_DPA, HELP_SET, HELP_PORTLOG, HELPS };
static_assert(sizeof helps / sizeof helps[0] == HELPS);

// The command table of a help: the daemon's own, or the tools' (dpa_tools).
qkcmd_entry_t *help_table(int help)
{
    switch (help) {
    case HELP_LOG: return dpa_tools.hswlog;
    case HELP_CMD: return dpa_tools.hswcmd;
    case HELP_PKT: return dpa_tools.hswpkt;
    case HELP_DPA: return qssdpa_cmd_list;
    case HELP_SET: return dpa_tools.hswset;
    default: return dpa_tools.hswportlog;
    }
}

// The tools in the order the line's beginning is tested.
struct tool {
    const char *word;
    int help;
    bool dpa_log;
};
const tool tools[] = {
    {"hswlog", HELP_LOG, false}, {"hswdpalog", HELP_LOG, true}, {"hswdpa", HELP_DPA, false},
    {"hswpkt", HELP_PKT, false}, {"hswcmd", HELP_CMD, false},    {"hswportlog", HELP_PORTLOG, false},
    {"hswset", HELP_SET, false},
};

const char *const programs[] = {"ps",        "cat",       "strace",    "tshark",   "ovs-appctl",
                                "ovs-dpctl", "ovs-ofctl", "ovs-vsctl", "ifconfig", "netstat"};

bool begins(const char *text, const char *word) { return strncmp(text, word, strlen(word)) == 0; }

// The programs run as root with the supervisor's words: each word is checked
// against its program's rules, so that no word names a program to run, a
// file to write, a file to read other than the daemon's own, or an option
// that runs something or changes what the program does to others.

// What an option's value may be.
enum arg_kind : uint8_t {
    ARG_NONE,      // a flag, no value
    ARG_NUMBER,    // digits (a list with commas)
    ARG_WORD,      // any word
    ARG_NAME,      // a word that is no path (no "/")
    ARG_OWN_FILE,  // a file of the daemon's own (rewritten to where it is)
    ARG_TRACE,     // a tracing expression that only selects what is shown
};

struct prog_option {
    const char *word;
    arg_kind value;  // the next word, or for a long option also after "="
};

// What the words that are not options may be.
enum plain_rule : uint8_t {
    PLAIN_ANY,       // anything (names, addresses, filters)
    PLAIN_NONE,      // none: such a word is a program to run
    PLAIN_OWN_FILE,  // files of the daemon's own
    PLAIN_NO_PATH,   // no path and no standard input
};

struct prog_rule {
    const char *program;
    bool any_option;              // the program has no option that runs, reads or writes anything
    const prog_option *options;   // else the options allowed, up to a null word
    plain_rule plain;
    bool dashdash_ends;           // "--" ends the options
    const char *const *refused;   // words refused anywhere, up to a null word
};

const char *const NOTHING_REFUSED[] = {nullptr};
const prog_option NO_OPTIONS[] = {{nullptr, ARG_NONE}};

const prog_option CAT_OPTIONS[] = {{"-A", ARG_NONE}, {"-b", ARG_NONE}, {"-e", ARG_NONE}, {"-E", ARG_NONE},
                                   {"-n", ARG_NONE}, {"-s", ARG_NONE}, {"-t", ARG_NONE}, {"-T", ARG_NONE},
                                   {"-u", ARG_NONE}, {"-v", ARG_NONE}, {nullptr, ARG_NONE}};
// Attaching to a running process and showing its calls; no command, no
// output file, no fault injection.
const prog_option STRACE_OPTIONS[] = {
    {"-c", ARG_NONE},   {"-C", ARG_NONE},   {"-f", ARG_NONE},     {"-ff", ARG_NONE},    {"-i", ARG_NONE},
    {"-k", ARG_NONE},   {"-n", ARG_NONE},   {"-q", ARG_NONE},     {"-qq", ARG_NONE},    {"-r", ARG_NONE},
    {"-t", ARG_NONE},   {"-tt", ARG_NONE},  {"-ttt", ARG_NONE},   {"-T", ARG_NONE},     {"-v", ARG_NONE},
    {"-V", ARG_NONE},   {"-w", ARG_NONE},   {"-x", ARG_NONE},     {"-xx", ARG_NONE},    {"-y", ARG_NONE},
    {"-yy", ARG_NONE},  {"-z", ARG_NONE},   {"-Z", ARG_NONE},     {"-h", ARG_NONE},     {"-p", ARG_NUMBER},
    {"-s", ARG_NUMBER}, {"-a", ARG_NUMBER}, {"-O", ARG_NUMBER},   {"-I", ARG_NUMBER},   {"-e", ARG_TRACE},
    {"-P", ARG_WORD},   {"-S", ARG_WORD},   {"-X", ARG_WORD},     {nullptr, ARG_NONE}};
// Live capture of an interface (a name: a path would be read as a capture)
// and its display; no capture file written, a capture file read only from
// the daemon's own, no scripts, no preference changes.
const prog_option TSHARK_OPTIONS[] = {
    {"-i", ARG_NAME},   {"-c", ARG_NUMBER}, {"-a", ARG_WORD}, {"-f", ARG_WORD}, {"-Y", ARG_WORD},
    {"-R", ARG_WORD},   {"-2", ARG_NONE},   {"-n", ARG_NONE}, {"-N", ARG_WORD}, {"-l", ARG_NONE},
    {"-q", ARG_NONE},   {"-Q", ARG_NONE},   {"-V", ARG_NONE}, {"-x", ARG_NONE}, {"-O", ARG_WORD},
    {"-T", ARG_WORD},   {"-e", ARG_WORD},   {"-E", ARG_WORD}, {"-s", ARG_NUMBER}, {"-t", ARG_WORD},
    {"-u", ARG_WORD},   {"-p", ARG_NONE},   {"-B", ARG_NUMBER}, {"-D", ARG_NONE}, {"-L", ARG_NONE},
    {"-v", ARG_NONE},   {"-h", ARG_NONE},   {"-r", ARG_OWN_FILE}, {nullptr, ARG_NONE}};
const prog_option APPCTL_OPTIONS[] = {{"-t", ARG_NAME},   {"--target", ARG_NAME}, {"-T", ARG_NUMBER},
                                      {"--timeout", ARG_NUMBER}, {"-h", ARG_NONE}, {"--help", ARG_NONE},
                                      {"-V", ARG_NONE},   {"--version", ARG_NONE}, {nullptr, ARG_NONE}};
const prog_option DPCTL_OPTIONS[] = {{"-s", ARG_NONE},       {"--statistics", ARG_NONE}, {"-m", ARG_NONE},
                                     {"--more", ARG_NONE},   {"--names", ARG_NONE},      {"--no-names", ARG_NONE},
                                     {"-t", ARG_NUMBER},     {"--timeout", ARG_NUMBER},  {"-h", ARG_NONE},
                                     {"--help", ARG_NONE},   {"-V", ARG_NONE},           {"--version", ARG_NONE},
                                     {nullptr, ARG_NONE}};
const prog_option OFCTL_OPTIONS[] = {
    {"-O", ARG_WORD},          {"--protocols", ARG_WORD}, {"--names", ARG_NONE},   {"--no-names", ARG_NONE},
    {"--stats", ARG_NONE},     {"--no-stats", ARG_NONE},  {"--sort", ARG_NONE},    {"--rsort", ARG_NONE},
    {"-m", ARG_NONE},          {"--more", ARG_NONE},      {"--read-only", ARG_NONE}, {"--strict", ARG_NONE},
    {"-t", ARG_NUMBER},        {"--timeout", ARG_NUMBER}, {"-F", ARG_WORD},        {"--flow-format", ARG_WORD},
    {"-P", ARG_WORD},          {"--packet-in-format", ARG_WORD}, {"-h", ARG_NONE}, {"--help", ARG_NONE},
    {"-V", ARG_NONE},          {"--version", ARG_NONE},   {nullptr, ARG_NONE}};
// ovs-ofctl's commands that read their flows, groups or packets from a file.
const char *const OFCTL_FILE_COMMANDS[] = {"add-flows", "replace-flows", "diff-flows",   "add-groups",
                                           "replace-groups", "bundle", "ofp-parse", "ofp-parse-pcap",
                                           nullptr};
const prog_option VSCTL_OPTIONS[] = {
    {"--", ARG_NONE},          {"-t", ARG_NUMBER},        {"--timeout", ARG_NUMBER}, {"--no-wait", ARG_NONE},
    {"--dry-run", ARG_NONE},   {"-f", ARG_WORD},          {"--format", ARG_WORD},    {"--data", ARG_WORD},
    {"--no-headings", ARG_NONE}, {"--pretty", ARG_NONE},  {"--bare", ARG_NONE},      {"--oneline", ARG_NONE},
    {"--columns", ARG_WORD},   {"--if-exists", ARG_NONE}, {"--may-exist", ARG_NONE}, {"--all", ARG_NONE},
    {"--id", ARG_WORD},        {"-h", ARG_NONE},          {"--help", ARG_NONE},      {"-V", ARG_NONE},
    {"--version", ARG_NONE},   {nullptr, ARG_NONE}};

const prog_rule prog_rules[] = {
    {"ps", true, NO_OPTIONS, PLAIN_NO_PATH, false, NOTHING_REFUSED},
    {"cat", false, CAT_OPTIONS, PLAIN_OWN_FILE, true, NOTHING_REFUSED},
    {"strace", false, STRACE_OPTIONS, PLAIN_NONE, true, NOTHING_REFUSED},
    {"tshark", false, TSHARK_OPTIONS, PLAIN_ANY, true, NOTHING_REFUSED},
    {"ovs-appctl", false, APPCTL_OPTIONS, PLAIN_NO_PATH, false, NOTHING_REFUSED},
    {"ovs-dpctl", false, DPCTL_OPTIONS, PLAIN_NO_PATH, false, NOTHING_REFUSED},
    {"ovs-ofctl", false, OFCTL_OPTIONS, PLAIN_NO_PATH, false, OFCTL_FILE_COMMANDS},
    {"ovs-vsctl", false, VSCTL_OPTIONS, PLAIN_NO_PATH, false, NOTHING_REFUSED},
    {"ifconfig", true, NO_OPTIONS, PLAIN_NO_PATH, false, NOTHING_REFUSED},
    {"netstat", true, NO_OPTIONS, PLAIN_NO_PATH, false, NOTHING_REFUSED},
};

// The daemon's own files: those of its log folder (its log and the
// predecessors), named as the host names them.
constexpr const char *OWN_FOLDER = "/scratch/log";

// A regular file of the daemon's own: true with its real path.
bool own_file(const std::string &name, std::string *real)
{
    size_t n = strlen(OWN_FOLDER);
    if (name.compare(0, n, OWN_FOLDER) != 0 || name.size() <= n + 1 || name[n] != '/')
        return false;
    std::string path = hsw_host_path(name.c_str()), folder = hsw_host_path(OWN_FOLDER);
    char rp[PATH_MAX], rf[PATH_MAX];
    if (path.empty() || folder.empty() || !realpath(path.c_str(), rp) || !realpath(folder.c_str(), rf))
        return false;
    size_t f = strlen(rf);
    struct stat st;
    if (strncmp(rp, rf, f) != 0 || rp[f] != '/' || stat(rp, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *real = rp;
    return true;
}

bool is_number(const std::string &v)
{
    if (v.empty() || v.find_first_not_of("0123456789,") != std::string::npos)
        return false;
    return v[0] != ',';
}

// strace's qualifiers that only select what is shown (not inject, fault,
// delay, poke or the like, which change what the traced process does).
bool trace_expression(const std::string &v)
{
    static const char *const shown[] = {"trace",   "t",      "abbrev", "a",      "verbose", "v",
                                        "raw",     "x",      "signal", "signals", "s",      "read",
                                        "reads",   "r",      "write",  "writes", "w",       "status",
                                        "quiet",   "silent", "silence", "q",     "decode-fds", "decode-fd"};
    size_t eq = v.find('=');
    if (v.empty())
        return false;
    if (eq == std::string::npos)
        return true;  // a list of calls to trace
    std::string q = v.substr(0, eq);
    for (const char *w : shown)
        if (q == w)
            return true;
    return false;
}

// A value of kind k: true (an own file rewritten to where it is).
bool value_allowed(arg_kind k, std::string *v)
{
    switch (k) {
    case ARG_NONE: return false;
    case ARG_NUMBER: return is_number(*v);
    case ARG_WORD: return !v->empty();
    case ARG_NAME: return !v->empty() && v->find('/') == std::string::npos;
    case ARG_OWN_FILE: return own_file(*v, v);
    case ARG_TRACE: return trace_expression(*v);
    }
    return false;
}

const prog_option *find_option(const prog_option *list, const std::string &word)
{
    for (const prog_option *o = list; o->word; o++)
        if (word == o->word)
            return o;
    return nullptr;
}

// Checks a program line's words (words[0] the program, one of the list) by
// its rules and rewrites the daemon's own file names to where they are:
// true when it may run, else false with the word refused.
bool program_words_allowed(std::vector<std::string> &words, std::string *refused)
{
    const prog_rule *r = nullptr;
    for (const prog_rule &c : prog_rules)
        if (words[0] == c.program)
            r = &c;
    if (!r) {
        *refused = words[0];
        return false;
    }
    bool options = true;
    for (size_t i = 1; i < words.size(); i++) {
        std::string &w = words[i];
        *refused = w;
        for (const char *const *x = r->refused; *x; x++)
            if (w == *x)
                return false;
        if (options && w == "--" && r->dashdash_ends) {
            options = false;
            continue;
        }
        if (options && w.size() > 1 && w[0] == '-') {
            if (r->any_option)
                continue;
            std::string name = w, value;
            size_t eq = w.find('=');
            bool attached = w.compare(0, 2, "--") == 0 && w.size() > 2 && eq != std::string::npos;
            if (attached) {
                name = w.substr(0, eq);
                value = w.substr(eq + 1);
            }
            const prog_option *o = find_option(r->options, name);
            if (!o || (o->value == ARG_NONE && attached))
                return false;
            if (o->value == ARG_NONE)
                continue;
            if (!attached) {
                if (i + 1 >= words.size())
                    return false;
                value = words[++i];
                *refused = w + " " + value;
            }
            if (!value_allowed(o->value, &value))
                return false;
            if (attached)
                w = name + "=" + value;
            else
                words[i] = value;
            continue;
        }
        switch (r->plain) {
        case PLAIN_ANY: break;
        case PLAIN_NONE: return false;
        case PLAIN_OWN_FILE:
            if (!own_file(w, &w))
                return false;
            break;
        case PLAIN_NO_PATH:
            if (w == "-" || w[0] == '/' || w[0] == '.')
                return false;
            break;
        }
    }
    refused->clear();
    return true;
}

// The log lines a remote command prints go into its answer as well (they
// stay in the log file too).
void log_line_into_answer(const char *stamp, const char *text) { hsw_rcli_printf("%s%s", stamp, text); }

void remote_output_start()
{
    memset(hsw_rcli_buffer, 0, sizeof hsw_rcli_buffer);
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    hsw_rcli_print_len = 0;
    hsw_rcli_more_output = 0;
    hsw_rcli_fromdpa = 1;
    hsw_rcli_entry_start_ptr = 0;
    qk_log_set_copy_target(log_line_into_answer);
}

void remote_output_end()
{
    qk_log_set_copy_target(nullptr);
    hsw_rcli_buffer_ptr = nullptr;
    memset(hsw_rcli_buffer, 0, sizeof hsw_rcli_buffer);
    hsw_rcli_print_len = 0;
    hsw_rcli_more_output = 0;
    hsw_rcli_fromdpa = 0;
    hsw_rcli_dpa_loga_log = 0;
    hsw_rcli_entry_start_ptr = 0;
}

// A number after a word, C base rules: true with the value.
bool number_after(const char *word, uint32_t *out)
{
    const char *n = qk_find_next_arg(word);
    if (!n || !*n)
        return false;
    char *end = nullptr;
    unsigned long v = strtoul(n, &end, 0);
    if (end == n)
        return false;
    *out = (uint32_t)v;
    return true;
}

// A character a command shell would interpret.
bool shell_char(char c) { return strchr("'\"`$;&|<>()*?[]{}~!#\\\n\r", c) != nullptr; }

bool print_line(const char *line, void *)
{
    hsw_rcli_printf("%s\n", line);
    // Once the remote buffer is full nothing more can be answered.
    return !hsw_rcli_buffer_ptr ||
           (hsw_rcli_buffer + HSW_RCLI_BUFFER_SIZE - hsw_rcli_buffer_ptr) >= HSW_RCLI_MIN_ROOM;
}

void free_helps()
{
    for (help_text &h : helps) {
        if (*h.text)
            qk_heap_free(qk_cpmdbg_heap, *h.text);
        *h.text = nullptr;
        h.length = 0;
    }
}

// Formats a tool's help into its zero-filled buffer: 0 with its length
// (at most the buffer's size less one), or -1 after the error line.
int format_help(char *buffer, int size, qkcmd_entry_t *cmd_list, uint32_t *length)
{
    const char *who = "qk_cpmdbg_agent_init";
    if (!buffer) {
        CPMDBG_LOG(QKDEBUG_LOG, "DPACPMDBG_NULL_ARG %s:Buffer not initialized properly\n", who);
        return -1;
    }
    if (size <= 0) {
        CPMDBG_LOG(QKDEBUG_LOG, "DPACPMDBG_INVALID_ARG %s:Invalid size\n", who);
        return -1;
    }
    if (!cmd_list) {
        CPMDBG_LOG(QKDEBUG_LOG, "DPACPMDBG_INVALID_ARG %s:Invalid cmd_list\n", who);
        return -1;
    }
    memset(buffer, 0, (size_t)size);
    int n = qkcmd_snprintf_help(cmd_list, buffer, size);
    if (n < 0) {
        CPMDBG_LOG(QKDEBUG_LOG, "DPACPMDBG_INVALID_ARG %s:Invalid helplen\n", who);
        return -1;
    }
    *length = (uint32_t)strnlen(buffer, (size_t)size - 1);
    return 0;
}

}  // namespace

int exec_sys_call(const char *line)
{
    std::vector<std::string> words;
    std::string w;
    for (const char *p = line; *p; p++) {
        if (shell_char(*p)) {
            hsw_rcli_printf("%s", ILLEGAL);
            return -1;
        }
        if (*p == ' ' || *p == '\t') {
            if (!w.empty())
                words.push_back(w);
            w.clear();
        } else {
            w += *p;
        }
    }
    if (!w.empty())
        words.push_back(w);
    if (words.empty()) {
        hsw_rcli_printf("%s", ILLEGAL);
        return -1;
    }
    std::string refused;
    if (!program_words_allowed(words, &refused)) {
        CPMDBG_LOG(QKDEBUG_LOG, "DPACPMDBG_INVALID_ARG %s: %s refused: argument \"%s\" not allowed\n", __func__,
                   words[0].c_str(), refused.c_str());
        hsw_rcli_printf("%s", ILLEGAL);
        return -1;
    }
    std::vector<const char *> argv;
    for (const std::string &s : words)
        argv.push_back(s.c_str());
    argv.push_back(nullptr);
    int rc = dpa_hostcmd_lines(argv.data(), QK_CPMDBG_PROGRAM_TIMEOUT_MS, QK_CPMDBG_PROGRAM_LINE, print_line, nullptr);
    if (rc < 0) {
        hsw_rcli_printf("%s : popen failed\n", __func__);
        CPMDBG_LOG(QKDEBUG_ERROR, "%s : popen failed\n", __func__);
        return -1;
    }
    if (rc == DPA_HOSTCMD_TIMEOUT)
        hsw_rcli_printf("%s stopped after %d seconds\n", words[0].c_str(), QK_CPMDBG_PROGRAM_TIMEOUT_MS / 1000);
    return 0;
}

void qk_cpmdbg_copy_help_into_rcli_buffer(const char *help, uint32_t length, uint32_t start)
{
    if (!help || start >= length) {
        hsw_rcli_more_output = 0;
        return;
    }
    memset(hsw_rcli_buffer, 0, sizeof hsw_rcli_buffer);
    uint32_t n = length - start;
    if (n > QK_CPMDBG_HELP_PAGE)
        n = QK_CPMDBG_HELP_PAGE;
    memcpy(hsw_rcli_buffer, help + start, n);
    hsw_rcli_buffer_ptr = hsw_rcli_buffer + n;
    hsw_rcli_more_output = start + n < length ? start + QK_CPMDBG_HELP_PAGE : 0;
}

int qk_cpmdbg_send_hzq_resp(qk_hzq_req_t *req)
{
    auto *rsp = (hsw_mgr_hsw_remote_cli_rsp_t *)qk_heap_alloc(qk_cpmdbg_heap, sizeof(hsw_mgr_hsw_remote_cli_rsp_t));
    if (!rsp) {
        CPMDBG_LOG(QKDEBUG_LOG, "DPACPMDBG_NO_MEMORY %s : qk_heap_alloc no mem\n", __func__);
        return -1;
    }
    memset(rsp, 0, sizeof *rsp);
    size_t n = strnlen(hsw_rcli_buffer, sizeof hsw_rcli_buffer - 1);
    memcpy(rsp->data, hsw_rcli_buffer, n);
    rsp->data[n] = 0;
    rsp->out_len = (uint32_t)n + 1;
    memset(hsw_rcli_buffer, 0, sizeof hsw_rcli_buffer);
    rsp->more = hsw_rcli_more_output;
    void *out = nullptr;
    uint32_t out_len = 0, enc_len = 0;
    int result;
    int rc = hsw_mgr_hsw_remote_cli_rsp_to_tlv(rsp, &out, &out_len, 0, &enc_len, 0);
    if (rc != 0) {
        CPMDBG_LOG(QKDEBUG_LOG, "DPACPMDBG_INTERNAL_ERR %s : Error in creating tlv %d\n", __func__, rc);
        result = -1;
    } else {
        result = qk_agent_send_response(req, out, enc_len);
        if (result < 0)
            CPMDBG_LOG(QKDEBUG_LOG, "DPACPMDBG_HZQ_ERR %s(pixm send response failed, status %d)\n", __func__, result);
    }
    if (out)
        tlvu_free(out);
    qk_heap_free(qk_cpmdbg_heap, rsp);
    return result;
}

int qk_cpmdbg_cmd_handle(qk_hzq_req_t *req, uint32_t, void *payload, uint32_t length)
{
    // Commands and programs run as root: only a connected supervisor is heard.
    hzq_addr_t from = {0, 0};
    if (qk_dpa_hzq_saddr_get(req, &from) != 0 || (from.node & 3) != 1 || qk_is_cpm_active(req, nullptr) != 1) {
        CPMDBG_LOG(QKDEBUG_LOG, "DPACPMDBG_INVALID_ARG %s: request from 0x%x refused: not a connected supervisor\n",
                   __func__, (unsigned)from.node);
        return -1;
    }
    hsw_mgr_hsw_remote_cli_req_t *r = nullptr;
    if (!payload || length == 0 || hsw_mgr_hsw_remote_cli_req_to_struct(&r, payload, (int)length, 0) != 0 || !r) {
        printf("%s : Could not convert TLV to Struct\n", __func__);
        if (r)
            tlvu_free(r);
        return -1;
    }
    remote_output_start();
    if (r->req_type != 0) {
        hsw_rcli_printf("Illegal request type from CPM \n");
    } else {
        char line[QK_CPMDBG_LINE_MAX];
        uint32_t n = r->cmd_len < QK_CPMDBG_LINE_MAX - 1 ? r->cmd_len : QK_CPMDBG_LINE_MAX - 1;
        memcpy(line, r->cmd, n);
        line[n] = 0;
        char *args = qk_find_next_arg(line);
        bool help = false, error = false;
        uint32_t start = 0;
        if (!args || !*args) {
            help = true;
        } else if (begins(args, "help")) {
            const char *second = qk_find_next_arg(args);
            if (!second || !*second) {
                help = true;
            } else if (!begins(second, "cookie")) {
                hsw_rcli_printf("Error : Invalid cookie param sent from CPM\n");
                error = true;
            } else if (!number_after(second, &start)) {
                hsw_rcli_printf("Error : no cookie param sent from CPM\n");
                error = true;
            } else {
                help = true;
            }
        } else if (begins(args, "cookie")) {
            if (number_after(args, &start))
                help = true;
            else {
                hsw_rcli_printf("Error : no cookie param sent from CPM\n");
                error = true;
            }
        }
        if (!error) {
            const tool *t = nullptr;
            for (const tool &c : tools)
                if (begins(line, c.word)) {
                    t = &c;
                    break;
                }
            char first[QK_CPMDBG_LINE_MAX] = {0};
            strncpy_until_space(first, sizeof first, line);
            bool program = false;
            for (const char *p : programs)
                program |= strcmp(first, p) == 0;
            if (t) {
                help_text &h = helps[t->help];
                if (help) {
                    help_copy_start = start;
                    qk_cpmdbg_copy_help_into_rcli_buffer(*h.text, h.length, start);
                } else {
                    hsw_rcli_dpa_loga_log = t->dpa_log ? 1 : 0;
                    qkcmd_parse_single(help_table(t->help), args, (int)strlen(args), 1);
                    hsw_rcli_dpa_loga_log = 0;
                }
            } else if (program) {
                exec_sys_call(line);
            } else {
                hsw_rcli_printf("%s", ILLEGAL);
            }
        }
    }
    hsw_rcli_buffer[HSW_RCLI_BUFFER_SIZE - 1] = 0;
    qk_cpmdbg_send_hzq_resp(req);
    tlvu_free(r);
    remote_output_end();
    return 0;
}

int qk_cpmdbg_agent_do_exit(int code)
{
    switch (code) {
    case 0:
        free_helps();
        [[fallthrough]];
    case 3:
        qk_uninstall_agent_handler(HZQ_OPC_REMOTE_CLI);
        [[fallthrough]];
    case 2:
        for (help_text &h : helps)
            *h.text = nullptr, h.length = 0;
        if (QK_ASSERT(qk_cpmdbg_heap != QK_HEAP_NULL))
            break;
        qk_heap_destroy(qk_cpmdbg_heap, 1);
        qk_cpmdbg_heap = QK_HEAP_NULL;
        break;
    case 1:
        break;
    default:
        CPMDBG_LOG(QKDEBUG_LOG, "DPACPMDBG_INTERNAL_ERR Invalid failure code %d given to qk_cpmdbg_agent_do_exit()\n",
                   code);
        break;
    }
    return code == 0 ? 0 : 1;
}

int qk_cpmdbg_agent_init(void)
{
    qk_cpmdbg_heap = qk_heap_create("CPM DBG", CPMDBG_HEAP_INITIAL, CPMDBG_HEAP_MAX);
    if (qk_cpmdbg_heap == QK_HEAP_NULL) {
        CPMDBG_LOG(QKDEBUG_LOG, "DPACPMDBG_NO_MEMORY Failed to create Heap for CPM DBG Agent\n");
        return qk_cpmdbg_agent_do_exit(1);
    }
    if (qk_install_agent_handler(HZQ_OPC_REMOTE_CLI, qk_cpmdbg_cmd_handle) != 0) {
        CPMDBG_LOG(QKDEBUG_LOG, "DPACPMDBG_INTERNAL_ERR CPMDBG: Failed to register opcode %d\n",
                   (int)HZQ_OPC_REMOTE_CLI);
        return qk_cpmdbg_agent_do_exit(2);
    }
    for (int i = 0; i < HELPS; i++) {
        help_text &h = helps[i];
        *h.text = (char *)qk_heap_alloc(qk_cpmdbg_heap, (uint32_t)h.size);
        if (!*h.text) {
            CPMDBG_LOG(QKDEBUG_LOG, "DPACPMDBG_NO_MEMORY %s:Failed to allocate help buffer %d\n", __func__, i);
            return qk_cpmdbg_agent_do_exit(3);
        }
        if (format_help(*h.text, h.size, help_table(i), &h.length) != 0)
            return qk_cpmdbg_agent_do_exit(3);
    }
    return 0;
}

void qk_cpmdbg_agent_exit(void) { qk_cpmdbg_agent_do_exit(0); }
