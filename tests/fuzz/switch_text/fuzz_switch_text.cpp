// Texts the host hands the data path. The first input byte chooses the
// reader, the rest is the property value, copied into a heap block of
// exactly its size (so a read past it shows):
//   0: the switch text (its stored copy forgotten first, so every input is
//      parsed), then the stored copy and the server data read back;
//   1: the host text;
//   2: a write to the procfs command file, then a read of it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cmdfile/qk_cmdfile.h"
#include "hostprop/qk_switch_data.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_time.h"

namespace {

hsw_test_host *host;

void stop()
{
    host->stop();
    delete host;
    std::filesystem::remove_all(getenv("HSW_HOST_ROOT"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static char root[] = "/tmp/hsw-fuzz-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("HSW_HOST_ROOT", root, 1);
    hsw_clock_set_virtual(0);
    host = new hsw_test_host;
    if (!host->start()) {
        fprintf(stderr, "fuzz_switch_text: the test host did not start\n");
        abort();
    }
    atexit(stop);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 9000)
        return 0;
    hsw_module_scope scope(host->qssnet_id());
    size_t n = size - 1;
    char *text = static_cast<char *>(malloc(n ? n : 1));
    memcpy(text, data + 1, n);
    switch (data[0] % 3) {
    case 0: {
        qk_switch_data_cleanup();
        qssnet_switch_data_update(1, text, (uint32_t)n);
        std::vector<char> sod(8192);
        uint32_t count = (uint32_t)sod.size();
        qk_get_sod(0, sod.data(), &count);
        qk_server_data_elem e;
        memset(&e, 0, sizeof e);
        strcpy(e.name, "cert");
        qk_get_server_data(0, &e);
        break;
    }
    case 1:
        qssnet_host_data_update(1, text, (uint32_t)n);
        break;
    default: {
        cbridge_proc_write(text, (int)n, nullptr);
        std::vector<char> help(16384);
        cbridge_proc_read(help.data(), (int)help.size(), nullptr, nullptr);
        break;
    }
    }
    free(text);
    return 0;
}
