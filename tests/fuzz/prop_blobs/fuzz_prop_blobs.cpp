// Property keys and values from outside, on the in-process test host with
// ctldev, trq and the data path loaded: a switch with an uplink and a vNIC.
// An input: operation (1 byte), key (1 byte: below 0x80 one of the keys the
// modules register; else a key of (byte & 0x3f) bytes taken from the
// input), then the value:
//   0 switch value set      1 port value set, then the port polled
//   2 host property set and looked up   3 port data set and read back into
//   a room of the value's length -4..+3 (the operation's top 3 bits)
//   4 volatile state (the first 4 value bytes)
//   5 trq's port configuration text written and read
// A key no module registers is cleared after the input; one the store
// accepted must be listed back under its own name (the file-name coding).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <hsw/qvs_trq_prop.h>

#include "dvs/dvs.h"
#include "dvs/dvs_prop.h"
#include "dvs/vmk_dvsprop.h"
#include "test_host.h"
#include "vmk/vmk_time.h"

namespace {

constexpr const char *SWITCH = "dvsprop";

const char *const keys[] = {
    QVS_PROP_SWITCH_DOMAIN, QVS_PROP_SWITCH_CONFIG, QVS_PROP_ALIAS,          QVS_PROP_HOST_PORTSET,
    QVS_PROP_HOST_STATE,    QVS_PROP_HOST_CONFIG,   QVS_PROP_UPLINK_PORTS,   QVS_PROP_PORT_SHOW,
    QVS_PROP_PORT_STATUS,   QVS_PROP_PORT_VLAN,     QVS_PROP_PORT_STATISTICS, QVS_PROP_PORT_CONNECTID,
    QVS_PROP_PORT_PGID,     QVS_PROP_PORT_IFINDEX,  QVS_PROP_PORT_CONFIG,    QVS_PROP_PORT_STATE,
    QVS_PROP_UPLINK_CONFIG, QVS_PROP_PORT_DFW,      QVS_PROP_HOST_PROXY_STATE,
};
constexpr size_t NKEYS = sizeof(keys) / sizeof(keys[0]);

hsw_test_host *host;
vmk_SwitchPortID ports[2];

vmk_SwitchPortID add_port(const char *name, uint8_t last, bool uplink)
{
    dvs_port_config c;
    c.name = name;
    c.uplink = uplink;
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x47, 0x00, last};
    memcpy(c.mac, mac, 6);
    c.port_group = uplink ? "pg-up" : "pg-vm";
    if (!uplink) {
        c.dvport = "17";
        c.vm_bios_uuid = "4247-00-01";
    }
    vmk_SwitchPortID id = 0;
    std::string err;
    if (dvs_port_add(SWITCH, &c, &id, &err) != VMK_OK)
        fprintf(stderr, "fuzz_prop_blobs: port %s: %s\n", name, err.c_str());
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

bool listed(const std::vector<std::string> &names, const std::string &key)
{
    for (const std::string &n : names)
        if (n == key)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every write is synced: a root in memory keeps the runs fast.
    static char root[] = "/dev/shm/hsw-fuzz-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("HSW_HOST_ROOT", root, 1);
    hsw_clock_set_virtual(0);
    host = new hsw_test_host;
    if (!host->start() || dvs_switch_create("orvalis_tarrow_480q", SWITCH, 64, "47 47 47 47") != VMK_OK) {
        fprintf(stderr, "fuzz_prop_blobs: the test host did not start\n");
        abort();
    }
    ports[0] = add_port("vmnic0", 1, true);
    ports[1] = add_port("vm1.eth0", 2, false);
    dvs_prop_sync();
    atexit(stop);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 3 * VMK_VDS_PROP_VALUE_MAX)
        return 0;
    uint8_t op = data[0], ksel = data[1];
    data += 2;
    size -= 2;
    std::string key;
    if (ksel < 0x80) {
        key = keys[ksel % NKEYS];
    } else {
        size_t n = ksel & 0x3f;
        if (n > size)
            n = size;
        key.assign(reinterpret_cast<const char *>(data), n);
        key.resize(strlen(key.c_str()));   // the key the calls see
        data += n;
        size -= n;
    }
    vmk_SwitchPortID port = ports[(op >> 4) & 1];
    uint32_t len = (uint32_t)size;
    std::string got;
    std::vector<uint8_t> buf(size + 16);
    uint32_t n = 0;
    switch (op % 6) {
    case 0:
        if (dvs_prop_portset_set(SWITCH, key.c_str(), data, len) == VMK_OK && !dvs_prop_registered(SWITCH, key.c_str()) &&
            key.find(".volatile.") == std::string::npos && !listed(dvs_prop_portset_keys(SWITCH), key))
            abort();   // a kept value under a name that does not come back
        dvs_prop_portset_get(SWITCH, key.c_str(), &got);
        break;
    case 1:
        dvs_prop_port_set(port, key.c_str(), data, len);
        dvs_prop_port_poll(port);
        dvs_prop_port_get(port, key.c_str(), &got);
        break;
    case 2:
        vmk_VDSHostPropSet(SWITCH, key.c_str(), data, len);
        vmk_VDSHostPropLookup(SWITCH, key.c_str(), buf.data(), (uint32_t)buf.size(), &n);
        break;
    case 3: {
        // Read back into rooms of exactly the size the caller names: the
        // value's length moved by the operation's top bits (-4..+3).
        vmk_VDSPortDataSet(port, key.c_str(), data, len);
        int64_t want = (int64_t)len + (int64_t)(op >> 5) - 4;
        std::vector<uint8_t> room(want > 0 ? (size_t)want : 0);
        n = (uint32_t)room.size();
        vmk_VDSPortDataGet(port, key.c_str(), room.empty() ? nullptr : room.data(), &n);
        n = (uint32_t)room.size();
        vmk_VDSLocalCachePortDataGet(port, key.c_str(), room.empty() ? nullptr : room.data(), &n);
        break;
    }
    case 4: {
        int32_t state = 0;
        memcpy(&state, data, size < 4 ? size : 4);
        dvs_prop_portset_state(SWITCH, key.c_str(), state);
        break;
    }
    default: {
        int ctx = 0;
        std::string text(reinterpret_cast<const char *>(data), size);
        qvs_write_port_config(&ctx, port, text.c_str(), (int32_t)text.size());
        // Rooms of exactly the length given to the reads.
        std::vector<char> back(size % (QVS_PORT_CONFIG_MAX + 1) + 1);
        qvs_read_port_config(&ctx, port, back.data(), (int32_t)back.size());
        qvs_read_host_config(key.c_str(), SWITCH, back.data(), (int32_t)back.size());
        qvs_write_host_config(key.c_str(), SWITCH, text.c_str(), (uint32_t)text.size());
        break;
    }
    }
    if (!dvs_prop_registered(SWITCH, key.c_str())) {
        dvs_prop_portset_clear(SWITCH, key.c_str());
        dvs_prop_port_set(port, key.c_str(), "", 0);
    }
    return 0;
}
