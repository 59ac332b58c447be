// Ports of a portset: their host attributes, their life on the switch
// (reserve, connect, enable, update, disable, disconnect, unreserve) as the
// host drives it, and the ports modules connect themselves.
#include <cstring>
#include <thread>

#include "dvs/dvs_internal.h"
#include "dvs/vmk_uplink.h"
#include "netdev/netdev.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_hostlog.h"
#include "vmk/vmk_pcpu.h"

// Port records live in this map under dvs_registry_lock, and look-ups by ID go through a small
// per-thread cache that a generation counter invalidates. A host port enters through dvs_port_add
// and a module's port through vmk_PortsetConnectPort; both create the record, walk it through the
// switch's operations and destroy it again on failure. Changes the switch must hear of are made
// under the portset's mutable hold: attributes are stored under the port's attr_lock, and the
// switch is called with that lock released, since it may read them back through the vmk_Port
// calls. Removal stops the backend, brings the port down, then destroys it.
std::map<vmk_SwitchPortID, std::shared_ptr<dvs_port>> dvs_ports;

namespace {
// The registry's generation: raised under dvs_registry_lock at every change
// of dvs_ports, so a look-up made at generation g answers the same while
// the generation is still g.
std::atomic<uint64_t> dvs_ports_gen{1};

void dvs_ports_changed()
{
    // Must be called with dvs_registry_lock held, after the map has changed; the release pairs
    // with the acquire load in dvs_port_seen_slot.
    dvs_ports_gen.fetch_add(1, std::memory_order_release);
}

// A thread's recent look-ups by port ID (an absent port too), each valid
// while the generation it was made at is current. A slot keeps its port
// alive, so a record found in it may be used without a reference of the
// caller's own until this thread's next look-up (while the thread holds a
// pin, until the pin is let go); the first look-up after a change of the
// registry lets go of every slot's port. Once the thread's
// record is destroyed (its exit, where static destructors may still look
// ports up), look-ups go without it.
struct dvs_port_seen {
    // 0 marks an empty slot: the registry's generation starts at 1, so a fresh slot never matches
    // it.
    uint64_t gen = 0;
    vmk_SwitchPortID id = 0;
    std::shared_ptr<dvs_port> port;
};
// A port's slot is its ID modulo this number. IDs 0x02000001 and 0x02000009 both fall in slot 1
// and push each other out, while eight consecutive IDs sit side by side.
constexpr uint32_t DVS_PORT_SEEN_SLOTS = 8;
struct dvs_port_seen_record {
    uint64_t gen = 0;  // the generation the slots were filled at
    dvs_port_seen slot[DVS_PORT_SEEN_SLOTS];
    ~dvs_port_seen_record();
};
thread_local bool dvs_port_seen_gone __attribute__((tls_model("initial-exec"))) = false;
thread_local dvs_port_seen_record dvs_port_seen_mine __attribute__((tls_model("initial-exec")));
// The record once made: reaching it through this plain pointer skips the
// record's construction check on every look-up.
thread_local dvs_port_seen_record *dvs_port_seen_at __attribute__((tls_model("initial-exec"))) = nullptr;
// Pins of this thread (dvs_port_pin): while there are any, look-ups leave
// the slots as they are, so a pinned slot's port stays alive.
thread_local uint32_t dvs_port_seen_pins __attribute__((tls_model("initial-exec"))) = 0;
// The flag and the pointer are plain thread-locals without destructors, so they can still be read
// once the record is gone. Clearing the pointer sends the next look-up to the flag, which makes
// dvs_port_seen_slot return null instead of making use of the destroyed record.
dvs_port_seen_record::~dvs_port_seen_record()
{
    dvs_port_seen_gone = true;
    dvs_port_seen_at = nullptr;
}

// Fills the slot under the registry lock; the first look-up after a change
// of the registry empties the other slots too.
__attribute__((noinline)) void dvs_port_seen_fill(dvs_port_seen_record &mine, dvs_port_seen *seen, vmk_SwitchPortID id)
{
    std::lock_guard<std::mutex> g(dvs_registry_lock);
    // Relaxed is enough here, because the generation is raised only under the lock held by this
    // function.
    uint64_t gen = dvs_ports_gen.load(std::memory_order_relaxed);
    if (mine.gen != gen) {
        for (dvs_port_seen &other : mine.slot) {
            other.port.reset();
            other.gen = 0;
        }
        mine.gen = gen;
    }
    auto it = dvs_ports.find(id);
    // A missing port is stored as a null pointer with a valid generation, so asking again for the
    // same missing ID takes no lock until the registry changes.
    seen->port = it == dvs_ports.end() ? nullptr : it->second;
    seen->id = id;
    seen->gen = gen;
}

// The slot of the port in this thread's record, answering for the current
// generation; null once the record is gone, and null for a slot that would
// have to be filled while a pin is held.
inline __attribute__((always_inline)) dvs_port_seen *dvs_port_seen_slot(vmk_SwitchPortID id)
{
    dvs_port_seen_record *mine = dvs_port_seen_at;
    if (__builtin_expect(!mine, 0)) {
        if (dvs_port_seen_gone)
            return nullptr;
        mine = dvs_port_seen_at = &dvs_port_seen_mine;
    }
    dvs_port_seen *seen = &mine->slot[id % DVS_PORT_SEEN_SLOTS];
    // A slot answers only if both its generation and its ID match. The ID check catches another
    // port sharing the slot, and the generation check catches a port added or destroyed since the
    // fill.
    if (__builtin_expect(seen->gen != dvs_ports_gen.load(std::memory_order_acquire) || seen->id != id, 0)) {
        // A fill replaces this slot's port and, after a registry change, empties all the others,
        // which could drop the last reference to a pinned port. The caller then goes to the map
        // and keeps a reference of its own.
        if (dvs_port_seen_pins)
            return nullptr;
        dvs_port_seen_fill(*mine, seen, id);
    }
    return seen;
}
}  // namespace

std::shared_ptr<dvs_port> dvs_port_lookup(vmk_SwitchPortID id)
{
    // A slot holding a null port is an answer, not a miss: the function returns null without
    // searching the map. Only a null slot pointer leads to the locked search below.
    if (dvs_port_seen *seen = dvs_port_seen_slot(id))
        return seen->port;
    std::lock_guard<std::mutex> g(dvs_registry_lock);
    auto it = dvs_ports.find(id);
    return it == dvs_ports.end() ? nullptr : it->second;
}

// The port held by the caller's own reference: the way of a look-up that
// finds no slot.
static __attribute__((noinline, cold)) dvs_port *dvs_port_held(vmk_SwitchPortID id, std::shared_ptr<dvs_port> &hold)
{
    hold = dvs_port_lookup(id);
    return hold.get();
}

// The pointer returned is borrowed, either from this thread's slot or from hold, so hold must
// outlive its use. With a slot hit hold stays empty and no reference count is touched. Null means
// there is no such port.
static inline __attribute__((always_inline)) dvs_port *dvs_port_peek_here(vmk_SwitchPortID id,
                                                                          std::shared_ptr<dvs_port> &hold)
{
    if (dvs_port_seen *seen = dvs_port_seen_slot(id))
        return seen->port.get();
    return dvs_port_held(id, hold);
}

dvs_port *dvs_port_peek(vmk_SwitchPortID id, std::shared_ptr<dvs_port> &hold)
{
    return dvs_port_peek_here(id, hold);
}

// Asked before every list sent: here, with the port's look-up inline.
VMK_ReturnStatus vmk_PortIsOutputActive(vmk_SwitchPortID port, vmk_Bool *active)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortIsOutputActive"))
        return st;
    if (!active)
        return VMK_BAD_PARAM;
    std::shared_ptr<dvs_port> hold;
    dvs_port *p = dvs_port_peek_here(port, hold);
    if (!p)
        return VMK_NOT_FOUND;
    *active = p->output_active.load(std::memory_order_acquire);
    return VMK_OK;
}

// The slot is looked up before the count rises, so a thread's first pin may still fill it, while a
// nested pin either finds a current slot or falls back to hold. The count rises even when null is
// returned, so each call needs one dvs_port_unpin, whatever came back.
dvs_port *dvs_port_pin(vmk_SwitchPortID id, std::shared_ptr<dvs_port> &hold)
{
    dvs_port_seen *seen = dvs_port_seen_slot(id);
    dvs_port *p = seen ? seen->port.get() : dvs_port_held(id, hold);
    dvs_port_seen_pins++;
    return p;
}

// Must run on the thread that pinned, since the count is thread-local. When it reaches zero, the
// next look-up that misses may fill or empty slots, so pointers taken from them under the pin must
// no longer be used.
void dvs_port_unpin()
{
    dvs_port_seen_pins--;
}

// The caller holds dvs_registry_lock. The count walks the ports of all portsets, not just those of
// this one.
static uint32_t dvs_port_count_on(vmk_Portset *ps)
{
    uint32_t n = 0;
    for (auto &kv : dvs_ports)
        if (kv.second->ps == ps)
            n++;
    return n;
}

// Returns null when the portset already has as many ports as its size. Counting and inserting
// share one hold of the registry lock, so two callers cannot both take the last place. The ID
// carries the portset in its top byte: index 0 with running number 5 gives 0x02000005. Look-ups
// find the record as soon as this returns, before its backend exists and before the switch knows
// of it.
std::shared_ptr<dvs_port> dvs_port_create(vmk_Portset *ps, const std::string &name, bool uplink, bool internal)
{
    std::lock_guard<std::mutex> g(dvs_registry_lock);
    if (dvs_port_count_on(ps) >= ps->size)
        return nullptr;
    auto p = std::make_shared<dvs_port>();
    // Port IDs of portset n are (n + 2) << 24 plus a running number.
    p->id = ((ps->index + 2) << 24) | (ps->next_port++ & 0xFFFFFF);
    p->ps = ps;
    p->name = name.substr(0, VMK_PORT_CLIENT_NAME_MAX - 1);
    p->uplink = uplink;
    p->internal = internal;
    p->link.state = 1;
    p->link.speed = 10000;
    p->link.duplex = VMK_LINK_DUPLEX_FULL;
    dvs_ports.emplace(p->id, p);
    dvs_ports_changed();
    return p;
}

// The record leaves the map first, so new look-ups fail while the rest is taken down. Threads that
// already hold a reference keep the memory alive, but the backend is closed here and not when the
// last reference goes. The port must have been brought down first, or never have been brought up,
// since no switch operation is called from here.
void dvs_port_destroy(const std::shared_ptr<dvs_port> &port)
{
    {
        std::lock_guard<std::mutex> g(dvs_registry_lock);
        dvs_ports.erase(port->id);
        dvs_ports_changed();
    }
    dvs_prop_port_gone(port->id);
    dvs_respool_port_gone(port->id);
    if (port->dev) {
        // vmk_PortOutput callers without a portset hold count themselves in unheld_tx and back off
        // when they find removing set. The loop waits for those already sending before the backend
        // they send on is closed.
        port->removing.store(true, std::memory_order_seq_cst);
        while (port->unheld_tx.load(std::memory_order_acquire))
            std::this_thread::yield();
        hsw_netdev_close(port->dev);
        port->dev = nullptr;
    }
}

// An all-zero address means the port has none: the filter then asks for broadcast alone. With an
// address it asks for that unicast address and broadcast. The whole structure is cleared first, so
// outputFilter comes back empty and callers that need it must fill it.
void dvs_frp_for_mac(vmk_PortFRP *frp, const uint8_t mac[6])
{
    memset(frp, 0, sizeof(*frp));
    static const uint8_t zero[6] = {};
    if (memcmp(mac, zero, 6) != 0)
        frp->requestedFilter.flags |= VMK_ETH_FILTER_UNICAST_ADDR;
    frp->requestedFilter.flags |= VMK_ETH_FILTER_BROADCAST;
    memcpy(frp->requestedFilter.unicastAddr, mac, 6);
}

// --- Operations of the class -------------------------------------------------

// Runs call as the switch's module on a running CPU.
template <typename Fn>
static VMK_ReturnStatus dvs_run_op(vmk_Portset *ps, Fn call)
{
    hsw_cpu_run_begin();
    VMK_ReturnStatus st;
    {
        // The module scope ends inside the running section, so the two are undone in the reverse
        // of the order they were entered.
        hsw_module_scope scope(ps->module);
        st = call();
    }
    hsw_cpu_run_end();
    return st;
}

// The operation is chosen by a pointer to a member of the table, so one function serves reserve,
// connect, enable and their three opposites. A switch with no table, or without this operation,
// counts as having agreed, so bring-up goes on past steps it does not implement.
VMK_ReturnStatus dvs_call_port_op(vmk_Portset *ps, vmk_PortsetPortFn vmk_PortsetOps::*op, vmk_SwitchPortID port)
{
    if (!ps->ops_set || !(ps->ops.*op))
        return VMK_OK;
    return dvs_run_op(ps, [&] { return (ps->ops.*op)(ps, port); });
}

// A switch without portUpdate counts as having accepted the update. The meaning of data depends on
// code: for VMK_PORT_UPDATE_ETH_FRP it is a vmk_PortFRP whose outputFilter the callers read back
// afterwards, and the other codes used here pass null.
VMK_ReturnStatus dvs_call_update_op(vmk_Portset *ps, vmk_SwitchPortID port, uint32_t code, void *data)
{
    if (!ps->ops_set || !ps->ops.portUpdate)
        return VMK_OK;
    return dvs_run_op(ps, [&] { return ps->ops.portUpdate(ps, port, code, data); });
}

// Sets one of the port's boolean states, chosen by member pointer. It takes attr_lock itself, and
// that mutex is not recursive, so the caller must not hold it.
static void dvs_set_state(const std::shared_ptr<dvs_port> &p, bool dvs_port::*field, bool v)
{
    std::lock_guard<std::mutex> g(p->attr_lock);
    (*p).*field = v;
    dvs_port_attrs_changed(*p);
}

// Reserve, connect, enable, with each flag recording how far the port got so that
// dvs_port_bring_down undoes exactly those steps. If connect fails, only reserved is set and only
// unreserve is called. If reserve fails, nothing has been recorded and nothing is undone.
// Destroying the record is left to the caller.
VMK_ReturnStatus dvs_port_bring_up(vmk_Portset *ps, const std::shared_ptr<dvs_port> &p)
{
    VMK_ReturnStatus st = dvs_call_port_op(ps, &vmk_PortsetOps::portReserve, p->id);
    if (st != VMK_OK)
        return st;
    dvs_set_state(p, &dvs_port::reserved, true);
    st = dvs_call_port_op(ps, &vmk_PortsetOps::portConnect, p->id);
    if (st != VMK_OK) {
        dvs_port_bring_down(ps, p);
        return st;
    }
    dvs_set_state(p, &dvs_port::connected, true);
    // Enabled for the enable operation itself (a switch may send frames or
    // unblock the port from inside it).
    dvs_set_state(p, &dvs_port::enabled, true);
    st = dvs_call_port_op(ps, &vmk_PortsetOps::portEnable, p->id);
    if (st != VMK_OK) {
        // Cleared before the bring-down, so the switch gets no disable for an enable it refused;
        // it still gets disconnect and unreserve.
        dvs_set_state(p, &dvs_port::enabled, false);
        dvs_port_bring_down(ps, p);
        return st;
    }
    return VMK_OK;
}

// Undoes whatever part of the bring-up took place, in reverse order, so it serves a half-raised
// port as well as a running one, and a second call makes no further switch operation. The results
// of the operations are not looked at: a switch cannot refuse to lose a port.
void dvs_port_bring_down(vmk_Portset *ps, const std::shared_ptr<dvs_port> &p)
{
    bool enabled, connected, reserved;
    {
        // The flags are copied and the lock is dropped before the operations run, because a switch
        // may call vmk_Port functions that take attr_lock from inside them.
        std::lock_guard<std::mutex> g(p->attr_lock);
        enabled = p->enabled;
        connected = p->connected;
        reserved = p->reserved;
    }
    if (enabled) {
        dvs_call_port_op(ps, &vmk_PortsetOps::portDisable, p->id);
        // Each flag is cleared after its operation, so during portDisable the port still counts as
        // enabled.
        dvs_set_state(p, &dvs_port::enabled, false);
    }
    if (connected) {
        dvs_call_port_op(ps, &vmk_PortsetOps::portDisconnect, p->id);
        dvs_set_state(p, &dvs_port::connected, false);
    }
    if (reserved) {
        dvs_call_port_op(ps, &vmk_PortsetOps::portUnreserve, p->id);
        dvs_set_state(p, &dvs_port::reserved, false);
    }
    // Left blocked, so dvs_port_dispatch refuses its frames until something calls vmk_PortUnblock.
    dvs_set_state(p, &dvs_port::blocked, true);
}

// --- Ports modules connect -----------------------------------------------------

VMK_ReturnStatus vmk_PortsetConnectPort(vmk_Portset *ps, const char *clientName, const uint8_t mac[6],
                                        vmk_PortOutputFn output, void *clientData, vmk_SwitchPortID *port)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetConnectPort"))
        return st;
    // The caller must already hold the portset mutably; the call does not acquire it, and reports
    // a missing hold as a bad parameter.
    if (!ps || !clientName || !port || vmk_PortsetHeldKind(ps) != VMK_PORTSET_HANDLE_MUTABLE)
        return VMK_BAD_PARAM;
    std::shared_ptr<dvs_port> p = dvs_port_create(ps, clientName, false, true);
    if (!p)
        return VMK_LIMIT_EXCEEDED;
    p->output = output;
    p->output_data = clientData;
    // The calling module is remembered so that vmk_PortOutput can run the output function in that
    // module's scope, whichever module sends the frames.
    p->output_module = hsw_module_current_id();
    static const uint8_t zero[6] = {};
    {
        std::lock_guard<std::mutex> g(p->attr_lock);
        // A null mac becomes the all-zero address, for which dvs_frp_for_mac asks for broadcast
        // only.
        memcpy(p->mac, mac ? mac : zero, 6);
        dvs_frp_for_mac(&p->frp, p->mac);
        // The requested filter is put in force as it is; no ETH_FRP update asks the switch about
        // it here.
        p->frp.outputFilter = p->frp.requestedFilter;
    }
    // The module learns the port ID before the switch hears of the port.
    *port = p->id;
    VMK_ReturnStatus st = dvs_port_bring_up(ps, p);
    // bring_up has already undone its own steps. What remains is to drop the record and take back
    // the ID the module was given early.
    if (st != VMK_OK) {
        dvs_port_destroy(p);
        *port = 0;
        return st;
    }
    return VMK_OK;
}

// Works on any port of this portset except the management port, so a module can also disconnect a
// port the host added. A port of another portset is reported as not found. As with connecting, the
// caller must already hold the portset mutably.
VMK_ReturnStatus vmk_PortsetDisconnectPort(vmk_Portset *ps, vmk_SwitchPortID port)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetDisconnectPort"))
        return st;
    if (!ps || vmk_PortsetHeldKind(ps) != VMK_PORTSET_HANDLE_MUTABLE)
        return VMK_BAD_PARAM;
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p || p->ps != ps || port == ps->mgmt_port)
        return VMK_NOT_FOUND;
    // Raised before the stop: a backend thread waiting in dvs_port_receive_queue for an immutable
    // hold gives up on this flag, where otherwise it would wait for the mutable hold this caller
    // keeps.
    p->removing.store(true);
    if (p->dev)
        p->dev->ops->stop(p->dev);
    dvs_port_bring_down(ps, p);
    dvs_port_destroy(p);
    return VMK_OK;
}

// --- Host ports ---------------------------------------------------------------

static VMK_ReturnStatus dvs_fail(std::string *error, VMK_ReturnStatus st, const std::string &what)
{
    // error is optional; the status is handed straight back so that a failure can be reported in a
    // single return statement.
    if (error)
        *error = what;
    return st;
}

VMK_ReturnStatus dvs_port_add(const char *ps_name, const dvs_port_config *cfg, vmk_SwitchPortID *out,
                              std::string *error)
{
    // The limits count the terminating zero, so a name of exactly VMK_PORT_CLIENT_NAME_MAX
    // characters is refused. That also means dvs_port_create never shortens a name accepted here.
    if (!cfg || cfg->name.empty() || cfg->name.size() >= VMK_PORT_CLIENT_NAME_MAX)
        return dvs_fail(error, VMK_BAD_PARAM, "bad port name");
    if (cfg->dvport.size() >= VMK_DVPORT_ID_MAX || cfg->vm_bios_uuid.size() >= VMK_VM_UUID_MAX ||
        cfg->vm_instance_uuid.size() >= VMK_VM_INSTANCE_UUID_MAX || cfg->port_group.size() >= 80)
        return dvs_fail(error, VMK_BAD_PARAM, "attribute too long");
    vmk_Portset *ps;
    {
        std::lock_guard<std::mutex> g(dvs_registry_lock);
        ps = dvs_portset_lookup(ps_name);
        // A switch being destroyed is treated as if it did not exist.
        if (ps && ps->destroying)
            ps = nullptr;
        // Names are unique among the host ports of one switch. Ports that modules connected are
        // left out, so a host port may share a name with one of those, or with a port on another
        // switch.
        if (ps)
            for (auto &kv : dvs_ports)
                if (kv.second->ps == ps && !kv.second->internal && kv.second->name == cfg->name)
                    return dvs_fail(error, VMK_EXISTS, "a host port of that name exists");
    }
    if (!ps)
        return dvs_fail(error, VMK_NOT_FOUND, "no such switch");
    // This hold lasts until the backend has been started, so each failure on the way has to
    // release it before returning.
    VMK_ReturnStatus st = dvs_portset_acquire(ps, VMK_PORTSET_HANDLE_MUTABLE);
    if (st != VMK_OK)
        return dvs_fail(error, st, "switch busy");
    // Without its operations the switch could not be told of the port, and the calls of the
    // bring-up would all count as success.
    if (!ps->ops_set) {
        dvs_portset_release(ps);
        return dvs_fail(error, VMK_NOT_READY, "switch not activated");
    }
    std::shared_ptr<dvs_port> p = dvs_port_create(ps, cfg->name, cfg->uplink, false);
    if (!p) {
        dvs_portset_release(ps);
        return dvs_fail(error, VMK_LIMIT_EXCEEDED, "switch full");
    }
    p->dvport = cfg->dvport;
    p->port_group = cfg->port_group;
    p->backend_spec = cfg->backend;
    // dvs_port_dispatch stamps a non-zero tag on every packet the port sends into the switch. An
    // uplink's 0 leaves the tag of arriving packets alone.
    p->traffic_tag = cfg->uplink ? 0 : cfg->traffic_tag;
    {
        std::lock_guard<std::mutex> g(p->attr_lock);
        memcpy(p->mac, cfg->mac, 6);
        p->vm_bios_uuid = cfg->vm_bios_uuid;
        p->vm_instance_uuid = cfg->vm_instance_uuid;
        // A virtual NIC starts with its cable in; link_up is read for uplinks only.
        p->link.state = cfg->uplink ? (cfg->link_up ? 1 : 0) : 1;
        p->link.speed = cfg->speed;
        p->link.duplex = cfg->duplex;
        dvs_port_attrs_changed(*p);
        // An uplink's filter is in force from the start. A virtual NIC's is left empty until the
        // ETH_FRP update below has asked the switch.
        if (cfg->uplink) {
            dvs_frp_for_mac(&p->frp, p->mac);
            p->frp.outputFilter = p->frp.requestedFilter;
        }
    }
    std::string err;
    // Opened after the record exists, since the backend needs the port's ID, and before the
    // bring-up, so a switch is not shown a port whose backend cannot be had. Frames from it are
    // wanted only after start, at the end.
    st = hsw_netdev_open(cfg->backend.c_str(), p->id, &p->dev, &err, cfg->mac);
    if (st != VMK_OK) {
        dvs_port_destroy(p);
        dvs_portset_release(ps);
        return dvs_fail(error, st, "backend " + cfg->backend + ": " + err);
    }
    // Set before the bring-up, so it is in place when the switch first hears of the uplink.
    if (cfg->uplink && cfg->vxlan_offload)
        dvs_uplink_set_vxlan_offload(p->id, VMK_TRUE);
    st = dvs_port_bring_up(ps, p);
    if (st != VMK_OK) {
        // Also closes the backend opened above; bring_up has already undone its own steps.
        dvs_port_destroy(p);
        dvs_portset_release(ps);
        return dvs_fail(error, st, std::string("refused by the switch: ") + vmk_StatusToString(st));
    }
    if (cfg->uplink) {
        // The results of the updates from here on are not checked: the port stays added whatever
        // the switch answers.
        dvs_call_update_op(ps, p->id, VMK_PORT_UPDATE_LINK_CHANGE, nullptr);
    } else {
        if (!cfg->vm_instance_uuid.empty())
            dvs_call_update_op(ps, p->id, VMK_PORT_UPDATE_VM_UUID, nullptr);
        // A local copy carries the request to the switch and brings the granted filter back, so
        // attr_lock need not be held across the call. Its outputFilter starts empty, and what it
        // holds after the call becomes the port's.
        vmk_PortFRP frp;
        dvs_frp_for_mac(&frp, cfg->mac);
        {
            std::lock_guard<std::mutex> g(p->attr_lock);
            p->frp.requestedFilter = frp.requestedFilter;
        }
        dvs_call_update_op(ps, p->id, VMK_PORT_UPDATE_ETH_FRP, &frp);
        std::lock_guard<std::mutex> g(p->attr_lock);
        p->frp.outputFilter = frp.outputFilter;
    }
    // Started under the hold: once it is released a module may disconnect
    // the port and close its backend.
    st = p->dev->ops->start(p->dev);
    dvs_portset_release(ps);
    if (st != VMK_OK) {
        // dvs_port_remove acquires the portset itself, so it is called only after the release
        // above. It runs the full take-down, because the switch already knows the port.
        dvs_port_remove(p->id);
        return dvs_fail(error, st, "backend did not start");
    }
    if (out)
        *out = p->id;
    hsw_hostlog_printf("dvs: %s %s added to %s as port %u (%s)", cfg->uplink ? "uplink" : "virtual NIC",
                       cfg->name.c_str(), ps_name, p->id, cfg->backend.c_str());
    return VMK_OK;
}

// For ports the host added: those a module connected, and the management port, are refused. The
// local reference keeps the record alive past dvs_port_destroy, so its name can still be logged at
// the end.
VMK_ReturnStatus dvs_port_remove(vmk_SwitchPortID port)
{
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p)
        return VMK_NOT_FOUND;
    if (p->internal || port == p->ps->mgmt_port)
        return VMK_BAD_PARAM;
    // Stop the receive side first: it must not wait for the portset while we
    // wait for it.
    p->removing.store(true);
    if (p->dev)
        p->dev->ops->stop(p->dev);
    vmk_Portset *ps = p->ps;
    dvs_portset_acquire(ps, VMK_PORTSET_HANDLE_MUTABLE);
    dvs_port_bring_down(ps, p);
    dvs_port_destroy(p);
    dvs_portset_release(ps);
    hsw_hostlog_printf("dvs: port %u (%s) removed", port, p->name.c_str());
    return VMK_OK;
}

// Runs fn on a host port with its portset held mutably.
template <typename Fn>
static VMK_ReturnStatus dvs_with_port(vmk_SwitchPortID port, Fn fn)
{
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p)
        return VMK_NOT_FOUND;
    VMK_ReturnStatus st = dvs_portset_acquire(p->ps, VMK_PORTSET_HANDLE_MUTABLE);
    if (st != VMK_OK)
        return st;
    // Looked up again under the hold: the port may have been removed while this thread waited. p
    // is still a valid record then, but one the switch no longer has.
    if (!dvs_port_lookup(port))
        st = VMK_NOT_FOUND;
    else
        st = fn(p);
    dvs_portset_release(p->ps);
    return st;
}

// A virtual NIC's link status follows its cable.
static void dvs_set_vnic_cable(const std::shared_ptr<dvs_port> &p, bool up)
{
    std::lock_guard<std::mutex> g(p->attr_lock);
    p->link.state = up ? 1 : 0;
    dvs_port_attrs_changed(*p);
}

// A speed or duplex of 0 keeps the stored value, which is how the link watcher reports a bare
// carrier change. For an uplink the switch is told on every call, even if the state is the same.
// For a virtual NIC speed and duplex are ignored, and a call that matches the enabled state does
// nothing.
VMK_ReturnStatus dvs_port_set_link(vmk_SwitchPortID port, vmk_Bool up, uint32_t speed, int32_t duplex)
{
    return dvs_with_port(port, [&](const std::shared_ptr<dvs_port> &p) -> VMK_ReturnStatus {
        if (p->uplink) {
            {
                std::lock_guard<std::mutex> g(p->attr_lock);
                p->link.state = up ? 1 : 0;
                dvs_port_attrs_changed(*p);
                if (speed)
                    p->link.speed = speed;
                if (duplex)
                    p->link.duplex = duplex;
            }
            return dvs_call_update_op(p->ps, p->id, VMK_PORT_UPDATE_LINK_CHANGE, nullptr);
        }
        // The virtual cable: the port is enabled or disabled, and the
        // switch is told the link changed (its status reads the cable).
        bool enabled;
        {
            std::lock_guard<std::mutex> g(p->attr_lock);
            enabled = p->enabled;
        }
        // Cable and enabled flag are raised before portEnable, for the reason given in
        // dvs_port_bring_up, and both are taken back if the switch refuses. The link change is
        // sent only after the enable has succeeded.
        if (up && !enabled) {
            dvs_set_vnic_cable(p, true);
            dvs_set_state(p, &dvs_port::enabled, true);
            VMK_ReturnStatus st = dvs_call_port_op(p->ps, &vmk_PortsetOps::portEnable, p->id);
            if (st != VMK_OK) {
                dvs_set_state(p, &dvs_port::enabled, false);
                dvs_set_vnic_cable(p, false);
                return st;
            }
            return dvs_call_update_op(p->ps, p->id, VMK_PORT_UPDATE_LINK_CHANGE, nullptr);
        }
        // The cable is out before portDisable runs, so a switch reading the link status from
        // inside it already sees the link down; the port itself still counts as enabled until the
        // operation returns.
        if (!up && enabled) {
            dvs_set_vnic_cable(p, false);
            dvs_call_port_op(p->ps, &vmk_PortsetOps::portDisable, p->id);
            dvs_set_state(p, &dvs_port::enabled, false);
            return dvs_call_update_op(p->ps, p->id, VMK_PORT_UPDATE_LINK_CHANGE, nullptr);
        }
        return VMK_OK;
    });
}

// The backend's counterpart of dvs_port_set_link, for uplinks only. It leaves speed and duplex
// alone and tells the switch only when the state really changed, so a backend may report the same
// state repeatedly.
VMK_ReturnStatus dvs_port_link_event(vmk_SwitchPortID port, vmk_Bool up)
{
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p || !p->uplink)
        return p ? VMK_BAD_PARAM : VMK_NOT_FOUND;
    // The backend's thread gives up when the port is being removed (the
    // remover waits for that thread).
    VMK_ReturnStatus st = dvs_portset_acquire_unless(p->ps, VMK_PORTSET_HANDLE_MUTABLE, p->removing);
    if (st != VMK_OK)
        return st;
    // Checked again under the hold, because removal may have begun or finished while this thread
    // waited for it.
    if (p->removing.load() || !dvs_port_lookup(port)) {
        dvs_portset_release(p->ps);
        return VMK_NOT_FOUND;
    }
    bool changed;
    {
        std::lock_guard<std::mutex> g(p->attr_lock);
        changed = p->link.state != (up ? 1u : 0u);
        p->link.state = up ? 1 : 0;
        dvs_port_attrs_changed(*p);
    }
    // The switch is called after attr_lock is dropped, since its handler may read the link status,
    // which takes that lock.
    if (changed) {
        hsw_hostlog_printf("dvs: uplink %s link %s", p->name.c_str(), up ? "up" : "down");
        st = dvs_call_update_op(p->ps, p->id, VMK_PORT_UPDATE_LINK_CHANGE, nullptr);
    }
    dvs_portset_release(p->ps);
    return st;
}

// A count of zero skips the look-up, and an unknown port is ignored. Every drop goes into
// backend_dropped; those for a full ring or for want of a packet are counted a second time under
// their reason. With 5 ring drops and 2 of another kind, backend_dropped grows by 7 and
// ring_dropped by 5.
void dvs_port_count_backend_drops(vmk_SwitchPortID port, uint64_t n, hsw_netdev_drop why)
{
    std::shared_ptr<dvs_port> p = n ? dvs_port_lookup(port) : nullptr;
    if (!p)
        return;
    p->backend_dropped.fetch_add(n, std::memory_order_relaxed);
    if (why == hsw_netdev_drop::ring)
        p->ring_dropped.fetch_add(n, std::memory_order_relaxed);
    else if (why == hsw_netdev_drop::no_packet)
        p->no_packet.fetch_add(n, std::memory_order_relaxed);
}

VMK_ReturnStatus dvs_port_set_mac(vmk_SwitchPortID port, const uint8_t mac[6])
{
    return dvs_with_port(port, [&](const std::shared_ptr<dvs_port> &p) -> VMK_ReturnStatus {
        // An uplink's address is its NIC's, given when it is added.
        if (p->uplink)
            return VMK_NOT_SUPPORTED;
        vmk_PortFRP frp;
        {
            std::lock_guard<std::mutex> g(p->attr_lock);
            memcpy(p->mac, mac, 6);
            // The copy starts from the filters in force and only the request is replaced. A switch
            // that leaves outputFilter untouched thereby keeps the old one when it is written back
            // below.
            frp = p->frp;
            vmk_PortFRP fresh;
            dvs_frp_for_mac(&fresh, mac);
            frp.requestedFilter = fresh.requestedFilter;
            p->frp.requestedFilter = fresh.requestedFilter;
        }
        VMK_ReturnStatus st = dvs_call_update_op(p->ps, p->id, VMK_PORT_UPDATE_ETH_FRP, &frp);
        std::lock_guard<std::mutex> g(p->attr_lock);
        p->frp.outputFilter = frp.outputFilter;
        return st;
    });
}

// An empty string is accepted and clears the UUID: vmk_PortGetVMInstanceUUID then answers that
// there is none. The text is stored before the update, so the switch can read the new value from
// inside it.
VMK_ReturnStatus dvs_port_set_vm_uuid(vmk_SwitchPortID port, const char *uuid)
{
    if (!uuid || strlen(uuid) >= VMK_VM_INSTANCE_UUID_MAX)
        return VMK_BAD_PARAM;
    return dvs_with_port(port, [&](const std::shared_ptr<dvs_port> &p) -> VMK_ReturnStatus {
        {
            std::lock_guard<std::mutex> g(p->attr_lock);
            p->vm_instance_uuid = uuid;
        }
        return dvs_call_update_op(p->ps, p->id, VMK_PORT_UPDATE_VM_UUID, nullptr);
    });
}

// Changes nothing in the record and carries no data; it only prompts the switch to look at the
// port's VLAN settings again.
VMK_ReturnStatus dvs_port_update_vlan(vmk_SwitchPortID port)
{
    return dvs_with_port(port, [&](const std::shared_ptr<dvs_port> &p) -> VMK_ReturnStatus {
        return dvs_call_update_op(p->ps, p->id, VMK_PORT_UPDATE_VLAN, nullptr);
    });
}

VMK_ReturnStatus dvs_port_query_uplinks(vmk_SwitchPortID port, std::vector<std::string> *uplinks)
{
    return dvs_with_port(port, [&](const std::shared_ptr<dvs_port> &p) -> VMK_ReturnStatus {
        vmk_PortsetQueryUplinkPolicy q = {};
        q.portID = p->id;
        // Tells the switch how many entries uplinkNames has room for.
        q.uplinkRoom = VMK_UPLINK_POLICY_MAX_UPLINKS;
        vmk_Portset *ps = p->ps;
        if (!ps->ops_set || !ps->ops.query)
            return VMK_NOT_SUPPORTED;
        VMK_ReturnStatus st = dvs_run_op(ps, [&] { return ps->ops.query(ps, VMK_PORTSET_QUERY_UPLINK_POLICY, &q); });
        // The list is rebuilt from what the query left in q even when it returned an error. q was
        // zeroed, so a switch that filled in nothing gives an empty list.
        if (uplinks) {
            uplinks->clear();
            // The switch's count is capped at the size of the array, and each name at its field's
            // length, so neither an excessive count nor an unterminated name is read past its end.
            for (uint32_t i = 0; i < q.numUplinks && i < VMK_UPLINK_POLICY_MAX_UPLINKS; i++)
                uplinks->emplace_back(q.uplinkNames[i], strnlen(q.uplinkNames[i], VMK_UPLINK_NAME_MAX));
        }
        return st;
    });
}

// A null ps_name searches every portset. Host ports are always candidates, ports that modules
// connected only with any set. The map is ordered by ID, so of several matches the one with the
// lowest ID is returned.
static VMK_ReturnStatus dvs_port_find_common(const char *ps_name, const char *client_name, bool any,
                                             vmk_SwitchPortID *out)
{
    if (!client_name || !out)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(dvs_registry_lock);
    // An unknown switch gives a null ps, which matches no port, so the result is the same
    // VMK_NOT_FOUND as for an unknown port.
    vmk_Portset *ps = ps_name ? dvs_portset_lookup(ps_name) : nullptr;
    for (auto &kv : dvs_ports)
        if ((!ps_name || kv.second->ps == ps) && (any || !kv.second->internal) && kv.second->name == client_name) {
            *out = kv.first;
            return VMK_OK;
        }
    return VMK_NOT_FOUND;
}

VMK_ReturnStatus dvs_port_find(const char *ps_name, const char *client_name, vmk_SwitchPortID *out)
{
    return dvs_port_find_common(ps_name, client_name, false, out);
}

VMK_ReturnStatus dvs_port_find_any(const char *ps_name, const char *client_name, vmk_SwitchPortID *out)
{
    return dvs_port_find_common(ps_name, client_name, true, out);
}

// The attributes copied under attr_lock belong to one moment. The counters are read one after
// another without it, so on a busy port they may be slightly out of step with each other.
VMK_ReturnStatus dvs_port_get_info(vmk_SwitchPortID port, dvs_port_info *info)
{
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p || !info)
        return p ? VMK_BAD_PARAM : VMK_NOT_FOUND;
    info->id = p->id;
    info->portset = p->ps->name;
    info->name = p->name;
    info->uplink = p->uplink;
    info->internal = p->internal;
    info->dvport = p->dvport;
    info->port_group = p->port_group;
    info->backend = p->backend_spec;
    {
        std::lock_guard<std::mutex> g(p->attr_lock);
        info->connected = p->connected;
        info->enabled = p->enabled;
        info->blocked = p->blocked;
        info->link = p->link;
        // This is the address in the filter the switch granted, not p->mac, so the two can differ
        // when the switch granted something other than what was asked.
        memcpy(info->mac, p->frp.outputFilter.unicastAddr, 6);
        info->devcaps = p->devcaps;
        info->mtu = p->mtu;
        info->filters = p->filters;
        info->vlans = p->vlans;
        info->headroom = p->headroom;
    }
    info->dispatch_stats = p->dispatch_stats.load();
    info->rx_frames = p->rx_frames.load();
    info->rx_dropped = p->rx_dropped.load();
    info->tx_frames = p->tx_frames.load();
    info->tx_dropped = p->tx_dropped.load();
    info->backend_dropped = p->backend_dropped.load();
    info->ring_dropped = p->ring_dropped.load();
    info->no_packet = p->no_packet.load();
    info->billed = p->billed.load();
    return VMK_OK;
}

// --- Port attributes (calls of the modules) ------------------------------------

template <typename Fn>
static VMK_ReturnStatus dvs_port_attr(vmk_SwitchPortID port, Fn fn)
{
    // fn runs with attr_lock held. It must not call anything that takes that lock again, such as
    // dvs_set_state or another vmk_Port call on the same port. The portset need not be held, and
    // the local reference keeps the record alive until fn returns.
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p)
        return VMK_NOT_FOUND;
    std::lock_guard<std::mutex> g(p->attr_lock);
    return fn(*p);
}

// Always ends the text with a zero byte once there is a buffer, cutting it if need be. A name of 7
// characters into a buffer of 5 copies 4, writes the zero and returns VMK_LIMIT_EXCEEDED, so a
// caller can use the shortened text or try again with more room.
static VMK_ReturnStatus dvs_copy_text(const std::string &s, char *buf, uint32_t len)
{
    if (!buf || len == 0)
        return VMK_BAD_PARAM;
    size_t n = s.size() < len - 1 ? s.size() : len - 1;
    memcpy(buf, s.data(), n);
    buf[n] = 0;
    return n < s.size() ? VMK_LIMIT_EXCEEDED : VMK_OK;
}

VMK_ReturnStatus vmk_PortClientNameGet(vmk_SwitchPortID port, char *buf, uint32_t len)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortClientNameGet"))
        return st;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus { return dvs_copy_text(p.name, buf, len); });
}

VMK_ReturnStatus vmk_PortIsUplink(vmk_SwitchPortID port, vmk_Bool *isUplink)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortIsUplink"))
        return st;
    if (!isUplink)
        return VMK_BAD_PARAM;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        *isUplink = p.uplink;
        return VMK_OK;
    });
}

VMK_ReturnStatus vmk_PortGetDVPortID(vmk_SwitchPortID port, char *buf, uint32_t len)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortGetDVPortID"))
        return st;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        // An unset ID is reported as not found instead of as an empty string, and before the
        // buffer is looked at.
        if (p.dvport.empty())
            return VMK_NOT_FOUND;
        return dvs_copy_text(p.dvport, buf, len);
    });
}

VMK_ReturnStatus vmk_PortGetVMBiosUUID(vmk_SwitchPortID port, char *buf, uint32_t len)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortGetVMBiosUUID"))
        return st;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        // Uplinks and ports that modules connected do not belong to a VM, so they have no UUID
        // even if one was given in the configuration.
        if (p.uplink || p.internal || p.vm_bios_uuid.empty())
            return VMK_NOT_FOUND;
        return dvs_copy_text(p.vm_bios_uuid, buf, len);
    });
}

VMK_ReturnStatus vmk_PortGetVMInstanceUUID(vmk_SwitchPortID port, char *buf, uint32_t len)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortGetVMInstanceUUID"))
        return st;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        if (p.uplink || p.internal || p.vm_instance_uuid.empty())
            return VMK_NOT_FOUND;
        return dvs_copy_text(p.vm_instance_uuid, buf, len);
    });
}

// The size includes the terminating zero: dvs_port_add and dvs_port_set_vm_uuid refuse anything
// that would not fit, so a buffer of this length is never cut short.
uint32_t vmk_PortVMInstanceUUIDMaxLen(void)
{
    return VMK_VM_INSTANCE_UUID_MAX;
}

VMK_ReturnStatus vmk_PortGetVirtualMAC(vmk_SwitchPortID port, uint8_t mac[6])
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortGetVirtualMAC"))
        return st;
    if (!mac)
        return VMK_BAD_PARAM;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        memcpy(mac, p.mac, 6);
        return VMK_OK;
    });
}

VMK_ReturnStatus vmk_PortQueryDevCap(vmk_SwitchPortID port, uint64_t *caps)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortQueryDevCap"))
        return st;
    if (!caps)
        return VMK_BAD_PARAM;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        *caps = p.devcaps;
        return VMK_OK;
    });
}

// Replaces the whole set of capabilities; bits missing from caps are turned off. The set is taken
// as asked, so inForce, which may be null, returns the same value. Only uplinks accept the call.
VMK_ReturnStatus vmk_PortUpdateDevCap(vmk_SwitchPortID port, uint64_t caps, uint64_t *inForce)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortUpdateDevCap"))
        return st;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        if (!p.uplink)
            return VMK_NOT_SUPPORTED;
        p.devcaps = caps;
        if (inForce)
            *inForce = p.devcaps;
        return VMK_OK;
    });
}

// A blocked port's frames are refused by dvs_port_dispatch. Since a switch may call this from
// inside its enable operation, the operations must run without attr_lock, which is taken here.
VMK_ReturnStatus vmk_PortUnblock(vmk_SwitchPortID port)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortUnblock"))
        return st;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        p.blocked = false;
        dvs_port_attrs_changed(p);
        return VMK_OK;
    });
}

VMK_ReturnStatus vmk_PortBlock(vmk_SwitchPortID port)
{
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        p.blocked = true;
        dvs_port_attrs_changed(p);
        return VMK_OK;
    });
}

VMK_ReturnStatus vmk_PortGetFRP(vmk_SwitchPortID port, vmk_PortFRP *frp)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortGetFRP"))
        return st;
    if (!frp)
        return VMK_BAD_PARAM;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        *frp = p.frp;
        return VMK_OK;
    });
}

// Changes the filter on behalf of a module that already holds the portset mutably. The request is
// stored first, the switch then decides on a copy, and whatever outputFilter that copy ends up
// with is put in force, whether or not the switch returned success.
VMK_ReturnStatus vmk_PortUpdateEthFRP(vmk_SwitchPortID port, const vmk_EthFilter *filter)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortUpdateEthFRP"))
        return st;
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p || !filter)
        return p ? VMK_BAD_PARAM : VMK_NOT_FOUND;
    if (vmk_PortsetHeldKind(p->ps) != VMK_PORTSET_HANDLE_MUTABLE)
        return VMK_BAD_PARAM;
    vmk_PortFRP frp;
    {
        std::lock_guard<std::mutex> g(p->attr_lock);
        p->frp.requestedFilter = *filter;
        frp = p->frp;
    }
    VMK_ReturnStatus st = dvs_call_update_op(p->ps, port, VMK_PORT_UPDATE_ETH_FRP, &frp);
    std::lock_guard<std::mutex> g(p->attr_lock);
    p->frp.outputFilter = frp.outputFilter;
    // The port's address follows the filter only if the switch agreed and the filter names a
    // unicast address. A filter for broadcast alone leaves the address as it was.
    if (st == VMK_OK && (filter->flags & VMK_ETH_FILTER_UNICAST_ADDR))
        memcpy(p->mac, filter->unicastAddr, 6);
    return st;
}

VMK_ReturnStatus vmk_PortGetLinkStatus(vmk_SwitchPortID port, vmk_LinkStatus *status)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortGetLinkStatus"))
        return st;
    if (!status)
        return VMK_BAD_PARAM;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        *status = p.link;
        return VMK_OK;
    });
}

// Only speed and duplex are taken from status. The change is stored without an update to the
// switch.
VMK_ReturnStatus vmk_PortSetLinkStatus(vmk_SwitchPortID port, const vmk_LinkStatus *status)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortSetLinkStatus"))
        return st;
    if (!status)
        return VMK_BAD_PARAM;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        if (!p.uplink)
            return VMK_NOT_SUPPORTED;
        // The NIC negotiates: the state stays what the wire says.
        p.link.speed = status->speed;
        p.link.duplex = status->duplex;
        return VMK_OK;
    });
}

// Carrier as the switch wants the virtual NIC to see it. It is kept in vnic_link_up, apart from
// link.state, which follows the cable set by dvs_port_set_link. Uplinks are refused.
VMK_ReturnStatus vmk_PortLinkStatusSet(vmk_SwitchPortID port, vmk_Bool up)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortLinkStatusSet"))
        return st;
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p)
        return VMK_NOT_FOUND;
    if (p->uplink)
        return VMK_NOT_SUPPORTED;
    {
        std::lock_guard<std::mutex> g(p->attr_lock);
        p->vnic_link_up = up;
        dvs_port_attrs_changed(*p);
    }
    // Called after attr_lock is dropped. A backend with no carrier to set still counts as success,
    // with the wish recorded in the port.
    if (p->dev && p->dev->ops->set_carrier)
        return p->dev->ops->set_carrier(p->dev, up);
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortSetMTU(vmk_SwitchPortID port, uint32_t mtu)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortSetMTU"))
        return st;
    // Both ends are allowed: 68 and 9000 pass, 67 and 9001 do not.
    if (mtu < 68 || mtu > 9000)
        return VMK_BAD_PARAM;
    // The backend's set_mtu runs under attr_lock here, so it must not call back into anything that
    // takes this port's lock.
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        // An uplink's interface takes the MTU first; a refusal keeps the old one.
        if (p.dev && p.dev->ops->set_mtu)
            if (VMK_ReturnStatus st = p.dev->ops->set_mtu(p.dev, mtu))
                return st;
        p.mtu = mtu;
        return VMK_OK;
    });
}

VMK_ReturnStatus vmk_PortGetMTU(vmk_SwitchPortID port, uint32_t *mtu)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortGetMTU"))
        return st;
    if (!mtu)
        return VMK_BAD_PARAM;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        *mtu = p.mtu;
        return VMK_OK;
    });
}

VMK_ReturnStatus vmk_PortSetHeadroomLen(vmk_SwitchPortID port, uint32_t len)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortSetHeadroomLen"))
        return st;
    // 0 to 256 bytes; 0 asks for no extra room.
    if (len > 256)
        return VMK_BAD_PARAM;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        p.headroom = len;
        return VMK_OK;
    });
}

// The form the backends use through hsw_netdev_port: it has no status to return, so an unknown
// port reads as a headroom of 0.
uint32_t dvs_port_headroom(vmk_SwitchPortID port)
{
    uint32_t len = 0;
    dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        len = p.headroom;
        return VMK_OK;
    });
    return len;
}

VMK_ReturnStatus vmk_PortGetHeadroomLen(vmk_SwitchPortID port, uint32_t *len)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortGetHeadroomLen"))
        return st;
    if (!len)
        return VMK_BAD_PARAM;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        *len = p.headroom;
        return VMK_OK;
    });
}

void vmk_VLANBitmapInit(vmk_VLANBitmap *bitmap)
{
    if (bitmap)
        memset(bitmap, 0, sizeof(*bitmap));
}

// One bit per VLAN, lowest bit first in each byte. VLAN 100 is bit 4 of byte 12 (100 / 8 = 12,
// remainder 4), so 0x10 is set there. IDs above 4095 are refused, which keeps the index inside the
// map.
VMK_ReturnStatus vmk_VLANBitmapSet(vmk_VLANBitmap *bitmap, uint32_t vlan)
{
    if (!bitmap || vlan > 4095)
        return VMK_BAD_PARAM;
    bitmap->bits[vlan / 8] |= (uint8_t)(1u << (vlan % 8));
    return VMK_OK;
}

VMK_ReturnStatus vmk_VLANBitmapClr(vmk_VLANBitmap *bitmap, uint32_t vlan)
{
    if (!bitmap || vlan > 4095)
        return VMK_BAD_PARAM;
    // The mask is narrowed to a byte after inversion: for VLAN 100 it is 0xEF, which clears bit 4
    // and keeps the other seven.
    bitmap->bits[vlan / 8] &= (uint8_t)~(1u << (vlan % 8));
    return VMK_OK;
}

// A null map or an ID above 4095 reads as not set; there is no status to tell the two apart from a
// clear bit.
vmk_Bool vmk_VLANBitmapGet(const vmk_VLANBitmap *bitmap, uint32_t vlan)
{
    return bitmap && vlan <= 4095 && (bitmap->bits[vlan / 8] & (1u << (vlan % 8)));
}

VMK_ReturnStatus vmk_PortUpdateVlan(vmk_SwitchPortID port, const vmk_VLANBitmap *bitmap)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortUpdateVlan"))
        return st;
    if (!bitmap)
        return VMK_BAD_PARAM;
    return dvs_port_attr(port, [&](dvs_port &p) -> VMK_ReturnStatus {
        if (!p.uplink)
            return VMK_NOT_SUPPORTED;
        // Replaces the whole map, so VLANs missing from the new one are gone. The switch is not
        // called.
        p.vlans = *bitmap;
        return VMK_OK;
    });
}

// Two filters are the same when class, address and destination port all agree. Apply uses this to
// find duplicates and remove to find its target, so a caller removes a filter by describing it
// again.
static bool dvs_filter_equal(const vmk_PortFilter &a, const vmk_PortFilter &b)
{
    return a.filterClass == b.filterClass && memcmp(a.mac, b.mac, 6) == 0 && a.destPort == b.destPort;
}

VMK_ReturnStatus vmk_PortFilterApply(vmk_SwitchPortID uplink, const vmk_PortFilter *filter)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortFilterApply"))
        return st;
    // The destination must exist when the filter is applied. This look-up is made before
    // dvs_port_attr takes the uplink's attr_lock.
    if (!filter || filter->filterClass != VMK_PORT_FILTER_CLASS_MAC_ONLY || !dvs_port_lookup(filter->destPort))
        return VMK_BAD_PARAM;
    return dvs_port_attr(uplink, [&](dvs_port &p) -> VMK_ReturnStatus {
        if (!p.uplink)
            return VMK_NOT_SUPPORTED;
        if (vmk_PortsetHeldKind(p.ps) != VMK_PORTSET_HANDLE_MUTABLE)
            return VMK_BAD_PARAM;
        // Duplicates are looked for before the limit, so applying a filter again to a full uplink
        // answers VMK_EXISTS and not VMK_LIMIT_EXCEEDED.
        for (const vmk_PortFilter &f : p.filters)
            if (dvs_filter_equal(f, *filter))
                return VMK_EXISTS;
        if (p.filters.size() >= VMK_PORT_FILTERS_MAX)
            return VMK_LIMIT_EXCEEDED;
        p.filters.push_back(*filter);
        return VMK_OK;
    });
}

// Needs the portset held mutably, like applying. The port's kind is not checked: filters are added
// to uplinks only, so any other port has an empty list and answers VMK_NOT_FOUND.
VMK_ReturnStatus vmk_PortFilterRemove(vmk_SwitchPortID uplink, const vmk_PortFilter *filter)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortFilterRemove"))
        return st;
    if (!filter)
        return VMK_BAD_PARAM;
    return dvs_port_attr(uplink, [&](dvs_port &p) -> VMK_ReturnStatus {
        if (vmk_PortsetHeldKind(p.ps) != VMK_PORTSET_HANDLE_MUTABLE)
            return VMK_BAD_PARAM;
        for (auto it = p.filters.begin(); it != p.filters.end(); ++it)
            if (dvs_filter_equal(*it, *filter)) {
                // The function returns right after the erase, because the iterator is no longer
                // valid. One match is enough, since apply admits no duplicates.
                p.filters.erase(it);
                return VMK_OK;
            }
        return VMK_NOT_FOUND;
    });
}

VMK_ReturnStatus vmk_PortUpdateDispatchStats(vmk_SwitchPortID port, vmk_PktHandle *pkt)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortUpdateDispatchStats"))
        return st;
    if (!pkt)
        return VMK_BAD_PARAM;
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p)
        return VMK_NOT_FOUND;
    // The counter is atomic, so attr_lock is not taken on this per-packet path. The packet is
    // checked for null but not read.
    p->dispatch_stats.fetch_add(1, std::memory_order_relaxed);
    return VMK_OK;
}
