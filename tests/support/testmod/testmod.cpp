// A test module: registers the device "hswtest_<module name>" with every
// operation, so tests can drive the host's device serving and the loader.
//
// ioctl 0: the 48-byte call request at the argument. Buffer 1 (bsize1 bytes
// at ptr1) is read, buffer 2 (bsize2 bytes at ptr2) gets byte i =
// buffer1[i % bsize1] ^ 0xA5 ^ (ident & 0xFF). With flags2 = n > 0 the call
// first waits (up to 10 s) at a barrier until n such calls have arrived, so n
// calls are inside the ioctl at once: status 1 when they never are. A failed user copy makes status 2 and is the ioctl's
// status. ioctl 1 answers the largest number of calls seen inside at once.
// Other commands succeed and do nothing.
// write queues one frame and wakes the pollers; read takes one (the rest of
// a longer frame is lost), VMK_FAILURE when none waits; poll: readable while
// a frame waits.
// open takes a module use count, close gives it back.
//
// $HSW_TESTMOD_LEAK=1: a failed init returns without undoing its steps (the
// loader must release them).
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <hsw/export.h>
#include <hsw/qk_dpa_indirect.h>

#include "vmk/vmk_chardev.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_user.h"

namespace {

struct testmod_state {
    vmk_ModuleID id = VMK_INVALID_MODULE_ID;
    vmk_CharDev dev = VMK_INVALID_CHARDEV;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::vector<uint8_t>> frames;
    int inside = 0;
    int max_inside = 0;
    unsigned waiting = 0;  // callers at the barrier in this round
    uint64_t round = 0;    // rounds released
};

testmod_state *g_tm;

void reboot_handler(void *) {}

VMK_ReturnStatus tm_open(vmk_CharDevFdAttr *)
{
    return vmk_ModuleIncUseCount(g_tm->id);
}

VMK_ReturnStatus tm_close(vmk_CharDevFdAttr *)
{
    return vmk_ModuleDecUseCount(g_tm->id);
}

VMK_ReturnStatus tm_call(uint32_t addr)
{
    qk_dpa_indirect_req req;
    VMK_ReturnStatus st = vmk_CopyFromUser(&req, addr, sizeof req);
    if (st != VMK_OK)
        return st;
    if (req.flags2 > 0) {
        // A barrier: the n-th caller of a round releases the round; a caller
        // that gives up leaves the round, so later rounds start afresh.
        std::unique_lock<std::mutex> g(g_tm->mu);
        uint64_t round = g_tm->round;
        bool met = ++g_tm->waiting >= req.flags2;
        if (met) {
            g_tm->waiting = 0;
            g_tm->round++;
            g_tm->cv.notify_all();
        } else {
            met = g_tm->cv.wait_for(g, std::chrono::seconds(10), [&] { return g_tm->round != round; });
            if (!met)
                g_tm->waiting--;
        }
        if (!met)
            req.status = 1;
    }
    if (req.status != 1) {
        std::vector<uint8_t> in(req.bsize1), out(req.bsize2);
        st = vmk_CopyFromUser(in.data(), req.ptr1, req.bsize1);
        if (st == VMK_OK) {
            for (uint32_t i = 0; i < req.bsize2; i++)
                out[i] = (in.empty() ? 0 : in[i % in.size()]) ^ 0xA5 ^ (uint8_t)req.ident;
            st = vmk_CopyToUser(req.ptr2, out.data(), req.bsize2);
        }
        req.status = st == VMK_OK ? 0 : 2;
    }
    VMK_ReturnStatus back = vmk_CopyToUser(addr, &req, sizeof req);
    return st != VMK_OK ? st : back;
}

VMK_ReturnStatus tm_ioctl(vmk_CharDevFdAttr *, uint32_t cmd, uint64_t arg, vmk_IoctlCallerSize, int32_t *result)
{
    if (cmd == 1) {
        std::lock_guard<std::mutex> g(g_tm->mu);
        *result = g_tm->max_inside;
        return VMK_OK;
    }
    if (cmd != 0)
        return VMK_OK;
    {
        std::lock_guard<std::mutex> g(g_tm->mu);
        g_tm->inside++;
        if (g_tm->inside > g_tm->max_inside)
            g_tm->max_inside = g_tm->inside;
        g_tm->cv.notify_all();
    }
    VMK_ReturnStatus st = tm_call((uint32_t)arg);
    std::lock_guard<std::mutex> g(g_tm->mu);
    g_tm->inside--;
    return st;
}

VMK_ReturnStatus tm_poll(vmk_CharDevFdAttr *, vmk_PollContext ctx, uint32_t *mask)
{
    std::lock_guard<std::mutex> g(g_tm->mu);
    *mask = 0;
    if (!g_tm->frames.empty())
        *mask = VMK_POLL_READ;
    else
        vmk_CharDevPollContextSet(ctx, g_tm);
    return VMK_OK;
}

VMK_ReturnStatus tm_read(vmk_CharDevFdAttr *, vmk_UserAddr buf, uint32_t len, int32_t *count)
{
    std::lock_guard<std::mutex> g(g_tm->mu);
    *count = 0;
    if (g_tm->frames.empty())
        return VMK_FAILURE;
    std::vector<uint8_t> f = std::move(g_tm->frames.front());
    g_tm->frames.pop_front();
    uint32_t n = len < f.size() ? len : (uint32_t)f.size();
    VMK_ReturnStatus st = vmk_CopyToUser(buf, f.data(), n);
    if (st == VMK_OK)
        *count = (int32_t)n;
    return st;
}

VMK_ReturnStatus tm_write(vmk_CharDevFdAttr *, vmk_UserAddr buf, uint32_t len, int32_t *count)
{
    std::vector<uint8_t> f(len);
    *count = 0;
    VMK_ReturnStatus st = vmk_CopyFromUser(f.data(), buf, len);
    if (st != VMK_OK)
        return st;
    {
        std::lock_guard<std::mutex> g(g_tm->mu);
        g_tm->frames.push_back(std::move(f));
    }
    vmk_CharDevWakePollers(g_tm);
    *count = (int32_t)len;
    return VMK_OK;
}

const vmk_CharDevOps tm_ops = {tm_open, tm_close, tm_ioctl, tm_poll, tm_read, tm_write};

}  // namespace

QK_MODULE_ENTRY int init_module(void)
{
    const char *leak = getenv("HSW_TESTMOD_LEAK");
    bool undo = !(leak && strcmp(leak, "1") == 0);
    g_tm = new testmod_state;
    g_tm->id = vmk_ModuleCurrentID;
    std::string name = std::string("hswtest_") + hsw_module_name(g_tm->id);
    VMK_ReturnStatus st = vmk_ModuleRegister(&g_tm->id, VMK_API_REVISION);
    if (st != VMK_OK)
        goto fail;
    st = vmk_CharDevRegister(g_tm->id, name.c_str(), &tm_ops, g_tm, &g_tm->dev);
    if (st != VMK_OK)
        goto fail_module;
    st = vmk_ModuleRegisterRebootHandler(g_tm->id, reboot_handler, nullptr);
    if (st != VMK_OK)
        goto fail_dev;
    return 0;

fail_dev:
    if (undo)
        vmk_CharDevUnregister(g_tm->dev);
fail_module:
    if (undo)
        vmk_ModuleUnregister(g_tm->id);
fail:
    if (undo) {
        delete g_tm;
        g_tm = nullptr;
    }
    return (int)st;
}

QK_MODULE_ENTRY void cleanup_module(void)
{
    vmk_ModuleUnregisterRebootHandler(g_tm->id);
    vmk_CharDevUnregister(g_tm->dev);
    vmk_ModuleUnregister(g_tm->id);
    delete g_tm;
    g_tm = nullptr;
}
