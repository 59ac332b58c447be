// The host's property store on its own: a switch of a test class whose
// handlers record their calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dvs/dvs.h"
#include "dvs/dvs_internal.h"
#include "dvs/dvs_prop.h"
#include "uw/host_root.h"
#include "vmk/vmk.h"

namespace {

constexpr const char *CLASS = "prop_test_class";
constexpr const char *PS = "psprop";

// One handler call as the tests see it. Calls of all kinds go into a single list, so their order
// across handlers can be checked; the port stays 0 for calls that concern the whole portset.
struct prop_call {
    std::string op;      // "set", "get", "poll", "clear", "state", "connect"
    std::string key;
    vmk_SwitchPortID port = 0;
    std::string value;
    uint32_t flags = 0;
    uint32_t held = 0;   // how this thread held the portset during the call
    vmk_ModuleID module = 0;
};

// Handlers can run on other threads than the test's, so the list is locked. The lock covers calls
// only: set_result, poll_value and seed_keys are read by the handlers without it.
std::mutex calls_lock;
std::vector<prop_call> calls;
// Returned by both set handlers. The call is recorded even when this makes it a refusal.
VMK_ReturnStatus set_result = VMK_OK;
std::string poll_value;          // what the port poll reports present ("" absent)
std::vector<std::string> seed_keys;  // keys the test class's connect seeds
// Set whenever the class is initialised, so it follows a switch that is destroyed and created
// again; null while there is none.
vmk_Portset *the_ps;

prop_call mk(const char *op, const char *key, vmk_SwitchPortID port = 0, std::string value = "", uint32_t flags = 0)
{
    prop_call c;
    c.op = op;
    c.key = key;
    c.port = port;
    c.value = std::move(value);
    c.flags = flags;
    return c;
}

void record(prop_call c)
{
    // The hold and the current module belong to the calling thread at this moment, so they are
    // read here, inside the handler, and not later by the test.
    c.held = the_ps ? vmk_PortsetHeldKind(the_ps) : 0;
    c.module = vmk_ModuleCurrentID;
    std::lock_guard<std::mutex> g(calls_lock);
    calls.push_back(std::move(c));
}

// Returns a copy, so the test can examine it without the lock while further calls are recorded.
std::vector<prop_call> calls_of(const std::string &op)
{
    std::lock_guard<std::mutex> g(calls_lock);
    std::vector<prop_call> v;
    for (auto &c : calls)
        if (c.op == op)
            v.push_back(c);
    return v;
}

VMK_ReturnStatus ps_set(vmk_Portset *, const char *key, const void *value, uint32_t len, uint32_t flags)
{
    // Built from pointer and length, so zero bytes are kept. A value set with its terminator
    // compares equal only to a string that includes that terminator.
    record(mk("set", key, 0, std::string(static_cast<const char *>(value), len), flags));
    return set_result;
}

VMK_ReturnStatus ps_clear(vmk_Portset *, const char *key)
{
    record(mk("clear", key));
    return VMK_OK;
}

void ps_state(const char *, void *, int32_t *state)
{
    record(mk("state", "", 0, std::to_string(*state)));
}

VMK_ReturnStatus port_set(void *, vmk_SwitchPortID port, const char *key, const void *value, uint32_t len,
                          uint32_t flags)
{
    record(mk("set", key, port, std::string(static_cast<const char *>(value), len), flags));
    return set_result;
}

VMK_ReturnStatus port_get(void *, vmk_SwitchPortID port, const char *key, void *value, uint32_t len, uint32_t)
{
    record(mk("get", key, port));
    // The whole room is cleared before the copy, and a value longer than the room is cut to it.
    memset(value, 0, len);
    memcpy(value, poll_value.data(), std::min<size_t>(len, poll_value.size()));
    return VMK_OK;
}

vmk_Bool port_poll(void *, vmk_SwitchPortID port, const char *key, uint32_t *size)
{
    record(mk("poll", key, port));
    // An empty poll_value means the property is absent; the size is then left unset and should not
    // be used.
    if (poll_value.empty())
        return VMK_FALSE;
    *size = (uint32_t)poll_value.size();
    return VMK_TRUE;
}

const vmk_VDSPortsetPropOps ps_ops = {ps_set, ps_state, ps_clear};
const vmk_VDSPortPropOps port_ops = {port_set, port_get, port_poll};

// The test class: its connect seeds the keys of seed_keys as a switch does.
VMK_ReturnStatus class_connect(vmk_Portset *, vmk_SwitchPortID port)
{
    for (const std::string &k : seed_keys) {
        uint32_t len = 0;
        // A null buffer with length 0 only asks whether the key exists. Seeding just the missing
        // keys keeps a value stored earlier from being overwritten by "init=0", which is 7 bytes
        // with its terminator.
        if (vmk_VDSLocalCachePortDataGet(port, k.c_str(), nullptr, &len) == VMK_NOT_FOUND)
            vmk_VDSLocalCachePortDataSet(port, k.c_str(), "init=0", 7);
    }
    // Recorded at the end of the connect; values delivered before the connect therefore stand in
    // front of this entry in the list.
    record(mk("connect", "", port));
    return VMK_OK;
}

VMK_ReturnStatus class_init(vmk_Portset *ps)
{
    vmk_PortsetOps ops = {};
    ops.portConnect = class_connect;
    the_ps = ps;
    return vmk_PortsetSetOps(ps, &ops);
}

std::string real(const std::string &host_path)
{
    // Turns a path as the host sees it into the real path where the files lie.
    return hsw_host_path(host_path.c_str());
}

class dvs_prop_test : public ::testing::Test {
protected:
    vmk_ModuleID mod = 0;
    // The scope is kept with each handle because portset and port registrations have separate
    // unregister calls.
    std::vector<std::pair<vmk_VDSClientHandle, bool>> handles;  // handle, port scope

    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> g(calls_lock);
            calls.clear();
        }
        set_result = VMK_OK;
        poll_value.clear();
        seed_keys.clear();
        // Stored values outlive the switch, so the store is emptied before it is created.
        // Otherwise a value of an earlier test would be delivered to this one's handlers.
        std::filesystem::remove_all(real(DVS_PROP_DIR));
        mod = hsw_module_create("proptest");
        ASSERT_NE(mod, VMK_INVALID_MODULE_ID);
        ASSERT_EQ(vmk_PortsetClassRegister(mod, CLASS, class_init), VMK_OK);
        create();
    }

    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the registrations go first, then the switch, and
        // only then the class it was made from and the module that owns the class.
        unregister_all();
        dvs_switch_destroy(PS);
        the_ps = nullptr;
        EXPECT_EQ(vmk_PortsetClassUnregister(CLASS), VMK_OK);
        hsw_module_destroy(mod);
    }

    // Name and uuid are the same on each call, so a test that destroys the switch and calls this
    // again gets the same switch back, as far as the store is concerned.
    void create() { ASSERT_EQ(dvs_switch_create(CLASS, PS, 64, "uuid-prop-1"), VMK_OK); }

    void unregister_all()
    {
        // Lets deliveries begun by a registration finish before their handles are given up.
        dvs_prop_sync();
        for (auto &[h, port] : handles)
            if (port)
                vmk_VDSClientPortUnregister(h);
            else
                vmk_VDSClientPortsetUnregister(h);
        handles.clear();
    }

    void reg_portset(const char *key, vmk_Bool vol = VMK_FALSE)
    {
        vmk_VDSClientHandle h;
        // The registration is made as the test's module; handlers later run under that same module
        // ID, which the first test checks.
        hsw_module_scope s(mod);
        ASSERT_EQ(vmk_VDSClientPortsetRegister(&h, PS, key, &ps_ops, vol), VMK_OK);
        handles.emplace_back(h, false);
    }

    void reg_port(const char *key)
    {
        vmk_VDSClientHandle h;
        hsw_module_scope s(mod);
        ASSERT_EQ(vmk_VDSClientPortRegister(&h, PS, key, &port_ops), VMK_OK);
        handles.emplace_back(h, true);
    }

    vmk_SwitchPortID add_port(const char *name, const char *dvport)
    {
        dvs_port_config c;
        c.name = name;
        // The dvport names the directory that holds the port's values, so adding a port with the
        // same dvport again finds them. A failed add is reported and gives back ID 0.
        c.dvport = dvport;
        vmk_SwitchPortID id = 0;
        std::string err;
        EXPECT_EQ(dvs_port_add(PS, &c, &id, &err), VMK_OK) << err;
        return id;
    }
};

TEST_F(dvs_prop_test, PortsetSetKeepsWhatTheHandlerAccepts)
{
    reg_portset("com.example.a");
    // The array size counts the terminator, so 6 bytes are stored and compared.
    const char v1[] = "first";
    ASSERT_EQ(dvs_prop_portset_set(PS, "com.example.a", v1, sizeof(v1)), VMK_OK);
    auto sets = calls_of("set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].value, std::string(v1, sizeof(v1)));
    // No flag marks a value set just now; one delivered from the store carries the restored flag
    // instead.
    EXPECT_EQ(sets[0].flags, 0u);
    EXPECT_EQ(sets[0].held, (uint32_t)VMK_PORTSET_HANDLE_MUTABLE);
    EXPECT_EQ(sets[0].module, mod);
    std::string got;
    ASSERT_EQ(dvs_prop_portset_get(PS, "com.example.a", &got), VMK_OK);
    EXPECT_EQ(got, std::string(v1, sizeof(v1)));
    EXPECT_TRUE(std::filesystem::exists(real(std::string(DVS_PROP_DIR) + "/" + PS + "/portset/com.example.a")));

    // The handler's own status comes back to the caller unchanged, and the refused value does not
    // replace the stored "first".
    set_result = 0xbad0007;
    EXPECT_EQ(dvs_prop_portset_set(PS, "com.example.a", "second", 7), 0xbad0007u);
    ASSERT_EQ(dvs_prop_portset_get(PS, "com.example.a", &got), VMK_OK);
    EXPECT_EQ(got, std::string(v1, sizeof(v1)));

    set_result = VMK_OK;
    EXPECT_EQ(dvs_prop_portset_clear(PS, "com.example.a"), VMK_OK);
    EXPECT_EQ(calls_of("clear").size(), 1u);
    EXPECT_EQ(dvs_prop_portset_get(PS, "com.example.a", &got), VMK_NOT_FOUND);
}

TEST_F(dvs_prop_test, KeptValuesAreDeliveredAtRegistrationAndSurviveTheSwitch)
{
    // There is no registrant yet, so the value goes straight into the store.
    ASSERT_EQ(dvs_prop_portset_set(PS, "com.example.b", "kept", 5), VMK_OK);
    EXPECT_TRUE(calls_of("set").empty());
    reg_portset("com.example.b");
    // The registration can return before the kept value is delivered, so the test waits here
    // before it looks at the calls.
    dvs_prop_sync();
    auto sets = calls_of("set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].value, std::string("kept", 5));
    EXPECT_EQ(sets[0].flags, (uint32_t)VMK_VDS_PROP_FLAG_RESTORED);
    EXPECT_EQ(sets[0].held, (uint32_t)VMK_PORTSET_HANDLE_MUTABLE);

    // The switch goes and comes back: the value is delivered again.
    unregister_all();
    dvs_switch_destroy(PS);
    create();
    reg_portset("com.example.b");
    dvs_prop_sync();
    // One delivery for each of the two registrations; the list is not cleared in between.
    EXPECT_EQ(calls_of("set").size(), 2u);
}

TEST_F(dvs_prop_test, RegistrationRules)
{
    reg_portset("com.example.c");
    vmk_VDSClientHandle h;
    // The three refusals in turn: a key that already has a registrant, a switch that does not
    // exist, and a key with a space in it. None of them yields a handle to unregister.
    EXPECT_EQ(vmk_VDSClientPortsetRegister(&h, PS, "com.example.c", &ps_ops, VMK_FALSE), VMK_EXISTS);
    EXPECT_EQ(vmk_VDSClientPortsetRegister(&h, "nosuch", "com.example.d", &ps_ops, VMK_FALSE), VMK_NOT_FOUND);
    EXPECT_EQ(vmk_VDSClientPortsetRegister(&h, PS, "bad key", &ps_ops, VMK_FALSE), VMK_BAD_PARAM);
    EXPECT_TRUE(dvs_prop_registered(PS, "com.example.c"));
    unregister_all();
    EXPECT_FALSE(dvs_prop_registered(PS, "com.example.c"));
    // Without a registrant the value is kept and nobody is called.
    EXPECT_EQ(dvs_prop_portset_set(PS, "com.example.c", "x", 2), VMK_OK);
    EXPECT_TRUE(calls_of("set").empty());
}

// A module unregistering its key with the portset held while the
// management plane sets that key: neither waits for the other for ever.
TEST_F(dvs_prop_test, UnregisteringWithThePortsetHeldWhileTheKeyIsSet)
{
    // Not registered through reg_portset, because the churn thread replaces this handle in every
    // round and the fixture's list would hold an old one.
    vmk_VDSClientHandle h = nullptr;
    {
        hsw_module_scope s(mod);
        ASSERT_EQ(vmk_VDSClientPortsetRegister(&h, PS, "com.example.race", &ps_ops, VMK_FALSE), VMK_OK);
    }
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> sets{0};
    auto setter = std::async(std::launch::async, [&]() -> VMK_ReturnStatus {
        while (!stop.load()) {
            VMK_ReturnStatus st = dvs_prop_portset_set(PS, "com.example.race", "v", 2);
            if (st != VMK_OK) {
                // A failing set also raises stop, so that the churn thread does not wait for ever
                // for a first successful set.
                stop = true;
                return st;
            }
            sets++;
        }
        return VMK_OK;
    });
    auto churn = std::async(std::launch::async, [&]() -> VMK_ReturnStatus {
        // The churn starts once the setter runs, so the two overlap.
        while (sets.load() == 0 && !stop.load())
            std::this_thread::yield();
        for (int i = 0; i < 300; i++) {
            vmk_Portset *held = nullptr;
            // The set handler runs with the portset held. An unregister that waited for a running
            // handler while this thread holds the portset would never return, and that is the case
            // being provoked.
            if (vmk_PortsetAcquireByName(PS, VMK_PORTSET_HANDLE_MUTABLE, &held) != VMK_OK)
                return VMK_FAILURE;
            VMK_ReturnStatus st;
            {
                hsw_module_scope s(mod);
                // Between these two calls the key has no registrant. A set that falls into the gap
                // is merely stored and still returns VMK_OK, so the setter goes on.
                st = vmk_VDSClientPortsetUnregister(h);
                if (st == VMK_OK)
                    st = vmk_VDSClientPortsetRegister(&h, PS, "com.example.race", &ps_ops, VMK_FALSE);
            }
            vmk_PortsetRelease(held);
            if (st != VMK_OK)
                return st;
            std::this_thread::yield();
        }
        return VMK_OK;
    });
    // Each thread gets a time limit. When the churn does not end in 60 seconds, the setter is not
    // waited for at all.
    bool finished = churn.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    stop = true;
    finished = finished && setter.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!finished) {
        ADD_FAILURE() << "the unregistration and the set are waiting for each other";
        // Leaves the process at once: the destructors of futures from std::async wait for their
        // threads, so a normal return would hang on the two blocked ones.
        std::_Exit(1);
    }
    EXPECT_EQ(churn.get(), VMK_OK);
    EXPECT_EQ(setter.get(), VMK_OK);
    EXPECT_GT(sets.load(), 0u);
    // Hands the handle of the last round to the fixture, whose TearDown then unregisters it.
    handles.emplace_back(h, false);
}

TEST_F(dvs_prop_test, VolatileStateGoesToItsHandlerOnly)
{
    reg_portset("com.example.volatile.state", VMK_TRUE);
    reg_portset("com.example.plain");
    // The state arrives as a number and is recorded as text, hence "2". The plain key uses the
    // same handlers but was not registered as volatile, so its state is refused.
    EXPECT_EQ(dvs_prop_portset_state(PS, "com.example.volatile.state", 2), VMK_OK);
    auto st = calls_of("state");
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].value, "2");
    EXPECT_EQ(dvs_prop_portset_state(PS, "com.example.plain", 1), VMK_NOT_SUPPORTED);
}

TEST_F(dvs_prop_test, PortDataReadIsZeroPaddedToTheRoom)
{
    vmk_SwitchPortID p = add_port("vm1.eth0", "101");
    const char text[] = "cfg=abc";
    // Only the 7 characters are stored, without a terminator, so the zeros found after them come
    // from the read itself.
    ASSERT_EQ(vmk_VDSPortDataSet(p, "com.example.cfg", text, 7), VMK_OK);
    // The filler shows which bytes a read has written; it is put back before the next case.
    std::vector<char> buf(4096, 'x');
    uint32_t len = 4096;
    ASSERT_EQ(vmk_VDSPortDataGet(p, "com.example.cfg", buf.data(), &len), VMK_OK);
    // The length comes back as the full room and not as the 7 stored bytes.
    EXPECT_EQ(len, 4096u);
    EXPECT_EQ(std::string(buf.data(), 7), "cfg=abc");
    for (size_t i = 7; i < buf.size(); i++)
        ASSERT_EQ(buf[i], 0) << i;

    // A value longer than the room: its own length, nothing copied.
    std::string big(5000, 'b');
    ASSERT_EQ(vmk_VDSPortDataSet(p, "com.example.cfg", big.data(), (uint32_t)big.size()), VMK_OK);
    std::fill(buf.begin(), buf.end(), 'x');
    len = 4096;
    ASSERT_EQ(vmk_VDSPortDataGet(p, "com.example.cfg", buf.data(), &len), VMK_OK);
    // A length above the 4096 offered is how the caller learns that the value did not fit.
    EXPECT_EQ(len, 5000u);
    EXPECT_EQ(buf[0], 'x');
    // The length is both input and output, so it is set again before each read.
    len = 4096;
    EXPECT_EQ(vmk_VDSPortDataGet(p, "com.example.none", buf.data(), &len), VMK_NOT_FOUND);

    // The local cache reports the value's own length and copies what fits.
    len = 10;
    ASSERT_EQ(vmk_VDSLocalCachePortDataGet(p, "com.example.cfg", buf.data(), &len), VMK_OK);
    EXPECT_EQ(len, 5000u);
    // The buffer still held the filler, so these 10 bytes were copied by this call.
    EXPECT_EQ(std::string(buf.data(), 10), std::string(10, 'b'));

    // An empty value read into no room: nothing is touched.
    ASSERT_EQ(vmk_VDSPortDataSet(p, "com.example.empty", "", 0), VMK_OK);
    len = 0;
    EXPECT_EQ(vmk_VDSPortDataGet(p, "com.example.empty", nullptr, &len), VMK_OK);
    EXPECT_EQ(len, 0u);
}

TEST_F(dvs_prop_test, KeptPortValuesAreDeliveredWhileThePortConnects)
{
    reg_port("com.example.port.cfg");
    reg_port(DVS_PROP_PORT_GROUP_KEY);
    // The class's connect seeds this key through the local cache, which calls no handler; that is
    // why a single set is expected below.
    seed_keys = {"com.example.port.cfg"};
    // Nothing kept yet: only the port group is delivered; the seed is kept.
    dvs_port_config c;
    c.name = "vm2.eth0";
    c.dvport = "102";
    c.port_group = "pg-a";
    vmk_SwitchPortID p = 0;
    ASSERT_EQ(dvs_port_add(PS, &c, &p, nullptr), VMK_OK);
    auto sets = calls_of("set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].key, DVS_PROP_PORT_GROUP_KEY);
    EXPECT_EQ(sets[0].value, std::string("pg-a", 5));
    EXPECT_EQ(sets[0].flags, (uint32_t)VMK_VDS_PROP_FLAG_RESTORED);
    std::string got;
    ASSERT_EQ(dvs_prop_port_get(p, "com.example.port.cfg", &got), VMK_OK);
    EXPECT_EQ(got, std::string("init=0", 7));

    // What the switch stored is delivered at the next connect, before the
    // connect goes on, with the portset held.
    ASSERT_EQ(vmk_VDSPortDataSet(p, "com.example.port.cfg", "cfg=42", 7), VMK_OK);
    ASSERT_EQ(dvs_prop_port_set(p, DVS_PROP_PORT_GROUP_KEY, "pg-b", 5), VMK_OK);
    ASSERT_EQ(dvs_port_remove(p), VMK_OK);
    {
        std::lock_guard<std::mutex> g(calls_lock);
        // Dropped after the removal, so that the list holds only what the second connect causes.
        calls.clear();
    }
    ASSERT_EQ(dvs_port_add(PS, &c, &p, nullptr), VMK_OK);
    std::vector<prop_call> all;
    {
        std::lock_guard<std::mutex> g(calls_lock);
        all = calls;
    }
    // Two deliveries and the connect. The connect must come last, while the order of the two
    // deliveries is left open, so they are gathered in a map.
    ASSERT_EQ(all.size(), 3u);
    std::map<std::string, std::string> delivered;
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(all[i].op, "set");
        EXPECT_EQ(all[i].port, p);
        EXPECT_EQ(all[i].held, (uint32_t)VMK_PORTSET_HANDLE_MUTABLE);
        delivered[all[i].key] = all[i].value;
    }
    EXPECT_EQ(all[2].op, "connect");
    EXPECT_EQ(delivered["com.example.port.cfg"], std::string("cfg=42", 7));
    // The configuration still says "pg-a": the stored port group wins over the one given when the
    // port is added.
    EXPECT_EQ(delivered[DVS_PROP_PORT_GROUP_KEY], std::string("pg-b", 5));
}

TEST_F(dvs_prop_test, ChangeNotificationPollsAndKeepsWhatIsPresent)
{
    reg_port("com.example.port.state");
    // This key differs from the other in holding "volatile" in its name; the port registration
    // takes no flag for it.
    reg_port("com.example.port.volatile.vlan");
    vmk_SwitchPortID p = add_port("vm3.eth0", "103");
    // The length is given because the value includes its zero byte: 7 characters and the
    // terminator.
    poll_value = std::string("state=1\0", 8);
    vmk_Portset *ps = nullptr;
    // The notification is sent with the portset held for change, and the hold is given back before
    // the results are checked.
    ASSERT_EQ(vmk_PortsetAcquireByPortID(p, VMK_PORTSET_HANDLE_MUTABLE, &ps), VMK_OK);
    EXPECT_EQ(vmk_PortNotifyChange(p, VMK_PORT_CHANGE_PROPERTY), VMK_OK);
    vmk_PortsetRelease(ps);
    // Each of the two registered keys is polled once and, being present, read once.
    EXPECT_EQ(calls_of("poll").size(), 2u);
    EXPECT_EQ(calls_of("get").size(), 2u);
    std::string got;
    ASSERT_EQ(dvs_prop_port_get(p, "com.example.port.state", &got), VMK_OK);
    EXPECT_EQ(got, poll_value);
    ASSERT_EQ(dvs_prop_port_get(p, "com.example.port.volatile.vlan", &got), VMK_OK);
    EXPECT_EQ(got, poll_value);
    // Durable keys are files, volatile ones are not.
    auto dir = real(std::string(DVS_PROP_DIR) + "/" + PS + "/port/103");
    EXPECT_TRUE(std::filesystem::exists(dir + "/com.example.port.state"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/com.example.port.volatile.vlan"));
    EXPECT_EQ(dvs_prop_port_notify_count(p), 1u);

    // Absent: nothing read, nothing changed.
    poll_value.clear();
    EXPECT_EQ(dvs_prop_port_poll(p), VMK_OK);
    EXPECT_EQ(calls_of("get").size(), 2u);
    ASSERT_EQ(dvs_prop_port_get(p, "com.example.port.state", &got), VMK_OK);
    EXPECT_EQ(got, std::string("state=1\0", 8));
}

TEST_F(dvs_prop_test, NamesFromOutsideStayInsideTheStore)
{
    // Both names try to climb out of the store's directory; they must be accepted and yet stay
    // inside it.
    vmk_SwitchPortID p = add_port("vm/../../x", "../../../escape");
    ASSERT_EQ(vmk_VDSPortDataSet(p, "com.example.k", "v", 2), VMK_OK);
    std::string got;
    ASSERT_EQ(dvs_prop_port_get(p, "com.example.k", &got), VMK_OK);
    EXPECT_EQ(got, std::string("v", 2));
    // Walks the entire host root and not just the store, so a file written elsewhere would be
    // found. The rfind at position 0 tests that the path begins with the store's directory.
    for (auto &e : std::filesystem::recursive_directory_iterator(hsw_host_root())) {
        std::string path = e.path().string();
        if (e.is_regular_file() && path.find("com.example.k") != std::string::npos) {
            EXPECT_EQ(path.rfind(real(DVS_PROP_DIR), 0), 0u) << path;
        }
    }
    EXPECT_EQ(dvs_prop_port_keys(p), std::vector<std::string>{"com.example.k"});
    // A key holding a path names one file inside the store.
    EXPECT_EQ(vmk_VDSPortDataSet(p, "../../k", "v", 2), VMK_OK);
    EXPECT_FALSE(std::filesystem::exists(real(DVS_PROP_DIR) + "/k"));
}

TEST_F(dvs_prop_test, HostPropertyLookupReportsTheStoredLength)
{
    // Ten digits and the terminator make 11 bytes.
    ASSERT_EQ(vmk_VDSHostPropSet(PS, "com.example.host", "0123456789", 11), VMK_OK);
    char buf[8] = "zzzzzzz";
    uint32_t n = 0;
    // 8 bytes are too few for 11: the call succeeds, reports 11 and leaves the buffer as it was.
    // The 16 byte buffer below then receives the value.
    ASSERT_EQ(vmk_VDSHostPropLookup(PS, "com.example.host", buf, sizeof(buf), &n), VMK_OK);
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(buf[0], 'z');
    char big[16];
    ASSERT_EQ(vmk_VDSHostPropLookup(PS, "com.example.host", big, sizeof(big), &n), VMK_OK);
    EXPECT_STREQ(big, "0123456789");
    EXPECT_EQ(vmk_VDSHostPropLookup(PS, "com.example.nohost", big, sizeof(big), &n), VMK_NOT_FOUND);
    EXPECT_EQ(vmk_VDSHostPropSet("nosuch", "com.example.host", "a", 2), VMK_NOT_FOUND);
}

// A writer killed at any moment leaves the old or the new value, whole.
TEST_F(dvs_prop_test, KilledWriterLeavesOldOrNewValue)
{
    // The two values differ in length and in letter, so a cut or mixed result equals neither.
    const std::string a(3000, 'a'), b(7000, 'b');
    ASSERT_EQ(vmk_VDSHostPropSet(PS, "com.example.crash", a.data(), (uint32_t)a.size()), VMK_OK);
    for (int round = 0; round < 8; round++) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            // The child leaves this loop only by _exit or by being killed, so it never runs the
            // rest of the test or the fixture's TearDown.
            for (uint64_t i = 0;; i++) {
                const std::string &v = i % 2 ? a : b;
                if (vmk_VDSHostPropSet(PS, "com.example.crash", v.data(), (uint32_t)v.size()) != VMK_OK)
                    _exit(3);
                // One byte per finished write tells the parent how far the child has come.
                char c = 1;
                if (write(fds[1], &c, 1) != 1)
                    _exit(4);
            }
        }
        // With the parent's copy of the write end closed, a child that dies early makes the read
        // below return 0 instead of blocking for ever.
        close(fds[1]);
        // Let it write a few times, then kill it in the middle of the next.
        char c;
        // Waits for 2 writes in the first round and 9 in the last, so the kill comes at varied
        // points.
        for (int i = 0; i < 2 + round; i++)
            ASSERT_EQ(read(fds[0], &c, 1), 1);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fds[0]);
        // The child must have died by the signal; an ordinary exit would mean that a write to the
        // store or to the pipe had failed.
        EXPECT_TRUE(WIFSIGNALED(status));
        std::string got;
        ASSERT_EQ(dvs_prop_portset_get(PS, "com.example.crash", &got), VMK_OK);
        EXPECT_TRUE(got == a || got == b) << "round " << round << ": " << got.size() << " bytes";
    }
}

// Files under the store whose names hold text (recursively).
std::vector<std::string> store_files(const std::string &text)
{
    std::vector<std::string> out;
    std::error_code ec;
    // Errors go into ec instead of being thrown, and the iterator then becomes the end iterator. A
    // missing store directory therefore gives an empty list.
    for (auto it = std::filesystem::recursive_directory_iterator(hsw_host_path(DVS_PROP_DIR), ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().find(text) != std::string::npos)
            out.push_back(it->path().string());
    return out;
}

// A write that fails (the rename refused, the file cannot grow) reports
// the failure and leaves no temporary file behind.
TEST_F(dvs_prop_test, AFailedWriteLeavesNoTemporaryFile)
{
    ASSERT_EQ(vmk_VDSHostPropSet(PS, "com.example.tmpfail", "old", 4), VMK_OK);
    // Finds the value's file by its name, so the test need not know in which directory of the
    // store it lies.
    std::vector<std::string> kept = store_files("com.example.tmpfail");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(store_files(".tmp.").empty());

    // A directory where the value's file goes: the rename fails.
    std::filesystem::remove(kept[0]);
    // A file cannot be renamed onto a directory, so the write gets as far as its last step and
    // fails there.
    std::filesystem::create_directories(kept[0] + "/x");
    EXPECT_NE(vmk_VDSHostPropSet(PS, "com.example.tmpfail", "new", 4), VMK_OK);
    EXPECT_TRUE(store_files(".tmp.").empty());
    // The directory has to go, or the next write would fail because of it and not because of the
    // size limit.
    std::filesystem::remove_all(kept[0]);

    // Files limited to 100 bytes: the write fails (in a child, so that the
    // limit stays there).
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ ends the process. Once ignored, the oversized write returns an error
        // instead, and the store's own failure handling gets to run.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {100, 100};
        setrlimit(RLIMIT_FSIZE, &lim);
        // 5000 bytes are well over the limit of 100.
        const std::string big(5000, 'b');
        bool failed = vmk_VDSHostPropSet(PS, "com.example.tmpfail", big.data(), (uint32_t)big.size()) != VMK_OK;
        // Exit code 0 needs both: the set reported a failure and no temporary file is left. The
        // parent accepts only a normal exit with that code.
        _exit(failed && store_files(".tmp.").empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail, or left its file";
}

}  // namespace
