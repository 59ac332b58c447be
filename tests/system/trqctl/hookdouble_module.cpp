// The data path stood in for by the hook double: a module that hswhost loads
// in qssnet's place. It registers the recording switch hooks with trq and a
// character device "trqctl_double" through which a test reads what the
// hooks saw and asks for data-path actions:
//
//   write "tx PORT VLAN HEX"   a frame to the transmit service (qvs_transmit_packet_list)
//   write "notify HEX"         a notification frame (ctldev_notify_write_packet)
//   write "input PORT HEX"     a frame to the input service (qvs_queue_input_packet)
//   write "l2devs"             the ten control-packet device port IDs
//   write "result SLOT VALUE"  what a hook answers from now on
//
// A read returns one line: "R ..." answers to commands first, then "E ..."
// hook calls in order; nothing (count 0) when there is no line.
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>

#include <hsw/ctldev.h>
#include <hsw/export.h>
#include <hsw/qvs_trq.h>

#include "hook_double.h"
#include "vmk/vmk.h"
#include "vmk/vmk_chardev.h"

namespace {

vmk_CharDev double_dev = VMK_INVALID_CHARDEV;
std::mutex double_lock;
std::deque<std::string> answers;
size_t events_read;

std::string hex(const uint8_t *p, size_t n)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

bool unhex(const std::string &s, std::vector<uint8_t> *out)
{
    if (s.size() % 2)
        return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        unsigned v;
        if (sscanf(s.c_str() + i, "%2x", &v) != 1)
            return false;
        out->push_back((uint8_t)v);
    }
    return true;
}

std::string event_line(const hook_call &c)
{
    std::ostringstream o;
    o << "E slot=" << c.slot << " ev=" << c.event << " port=" << c.port;
    switch (c.slot) {
    case 1:
        o << " name=" << c.name;
        break;
    case 3:
        o << " hdl=" << c.qvs_hdl_type << " rec="
          << hex(reinterpret_cast<const uint8_t *>(&c.portstate), sizeof(c.portstate));
        break;
    case 4:
        o << " data=" << c.name;
        break;
    case 5:
        o << " link=" << c.link.link << " speed=" << c.link.speed << " duplex=" << c.link.duplex;
        break;
    case 6:
        o << " mac=" << hex(c.mac.mac, 6) << " dvport=" << c.mac.dvport << " client=" << c.mac.client_name;
        break;
    case 7:
    case 8:
        o << " count=" << c.count << " hdl=" << c.qvs_hdl_type;
        for (size_t i = 0; i < c.frames.size(); i++)
            o << " f" << i << "=" << c.vlans[i] << ":" << hex(c.frames[i].data(), c.frames[i].size());
        break;
    case 15:
        o << " max=" << c.count;
        break;
    }
    return o.str();
}

std::string double_command(const std::string &cmd)
{
    std::istringstream in(cmd);
    std::string op;
    in >> op;
    std::vector<uint8_t> frame;
    if (op == "tx") {
        uint32_t port, vlan;
        std::string h;
        if (!(in >> port >> vlan >> h) || !unhex(h, &frame) || frame.empty())
            return "R error";
        alignas(16) uint8_t space[VMK_PKTLIST_MAX_SIZE];
        vmk_PktList list = reinterpret_cast<vmk_PktList>(space);
        vmk_PktListInit(list);
        vmk_PktHandle *pkt;
        if (vmk_PktAlloc((uint32_t)frame.size(), &pkt) != VMK_OK)
            return "R error";
        vmk_PktCopyBytesIn(pkt, 0, frame.data(), (uint32_t)frame.size());
        if (vlan)
            vmk_PktVlanIDSet(pkt, (uint16_t)vlan);
        vmk_PktListAppendPkt(list, pkt);
        // Outside a portset operation the data path holds the portset itself.
        vmk_Portset *ps;
        if (qvs_acquire_pslock(port, VMK_PORTSET_HANDLE_IMMUTABLE, &ps) != VMK_OK) {
            vmk_PktListReleaseAllPkts(list);
            return "R tx noport";
        }
        uint32_t refused = qvs_transmit_packet_list(port, list);
        qvs_release_pslock(ps);
        return "R tx refused=" + std::to_string(refused);
    }
    if (op == "notify") {
        std::string h;
        if (!(in >> h) || !unhex(h, &frame))
            return "R error";
        return "R notify status=" + std::to_string(ctldev_notify_write_packet(frame.data(), (uint32_t)frame.size()));
    }
    if (op == "input") {
        uint32_t port;
        std::string h;
        if (!(in >> port >> h) || !unhex(h, &frame))
            return "R error";
        return "R input queued=" +
               std::to_string(qvs_queue_input_packet(port, frame.data(), (uint32_t)frame.size(), 0));
    }
    if (op == "l2devs") {
        std::string s = "R l2devs";
        for (uint32_t &id : qk_l2_devices)
            (s += ' ') += std::to_string(__atomic_load_n(&id, __ATOMIC_ACQUIRE));
        return s;
    }
    if (op == "result") {
        uint32_t slot;
        int32_t value;
        if (!(in >> slot >> value) || slot > 15)
            return "R error";
        hook_double::set_result(slot, value);
        return "R result";
    }
    return "R error";
}

VMK_ReturnStatus double_read(vmk_CharDevFdAttr *, vmk_UserAddr buf, uint32_t n, int32_t *count)
{
    *count = 0;
    std::string line;
    {
        std::lock_guard<std::mutex> g(double_lock);
        if (!answers.empty()) {
            line = answers.front();
            answers.pop_front();
        } else {
            auto calls = hook_double::calls();
            if (events_read < calls.size())
                line = event_line(calls[events_read++]);
        }
    }
    if (line.empty())
        return VMK_OK;
    uint32_t len = line.size() < n ? (uint32_t)line.size() : n;
    VMK_ReturnStatus st = vmk_CopyToUser(buf, line.data(), len);
    if (st == VMK_OK)
        *count = (int32_t)len;
    return st;
}

VMK_ReturnStatus double_write(vmk_CharDevFdAttr *, vmk_UserAddr buf, uint32_t n, int32_t *count)
{
    *count = 0;
    std::string cmd(n, '\0');
    VMK_ReturnStatus st = vmk_CopyFromUser(cmd.data(), buf, n);
    if (st != VMK_OK)
        return st;
    std::string answer = double_command(cmd);
    std::lock_guard<std::mutex> g(double_lock);
    answers.push_back(answer);
    *count = (int32_t)n;
    return VMK_OK;
}

const vmk_CharDevOps double_ops = {nullptr, nullptr, nullptr, nullptr, double_read, double_write};

}  // namespace

QK_MODULE_ENTRY int init_module(void)
{
    hook_double::reset();
    qvs_switch_hooks_t t = hook_double::table();
    if (qvs_register_switch_hooks(&t) != 0)
        return -1;
    if (vmk_CharDevRegister(vmk_ModuleCurrentID, "trqctl_double", &double_ops, nullptr, &double_dev) != VMK_OK) {
        qvs_unregister_switch_hooks();
        return -1;
    }
    return 0;
}

QK_MODULE_ENTRY void cleanup_module(void)
{
    vmk_CharDevUnregister(double_dev);
    qvs_unregister_switch_hooks();
}
