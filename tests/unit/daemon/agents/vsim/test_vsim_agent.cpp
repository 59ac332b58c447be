// The vzone agent's helpers on the recording call channel: the service-VM
// ports of the interfaces' zones added to a list once per zone, and the
// vzone record's defaults.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include <hsw/qk_vsim_vzone.h>

#include "agents/vsim/qk_vsim_agent.h"
#include "dpa_doubles.h"
#include "fw_env.h"
#include "if_index.h"

using namespace fwt;

namespace {

constexpr uint32_t SLOT = 5;
constexpr uint32_t LIST = 12000;

uint32_t lveth_be(uint16_t port)
{
    uint32_t i = 0;
    if_index_lveth_init(&i, SLOT, port, 0);
    return htonl(i);
}

class VsimAgent : public FwTest {
protected:
    // Per port LTL: status of operation 375 and its zone, inside and outside LTL.
    std::map<uint32_t, std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> svm;
    int fail_adds = 0;  // list additions refused before the next is taken
    void SetUp() override
    {
        FwTest::SetUp();
        dpadbl::dp().out_any[54] = {SLOT, 0, 0, 0};  // the card number
        dpadbl::dp().answer = [this](const dpadbl::call &c, void *buf, uint32_t len, void *, uint32_t,
                                     uint32_t *status) {
            if (c.opcode == 147 && fail_adds > 0) {
                fail_adds--;
                *status = 1;
                return true;
            }
            if (c.opcode != 375)
                return false;
            auto it = svm.find(c.key);
            if (it == svm.end() || len < 12) {
                *status = 2;
                return true;
            }
            auto [st, zone, in, out] = it->second;
            const uint32_t w[3] = {zone, in, out};
            memcpy(buf, w, sizeof w);
            *status = st;
            return true;
        };
        dpadbl::dp().calls.clear();
    }
    void TearDown() override
    {
        dpadbl::dp().answer = nullptr;
        FwTest::TearDown();
    }
    // The LTLs added to the list, in order.
    std::vector<uint32_t> added()
    {
        std::vector<uint32_t> v;
        for (const dpadbl::call &c : dpadbl::calls_of(147)) {
            EXPECT_EQ(c.key, LIST);
            uint32_t l = 0;
            if (c.in.size() >= 4)
                memcpy(&l, c.in.data(), 4);
            v.push_back(l);
        }
        return v;
    }
};

TEST_F(VsimAgent, EachZoneOfTheInterfacesAddsItsInsideAndOutsidePortsOnce)
{
    svm[51] = {0, 3, 60, 61};   // zone 3
    svm[52] = {0, 3, 60, 61};   // zone 3 again
    svm[53] = {0, 0, 62, 63};   // the default zone
    svm[54] = {0, 4, 64, 0};    // no outside port
    svm[55] = {1, 5, 66, 67};   // the look-up fails
    svm[56] = {0, 258, 68, 69}; // no such zone
    svm[57] = {0, 257, 70, 71}; // the last zone id
    const uint32_t ifs[] = {lveth_be(1), lveth_be(2), lveth_be(3), lveth_be(4),
                            lveth_be(5), lveth_be(6), lveth_be(7), 0};
    qk_vsimagent_add_ltl(LIST, ifs, 8);
    EXPECT_EQ(added(), (std::vector<uint32_t>{60, 61, 70, 71}));
    EXPECT_EQ(dpadbl::calls_of(375).size(), 7u) << "the interface without an LTL is skipped";
}

TEST_F(VsimAgent, AZoneWhosePortCouldNotBeAddedIsTriedAgainByItsNextInterface)
{
    svm[51] = {0, 3, 60, 61};
    svm[52] = {0, 3, 60, 61};
    fail_adds = 1;
    const uint32_t ifs[] = {lveth_be(1), lveth_be(2)};
    qk_vsimagent_add_ltl(LIST, ifs, 2);
    EXPECT_EQ(added(), (std::vector<uint32_t>{60, 60, 61}));
}

TEST_F(VsimAgent, NothingIsAskedWithoutAListInterfacesOrACount)
{
    svm[51] = {0, 3, 60, 61};
    const uint32_t ifs[] = {lveth_be(1)};
    qk_vsimagent_add_ltl(0, ifs, 1);
    qk_vsimagent_add_ltl(LIST, nullptr, 1);
    qk_vsimagent_add_ltl(LIST, ifs, 0);
    EXPECT_TRUE(dpadbl::dp().calls.empty());
}

TEST_F(VsimAgent, TheVzoneRecordsDefaultsAndANullRecord)
{
    qk_vsim_vzone z;
    memset(&z, 0xa5, sizeof z);
    ASSERT_EQ(qk_vsim_dpa_vzone_init(&z), 0);
    EXPECT_EQ(z.vzone_id, 0u);
    EXPECT_EQ(z.inside_ltl, 0u);
    EXPECT_EQ(z.num_member_ltls, 0u);
    for (uint32_t i = 0; i < QK_VSIM_MAX_MEMBERS; i++) {
        ASSERT_EQ(z.member_ltls[i], 0u) << i;
        ASSERT_EQ(z.member_result[i], 1u) << i;
        ASSERT_EQ(z.reserved_ltls[i], 0u) << i;
    }
    EXPECT_EQ(z.reserved[0], 0u);
    EXPECT_EQ(z.reserved[1], 0u);
    EXPECT_EQ(z.inside_result, 1u);
    EXPECT_EQ(z.outside_result, 1u);
    EXPECT_EQ(qk_vsim_dpa_vzone_print(&z), 0);
    EXPECT_EQ(qk_vsim_dpa_vzone_init(nullptr), -1);
    EXPECT_EQ(qk_vsim_dpa_vzone_print(nullptr), -1);
}

}  // namespace
