// The control commands of the library: a table of named commands with their
// usage and argument counts, and the dispatch that checks the count, calls
// the command and collects its one answer (a reply or an error text).
#pragma once
#include <string>

namespace opflex {

struct unixctl_conn {
    bool replied;
    bool error;
    std::string body;
};

using unixctl_cb_func = void (*)(unixctl_conn *conn, int argc, const char *argv[], void *aux);

// Adds a command (a second registration of a name keeps the first).
// argv[0] is the command name; argc - 1 must lie in [min_args, max_args].
void unixctl_command_register(const char *name, const char *usage, int min_args, int max_args,
                              unixctl_cb_func cb, void *aux);
void unixctl_command_reply(unixctl_conn *conn, const char *result);
void unixctl_command_reply_error(unixctl_conn *conn, const char *error);
// Runs the command argv[0] with its arguments; false (and an error answer in
// conn) for an unknown command or a wrong argument count.
bool unixctl_command_execute(unixctl_conn *conn, int argc, const char *argv[]);
// Drops every command.
void unixctl_exit(void);

}  // namespace opflex
