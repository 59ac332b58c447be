#include "dpfake.h"

#include <cstring>
#include <mutex>

#include <hsw/qk_dpa_indirect.h>

#include "vmk/vmk_chardev.h"
#include "vmk/vmk_user.h"

namespace {

struct dpfake_state {
    std::mutex mu;
    dpfake_config cfg;
    std::vector<dpfake_call> calls;
    uint32_t mode_reads = 0;
    vmk_CharDev dev = VMK_INVALID_CHARDEV;
};

dpfake_state *g_fake;

VMK_ReturnStatus fake_open(vmk_CharDevFdAttr *) { return VMK_OK; }
VMK_ReturnStatus fake_close(vmk_CharDevFdAttr *) { return VMK_OK; }

uint32_t fake_answer(dpfake_call &c, std::vector<uint8_t> &b1, std::vector<uint8_t> &b2)
{
    std::lock_guard<std::mutex> g(g_fake->mu);
    uint32_t status = 0;
    bool handled = false;
    if (g_fake->cfg.answer)
        status = g_fake->cfg.answer(c, b1, b2, &handled);
    if (handled) {
        // answered by the test
    } else if (c.opcode == 284) {
        const std::string &v = g_fake->cfg.version;
        if (c.ident != 0 || b1.size() <= v.size())
            status = 2;
        else
            memcpy(b1.data(), v.c_str(), v.size() + 1);
    } else if (c.opcode == 1014) {
        if (b1.size() < 376)
            status = 2;
        else
            b1[232] = g_fake->mode_reads++ < g_fake->cfg.mode_after ? 0 : g_fake->cfg.mode;
    } else {
        // Buffer 2 answers buffer 1, so a test sees both travel.
        for (size_t i = 0; i < b2.size(); i++)
            b2[i] = (uint8_t)(b1.empty() ? 0 : b1[i % b1.size()] ^ 0xFF);
    }
    if (g_fake->cfg.fail_opcode && c.opcode == g_fake->cfg.fail_opcode)
        status = 1;
    g_fake->calls.push_back(c);
    if (g_fake->cfg.on_call)
        g_fake->cfg.on_call(c);
    return status;
}

VMK_ReturnStatus fake_ioctl(vmk_CharDevFdAttr *, uint32_t cmd, uint64_t arg, vmk_IoctlCallerSize, int32_t *)
{
    if (cmd == DPFAKE_IOCTL_SET_MODE) {
        std::lock_guard<std::mutex> g(g_fake->mu);
        g_fake->cfg.mode = (uint8_t)arg;
        g_fake->cfg.mode_after = 0;
        return VMK_OK;
    }
    if (cmd != 0)
        return VMK_OK;
    qk_dpa_indirect_req req;
    VMK_ReturnStatus st = vmk_CopyFromUser(&req, (vmk_UserAddr)arg, sizeof req);
    if (st != VMK_OK)
        return st;
    uint32_t status = 0;
    if (req.version != g_fake->cfg.request_version) {
        status = QK_DPA_STATUS_BAD_VERSION;
        std::lock_guard<std::mutex> g(g_fake->mu);
        dpfake_call c{req.opcode, req.version, req.flags1, req.ident, req.elements1, 0, 0, {}, true};
        g_fake->calls.push_back(c);
        if (g_fake->cfg.on_call)
            g_fake->cfg.on_call(c);
    } else {
        uint8_t f = req.flags1;
        uint32_t counted = req.elements1 * req.esize1;
        uint32_t len1 = (f & (QK_DPA_FLAG_BUF2 | QK_DPA_FLAG_IN)) ? counted + req.bsize1
                        : (f & QK_DPA_FLAG_COUNT)                 ? counted
                                                                  : req.bsize1;
        uint32_t len2 = (f & QK_DPA_FLAG_BUF2) ? req.elements2 * req.esize2 + req.bsize2 : 0;
        // As the data path: a counted answer without input takes no fixed part.
        if (len1 > QK_DPA_MAX_DATA_SIZE || ((f & QK_DPA_FLAG_COUNT) && !(f & QK_DPA_FLAG_IN) && req.bsize1)) {
            status = QK_DPA_STATUS_INVALID;
        } else {
            std::vector<uint8_t> b1(len1), b2(len2);
            dpfake_call c{req.opcode, req.version, f, req.ident, req.elements1, len1, len2, {}};
            if ((f & (QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2)) && len1) {
                if (vmk_CopyFromUser(b1.data(), req.ptr1, len1) != VMK_OK)
                    status = QK_DPA_STATUS_INVALID;
                c.in = b1;
            }
            if (status == 0)
                status = fake_answer(c, b1, b2);
            if (status == 0 && (f & QK_DPA_FLAG_OUT)) {
                VMK_ReturnStatus cs = (f & QK_DPA_FLAG_BUF2) ? vmk_CopyToUser(req.ptr2, b2.data(), len2)
                                                             : vmk_CopyToUser(req.ptr1, b1.data(), len1);
                if (cs != VMK_OK)
                    status = QK_DPA_STATUS_INVALID;
            }
        }
    }
    req.status = status;
    st = vmk_CopyToUser((vmk_UserAddr)arg, &req, sizeof req);
    return st != VMK_OK ? st : (VMK_ReturnStatus)status;
}

const vmk_CharDevOps fake_ops = {fake_open, fake_close, fake_ioctl, nullptr, nullptr, nullptr};

}  // namespace

int dpfake_register(vmk_ModuleID module, const dpfake_config &cfg)
{
    g_fake = new dpfake_state;
    g_fake->cfg = cfg;
    VMK_ReturnStatus st = vmk_CharDevRegister(module, "qssnet", &fake_ops, g_fake, &g_fake->dev);
    if (st != VMK_OK) {
        delete g_fake;
        g_fake = nullptr;
    }
    return (int)st;
}

void dpfake_unregister(void)
{
    if (!g_fake)
        return;
    vmk_CharDevUnregister(g_fake->dev);
    delete g_fake;
    g_fake = nullptr;
}

std::vector<dpfake_call> dpfake_calls(void)
{
    std::lock_guard<std::mutex> g(g_fake->mu);
    return g_fake->calls;
}

std::vector<dpfake_call> dpfake_calls_of(uint16_t opcode)
{
    std::vector<dpfake_call> out;
    for (const dpfake_call &c : dpfake_calls())
        if (c.opcode == opcode)
            out.push_back(c);
    return out;
}

void dpfake_clear(void)
{
    std::lock_guard<std::mutex> g(g_fake->mu);
    g_fake->calls.clear();
    g_fake->mode_reads = 0;
}
