/*
 * Builds the inputs the port agent tests feed in and brings the agents up and down around each
 * test. The fixture sets up the framework, lists, control-plane type, card number and log
 * forwarding in that order, and start() is a separate step, so a test can change the environment
 * before the agents read it. Forwarded log text gathers in one process-wide vector that the
 * counting helper searches.
 */
#include "pa_env.h"

#include <algorithm>
#include <cstring>

#include "if_index.h"
#include "qk_list.h"
#include "qk_log.h"

namespace pat {

qk_attach_notify_t vnic(const std::string &uuid, const std::string &alias)
{
    qk_attach_notify_t n;
    memset(&n, 0, sizeof n);
    n.attach_op = QK_ATTACH_OP_ATTACH_VM;
    n.uuid_type = QK_ATTACH_UUID_VM;
    n.alias_type = 2;
    n.attached = 1;
    n.kind = 3;
    n.ds_port = 17;
    n.port_index = 3;
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x01};
    memcpy(n.mac, mac, 6);
    n.conn_type = QK_ATTACH_CONN_VM;
    n.nic_num = 0;
    // The copy is clipped to the field and adds no terminator: a shorter string ends in the zeros
    // from the memset, while one of full width leaves the field unterminated.
    memcpy(n.vm_uuid, uuid.data(), std::min(uuid.size(), sizeof n.vm_uuid));
    strcpy(n.vm_name, "vm1");
    strcpy(n.ds_uuid, "ds-uuid");
    memcpy(n.profile_alias, alias.data(), std::min(alias.size(), sizeof n.profile_alias));
    return n;
}

uint32_t lveth(uint16_t port, uint16_t slot)
{
    uint32_t i = 0;
    if_index_lveth_init(&i, slot, port, 0);
    return i;
}

uint32_t eth(uint8_t port, uint16_t module)
{
    uint32_t i = 0;
    if_index_hsw_eth_init(&i, module, port, 0);
    return i;
}

uint32_t veth(uint32_t number)
{
    uint32_t i = 0;
    if_index_veth_init(&i, number, 0);
    return i;
}

void card(uint32_t number)
{
    dpadbl::bytes b(4);
    memcpy(b.data(), &number, 4);
    dpadbl::dp().out_any[QK_PA_OP_GET_CARD_NUMBER] = b;
}

std::vector<std::string> &lines()
{
    static std::vector<std::string> kept;
    return kept;
}

size_t lines_with(const std::string &text)
{
    return (size_t)std::count_if(lines().begin(), lines().end(),
                                 [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

}  // namespace pat

namespace {

uint32_t keep_line(uint32_t, qk_log_entry_t *e)
{
    pat::lines().emplace_back(e->text);
    return 0;
}

}  // namespace

void PaTest::SetUp()
{
    FwTest::SetUp();
    ASSERT_EQ(qk_int32_list_init(), 0);
    ASSERT_EQ(qk_char_list_init(), 0);
    qk_dpa_set_cp_type(QK_DPA_CP_TYPE_SUPERVISOR);
    pat::card(5);
    // Cleared before forwarding begins, so lines left by an earlier test cannot raise this test's
    // counts.
    pat::lines().clear();
    qk_log_set_forward(keep_line);
}

bool PaTest::start()
{
    started = qk_port_agent_init() == 0 && qk_pixm_agent_init() == 0;
    return started;
}

void PaTest::TearDown()
{
    // Only a successful start() is undone here, in reverse order and before the lists go.
    if (started) {
        qk_pixm_agent_exit();
        qk_port_agent_exit();
    }
    qk_log_set_forward(nullptr);
    qk_dpa_set_cp_type(0);
    qk_char_list_exit();
    qk_int32_list_exit();
    FwTest::TearDown();
}
