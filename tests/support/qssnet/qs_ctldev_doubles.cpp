// Doubles of ctldev (qs_ctldev_doubles.h) for the unit tests, which link the
// data path's code directly. ctldev.so, which the tests link too, exports the
// same functions: the executable's own definition answers the executable's
// calls, the module's own calls stay inside it (it is linked -Bsymbolic).
#include "qs_ctldev_doubles.h"

#include <cstring>

#include <hsw/ctldev.h>

namespace qst {

state &st()
{
    static state *s = new state;
    return *s;
}

void reset()
{
    {
        state &s = st();
        std::lock_guard<std::mutex> g(s.mu);
        s.frames.clear();
        s.frame_result = VMK_OK;
    }
    trq_double_state &t = trq_double();
    std::lock_guard<std::mutex> g(t.mu);
    t.tx.clear();
    t.knp.clear();
    t.tx_result = 0;
    t.inputs.clear();
    t.portset_name.clear();
    t.props_result = 0;
    t.props_registered = t.props_unregistered = 0;
    t.switch_uuid = "a1b2c3d4-e5f6-0718-293a-4b5c6d7e8f90";
    t.switch_uuid_result = 0;
    t.switch_uuid_reads = 0;
    t.port_names.clear();
    t.helpers = 0;
    t.refuse_helper = false;
    t.portmap_asserts = 0;
}

std::vector<std::vector<uint8_t>> frames()
{
    std::lock_guard<std::mutex> g(st().mu);
    return st().frames;
}

}  // namespace qst

using qst::st;

void qvs_l2_log_registration(qvs_log_registration_t *reg)
{
    st().l2_reg = *reg;
    st().l2_log = true;
}

void qvs_l2_log_deregistration(void)
{
    st().l2_log = false;
}

VMK_ReturnStatus ctldev_notify_write_packet(const void *bytes, uint32_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    std::lock_guard<std::mutex> g(st().mu);
    if (st().frame_result != VMK_OK)
        return st().frame_result;
    st().frames.emplace_back(p, p + length);
    return VMK_OK;
}
