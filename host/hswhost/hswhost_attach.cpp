#include "hswhost_attach.h"

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <hsw/qk_dpa_indirect.h>

#include "uw/hsw_dev.h"

namespace {

constexpr const char *DP_DEVICE = "/vmfs/devices/char/vmkdriver/qssnet";
constexpr uint16_t OP_PORT_INFO = 428, OP_ATTACH_PORT = 765, OP_DETACH_PORT = 766;
constexpr uint32_t LTL_FIRST_VETH = 50, LTL_LAST_VETH = 1039;
// The attach mode that neither creates the port (it exists) nor skips the
// lookup by UUID.
constexpr uint32_t ATTACH_MODE_EXISTING = 1;
constexpr uint8_t CLASS_VETH = 2;

// The data path's attach record (operation 765's buffer).
struct attach_record {
    uint8_t b[272];
};
static_assert(sizeof(attach_record) == 272);
constexpr size_t AR_CALLER64 = 0, AR_LTL = 8, AR_DS_PORT = 16, AR_MAC = 20, AR_ALIAS_TYPE = 26, AR_CLASS = 27,
                 AR_PORT_UUID = 29, AR_VM_UUID = 77, AR_VM_NAME = 125;
constexpr size_t AR_PORT_UUID_LEN = 48, AR_VM_UUID_LEN = 48, AR_VM_NAME_LEN = 64;

// The port information record of operation 428.
constexpr uint32_t PORT_INFO_LEN = 705;
constexpr size_t PI_KIND = 0, PI_PORT_ID = 4, PI_LTL = 8;

std::mutex attach_lock;
std::map<uint32_t, std::string> attached;   // host port id -> port UUID

void put_u32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
uint32_t get_u32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void put_text(uint8_t *p, size_t len, const std::string &s)
{
    memcpy(p, s.data(), std::min(s.size(), len - 1));
}

int dp_call(int fd, uint16_t opcode, uint32_t key, uint8_t flags, void *buf, uint32_t len, uint32_t *status)
{
    qk_dpa_indirect_req r{};
    r.opcode = opcode;
    r.version = QK_DPA_VERSION;
    r.flags1 = flags;
    r.ident = key;
    if (flags & QK_DPA_FLAG_COUNT) {
        r.elements1 = len;
        r.esize1 = 1;
    } else {
        r.bsize1 = len;
    }
    int rc = hsw_dev_call_req(fd, &r, buf, len, nullptr, 0);
    *status = r.status;
    return rc == -1 && r.status == 0 ? -1 : 0;
}

// The virtual LTL whose port is port_id, 0 when none.
uint32_t ltl_of(int fd, uint32_t port_id)
{
    uint8_t info[PORT_INFO_LEN];
    for (uint32_t ltl = LTL_FIRST_VETH; ltl <= LTL_LAST_VETH; ltl++) {
        uint32_t st = 0;
        memset(info, 0, sizeof info);
        if (dp_call(fd, OP_PORT_INFO, ltl, QK_DPA_FLAG_OUT, info, sizeof info, &st) == 0 && st == 0 &&
            get_u32(info + PI_KIND) == 2 && get_u32(info + PI_PORT_ID) == port_id)
            return get_u32(info + PI_LTL);
    }
    return 0;
}

struct device {
    int fd;
    device() : fd(hsw_dev_open(DP_DEVICE, O_RDWR)) {}
    ~device()
    {
        if (fd >= 0)
            hsw_dev_close(fd);
    }
};

}  // namespace

int hswhost_attach_port(uint32_t port_id, const hswhost_attach_desc &d, uint32_t *ltl, std::string *why)
{
    if (d.port_uuid.empty() || d.port_uuid.size() >= AR_PORT_UUID_LEN) {
        *why = "a port UUID of 1 to 47 characters";
        return -1;
    }
    device dev;
    if (dev.fd < 0) {
        *why = "no data path device";
        return -1;
    }
    uint32_t at = 0;
    // The port's LTL comes with its connect; give a busy data path a moment.
    for (int i = 0; i < 20 && (at = ltl_of(dev.fd, port_id)) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (at == 0) {
        *why = "the data path has no LTL for the port";
        return -1;
    }
    attach_record rec{};
    uint64_t caller64 = port_id;   // the host port the port's frames leave by
    memcpy(rec.b + AR_CALLER64, &caller64, 8);
    put_u32(rec.b + AR_LTL, at);
    put_u32(rec.b + AR_DS_PORT, d.ds_port);
    memcpy(rec.b + AR_MAC, d.mac, 6);
    rec.b[AR_ALIAS_TYPE] = 0;
    rec.b[AR_CLASS] = CLASS_VETH;
    put_text(rec.b + AR_PORT_UUID, AR_PORT_UUID_LEN, d.port_uuid);
    put_text(rec.b + AR_VM_UUID, AR_VM_UUID_LEN, d.vm_uuid);
    put_text(rec.b + AR_VM_NAME, AR_VM_NAME_LEN, d.vm_name);
    uint32_t st = 0;
    if (dp_call(dev.fd, OP_ATTACH_PORT, ATTACH_MODE_EXISTING, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec.b, sizeof rec.b,
                &st) != 0 ||
        st != 0) {
        *why = "the data path refused the attach (status " + std::to_string(st) + ")";
        return -1;
    }
    *ltl = get_u32(rec.b + AR_LTL);
    std::lock_guard<std::mutex> g(attach_lock);
    attached[port_id] = d.port_uuid;
    return 0;
}

int hswhost_detach_port(uint32_t port_id, std::string *why)
{
    std::string uuid;
    {
        std::lock_guard<std::mutex> g(attach_lock);
        auto it = attached.find(port_id);
        if (it == attached.end())
            return 0;
        uuid = it->second;
        attached.erase(it);
    }
    device dev;
    if (dev.fd < 0) {
        *why = "no data path device";
        return -1;
    }
    uint32_t st = 0;
    if (dp_call(dev.fd, OP_DETACH_PORT, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, uuid.data(), (uint32_t)uuid.size(),
                &st) != 0 ||
        st != 0) {
        *why = "the data path refused the detach of " + uuid + " (status " + std::to_string(st) + ")";
        return -1;
    }
    return 0;
}

std::string hswhost_attached_uuid(uint32_t port_id)
{
    std::lock_guard<std::mutex> g(attach_lock);
    auto it = attached.find(port_id);
    return it == attached.end() ? std::string() : it->second;
}

void hswhost_attach_forget(void)
{
    std::lock_guard<std::mutex> g(attach_lock);
    attached.clear();
}
