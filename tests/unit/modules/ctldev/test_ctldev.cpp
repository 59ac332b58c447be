// ctldev: its load, the device table, the device file operations through
// the user-world device client, and the traffic of the device ports.
#include "trq_test_host.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <poll.h>

#include "hsw_dev.h"

namespace {

using ctldev_test = trq_host;

std::string dev_path(int i)
{
    return std::string("/vmfs/devices/char/vmkdriver/_$none$l2") + std::to_string(i);
}

TEST_F(ctldev_test, failure_at_every_load_step_leaves_nothing)
{
    const char *steps[] = {
        "vmk_ModuleRegister@ctldev",   "vmk_HeapCreate@ctldev",  "vmk_LogRegister@ctldev",
        "vmk_LockDomainCreate@ctldev", "vmk_PktListAlloc@ctldev", "vmk_CharDevRegister@ctldev",
        "vmk_SpinlockCreate@ctldev",
    };
    for (const char *fn : steps) {
        SCOPED_TRACE(fn);
        hsw_fault_clear();
        hsw_fault_arm(fn, 1);
        EXPECT_NE(load_ctldev(), 0);
        EXPECT_EQ(hsw_fault_fired(fn), 1u);
        EXPECT_EQ(host_counts::now(), before);
        EXPECT_EQ(hsw_chardev_open_count("_$none$l20"), -1);
        EXPECT_EQ(hsw_chardev_open_count("_$none$l210"), -1);
    }
    hsw_fault_clear();
    ASSERT_EQ(load_ctldev(), 0);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(hsw_chardev_open_count((std::string("_$none$l2") + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(hsw_chardev_open_count("_$none$l210"), 0);
}

TEST_F(ctldev_test, device_ports_are_taken_in_order_and_reused)
{
    up();
    vmk_Portset *ps;
    ASSERT_EQ(vmk_PortsetAcquireByName("dvs1", VMK_PORTSET_HANDLE_MUTABLE, &ps), VMK_OK);
    char name[32];
    // All ten are connected by the switch: an eleventh is refused.
    EXPECT_EQ(ctldev_add_device(ps, name, nullptr), 0u);
    EXPECT_NE(test_hostlog().find("Could not find free l2 device"), std::string::npos);
    uint32_t third = qk_l2_devices[2];
    EXPECT_EQ(ctldev_remove_device("dvs1", third, 1), 0);
    EXPECT_EQ(ctldev::ctldev_devices[2].connected, 0);
    dvs_port_info info;
    EXPECT_EQ(dvs_port_get_info(third, &info), VMK_NOT_FOUND);
    uint32_t again = ctldev_add_device(ps, name, nullptr);
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, third);
    EXPECT_STREQ(name, "_$none$l22");
    EXPECT_EQ(ctldev::ctldev_devices[2].port_id, again);
    // An unknown port ID changes nothing.
    EXPECT_EQ(ctldev_remove_device("dvs1", 0x12345, 1), 0);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(ctldev::ctldev_devices[i].connected, 1);
    qk_l2_devices[2] = again;
    vmk_PortsetRelease(ps);
}

uint32_t dp_words[3];
std::vector<std::string> dp_lines, dp_entries;
void *dp_print(uint32_t, int32_t, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    dp_lines.push_back(buf);
    return &dp_lines;
}
void dp_add(qk_debug_entry_t *e)
{
    dp_entries.push_back(std::string(e->name) + "/" + std::to_string(e->module_id));
}

TEST_F(ctldev_test, log_registration)
{
    ASSERT_EQ(load_ctldev(), 0);
    dp_lines.clear();
    dp_entries.clear();
    qvs_log_registration_t bad = {&dp_words[0], &dp_words[1], &dp_words[2], 1, dp_print, nullptr};
    qvs_l2_log_registration(&bad);
    EXPECT_TRUE(dp_entries.empty());
    EXPECT_NE(test_hostlog().find("PLFMESX_INV_PARAMS qvs_l2_log_registration: NULL values in registration"),
              std::string::npos);
    qvs_log_registration_t reg = {&dp_words[0], &dp_words[1], &dp_words[2], 1, dp_print, dp_add};
    qvs_l2_log_registration(&reg);
    EXPECT_EQ(dp_entries, (std::vector<std::string>{"ctldev/223", "ctldev_nf/223", "ctldev_socket/223"}));
    EXPECT_EQ(qvs_l2_log_check(), 1);
    vmk_Portset *none = nullptr;
    char name[32];
    // No switch, no portset: the connection fails and is logged to the data path.
    EXPECT_EQ(ctldev_add_device(none, name, nullptr), 0u);
    ASSERT_FALSE(dp_lines.empty());
    EXPECT_NE(dp_lines.back().find("PLFMESX_INTERNAL_ERR ctldev_add_device Failed to conect port clientName _$none$l20"),
              std::string::npos);
    // Module number 3: every message is dropped while it lasts.
    qvs_log_registration_t three = {&dp_words[0], &dp_words[1], &dp_words[2], 3, dp_print, dp_add};
    qvs_l2_log_registration(&three);
    size_t n = dp_lines.size();
    ctldev_add_device(none, name, nullptr);
    EXPECT_EQ(dp_lines.size(), n);
    // Module number 2 (the host binding module's) is served like 1.
    qvs_log_registration_t two = {&dp_words[0], &dp_words[1], &dp_words[2], 2, dp_print, dp_add};
    qvs_l2_log_registration(&two);
    ctldev_add_device(none, name, nullptr);
    EXPECT_EQ(dp_lines.size(), n + 1);
    EXPECT_EQ(qvs_set_l2_logging(5), 1);
    EXPECT_EQ(qvs_l2_log_check(), 1);
    qvs_l2_log_deregistration();
    EXPECT_EQ(qvs_l2_log_check(), 0);
}

// The data path deregisters ctldev's log before its unload frees the print
// routine.
TEST_F(ctldev_test, log_deregistration_waits_for_a_message_inside_the_print_routine)
{
    ASSERT_EQ(load_ctldev(), 0);
    expect_log_deregistration_waits({qvs_l2_log_registration, qvs_l2_log_deregistration, qvs_l2_log_check}, 1, [] {
        char name[32];
        ctldev_add_device(nullptr, name, nullptr);  // no portset: an error message
    });
}

// The device client against the first device.
struct dev_fd {
    int fd = -1;
    explicit dev_fd(int i, int flags = O_RDWR | O_NONBLOCK) { fd = hsw_dev_open(dev_path(i).c_str(), flags); }
    ~dev_fd()
    {
        if (fd >= 0)
            hsw_dev_close(fd);
    }
};

// Frames the switch sends to a device port.
uint32_t send_to(uint32_t port, const std::vector<uint8_t> &f)
{
    test_list list;
    list.add(f);
    return qvs_transmit_packet_list(port, list.get());
}

TEST_F(ctldev_test, one_opener_and_whole_frames_in_alternation)
{
    up();
    {
        dev_fd a(0);
        ASSERT_GE(a.fd, 0);
        dev_fd b(0);
        EXPECT_LT(b.fd, 0);
        EXPECT_EQ(errno, EBUSY);
    }
    // Notifications queued while closed wait for the next open; frames the
    // switch sends while closed are refused.
    auto n1 = test_frame(120, 0x11), n2 = test_frame(130, 0x12);
    auto c1 = test_frame(60, 0x21), c2 = test_frame(70, 0x22);
    ASSERT_EQ(ctldev_notify_write_packet(n1.data(), (uint32_t)n1.size()), VMK_OK);
    EXPECT_EQ(send_to(qk_l2_devices[0], c1), 1u);
    dev_fd a(0);
    ASSERT_GE(a.fd, 0);
    EXPECT_EQ(hsw_dev_poll(a.fd), (int)HSW_DEV_POLL_READ);
    ASSERT_EQ(ctldev_notify_write_packet(n2.data(), (uint32_t)n2.size()), VMK_OK);
    EXPECT_EQ(send_to(qk_l2_devices[0], c1), 0u);
    EXPECT_EQ(send_to(qk_l2_devices[0], c2), 0u);
    // Notification, control plane, notification, control plane, nothing.
    std::vector<uint8_t> buf(2048);
    std::vector<std::vector<uint8_t>> want = {n1, c1, n2, c2};
    for (auto &w : want) {
        ssize_t n = hsw_dev_read(a.fd, buf.data(), buf.size());
        ASSERT_EQ(n, (ssize_t)w.size());
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + n), w);
    }
    EXPECT_EQ(hsw_dev_read(a.fd, buf.data(), buf.size()), -1);
    EXPECT_EQ(hsw_dev_last_status(), 0xbad0001u);
    // A short read takes the whole frame: the rest of it is lost.
    EXPECT_EQ(send_to(qk_l2_devices[0], c1), 0u);
    EXPECT_EQ(send_to(qk_l2_devices[0], c2), 0u);
    EXPECT_EQ(hsw_dev_read(a.fd, buf.data(), 10), 10);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 10), std::vector<uint8_t>(c1.begin(), c1.begin() + 10));
    EXPECT_EQ(hsw_dev_read(a.fd, buf.data(), buf.size()), (ssize_t)c2.size());
    // Closing releases what is queued.
    int64_t pkts = hsw_pkt_outstanding();
    EXPECT_EQ(send_to(qk_l2_devices[0], c1), 0u);
    EXPECT_GT(hsw_pkt_outstanding(), pkts);
    ASSERT_EQ(hsw_dev_close(a.fd), 0);
    a.fd = -1;
    EXPECT_EQ(hsw_pkt_outstanding(), pkts);
}

// An unload while the daemon holds a device open gives back the use count
// the open took (the unload's own check: the use count is 0 after it).
TEST_F(ctldev_test, unload_while_a_device_is_open)
{
    up();
    dev_fd a(0);
    ASSERT_GE(a.fd, 0);
    EXPECT_EQ(hsw_module_use_count(ctldev_id), 1);
    for (const std::string &name : dvs_portset_names())
        dvs_switch_destroy(name.c_str());
    unregister_hooks();
    unload_trq();
    unload_ctldev();
}

TEST_F(ctldev_test, writes_enter_the_switch_on_the_device_port)
{
    up();
    dev_fd a(0);
    ASSERT_GE(a.fd, 0);
    hook_double::reset();
    auto f = test_frame(90, 0x33);
    EXPECT_EQ(hsw_dev_write(a.fd, f.data(), f.size()), (ssize_t)f.size());
    auto calls = hook_double::calls_of(8);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].port, qk_l2_devices[0]);
    EXPECT_EQ(calls[0].frames[0], f);
    // After the switch went away the device is unbound: writes are dropped.
    ASSERT_EQ(dvs_switch_destroy("dvs1"), VMK_OK);
    EXPECT_EQ(hsw_dev_write(a.fd, f.data(), f.size()), 0);
}

TEST_F(ctldev_test, mac_ioctls)
{
    up();
    dev_fd a(0);
    ASSERT_GE(a.fd, 0);
    uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    hsw_uw_buf b = {mac, 6, HSW_UW_IN};
    EXPECT_EQ(hsw_dev_ioctl(a.fd, L2_DEVICE_SET_MAC_ADDR, HSW_UW_TOKEN(0), &b, 1), 0);
    EXPECT_EQ(memcmp(ctldev::ctldev_devices[0].mac, mac, 6), 0);
    // A bad address: refused, MAC kept.
    uint8_t mac2[6] = {0x02, 0x66, 0x66, 0x66, 0x66, 0x66};
    hsw_uw_buf b2 = {mac2, 6, HSW_UW_IN};
    EXPECT_EQ(hsw_dev_ioctl(a.fd, L2_DEVICE_SET_MAC_ADDR, HSW_UW_TOKEN(0) + 3, &b2, 1), -1);
    EXPECT_EQ(memcmp(ctldev::ctldev_devices[0].mac, mac, 6), 0);
    // Code 5: the port's frame-routing policy gets the address at once.
    EXPECT_EQ(hsw_dev_ioctl(a.fd, L2_DEVICE_UPDATE_ETH_FRP, HSW_UW_TOKEN(0), &b2, 1), 0);
    vmk_PortFRP frp;
    ASSERT_EQ(vmk_PortGetFRP(qk_l2_devices[0], &frp), VMK_OK);
    EXPECT_EQ(memcmp(frp.requestedFilter.unicastAddr, mac2, 6), 0);
    EXPECT_EQ(memcmp(frp.outputFilter.unicastAddr, mac2, 6), 0);
    // Other codes succeed and change nothing.
    for (uint32_t cmd : {0u, 2u, 7u, 0xffffffffu})
        EXPECT_EQ(hsw_dev_ioctl(a.fd, cmd, HSW_UW_TOKEN(0), &b, 1), 0) << cmd;
    EXPECT_EQ(memcmp(ctldev::ctldev_devices[0].mac, mac2, 6), 0);
    // A refused policy disconnects the port and forgets it.
    uint32_t port = qk_l2_devices[0];
    hsw_fault_arm("vmk_PortUpdateEthFRP", 1);
    EXPECT_EQ(hsw_dev_ioctl(a.fd, L2_DEVICE_UPDATE_ETH_FRP, HSW_UW_TOKEN(0), &b, 1), -1);
    EXPECT_EQ(ctldev::ctldev_devices[0].port_id, 0u);
    dvs_port_info info;
    EXPECT_EQ(dvs_port_get_info(port, &info), VMK_NOT_FOUND);
    // Unbound: only stored.
    EXPECT_EQ(hsw_dev_ioctl(a.fd, L2_DEVICE_UPDATE_ETH_FRP, HSW_UW_TOKEN(0), &b, 1), 0);
    EXPECT_EQ(memcmp(ctldev::ctldev_devices[0].mac, mac, 6), 0);
    qk_l2_devices[0] = 0;
}

bool readable(int fd, int ms)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}

// A notification does not wake a poller; a control-plane frame for any
// device does.
TEST_F(ctldev_test, poll_wakeups)
{
    up();
    dev_fd a(0), d(3);
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(d.fd, 0);
    EXPECT_EQ(hsw_dev_poll(a.fd), 0);
    auto f = test_frame(60, 1);
    ASSERT_EQ(ctldev_notify_write_packet(f.data(), (uint32_t)f.size()), VMK_OK);
    EXPECT_FALSE(readable(a.fd, 50));
    EXPECT_EQ(hsw_dev_poll(a.fd), (int)HSW_DEV_POLL_READ);
    std::vector<uint8_t> buf(2048);
    EXPECT_EQ(hsw_dev_read(a.fd, buf.data(), buf.size()), 60);
    EXPECT_EQ(hsw_dev_poll(a.fd), 0);
    EXPECT_EQ(send_to(qk_l2_devices[3], f), 0u);
    EXPECT_TRUE(readable(a.fd, 5000));
    EXPECT_EQ(hsw_dev_poll(a.fd), 0);   // its own device has nothing
    EXPECT_EQ(hsw_dev_poll(d.fd), (int)HSW_DEV_POLL_READ);
}

TEST_F(ctldev_test, notify_and_writes_without_packets)
{
    up();
    dev_fd a(0);
    ASSERT_GE(a.fd, 0);
    auto f = test_frame(60, 1);
    hsw_fault_arm("vmk_PktAlloc", 1);
    EXPECT_EQ(ctldev_notify_write_packet(f.data(), (uint32_t)f.size()), 0xbad0014u);
    hsw_fault_arm("vmk_PktAlloc", 1);
    EXPECT_EQ(hsw_dev_write(a.fd, f.data(), f.size()), -1);
    EXPECT_EQ(hsw_dev_last_status(), 0xbad0014u);
}

TEST_F(ctldev_test, notifications_nobody_reads_stay_bounded)
{
    up();
    auto f = test_frame(60, 1);
    for (uint32_t i = 0; i < ctldev::CTLDEV_NOTIFY_LIST_MAX; i++)
        ASSERT_EQ(ctldev_notify_write_packet(f.data(), (uint32_t)f.size()), VMK_OK) << i;
    // Full: newer ones are refused until a read makes room.
    EXPECT_EQ(ctldev_notify_write_packet(f.data(), (uint32_t)f.size()), 0xbad0014u);
    EXPECT_EQ(ctldev_notify_write_packet(f.data(), (uint32_t)f.size()), 0xbad0014u);
    dev_fd a(0);
    ASSERT_GE(a.fd, 0);
    uint8_t buf[2048];
    EXPECT_EQ(hsw_dev_read(a.fd, buf, sizeof buf), (ssize_t)f.size());
    EXPECT_EQ(ctldev_notify_write_packet(f.data(), (uint32_t)f.size()), VMK_OK);
    EXPECT_EQ(ctldev_notify_write_packet(f.data(), (uint32_t)f.size()), 0xbad0014u);
}

}  // namespace
