/*
 * Brings up a host in the test process for each test and takes it down again. SetUp resets the
 * clock, faults, doubles and stored properties before start() loads the modules and creates the
 * switch. Ports are added through the management calls, with a property sync before the new id is
 * returned. TearDown runs stop() while the clock is still virtual.
 */
#include "pe_host.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dvs/dvs_prop.h"
#include "qk_log.h"
#include "uw/host_root.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_hostlog.h"

void pe_host::SetUp()
{
    hsw_clock_set_virtual(0);
    hsw_fault_clear();
    pe::reset();
    std::filesystem::remove_all(hsw_host_path(DVS_PROP_DIR));
    start();
}

void pe_host::TearDown()
{
    hsw_fault_clear();
    stop();
    hsw_clock_set_real();
}

void pe_host::start(uint32_t size)
{
    qk_port_events_reset();
    // A failed ASSERT returns from start() alone; up is then still false and stop() does nothing.
    ASSERT_TRUE(modules.start());
    ctldev_id = modules.ctldev_id();
    trq_id = modules.trq_id();
    qssnet_id = modules.qssnet_id();
    // Set before the switch is created, so that after a failed creation stop() still unloads the
    // modules.
    up = true;
    ASSERT_EQ(dvs_switch_create("orvalis_tarrow_480q", PE_SWITCH, size, "50 1a 2b 3c"), VMK_OK);
    dvs_prop_sync();
}

void pe_host::stop()
{
    if (!up)
        return;
    dvs_prop_sync();
    // Switches go first, while the modules that hook them are still loaded.
    for (const std::string &name : dvs_portset_names())
        dvs_switch_destroy(name.c_str());
    modules.stop();
    up = false;
}

vmk_SwitchPortID pe_host::add_vnic(const char *name, const uint8_t mac[6], const char *dvport, const char *pg)
{
    dvs_port_config c;
    c.name = name;
    memcpy(c.mac, mac, 6);
    c.dvport = dvport ? dvport : "";
    c.port_group = pg ? pg : "";
    c.vm_bios_uuid = "4231-aa-bb";
    vmk_SwitchPortID id = 0;
    std::string err;
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(dvs_port_add(PE_SWITCH, &c, &id, &err), VMK_OK) << err;
    dvs_prop_sync();
    return id;
}

vmk_SwitchPortID pe_host::add_uplink(const char *name, const uint8_t mac[6], const char *pg, bool link_up)
{
    dvs_port_config c;
    c.name = name;
    c.uplink = true;
    memcpy(c.mac, mac, 6);
    c.port_group = pg ? pg : "";
    c.link_up = link_up;
    c.speed = 10000;
    c.duplex = VMK_LINK_DUPLEX_FULL;
    vmk_SwitchPortID id = 0;
    std::string err;
    EXPECT_EQ(dvs_port_add(PE_SWITCH, &c, &id, &err), VMK_OK) << err;
    dvs_prop_sync();
    return id;
}

uint32_t pe_host::ltl_of(vmk_SwitchPortID port)
{
    return qk_port_dev_to_ltl(port);
}

std::string pe_host::hostlog()
{
    std::ifstream f(hsw_hostlog_path());
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string pe_host::eventlog()
{
    std::string text;
    qk_log_entry_rec_t e;
    memset(&e, 0, sizeof(e));
    e.cursor = ~0ull;
    while (qk_get_log_entry(0, &e) == 0) {
        text += e.text;
        text += '\n';
    }
    return text;
}
