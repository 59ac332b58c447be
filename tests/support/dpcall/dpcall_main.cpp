// dpcall: calls the data path's device of a running hswhost (the host root
// is $HSW_HOST_ROOT).
//
//   dpcall [-d DEVICE] OP [WORD...]        one operation (see dpcall.h)
//   dpcall [-d DEVICE] -f SCRIPT           a script, one operation per line ("-": standard input)
//   dpcall capture [-d DEVICE] -o FILE.pcap [-n COUNT] [-t MS]
//                                          notification frames into a pcap file
//   dpcall ops                             the operation table: opcode, name, mode
//   dpcall help                            this usage (also -h, --help)
//
// Exit status: 0 when every call answered its expected status (0 by
// default), 1 otherwise, 2 for a usage error or a device that cannot be opened.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "dpcall.h"

namespace {

int usage(FILE *f = stderr)
{
    fprintf(f,
            "usage: dpcall [-d DEVICE] OP [key=K] [mode=M] [in=HEX|in=@FILE] [rec=NAME FIELD=VALUE...]\n"
            "              [TYPE@OFF=VALUE...] [out=N] [out2=N] [expect=S]\n"
            "       dpcall [-d DEVICE] -f SCRIPT\n"
            "       dpcall capture [-d DEVICE] -o FILE.pcap [-n COUNT] [-t MS] [-r READY]\n"
            "       dpcall ops\n"
            "       dpcall help\n"
            "The host root is $HSW_HOST_ROOT; tests/support/dpcall/dpcall.h gives the line syntax.\n");
    return f == stderr ? 2 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *device = nullptr;
    int i = 1;
    if (i < argc && (strcmp(argv[i], "help") == 0 || strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0))
        return usage(stdout);
    if (i < argc && strcmp(argv[i], "ops") == 0) {
        for (uint32_t op = 0; op < QK_DPA_NUM_OPCODES; op++)
            if (const char *n = dpcall::name_of(op))
                printf("%u %s %u\n", op, n, dpcall::mode_of(op));
        return 0;
    }
    if (i < argc && strcmp(argv[i], "capture") == 0) {
        std::string out, ready;
        int count = 1, ms = 5000;
        device = dpcall::NOTIFY_DEVICE;
        for (i++; i + 1 < argc; i += 2) {
            if (strcmp(argv[i], "-d") == 0)
                device = argv[i + 1];
            else if (strcmp(argv[i], "-o") == 0)
                out = argv[i + 1];
            else if (strcmp(argv[i], "-n") == 0)
                count = atoi(argv[i + 1]);
            else if (strcmp(argv[i], "-t") == 0)
                ms = atoi(argv[i + 1]);
            else if (strcmp(argv[i], "-r") == 0)
                ready = argv[i + 1];
            else
                return usage();
        }
        if (out.empty() || i != argc)
            return usage();
        int n = dpcall::capture(device, out, count, ms, ready);
        if (n < 0) {
            fprintf(stderr, "dpcall: cannot capture from %s into %s\n", device, out.c_str());
            return 2;
        }
        printf("%d frames\n", n);
        return n == count ? 0 : 1;
    }
    device = dpcall::DEVICE;
    if (i + 1 < argc && strcmp(argv[i], "-d") == 0) {
        device = argv[i + 1];
        i += 2;
    }
    if (i >= argc)
        return usage();
    std::string script;
    if (strcmp(argv[i], "-f") == 0) {
        if (i + 2 != argc)
            return usage();
        if (strcmp(argv[i + 1], "-") == 0) {
            script.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else {
            std::ifstream f(argv[i + 1]);
            if (!f) {
                fprintf(stderr, "dpcall: cannot read %s\n", argv[i + 1]);
                return 2;
            }
            script.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
    } else {
        for (; i < argc; i++) {
            script += argv[i];
            script += ' ';
        }
        dpcall::op o;
        std::string err;
        if (!dpcall::parse(script, &o, &err)) {
            fprintf(stderr, "dpcall: %s\n", err.empty() ? "no operation" : err.c_str());
            return 2;
        }
    }
    int fd = dpcall::open_device(device);
    if (fd < 0) {
        fprintf(stderr, "dpcall: cannot open %s: %s\n", device, strerror(errno));
        return 2;
    }
    std::string out;
    int failed = dpcall::run_script(fd, script, &out);
    dpcall::close_device(fd);
    fputs(out.c_str(), stdout);
    return failed ? 1 : 0;
}
