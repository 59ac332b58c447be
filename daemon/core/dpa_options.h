// The daemon's command line: -f (foreground), -d WORD [LEVEL] (debug
// flags), -h/--help/help, then an optional AIPC interface name.
#pragma once

inline constexpr unsigned DPA_AIPC_NAME_SIZE = 32;
inline constexpr unsigned DPA_AIPC_NAME_MAX = 16;  // characters copied from the command line

struct dpa_options_t {
    int foreground;
    const char *aipc_name;  // null: none given
};

// The usage text: the options and what they set.
extern const char *const DPA_USAGE;

// Parses argv (-d WORD [LEVEL], -f, -h/--help, an interface name) and sets
// the debug-flag words the -d option names; a decimal word after -d aipc,
// agent or all is that group's level. 0; 1 after printing the usage text for
// -h, --help or the word help; -1 after printing it to standard error for an unknown option
// or a missing argument.
int dpa_parse_options(int argc, char **argv, dpa_options_t *opts);
// Sets the agent and the AIPC groups of debug-flag words to one value.
void debug_agent(unsigned flags);
void debug_aipc(unsigned flags);
