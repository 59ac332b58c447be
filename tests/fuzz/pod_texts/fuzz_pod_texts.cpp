// The texts of the port and host property stores from outside, on the
// in-process test host (a switch with an uplink and a VM port). An input:
// one byte, then the body.
//   bits 0-1  0 the VM port's configuration, 1 its state, 2 the uplink's
//             configuration, 3 the host's configuration
//   bit 2     the body is the text as it stands; clear: the body is an
//             image, framed as the store writes it ("len=%7d;" and base64,
//             or base64 alone for the host)
// Each set is followed by a get of the same property into the host's room.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dvs/dvs.h"
#include "dvs/dvs_prop.h"
#include "hostprop/qk_hostprop.h"
#include "hostprop/qk_pod.h"
#include "hostport/qk_hostport.h"
#include "qk_base64.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_time.h"

namespace {

constexpr const char *SWITCH = "dvspod";
hsw_test_host *host;
uint32_t vm_ltl, up_ltl;

vmk_SwitchPortID add_port(const char *name, uint8_t last, bool uplink)
{
    dvs_port_config c;
    c.name = name;
    c.uplink = uplink;
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x73, 0x00, last};
    memcpy(c.mac, mac, 6);
    c.port_group = uplink ? "pg-up" : "pg-vm";
    if (!uplink)
        c.dvport = "17";
    vmk_SwitchPortID id = 0;
    std::string err;
    if (dvs_port_add(SWITCH, &c, &id, &err) != VMK_OK)
        fprintf(stderr, "fuzz_pod_texts: port %s: %s\n", name, err.c_str());
    return id;
}

void stop()
{
    dvs_prop_sync();
    dvs_switch_destroy(SWITCH);
    host->stop();
    delete host;
    std::filesystem::remove_all(getenv("HSW_HOST_ROOT"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static char root[] = "/dev/shm/hsw-fuzz-pod-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("HSW_HOST_ROOT", root, 1);
    hsw_clock_set_virtual(0);
    host = new hsw_test_host;
    if (!host->start() || dvs_switch_create("orvalis_tarrow_480q", SWITCH, 64, "73 73 73 73") != VMK_OK) {
        fprintf(stderr, "fuzz_pod_texts: the test host did not start\n");
        abort();
    }
    up_ltl = qk_port_dev_to_ltl(add_port("vmnic0", 1, true));
    vm_ltl = qk_port_dev_to_ltl(add_port("vm1.eth0", 2, false));
    dvs_prop_sync();
    atexit(stop);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 2 * QK_HOST_OD_BUF)
        return 0;
    uint8_t op = data[0];
    data++;
    size--;
    uint32_t target = op & 3;
    std::string text;
    if (op & 4) {
        text.assign(reinterpret_cast<const char *>(data), size);
    } else {
        std::string b64(qk_base64_encoded_length(size) + 1, '\0');
        b64.resize((size_t)qk_base64_encode(b64.data(), data, (int)size));
        if (target == 3) {
            text = b64;
        } else {
            char prefix[16];
            snprintf(prefix, sizeof prefix, "len=%7d;", (int)b64.size());
            text = prefix + b64;
        }
        text.push_back('\0');
    }
    hsw_module_scope scope(host->qssnet_id());
    const uint32_t len = (uint32_t)text.size();
    switch (target) {
    case 0: {
        qkpod_config_set(vm_ltl, text.data(), len);
        std::vector<char> room(4096);
        qkpod_config_get(vm_ltl, room.data(), (uint32_t)room.size());
        qkpod_config_poll(vm_ltl);
        break;
    }
    case 1: {
        qkpod_state_set(vm_ltl, text.data(), len);
        std::vector<char> room(1024);
        qkpod_state_get(vm_ltl, room.data(), (uint32_t)room.size());
        break;
    }
    case 2: {
        qkpod_config_set(up_ltl, text.data(), len);
        std::vector<char> room(4096);
        qkpod_config_get(up_ltl, room.data(), (uint32_t)room.size());
        break;
    }
    default: {
        qk_process_host_data(0, text.data(), len);
        std::vector<char> room(QK_HOST_OD_BUF);
        qk_host_od_config_get(room.data(), (uint32_t)room.size());
        break;
    }
    }
    return 0;
}
