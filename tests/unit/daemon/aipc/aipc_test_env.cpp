/*
 * Lets a test hold both ends of the AIPC transport. Frames queued by push_frame wait in the_ctl
 * until ctl_read hands them to the daemon, and what the daemon writes stays there until
 * take_written collects it. Data-path operations end in dp_answer, which records them and answers
 * from the_dp, while client_rx joins delivered messages into the_clnt. These records are file-wide
 * objects that SetUp resets before a test; the device records are guarded by locks. Time moves
 * only when a test sets or advances the virtual clock, after which run_timers fires what is due.
 */
#include "aipc_test_env.h"

#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "agents/pfm/qk_pfm_agent.h"
#include "aipc/aipc_main_lock.h"
#include "agents/port/qk_port_agent.h"
#include "dpa_call.h"
#include "core/dpa_fifo.h"
#include "core/dpa_helper.h"
#include "core/dpa_module.h"
#include "dpa_doubles.h"
#include "framework/qk_agent.h"
#include "framework/qk_demux_api.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "vmk/vmk_chardev.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_user.h"
#include "framework/aipc_recv_loop.h"

namespace aipct {

const uint8_t HOST_MAC[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x05};
const uint8_t SUP_MAC[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x99};

namespace {

ctl_device the_ctl;
std::mutex stun_lock;
std::vector<bytes> stun_log;
bool stun_present = true;
bool ctl_in_use;
int ctl_token;
data_path the_dp;
doubles the_dbl;
client the_clnt;
dpa_time_t vnow = {1000, 0};

VMK_ReturnStatus ctl_open(vmk_CharDevFdAttr *)
{
    std::lock_guard<std::mutex> g(the_ctl.lock);
    // One opener at a time: a second open gets the same busy answer as a refused one until
    // ctl_close clears the flag.
    if (the_ctl.refuse_open || ctl_in_use)
        return VMK_BUSY;
    ctl_in_use = true;
    return VMK_OK;
}

VMK_ReturnStatus ctl_close(vmk_CharDevFdAttr *)
{
    std::lock_guard<std::mutex> g(the_ctl.lock);
    ctl_in_use = false;
    return VMK_OK;
}

VMK_ReturnStatus ctl_ioctl(vmk_CharDevFdAttr *, uint32_t cmd, uint64_t arg, vmk_IoctlCallerSize, int32_t *)
{
    // Six bytes are taken as a MAC whatever the command is; if the copy fails nothing is recorded.
    bytes m(6);
    if (vmk_CopyFromUser(m.data(), (vmk_UserAddr)arg, 6) != VMK_OK)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(the_ctl.lock);
    the_ctl.ioctls.push_back({cmd, m});
    return VMK_OK;
}

// The check and the registration on ctl_token happen under one lock. push_frame queues under that
// lock and wakes the token afterwards, so a frame that arrives just after the check still wakes
// the poller.
VMK_ReturnStatus ctl_poll(vmk_CharDevFdAttr *, vmk_PollContext ctx, uint32_t *mask)
{
    std::lock_guard<std::mutex> g(the_ctl.lock);
    *mask = the_ctl.to_read.empty() ? 0u : (uint32_t)VMK_POLL_READ;
    if (!*mask)
        vmk_CharDevPollContextSet(ctx, &ctl_token);
    return VMK_OK;
}

VMK_ReturnStatus ctl_read(vmk_CharDevFdAttr *, vmk_UserAddr buf, uint32_t n, int32_t *count)
{
    std::lock_guard<std::mutex> g(the_ctl.lock);
    *count = 0;
    // An empty queue is a successful read of 0 bytes; the read does not block.
    if (the_ctl.to_read.empty())
        return VMK_OK;
    bytes f = the_ctl.to_read.front();
    the_ctl.to_read.pop_front();
    // One read takes one frame. A frame longer than the caller's buffer is cut, and its rest is
    // gone because the frame has already left the queue.
    uint32_t len = f.size() < n ? (uint32_t)f.size() : n;
    VMK_ReturnStatus st = vmk_CopyToUser(buf, f.data(), len);
    if (st == VMK_OK)
        *count = (int32_t)len;
    return st;
}

VMK_ReturnStatus ctl_write(vmk_CharDevFdAttr *, vmk_UserAddr buf, uint32_t n, int32_t *count)
{
    bytes f(n);
    VMK_ReturnStatus st = vmk_CopyFromUser(f.data(), buf, n);
    if (st != VMK_OK)
        return st;
    std::lock_guard<std::mutex> g(the_ctl.lock);
    // The whole frame is recorded even when write_result makes the device report another count.
    the_ctl.written.push_back(f);
    *count = the_ctl.write_result < 0 ? (int32_t)n : the_ctl.write_result;
    return VMK_OK;
}

VMK_ReturnStatus stun_open(vmk_CharDevFdAttr *)
{
    std::lock_guard<std::mutex> g(stun_lock);
    // Absence shows only on opening; the device itself stays registered.
    return stun_present ? VMK_OK : VMK_NOT_FOUND;
}

VMK_ReturnStatus stun_write(vmk_CharDevFdAttr *, vmk_UserAddr buf, uint32_t n, int32_t *count)
{
    bytes f(n);
    VMK_ReturnStatus st = vmk_CopyFromUser(f.data(), buf, n);
    if (st != VMK_OK)
        return st;
    std::lock_guard<std::mutex> g(stun_lock);
    stun_log.push_back(f);
    *count = (int32_t)n;
    return VMK_OK;
}

// Runs once per process, since the devices are not unregistered between tests.
void register_devices()
{
    static bool done;
    if (done)
        return;
    done = true;
    vmk_ModuleID m = hsw_module_create("aipctest");
    static const vmk_CharDevOps ctl_ops = {ctl_open, ctl_close, ctl_ioctl, ctl_poll, ctl_read, ctl_write};
    static const vmk_CharDevOps stun_ops = {stun_open, nullptr, nullptr, nullptr, nullptr, stun_write};
    vmk_CharDev h;
    ASSERT_EQ(vmk_CharDevRegister(m, "_$none$l20", &ctl_ops, nullptr, &h), VMK_OK);
    ASSERT_EQ(vmk_CharDevRegister(m, "stun", &stun_ops, nullptr, &h), VMK_OK);
}

void virtual_clock(dpa_time_t *now)
{
    *now = vnow;
}

// Owns the queued descriptors it is given: it frees each packet and then its descriptor, which the
// leak check in TearDown depends on.
int client_rx(qk_upacket_queue_t *q, aipc_rcp_list_t *rcv)
{
    bytes msg;
    while (qk_upacket_t *p = qk_upacket_dequeue(q)) {
        // The length counts from start, while cur has already moved to the data, so the fragment's
        // data is what lies between cur and this end.
        uint8_t *end = p->start + p->length;
        msg.insert(msg.end(), p->cur, end);
        the_clnt.fragments.push_back((uint32_t)(end - p->cur));
        dpa_platform_free_packet(p->pkt);
        p->pkt = nullptr;
        qk_free_upacket(p);
    }
    the_clnt.messages.push_back(msg);
    rcv->count = 1;
    rcv->recepients[0].addr = the_clnt.accept_addr;
    rcv->recepients[0].status = the_clnt.status;
    // Stored on a little-endian host these words read 11 22 33 44 and 55 66 77 88, the bytes a
    // test looks for in the acknowledgement.
    rcv->recepients[0].ack_data[0] = 0x44332211;
    rcv->recepients[0].ack_data[1] = 0x88776655;
    return the_clnt.result;
}

}  // namespace

ctl_device &ctl() { return the_ctl; }
data_path &dp() { return the_dp; }
doubles &dbl() { return the_dbl; }
client &clnt() { return the_clnt; }

std::vector<bytes> take_written()
{
    std::lock_guard<std::mutex> g(the_ctl.lock);
    std::vector<bytes> w;
    w.swap(the_ctl.written);
    return w;
}

void push_frame(const bytes &f)
{
    {
        std::lock_guard<std::mutex> g(the_ctl.lock);
        the_ctl.to_read.push_back(f);
    }
    // Wakes after the lock is released, because the woken poller takes the same lock.
    vmk_CharDevWakePollers(&ctl_token);
}

std::vector<bytes> stun_writes()
{
    std::lock_guard<std::mutex> g(stun_lock);
    return stun_log;
}

void set_stun_present(bool present)
{
    std::lock_guard<std::mutex> g(stun_lock);
    stun_present = present;
}

// Counts failed operations too, as they are recorded before the failure is answered.
size_t dp_calls(uint16_t opcode)
{
    size_t n = 0;
    for (auto &c : the_dp.calls)
        n += c.first == opcode;
    return n;
}

void clock_set(int32_t sec, int32_t nsec)
{
    vnow = {sec, nsec};
}

// Carries full seconds out of the nanoseconds: 999999000 ns advanced by 2 us gives 1000001000,
// which becomes one more second and 1000 ns.
void clock_advance_us(uint64_t us)
{
    uint64_t ns = (uint64_t)vnow.nsec + (us % 1000000) * 1000;
    vnow.sec += (int32_t)(us / 1000000 + ns / 1000000000);
    vnow.nsec = (int32_t)(ns % 1000000000);
}

// The from argument continues a pattern across fragments: pattern(100, 1, 1334) equals bytes 1334
// to 1433 of one long pattern. A fragment joined in the wrong place therefore shows up.
bytes pattern(uint32_t len, uint8_t seed, uint32_t from)
{
    bytes b(len);
    for (uint32_t i = 0; i < len; i++)
        b[i] = (uint8_t)((from + i) * 7 + seed);
    return b;
}

aipc_hdr_t hdr(uint8_t flags, uint32_t saddr, uint32_t daddr, uint32_t msg_id, uint32_t offset, uint32_t data_len,
               uint16_t domain, uint16_t type)
{
    aipc_hdr_t h;
    memset(&h, 0, sizeof(h));
    h.flags = flags;
    h.type = type;
    h.total_len = AIPC_HDR_LEN + data_len;
    h.saddr = saddr;
    h.daddr = daddr;
    h.msg_id = msg_id;
    h.offset = offset;
    // On by default; a test that wants the source MAC check to apply turns it off.
    h.remote_mac_learning = 1;
    h.domain_id = domain;
    aipc_hdr_set_seq(&h, msg_id * 10 + offset);
    return h;
}

bytes frame(const aipc_hdr_t &h, const bytes &data, const uint8_t *dst, const uint8_t *src)
{
    bytes f(AIPC_FRAME_DATA_OFF + data.size());
    memcpy(f.data(), dst, 6);
    memcpy(f.data() + 6, src, 6);
    // The length field leaves out the 14 bytes up to its own end. With 5 data bytes the frame has
    // 67 bytes and the field says 53, which is 8 + 40 + 5.
    aipc_put16(f.data() + 12, (uint16_t)(f.size() - 14));
    memcpy(f.data() + 14, aipc_llc_snap_header, 8);
    hton_aipc_hdr(f.data() + 22, &h);
    if (!data.empty())
        memcpy(f.data() + 62, data.data(), data.size());
    return f;
}

aipc_hdr_t hdr_of(const bytes &f)
{
    aipc_hdr_t h;
    memset(&h, 0, sizeof(h));
    // A frame too short for the headers gives an all-zero header.
    if (f.size() >= AIPC_FRAME_DATA_OFF)
        ntoh_aipc_hdr(&h, f.data() + 22);
    return h;
}

qk_upacket_t *rx_pak(const bytes &f)
{
    qk_upacket_t *p = qk_alloc_upacket();
    p->pkt = qk_platform_alloc_packet(DPA_AIPC_RX_BUF);
    p->bufsize = DPA_AIPC_RX_BUF;
    memcpy(p->pkt, f.data(), f.size() < DPA_AIPC_RX_BUF ? f.size() : DPA_AIPC_RX_BUF);
    p->length = (int32_t)f.size();
    p->start = p->mac = p->pkt;
    p->cur = p->pkt + AIPC_FRAME_HDR_OFF;
    p->dev = aipc_physical_dev;
    return p;
}

qk_upacket_t *msg_pak(uint32_t len, uint8_t seed)
{
    qk_upacket_t *p = qk_alloc_upacket();
    // Room for 180 bytes before the data and 16 behind it; 1334 bytes of data need a packet of
    // 1530.
    p->pkt = qk_platform_alloc_packet(180 + len + 16);
    p->bufsize = (int32_t)(180 + len + 16);
    p->start = p->cur = p->pkt + 180;
    bytes b = pattern(len, seed);
    memcpy(p->cur, b.data(), len);
    p->length = (int32_t)len;
    return p;
}

void run_timers()
{
    // The clock is read first, so that the timers are judged by the time the test has just set.
    dpa_read_clock();
    aipc_recv_run_timers();
}

}  // namespace aipct

using namespace aipct;

// --- the daemon's other subsystems: the shared doubles, answering as below ----------

namespace {

// The fake data path behind the recording call channel.
bool dp_answer(const dpadbl::call &c, void *buf, uint32_t len, void *, uint32_t, uint32_t *status)
{
    uint16_t opcode = c.opcode;
    uint32_t ident = c.key;
    the_dp.calls.push_back({opcode, ident});
    *status = 0;
    if (the_dp.fail.count(opcode)) {
        *status = the_dp.fail[opcode];
        return true;
    }
    // With the count flag the buffer's length is the count word.
    if (c.flags & QK_DPA_FLAG_COUNT)
        len = c.count;
    // The data path takes a port MAC's length from the count word only.
    if (opcode == QK_OP_SET_PORT_MAC_ADDR && (!(c.flags & QK_DPA_FLAG_COUNT) || len != 6)) {
        *status = QK_DPA_STATUS_INVALID;
        return true;
    }
    // Only the latest input of an opcode is kept.
    if (c.flags & QK_DPA_FLAG_IN)
        the_dp.last_in[opcode] = bytes((uint8_t *)buf, (uint8_t *)buf + len);
    switch (opcode) {
    case QK_OP_GET_CARD_DOMAIN:
        memcpy(buf, &the_dp.domain, 4);
        break;
    case QK_OP_GET_CARD_NUMBER:
        memcpy(buf, &the_dp.card, 4);
        break;
    case QK_OP_GET_CARD_MAC_ADDRESS: {
        bytes m = the_dp.card_macs.count(ident) ? the_dp.card_macs[ident] : bytes(6, 0);
        // While the card number is 0 the last byte becomes 0xFF, whatever MAC is stored.
        // QK_OP_SET_CARD_NUMBER changes the stored number and so ends this.
        if (the_dp.card == 0)
            m[5] = 0xFF;
        memcpy(buf, m.data(), 6);
        break;
    }
    case QK_OP_GET_L3_CAP_CONTROL_LTL:
        memcpy(buf, &the_dp.l3, sizeof(the_dp.l3));
        break;
    case QK_OP_SET_CARD_NUMBER:
        memcpy(&the_dp.card, buf, 4);
        break;
    default:
        break;
    }
    return true;
}

// Takes helper frames (magic 8209 at bytes 14-15) and frees their buffer.
int helper_frame(uint8_t *frame, uint32_t length)
{
    // The length is tested first because the magic is read from bytes 14 and 15. Returning 1 means
    // the buffer has been freed; 0 leaves it with the caller.
    if (length >= 16 && aipc_get16(frame + 14) == 8209) {
        the_dbl.helper_takes++;
        dpa_platform_free_packet(frame);
        return 1;
    }
    return 0;
}

void use_doubles()
{
    // Comes first, as the answer and the hooks are installed on the freshly reset channel.
    dpadbl::reset();
    dpadbl::dp().answer = dp_answer;
    dpadbl::hooks &h = dpadbl::hook();
    h.helper_frame = helper_frame;
    h.module_init = [] {
        the_dbl.module_inits++;
        return the_dbl.module_init_result;
    };
    h.shutdown = [] { return the_dbl.shutdown; };
    h.hzq_bind = [](uint32_t node) {
        the_dbl.binds++;
        the_dbl.bound_node = (int)node;
        agent_hzq_queue = 1;
        return 0;
    };
    h.hzq_unbind = [] {
        the_dbl.unbinds++;
        agent_hzq_queue = -1;
    };
    h.hsw_reset = [] {
        the_dbl.hsw_resets++;
        return 0;
    };
    h.dvs_added = [] { the_dbl.dvs_added++; };
    h.vmotion = [](uint32_t kind, uint32_t port, uint32_t, const char *uuid, uint32_t) {
        the_dbl.vmotion.push_back({std::to_string(kind), std::to_string(port), uuid});
        return 0;
    };
    h.heartbeat = [](uint32_t *) {
        the_dbl.heartbeats++;
        return 0;
    };
    // No switch known yet: the receive loop asks for it.
    dvs_created = 0;
}

}  // namespace

void AipcTest::SetUp()
{
    // The test thread plays the daemon's main thread, which holds the main
    // loop's lock except while the receive loop waits.
    qkdpa_main_lock();
    register_devices();
    {
        std::lock_guard<std::mutex> g(the_ctl.lock);
        the_ctl.to_read.clear();
        the_ctl.written.clear();
        the_ctl.ioctls.clear();
        the_ctl.write_result = -1;
        the_ctl.refuse_open = false;
    }
    {
        std::lock_guard<std::mutex> g(stun_lock);
        stun_log.clear();
        stun_present = false;
    }
    the_dp = data_path();
    the_dp.card_macs[4] = bytes(HOST_MAC, HOST_MAC + 6);
    the_dp.card_macs[1] = {0x02, 0x5a, 0x3d, 0x00, 0x01, 0x05};
    the_dbl = doubles();
    use_doubles();
    the_clnt = client();
    vnow = {1000, 0};
    dpa_timer_set_clock(virtual_clock);
    // Lower layers come first: heap, pools, packets, descriptors and timer queue must stand before
    // AIPC starts. TearDown goes the other way.
    ASSERT_EQ(qk_heap_init(), 0);
    ASSERT_EQ(qk_mempool_init(), 0);
    ASSERT_EQ(qk_platform_packet_heap_init(), 0);
    ASSERT_EQ(qk_upacket_init(), 0);
    o_init(&dpa_timer_q);
    ASSERT_EQ(aipc_init(), 0);
    dev = aipc_dev_t{};
    snprintf(dev.name, sizeof(dev.name), "aipc0");
    dev.hard_header_len = 132;
    // 1382 less the 8-byte LLC/SNAP header and the 40-byte AIPC header leaves the 1334 data bytes
    // of a full fragment.
    dev.mtu = 1382;
    memcpy(dev.mac, HOST_MAC, 6);
    ASSERT_EQ(aipc_qk_set_device(&dev), 0);
    ASSERT_NE(register_aipc_client(0, client_rx), nullptr);
    aipc_my_addr_add(HOST_NODE);
    aipc_set_dest_mac_addrs(SUP_NODE, 0, SUP_MAC);
    // These are globals of the transport, so they are reset by hand to give a test the same ids
    // whatever ran before it.
    aipc_msg_id = 0;
    aipc_pkt_seq = 0;
    aipc_channel_up = 0;
    dpa_max_aipc_message_processed = 0;
}

void AipcTest::open_channel()
{
    aipc_domain_id = the_dp.domain;
    ASSERT_EQ(qk_dpa_platform_aipc_init(), 0);
    // Drops what opening the channel wrote, so a test starts with an empty record.
    take_written();
}

void AipcTest::TearDown()
{
    qk_dpa_platform_aipc_exit();
    qk_dpa_platform_aipc_close();
    aipc_exit();
    // Records still queued went with the heap.
    o_init(&dpa_timer_q);
    l3_timer_started = 0;
    l3_ip_timer = nullptr;
    // Must be read before the descriptor pool is closed. It covers descriptors a test gave away as
    // well as those the transport made.
    EXPECT_EQ(qk_upacket_in_use(), 0u) << "descriptors leaked";
    qk_upacket_exit();
    qk_platform_packet_heap_exit();
    EXPECT_EQ(qk_mempool_exit(0), 0) << "memory pools left";
    qk_heap_exit(1);
    dpa_timer_set_clock(nullptr);
    qkdpa_main_unlock();
}
