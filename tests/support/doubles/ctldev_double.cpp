// The control-packet device module's double (see the header).
#include "ctldev_double.h"

// Log registration and notification frames are kept in one shared state, while the device, logging
// and socket calls return fixed results. Frames are stored and copied out under the state's mutex;
// l2_reg and l2_log are written without it, so a test that reads them needs its own ordering with
// the registering thread.
ctldev_double_state &ctldev_double()
{
    static ctldev_double_state *the = new ctldev_double_state;
    return *the;
}

std::vector<std::vector<uint8_t>> ctldev_double_frames()
{
    std::lock_guard<std::mutex> g(ctldev_double().mu);
    return ctldev_double().frames;
}

uint32_t qk_stun_l3_ip;

uint32_t ctldev_add_device(vmk_Portset *, char *, const char *)
{
    return 0;
}

int ctldev_remove_device(const char *, uint32_t, int)
{
    return 0;
}

VMK_ReturnStatus ctldev_notify_write_packet(const void *bytes, uint32_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    ctldev_double_state &s = ctldev_double();
    std::lock_guard<std::mutex> g(s.mu);
    // A programmed failure returns before the store, so frames holds accepted writes only.
    if (s.frame_result != VMK_OK)
        return s.frame_result;
    // The bytes are copied, so the caller may reuse its buffer.
    s.frames.emplace_back(p, p + length);
    return VMK_OK;
}

void qvs_l2_log_registration(qvs_log_registration_t *reg)
{
    ctldev_double().l2_reg = *reg;
    ctldev_double().l2_log = true;
}

void qvs_l2_log_deregistration(void)
{
    // l2_reg keeps the last registration; only l2_log tells whether it is still active.
    ctldev_double().l2_log = false;
}

int qvs_set_l2_logging(int)
{
    return 0;
}

int qvs_l2_log_check(void)
{
    return 0;
}

// --- Kernel sockets: none -------------------------------------------------------------------

int qk_socket_init(void)
{
    return -1;
}

int qk_socket_send(const void *, uint32_t)
{
    return -1;
}

int qk_socket_send_dont_wait(const void *, uint32_t)
{
    return -1;
}

void qk_socket_cleanup(void) {}

int qk_socket_gre_init(void)
{
    return -1;
}

int qk_socket_gre_send(const void *, uint32_t)
{
    return -1;
}

void qk_socket_gre_cleanup(void) {}

uint32_t qk_net_if_ip_addr(void)
{
    return 0;
}
