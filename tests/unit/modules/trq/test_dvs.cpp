// The distributed-switch framework itself: portset handles, host ports with
// bad backends, VLAN bitmaps and the 802.1Q helpers of the backends.
#include "trq_test_host.h"

#include <thread>

#include "netdev/netdev.h"

namespace {

using dvs_framework = trq_host;

// Acquisitions of a portset are counted: each one that returns VMK_OK needs its own release, and
// the held kind reads 0 only after the last.
TEST_F(dvs_framework, portset_handles_nest_and_refuse_an_upgrade)
{
    up();
    vmk_Portset *ps = nullptr, *again = nullptr;
    EXPECT_EQ(vmk_PortsetAcquireByName("nope", VMK_PORTSET_HANDLE_MUTABLE, &ps), VMK_NOT_FOUND);
    EXPECT_EQ(vmk_PortsetAcquireByPortID(0x7777, VMK_PORTSET_HANDLE_MUTABLE, &ps), VMK_NOT_FOUND);
    ASSERT_EQ(vmk_PortsetAcquireByName("dvs1", VMK_PORTSET_HANDLE_IMMUTABLE, &ps), VMK_OK);
    EXPECT_EQ(vmk_PortsetHeldKind(ps), (uint32_t)VMK_PORTSET_HANDLE_IMMUTABLE);
    // A port ID leads to the portset that owns the port, so this nests on the hold taken by name,
    // and two releases are now owed.
    ASSERT_EQ(vmk_PortsetAcquireByPortID(qk_l2_devices[0], VMK_PORTSET_HANDLE_IMMUTABLE, &again), VMK_OK);
    EXPECT_EQ(again, ps);
    // A mutable acquisition under an immutable hold would deadlock a host.
    EXPECT_EQ(vmk_PortsetAcquireByName("dvs1", VMK_PORTSET_HANDLE_MUTABLE, &again), VMK_BUSY);
    EXPECT_EQ(vmk_PortsetRelease(ps), VMK_OK);
    EXPECT_EQ(vmk_PortsetRelease(ps), VMK_OK);
    // Two acquisitions succeeded and the refused mutable one added no hold, so a third release has
    // nothing to undo.
    EXPECT_EQ(vmk_PortsetRelease(ps), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_PortsetHeldKind(ps), 0u);
    ASSERT_EQ(vmk_PortsetAcquireByName("dvs1", VMK_PORTSET_HANDLE_MUTABLE, &ps), VMK_OK);
    ASSERT_EQ(vmk_PortsetAcquireByName("dvs1", VMK_PORTSET_HANDLE_IMMUTABLE, &again), VMK_OK);
    // The reverse nesting is allowed, and the inner immutable request does not weaken the mutable
    // hold.
    EXPECT_EQ(vmk_PortsetHeldKind(ps), (uint32_t)VMK_PORTSET_HANDLE_MUTABLE);
    vmk_PortsetRelease(ps);
    vmk_PortsetRelease(ps);
    // Connecting a port needs the portset held mutably.
    vmk_SwitchPortID port;
    EXPECT_EQ(vmk_PortsetConnectPort(ps, "x", nullptr, nullptr, nullptr, &port), VMK_BAD_PARAM);
}

TEST_F(dvs_framework, switch_and_port_requests_are_checked)
{
    up();
    EXPECT_EQ(dvs_switch_create("no_such_class", "dvs9", 64, ""), VMK_NOT_FOUND);
    EXPECT_EQ(dvs_switch_create(TRQ_CLASS, "", 64, ""), VMK_BAD_PARAM);
    EXPECT_EQ(dvs_switch_create(TRQ_CLASS, "dvs1", 64, ""), VMK_EXISTS);
    EXPECT_EQ(dvs_switch_create(TRQ_CLASS, "dvs2", 0, ""), VMK_BAD_PARAM);
    // Clears the recorded hook calls so that the later count of 0 covers just the failed port
    // additions below.
    hook_double::reset();
    // Each backend string fails while the port is being added. The last tap name has 20
    // characters, while Linux interface names stop at 15.
    struct {
        const char *backend;
        VMK_ReturnStatus st;
    } cases[] = {{"nic:eth0", VMK_BAD_PARAM}, {"mem:x", VMK_BAD_PARAM}, {"afpacket:hsw-no-such-if", VMK_NOT_FOUND},
                 {"tap:", VMK_BAD_PARAM}, {"tap:hswtap-name-too-long", VMK_BAD_PARAM}};
    for (auto c : cases) {
        SCOPED_TRACE(c.backend);
        dvs_port_config cfg;
        cfg.name = "vm.eth0";
        cfg.backend = c.backend;
        // Declared inside the loop so it starts empty for each case; text left by an earlier
        // failure would satisfy the check below.
        std::string err;
        vmk_SwitchPortID id = 0;
        EXPECT_EQ(dvs_port_add("dvs1", &cfg, &id, &err), c.st);
        EXPECT_FALSE(err.empty());
        // A failed addition must leave no half-made port behind; the same name is added
        // successfully further down.
        EXPECT_EQ(dvs_port_find("dvs1", "vm.eth0", &id), VMK_NOT_FOUND);
    }
    EXPECT_EQ(hook_double::calls().size(), 0u);
    dvs_port_config cfg;
    cfg.name = "vm.eth0";
    vmk_SwitchPortID id;
    ASSERT_EQ(dvs_port_add("dvs1", &cfg, &id, nullptr), VMK_OK);
    EXPECT_EQ(dvs_port_add("dvs1", &cfg, &id, nullptr), VMK_EXISTS);
    // The creation of dvs2 was refused above for its zero port count, so no switch has that name.
    EXPECT_EQ(dvs_port_add("dvs2", &cfg, &id, nullptr), VMK_NOT_FOUND);
    EXPECT_EQ(dvs_port_remove(qk_l2_devices[0]), VMK_BAD_PARAM);   // the switch's own port
}

TEST_F(dvs_framework, port_filters_and_dispatch_statistics)
{
    up();
    const uint8_t nic[6] = {0x00, 0x1b, 0x21, 0, 0, 1}, vm[6] = {0x00, 0x50, 0x56, 0, 0, 1};
    vmk_SwitchPortID up_id = add_uplink("vmnic0", nic);
    vmk_SwitchPortID vm_id = add_vnic("vm.eth0", vm);
    vmk_PortFilter f = {VMK_PORT_FILTER_CLASS_MAC_ONLY, {0x01, 0x80, 0xc2, 0, 0, 2}, vm_id};
    EXPECT_EQ(vmk_PortFilterApply(up_id, &f), VMK_BAD_PARAM);   // needs the portset held mutably
    vmk_Portset *ps;
    ASSERT_EQ(vmk_PortsetAcquireByPortID(up_id, VMK_PORTSET_HANDLE_MUTABLE, &ps), VMK_OK);
    EXPECT_EQ(vmk_PortFilterApply(up_id, &f), VMK_OK);
    EXPECT_EQ(vmk_PortFilterApply(up_id, &f), VMK_EXISTS);
    // The portset is held mutably here, so the refusal comes from the kind of port: the uplink
    // takes this filter, the virtual NIC does not.
    EXPECT_EQ(vmk_PortFilterApply(vm_id, &f), VMK_NOT_SUPPORTED);
    dvs_port_info info;
    dvs_port_get_info(up_id, &info);
    ASSERT_EQ(info.filters.size(), 1u);
    EXPECT_EQ(info.filters[0].destPort, vm_id);
    EXPECT_EQ(vmk_PortFilterRemove(up_id, &f), VMK_OK);
    EXPECT_EQ(vmk_PortFilterRemove(up_id, &f), VMK_NOT_FOUND);
    vmk_PortsetRelease(ps);
    vmk_PktHandle *p;
    ASSERT_EQ(vmk_PktAlloc(60, &p), VMK_OK);
    // No portset is held by now, and one packet raises the counter by one. The packet still
    // belongs to the caller, which releases it.
    EXPECT_EQ(vmk_PortUpdateDispatchStats(vm_id, p), VMK_OK);
    vmk_PktRelease(p);
    dvs_port_get_info(vm_id, &info);
    EXPECT_EQ(info.dispatch_stats, 1u);
}

// A port disconnected while a list leaves by it (by a thread that holds no
// portset): the output call goes on with the port it found (the frames are
// counted on it), and a look-up made during the call, after the disconnect,
// finds the port gone. The sanitizer builds see any use of a freed port.
struct gone_during_output {
    vmk_Portset *ps = nullptr;
    vmk_SwitchPortID port = 0;
    // The results start at values the test does not expect, so a callback that never ran, or a
    // thread that failed to acquire the portset, cannot pass for success.
    VMK_ReturnStatus disconnect = VMK_FAILURE;
    VMK_ReturnStatus asked = VMK_OK;
    VMK_ReturnStatus billed = VMK_OK;
    uint32_t calls = 0;
};

// Runs as the port's output function. The join finishes the disconnect before the two look-ups,
// which must then miss the port although its output call is still running. The callback leaves the
// frames to its caller.
VMK_ReturnStatus disconnect_in_output(void *data, vmk_PktList)
{
    auto *g = static_cast<gone_during_output *>(data);
    g->calls++;
    std::thread([g] {
        vmk_Portset *ps = nullptr;
        if (vmk_PortsetAcquireByName("dvs1", VMK_PORTSET_HANDLE_MUTABLE, &ps) != VMK_OK)
            return;
        g->disconnect = vmk_PortsetDisconnectPort(ps, g->port);
        vmk_PortsetRelease(ps);
    }).join();
    vmk_Bool active = VMK_TRUE;
    g->asked = vmk_PortIsOutputActive(g->port, &active);
    g->billed = vmk_PortsetSchedBillToPort(g->port, 1);
    return VMK_OK;
}

TEST_F(dvs_framework, a_port_disconnected_during_its_output_call)
{
    up();
    // Baseline for the final comparison, which shows that both frames were freed even though their
    // port vanished.
    int64_t pkts = hsw_pkt_outstanding();
    gone_during_output g;
    ASSERT_EQ(vmk_PortsetAcquireByName("dvs1", VMK_PORTSET_HANDLE_MUTABLE, &g.ps), VMK_OK);
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0, 0x07, 1};
    ASSERT_EQ(vmk_PortsetConnectPort(g.ps, "leaving", mac, disconnect_in_output, &g, &g.port), VMK_OK);
    ASSERT_EQ(vmk_PortUnblock(g.port), VMK_OK);
    // Must come before the output: the callback's thread needs a mutable hold, and the callback
    // joins it, so keeping this one would deadlock.
    vmk_PortsetRelease(g.ps);
    vmk_Bool active = VMK_FALSE;
    ASSERT_EQ(vmk_PortIsOutputActive(g.port, &active), VMK_OK);
    ASSERT_TRUE(active);
    {
        test_list list;
        list.add(test_frame(60, 1));
        list.add(test_frame(60, 2));
        EXPECT_EQ(vmk_PortOutput(g.port, list.get(), VMK_FALSE), VMK_OK);
        EXPECT_EQ(vmk_PktListGetCount(list.get()), 0u);
    }
    EXPECT_EQ(g.calls, 1u);
    EXPECT_EQ(g.disconnect, VMK_OK);
    EXPECT_EQ(g.asked, VMK_NOT_FOUND);
    EXPECT_EQ(g.billed, VMK_NOT_FOUND);
    EXPECT_EQ(vmk_PortIsOutputActive(g.port, &active), VMK_NOT_FOUND);
    EXPECT_EQ(hsw_pkt_outstanding(), pkts);
}

TEST(dvs_vlan, bitmap_bounds)
{
    vmk_VLANBitmap b;
    vmk_VLANBitmapInit(&b);
    EXPECT_EQ(vmk_VLANBitmapSet(&b, 4095), VMK_OK);
    // VLAN IDs have 12 bits, so 4095 is the last valid one. Setting or clearing beyond it returns
    // an error, while reading beyond it just gives false.
    EXPECT_EQ(vmk_VLANBitmapSet(&b, 4096), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_VLANBitmapClr(&b, 70000), VMK_BAD_PARAM);
    EXPECT_TRUE(vmk_VLANBitmapGet(&b, 4095));
    EXPECT_FALSE(vmk_VLANBitmapGet(&b, 4096));
    EXPECT_EQ(vmk_VLANBitmapClr(&b, 4095), VMK_OK);
    EXPECT_FALSE(vmk_VLANBitmapGet(&b, 4095));
}

TEST(dvs_vlan, tag_and_untag)
{
    std::vector<uint8_t> f = test_frame(60, 5);
    uint8_t tagged[64];
    // Priority 5 fills the top three bits and VLAN 100 the low twelve: 40960 + 100 = 41060, or
    // 0xA064, so byte 14 of the tagged frame is 0xA0.
    uint16_t tci = (uint16_t)(5u << 13 | 100);
    // The four tag bytes go in after the two MAC addresses, turning 60 bytes into 64 and moving
    // the original EtherType from byte 12 to byte 16.
    ASSERT_EQ(hsw_netdev_tag(f.data(), 60, tci, tagged), 64u);
    EXPECT_EQ(tagged[12], 0x81);
    EXPECT_EQ(tagged[14], (uint8_t)(tci >> 8));
    EXPECT_EQ(tagged[16], 0x08);
    uint32_t len = 64;
    bool was;
    // Untagging works in place: it returns the TCI, closes the gap and lowers the length, which
    // must restore the original frame exactly.
    EXPECT_EQ(hsw_netdev_untag(tagged, &len, &was), tci);
    EXPECT_TRUE(was);
    EXPECT_EQ(len, 60u);
    EXPECT_EQ(std::vector<uint8_t>(tagged, tagged + 60), f);
    // Untagged frames and runts are left alone.
    EXPECT_EQ(hsw_netdev_untag(f.data(), &len, &was), 0);
    // The flag is needed because a return of 0 could also be a real tag with priority 0 and VLAN
    // 0.
    EXPECT_FALSE(was);
    EXPECT_EQ(len, 60u);
    // Bytes 12 and 13 announce a tag (0x8100), but the frame ends at 14, before the TCI, so the
    // length has to be checked before the tag is read.
    uint8_t runt[14] = {};
    runt[12] = 0x81;
    uint32_t rl = 14;
    EXPECT_EQ(hsw_netdev_untag(runt, &rl, &was), 0);
    EXPECT_EQ(rl, 14u);
}

}  // namespace
