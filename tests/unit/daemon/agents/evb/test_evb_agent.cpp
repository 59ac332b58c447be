// The EVB agent's status word and its parameters as configuration of the
// distribution agent (SAP 797).
#include "evb_env.h"

#include <cstring>

#include "codec/tlvu.h"
#include "codec/xlate_items_msgs.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

using namespace evbt;

namespace {

// The five parameters as the distribution agent hands them over.
bytes config(uint8_t rwd, uint8_t rka, uint8_t ack_exp, uint8_t retries, const uint8_t mac[6])
{
    evb_config_params_t p{};
    p.rwd = rwd;
    p.rka = rka;
    p.ack_timeout = ack_exp;
    p.max_retries = retries;
    memcpy(p.vdp_dmac, mac, 6);
    void *buf = nullptr;
    uint32_t len = 0, enc = 0;
    EXPECT_EQ(evb_stn_cfg_params_to_tlv(&p, &buf, &len, 0, &enc, 0), 0);
    bytes out(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + enc);
    tlvu_free(buf, 0);
    return out;
}

const uint8_t MAC[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};

}  // namespace

TEST_F(EvbTest, configuration_is_refused_while_evb_is_off_and_applied_in_order_once_it_is_on)
{
    bytes c = config(14, 22, 10, 5, MAC);
    qk_cfg_holder holder{};
    holder.cfg_type = 7;
    EXPECT_EQ(qk_parse_evb_config(c.data(), (uint32_t)c.size(), nullptr, &holder), 1);
    enable();
    const uint32_t log_file = qk_debug_log_file, flags = qk_debug_print_qkevb_agent;
    qk_debug_log_file = 1;
    qk_debug_print_qkevb_agent = 0x10;
    fflush(stdout);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qk_parse_evb_config(c.data(), (uint32_t)c.size(), nullptr, &holder), 0);
    fflush(stdout);
    std::string said = testing::internal::GetCapturedStdout();
    qk_debug_log_file = log_file;
    qk_debug_print_qkevb_agent = flags;
    // RWD, RKA, then the retries and the time-out (the second "RKA").
    EXPECT_NE(said.find("qk_parse_evb_config Received new EVB Parameters RWD 14 RKA 22 RKA 5 Retry 10 VDP DMAC "
                        "0180.c200.000e"),
              std::string::npos)
        << said;
    EXPECT_EQ(holder.cfg_type, 0u);
    EXPECT_EQ(ecp_get_oper_max_retries(), 5);
    EXPECT_EQ(ecp_get_oper_ack_timeout_val(), 10);
    EXPECT_EQ(store()->rwd_exp, 14u);
    EXPECT_EQ(store()->rka_exp, 22u);
    EXPECT_EQ(memcmp(vdp_destination_mac, MAC, 6), 0);
    // Later PDUs go to the new address.
    const uint8_t p[] = {0x0A, 0x10};
    ecp_send_ulp_payload(QK_ECP_ULP_VDP, p, sizeof p, 18);
    EXPECT_EQ(frames().back().dst, bytes(MAC, MAC + 6));
    // Without the MAC record the destination is 00:00:00:00:00:00.
    bytes no_mac(c.begin(), c.end() - 10);
    no_mac[3] = 4;
    EXPECT_EQ(qk_parse_evb_config(no_mac.data(), (uint32_t)no_mac.size(), nullptr, &holder), 0);
    EXPECT_EQ(bytes(vdp_destination_mac, vdp_destination_mac + 6), bytes(6, 0));
    // A blob that does not decode is refused.
    const uint8_t junk[] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(qk_parse_evb_config(junk, sizeof junk, nullptr, &holder), 1);
    const uint8_t dflt[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
    qk_vdp_set_ecp_destmac(dflt);
}

TEST_F(EvbTest, enabling_twice_starts_once_and_a_restart_takes_the_default_parameters)
{
    enable();
    ecp_set_oper_max_retries(5);
    uint32_t on = 7;
    EXPECT_EQ(qk_evb_handle_evb_status_notification(nullptr, HZQ_OPC_EVB_STATUS, &on, 4), 0);
    EXPECT_EQ(ecp_get_oper_max_retries(), 5);  // not restarted
    disable();
    uint32_t off = 0;
    EXPECT_EQ(qk_evb_handle_evb_status_notification(nullptr, HZQ_OPC_EVB_STATUS, &off, 4), 0);
    EXPECT_EQ(ecp_get_oper_max_retries(), 0);
    enable();
    EXPECT_EQ(ecp_get_oper_max_retries(), 3);
    EXPECT_EQ(ecp_get_oper_ack_timeout_val(), 14);
    EXPECT_EQ(store()->rwd_exp, 20u);
}
