// The control commands of the library.
#include "opflex/sdk/unixctl.h"

#include <map>

#include "opflex/sdk/logging.h"

VLOG_DEFINE_THIS_MODULE(unixctl);

namespace opflex {

namespace {

struct unixctl_command {
    std::string usage;
    int min_args;
    int max_args;
    unixctl_cb_func cb;
    void *aux;
};

std::map<std::string, unixctl_command> &commands(void)
{
    static std::map<std::string, unixctl_command> table;
    return table;
}

void answer(unixctl_conn *conn, bool error, const char *body)
{
    if (conn->replied)
        return;
    conn->replied = true;
    conn->error = error;
    conn->body = body ? body : "";
}

}  // namespace

void unixctl_command_register(const char *name, const char *usage, int min_args, int max_args,
                              unixctl_cb_func cb, void *aux)
{
    auto &table = commands();
    if (table.count(name)) {
        VLOG_DBG("%s: already registered", name);
        return;
    }
    table[name] = unixctl_command{usage ? usage : "", min_args, max_args, cb, aux};
}

void unixctl_command_reply(unixctl_conn *conn, const char *result)
{
    answer(conn, false, result);
}

void unixctl_command_reply_error(unixctl_conn *conn, const char *error)
{
    answer(conn, true, error);
}

bool unixctl_command_execute(unixctl_conn *conn, int argc, const char *argv[])
{
    *conn = unixctl_conn{};
    if (argc < 1 || !argv[0]) {
        unixctl_command_reply_error(conn, "no command");
        return false;
    }
    auto it = commands().find(argv[0]);
    if (it == commands().end()) {
        std::string text = std::string("\"") + argv[0] + "\" is not a valid command";
        unixctl_command_reply_error(conn, text.c_str());
        return false;
    }
    const unixctl_command &cmd = it->second;
    int n_args = argc - 1;
    if (n_args < cmd.min_args || n_args > cmd.max_args) {
        std::string text = std::string("\"") + argv[0] + "\" command takes " +
                           (n_args < cmd.min_args ? "at least " + std::to_string(cmd.min_args)
                                                  : "at most " + std::to_string(cmd.max_args)) +
                           " arguments";
        unixctl_command_reply_error(conn, text.c_str());
        return false;
    }
    cmd.cb(conn, argc, argv, cmd.aux);
    return true;
}

void unixctl_exit(void)
{
    commands().clear();
}

}  // namespace opflex
