// The property commands of the host control socket: the management plane's
// view of the distributed-switch properties (host/dvs/dvs_prop.h).
//
//   prop set switch KEY VALUE [switch=NAME]
//   prop set port NAME KEY VALUE [switch=NAME]
//   prop get switch KEY [switch=NAME]
//   prop get port NAME KEY [switch=NAME]
//   prop clear switch KEY [switch=NAME]
//   prop list switch [switch=NAME]
//   prop list port NAME [switch=NAME]
//   prop poll port NAME [switch=NAME]
//   prop status [switch=NAME]
//
// VALUE is one of text=TEXT (stored with a terminating NUL; %XX stands for
// a byte, %25 for '%'), hex=HEX (the bytes as given) or file=PATH (the bytes
// of a regular file under the host root: an absolute host path without "."
// or ".." elements, resolved without any link leading out of the root). A get prints "length N", then "text TEXT" when the value is a
// terminated text of printable characters, else the bytes as "hex ..."
// lines of at most 64 bytes.
#pragma once
#include <map>
#include <string>
#include <vector>

// Runs a "prop" command (words[0] == "prop"); 0, or -1 with the reason.
int hswhost_prop_run(const std::vector<std::string> &words, const std::map<std::string, std::string> &kv,
                     std::vector<std::string> *out, std::string *error);
// The lines "help prop" prints.
const char *hswhost_prop_help(void);
