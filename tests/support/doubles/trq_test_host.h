// A host in the test process: the ctldev and trq modules loaded from their
// static libraries under module records of their own, the data path's
// hooks replaced by the hook double, switches and ports made through the
// framework's management plane. Every test starts and ends with nothing
// loaded; the fixture checks that nothing is left behind.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <hsw/ctldev.h>
#include <hsw/qvs_trq.h>

#include "ctldev_internal.h"
#include "dvs/dvs.h"
#include "hook_double.h"
#include "netdev/netdev_mem.h"
#include "trq_internal.h"
#include "vmk/vmk.h"
#include "vmk/vmk_chardev.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_hostlog.h"

inline constexpr const char *TRQ_CLASS = "orvalis_tarrow_480q";

struct host_counts {
    uint32_t heaps, locks, domains, helpers, logs, portsets, classes;
    int64_t pkts, lists;

    static host_counts now()
    {
        return {hsw_heap_count(),     hsw_lock_count(),   hsw_lock_domain_count(), hsw_helper_count(),
                hsw_log_component_count(), dvs_portset_count(), dvs_class_count(), hsw_pkt_outstanding(),
                hsw_pktlist_outstanding()};
    }
    bool operator==(const host_counts &o) const
    {
        return heaps == o.heaps && locks == o.locks && domains == o.domains && helpers == o.helpers &&
               logs == o.logs && portsets == o.portsets && classes == o.classes && pkts == o.pkts &&
               lists == o.lists;
    }
};

inline std::ostream &operator<<(std::ostream &os, const host_counts &c)
{
    return os << "heaps " << c.heaps << " locks " << c.locks << " domains " << c.domains << " helpers "
              << c.helpers << " logs " << c.logs << " portsets " << c.portsets << " classes " << c.classes
              << " pkts " << c.pkts << " lists " << c.lists;
}

inline std::string test_hostlog()
{
    std::ifstream f(hsw_hostlog_path());
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class trq_host : public ::testing::Test {
    // The data path's print routine, holding a message until it is let go,
    // and its words.
    static inline std::atomic<bool> print_inside{false}, print_release{false};
    static inline uint32_t held_words[3];
    static void *held_print(uint32_t, int32_t, const char *, ...)
    {
        print_inside = true;
        while (!print_release.load())
            std::this_thread::yield();
        return held_words;
    }
    static void held_no_entry(qk_debug_entry_t *) {}

protected:
    vmk_ModuleID ctldev_id = 0;
    vmk_ModuleID trq_id = 0;
    bool ctldev_loaded = false;
    bool trq_loaded = false;
    bool hooks = false;
    host_counts before{};

    void SetUp() override
    {
        hsw_clock_set_virtual(0);
        hsw_fault_clear();
        hook_double::reset();
        dvs_set_max_ports_limit(0);
        dvs_set_sampling(VMK_FALSE);
        qvs_scheduler_per_packetlist();
        before = host_counts::now();
    }

    void TearDown() override
    {
        hsw_fault_clear();
        for (const std::string &name : dvs_portset_names())
            dvs_switch_destroy(name.c_str());
        unregister_hooks();
        unload_trq();
        unload_ctldev();
        EXPECT_EQ(host_counts::now(), before);
        hsw_clock_set_real();
    }

    // Loads ctldev; its init status.
    int load_ctldev()
    {
        ctldev_id = hsw_module_create("ctldev");
        int rc;
        {
            hsw_module_scope s(ctldev_id);
            rc = (int)ctldev::init_module();
        }
        if (rc == 0) {
            ctldev_loaded = true;
        } else {
            leaks_of_failed(ctldev_id);
            hsw_module_destroy(ctldev_id);
        }
        return rc;
    }

    int load_trq()
    {
        trq_id = hsw_module_create("trq");
        int rc;
        {
            hsw_module_scope s(trq_id);
            rc = trq::init_module();
        }
        if (rc == 0) {
            trq_loaded = true;
        } else {
            leaks_of_failed(trq_id);
            hsw_module_destroy(trq_id);
        }
        return rc;
    }

    void load_both()
    {
        ASSERT_EQ(load_ctldev(), 0);
        ASSERT_EQ(load_trq(), 0);
    }

    // What a failed init left registered must be nothing.
    static void leaks_of_failed(vmk_ModuleID id)
    {
        EXPECT_EQ(hsw_module_release_all(id, 1, nullptr, nullptr), 0u) << "left by " << hsw_module_name(id);
    }

    void unload_trq()
    {
        if (!trq_loaded)
            return;
        {
            hsw_module_scope s(trq_id);
            trq::cleanup_module();
        }
        EXPECT_EQ(hsw_module_release_all(trq_id, 1, nullptr, nullptr), 0u);
        EXPECT_EQ(hsw_module_use_count(trq_id), 0);
        hsw_module_destroy(trq_id);
        trq_loaded = false;
    }

    void unload_ctldev()
    {
        if (!ctldev_loaded)
            return;
        {
            hsw_module_scope s(ctldev_id);
            ctldev::cleanup_module();
        }
        EXPECT_EQ(hsw_module_release_all(ctldev_id, 1, nullptr, nullptr), 0u);
        EXPECT_EQ(hsw_module_use_count(ctldev_id), 0);
        hsw_module_destroy(ctldev_id);
        ctldev_loaded = false;
    }

    void register_hooks(const qvs_switch_hooks_t &t)
    {
        ASSERT_EQ(qvs_register_switch_hooks(&t), 0);
        hooks = true;
    }
    void register_hooks() { register_hooks(hook_double::table()); }
    void unregister_hooks()
    {
        if (hooks)
            qvs_unregister_switch_hooks();
        hooks = false;
    }

    // The data path deregisters a module's log (trq's or ctldev's) before
    // its unload frees the print routine: the deregistration returns only
    // once a message already inside the print routine has returned. log_one
    // makes the module log one error message.
    struct log_registration_calls {
        void (*reg)(qvs_log_registration_t *);
        void (*dereg)(void);
        int (*check)(void);
    };
    static void expect_log_deregistration_waits(const log_registration_calls &m, uint32_t module,
                                                void (*log_one)(void))
    {
        print_inside = false;
        print_release = false;
        qvs_log_registration_t reg = {held_words, held_words + 1, held_words + 2, module, held_print, held_no_entry};
        m.reg(&reg);
        ASSERT_EQ(m.check(), 1);
        std::thread logger(log_one);
        while (!print_inside.load())
            std::this_thread::yield();
        std::atomic<bool> deregistered{false};
        std::thread deregister([&] {
            m.dereg();
            deregistered = true;
        });
        // Once logging is off the deregistration has nothing left but the
        // wait; a tenth of a second is ample for it to return if it did not.
        while (m.check())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bool returned_while_inside = deregistered.load();
        print_release = true;
        logger.join();
        deregister.join();
        EXPECT_FALSE(returned_while_inside)
            << "the deregistration returned while a message was inside the print routine";
        EXPECT_TRUE(deregistered.load());
    }

    // The host with a switch "dvs1": both modules, the hooks, the switch.
    void up(uint32_t size = 1024)
    {
        load_both();
        register_hooks();
        ASSERT_EQ(dvs_switch_create(TRQ_CLASS, "dvs1", size, "50 1a 2b"), VMK_OK);
    }

    vmk_SwitchPortID add_vnic(const char *name, const uint8_t mac[6], const char *uuid = "4231-aa")
    {
        dvs_port_config c;
        c.name = name;
        memcpy(c.mac, mac, 6);
        c.dvport = "17";
        c.vm_bios_uuid = uuid;
        c.vm_instance_uuid = "5009-inst";
        vmk_SwitchPortID id = 0;
        std::string err;
        EXPECT_EQ(dvs_port_add("dvs1", &c, &id, &err), VMK_OK) << err;
        return id;
    }

    vmk_SwitchPortID add_uplink(const char *name, const uint8_t mac[6])
    {
        dvs_port_config c;
        c.name = name;
        c.uplink = true;
        memcpy(c.mac, mac, 6);
        c.speed = 10000;
        c.duplex = VMK_LINK_DUPLEX_FULL;
        vmk_SwitchPortID id = 0;
        std::string err;
        EXPECT_EQ(dvs_port_add("dvs1", &c, &id, &err), VMK_OK) << err;
        return id;
    }
};

inline std::vector<uint8_t> test_frame(uint32_t len, uint8_t fill, const uint8_t dst[6] = nullptr)
{
    std::vector<uint8_t> f(len, fill);
    static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    memcpy(f.data(), dst ? dst : bcast, 6);
    const uint8_t src[6] = {0x02, 0, 0, 0, 0, fill};
    memcpy(f.data() + 6, src, 6);
    f[12] = 0x08;
    f[13] = 0x00;
    return f;
}

// A host packet list in caller memory.
struct test_list {
    alignas(16) uint8_t space[VMK_PKTLIST_MAX_SIZE];
    test_list() { vmk_PktListInit(get()); }
    ~test_list() { vmk_PktListReleaseAllPkts(get()); }
    vmk_PktList get() { return reinterpret_cast<vmk_PktList>(space); }
    void add(const std::vector<uint8_t> &f, uint16_t vlan = 0)
    {
        vmk_PktHandle *p;
        ASSERT_EQ(vmk_PktAlloc((uint32_t)f.size(), &p), VMK_OK);
        vmk_PktCopyBytesIn(p, 0, f.data(), (uint32_t)f.size());
        if (vlan)
            vmk_PktVlanIDSet(p, vlan);
        vmk_PktListAppendPkt(get(), p);
    }
};
