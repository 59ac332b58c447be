// The data path's operation rows through its dispatcher, as the device
// serves a call: the 48-byte request and two buffers in user memory of
// exactly the shipped sizes. Input: the request, a control byte, the
// lengths of buffers 1 and 2 (u16 each, little-endian), then the buffers'
// bytes (what the input lacks is zero). Control: bit 0 picks the opcode
// among the registered rows (request opcode modulo their number); bit 1
// sets the request's version, bit 2 its flags to the row's calling mode,
// bit 3 points ptr1 and ptr2 at the buffers, bit 4 sizes buffer 1 (and
// bsize1) around the row's record: its size -2..+1 (bits 5-6). The test
// host runs the whole data path (started once) with a switch, an uplink
// and two vNICs. A row of a fixed record handed a shorter buffer 1 must be
// refused (status 2).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/uw_token.h>

#include "agent/qk_dpa_ops.h"
#include "dvs/dvs.h"
#include "dvs/dvs_prop.h"
#include "netdev/netdev_mem.h"
#include "test_host.h"
#include "vmk/vmk_time.h"
#include "vmk/vmk_user.h"

namespace {

constexpr const char *SWITCH = "dvsop";
// The agent's heap usage: the row waits up to 10 s for the agent's answer,
// and no agent answers here.
constexpr uint16_t OP_AGENT_HEAP_USAGE = 610;

hsw_test_host *host;
std::vector<uint16_t> opcodes;
vmk_SwitchPortID ports[3];

vmk_SwitchPortID add_port(const char *name, uint8_t last, bool uplink)
{
    dvs_port_config c;
    c.name = name;
    c.uplink = uplink;
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x48, 0x00, last};
    memcpy(c.mac, mac, 6);
    c.port_group = uplink ? "pg-up" : "pg-vm";
    if (!uplink) {
        c.dvport = std::to_string(200 + last);
        c.vm_bios_uuid = "4248-00-" + std::to_string(last);
    }
    vmk_SwitchPortID id = 0;
    std::string err;
    if (dvs_port_add(SWITCH, &c, &id, &err) != VMK_OK)
        fprintf(stderr, "fuzz_op_table: port %s: %s\n", name, err.c_str());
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
    static char root[] = "/dev/shm/hsw-fuzz-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("HSW_HOST_ROOT", root, 1);
    hsw_clock_set_virtual(0);
    host = new hsw_test_host;
    if (!host->start() || dvs_switch_create("orvalis_tarrow_480q", SWITCH, 64, "48 48 48 48") != VMK_OK) {
        fprintf(stderr, "fuzz_op_table: the test host did not start\n");
        abort();
    }
    ports[0] = add_port("vmnic0", 1, true);
    ports[1] = add_port("vm1.eth0", 2, false);
    ports[2] = add_port("vm2.eth0", 3, false);
    dvs_prop_sync();
    for (uint32_t op = 0; op < 0x10000; op++)
        if (op != OP_AGENT_HEAP_USAGE && qk_dpa_op_table_lookup(op))
            opcodes.push_back((uint16_t)op);
    atexit(stop);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 48 + 5)
        return 0;
    qk_dpa_indirect_req req;
    memcpy(&req, data, 48);
    uint8_t control = data[48];
    uint32_t len1 = data[49] | (uint32_t)data[50] << 8;
    uint32_t len2 = data[51] | (uint32_t)data[52] << 8;
    data += 53;
    size -= 53;
    if (control & 0x01)
        req.opcode = opcodes[req.opcode % opcodes.size()];
    if (control & 0x02)
        req.version = QK_DPA_VERSION;
    if (control & 0x04)
        req.flags1 = (uint8_t)qk_dpa_op_mode(req.opcode);
    if (control & 0x08) {
        req.ptr1 = HSW_UW_TOKEN(1);
        req.ptr2 = HSW_UW_TOKEN(2);
    }
    if (req.opcode == OP_AGENT_HEAP_USAGE)
        return 0;
    const qk_dpa_op_impl *impl = qk_dpa_op_table_lookup(req.opcode);
    if (control & 0x10 && impl && impl->size1) {
        int64_t want = (int64_t)impl->size1 + ((control >> 5) & 3) - 2;
        len1 = want > 0 ? (uint32_t)want : 0;
        req.bsize1 = len1;
        req.elements1 = req.esize1 = 0;
    }
    // A fixed record (modes 1-3) whose buffer is shorter than the row's.
    bool short_record = impl && impl->size1 && req.version == QK_DPA_VERSION &&
                        req.flags1 == qk_dpa_op_mode(req.opcode) && req.flags1 >= 1 && req.flags1 <= 3 &&
                        req.elements1 == 0 && req.esize1 == 0 && req.bsize1 < impl->size1 && req.bsize1 <= len1;
    // Exactly sized heap buffers, so that reads and writes past them are seen.
    auto *m1 = static_cast<uint8_t *>(calloc(len1 ? len1 : 1, 1));
    auto *m2 = static_cast<uint8_t *>(calloc(len2 ? len2 : 1, 1));
    size_t n1 = size < len1 ? size : len1;
    if (n1)
        memcpy(m1, data, n1);
    size_t n2 = size - n1 < len2 ? size - n1 : len2;
    if (n2)
        memcpy(m2, data + n1, n2);
    hsw_user_region regions[3] = {
        {&req, sizeof(req), HSW_UW_INOUT},
        {m1, len1, HSW_UW_INOUT},
        {m2, len2, HSW_UW_INOUT},
    };
    hsw_user_space space = {regions, 3, nullptr, nullptr, nullptr};
    hsw_user_enter(&space);
    uint32_t status = qk_handle_dpa_call(HSW_UW_TOKEN(0), QK_DPA_CALL_USER);
    hsw_user_leave(&space);
    if (req.status != status)
        abort();   // the request must carry the status returned
    if (short_record && status != QK_DPA_STATUS_INVALID)
        abort();   // a handler given a record shorter than its own
    free(m1);
    free(m2);
    return 0;
}
