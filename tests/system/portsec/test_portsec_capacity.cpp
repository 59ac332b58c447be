// The agent's capacity for secure MACs, on one host set up the operator's
// way under the test supervisor: eight VMs on taps, profile big (maximum
// 1,000, mode 1), 500 new MACs from each, more than the agent can file (its
// pool of MAC entries stops at 3,072): the data path keeps exactly the MACs
// it filed, a MAC the agent could not file is taken out of the data path
// again. Needs root.
#include <algorithm>
#include <set>

#include "portsec_host.h"

using namespace pstest;

namespace {

const std::string CONFIG = std::string("vlan=100;"
                                       "pp=1,name=big,alias=big,mode=2,admin=1,access=100,psen=1,psmax=1000,psviol=1;"
                                       "pp=9,name=uplink,alias=") +
                           fabric::SYSTEM_PROFILE + ",mode=1,admin=1,allowed=100";
constexpr int VMS = 8, PER_VM = 500;
constexpr uint32_t FILED_MAX = 3072;

std::string mac_n(int vm, int n)
{
    char b[18];
    snprintf(b, sizeof b, "02:00:%02x:00:%02x:%02x", vm, n >> 8, n & 0xFF);
    return b;
}

class portsec_capacity : public host_test {
protected:
    void SetUp() override
    {
        std::vector<vm> want;
        for (int i = 1; i <= VMS; i++) {
            char mac[18];
            snprintf(mac, sizeof mac, "00:50:56:74:00:%02x", i);
            want.emplace_back(mac, "big", 60 + i);
        }
        std::vector<std::string> defs = {"CONFIG=" + CONFIG};
        // The supervisor numbers the vEths in the order the attaches reach
        // it, which a loaded host can change: every number the uplink and
        // the VMs can have is asked, and the VMs' own answers are read.
        for (int i = 0; i <= VMS; i++)
            defs.push_back("Q" + std::to_string(i) + "=00000001001d0004" + be32(VETH_FIRST | (uint32_t)i << 4));
        ASSERT_NO_FATAL_FAILURE(start("psc", "portsec_capacity", defs, {"counted"}, want));
        if (IsSkipped())
            return;
        bd = hwbd(100);
        ASSERT_NE(bd, 0u);
    }
    // Every MAC sent and every adapter's MAC looked up in the domain in one
    // script: how many are secure entries, how many still wait for the agent.
    std::pair<uint32_t, uint32_t> secure_and_pending()
    {
        std::string script;
        for (const vm &v : vms)
            script += "qk_lookup_bd_ft_entry key=" + std::to_string(bd) + " mac@0=" + v.mac + " out2=44 expect=any\n";
        for (int i = 1; i <= VMS; i++)
            for (int n = 0; n < PER_VM; n++)
                script += "qk_lookup_bd_ft_entry key=" + std::to_string(bd) + " mac@0=" + mac_n(i, n) +
                          " out2=44 expect=any\n";
        std::string out;
        f->dpcall(h(), script, &out);
        uint32_t secure = 0, pending = 0;
        std::istringstream in(out);
        per_vm.assign(VMS + 1, 0);
        size_t k = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find("status=") != std::string::npos)
                k++;
            if (line.find("status=0 ") == std::string::npos || line.find("data=") == std::string::npos)
                continue;
            bytes b = unhex(word(" " + line.substr(line.find("data=")), "data"));
            if (b.size() < 44)
                continue;
            if (b[22] & FTE_PENDING)
                pending++;
            else if (b[22] & FTE_SECURE) {
                secure++;
                if (k > (size_t)VMS)
                    per_vm[(k - VMS - 1) / PER_VM + 1]++;
            }
        }
        return {secure, pending};
    }
    // Waits until no entry waits for the agent, as long as the agent files
    // them (a slow one on a busy machine): false once 30 s go by without
    // one entry more filed or one fewer waiting.
    bool drained(std::pair<uint32_t, uint32_t> &seen)
    {
        std::pair<uint32_t, uint32_t> last = {0, ~0u};
        for (auto idle = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < idle;
             std::this_thread::sleep_for(500ms)) {
            seen = secure_and_pending();
            if (seen.second == 0)
                return true;
            if (seen.first > last.first || seen.second < last.second)
                idle = std::chrono::steady_clock::now() + 30s;
            last = seen;
        }
        return false;
    }
    // The supervisor's step n after its port requests (25608), waited for
    // as long as their answers come in, and before the first as long as the
    // host's messages do (the answers queue behind the host's secure-MAC
    // messages, thousands on a busy machine): false once 30 s go by
    // without one.
    bool step_behind_answers(const std::string &n)
    {
        size_t msgs = sup.count("what=msg "), got = sup.count(" opcode=25608 ");
        for (auto idle = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < idle;) {
            if (sup.wait("what=step name=" + n, 1, 1s))
                return true;
            size_t m = sup.count("what=msg "), g = sup.count(" opcode=25608 ");
            if (g > got || (g == 0 && m > msgs))
                idle = std::chrono::steady_clock::now() + 30s;
            msgs = m;
            got = g;
        }
        return false;
    }
    uint32_t bd = 0;
    std::vector<uint32_t> per_vm;
    std::string per_vm_text()
    {
        std::string t;
        for (uint32_t n : per_vm)
            t += std::to_string(n) + " ";
        return t;
    }
};

}  // namespace

// 4,008 MACs (500 from each VM and the eight adapters' own) against an
// agent whose pool of MAC entries stops growing at 3,072 (by pages, so
// past it by less than a page of 128): once more frames add no entry and
// none waits for the agent any more, the domain holds exactly the secure
// entries the agent filed, as the ports' totals count them; the MACs it
// could not file left the data path again.
TEST_F(portsec_capacity, the_data_path_keeps_exactly_the_macs_the_agent_filed)
{
    // Frames a port's backend could not take are sent again: rounds until
    // one adds no secure entry once the agent has at least its maximum.
    std::pair<uint32_t, uint32_t> seen;
    uint32_t before = ~0u;
    for (int round = 0; round < 6 && !(seen.first >= FILED_MAX && seen.first == before); round++) {
        before = seen.first;
        for (int i = 0; i < VMS; i++) {
            std::vector<std::string> macs;
            for (int n = 0; n < PER_VM; n++)
                macs.push_back(mac_n(i + 1, n));
            ASSERT_NO_FATAL_FAILURE(frames_from(vms[i], macs));
        }
        EXPECT_TRUE(drained(seen)) << "secure " << seen.first << " pending " << seen.second;
    }
    ASSERT_GE(seen.first, FILED_MAX) << per_vm_text();

    go("counted");
    ASSERT_TRUE(step_behind_answers("counted")) << sup.all();
    std::set<uint32_t> asked;
    uint32_t total = 0;
    for (const bytes &a : answers(sup.all(), 25608)) {
        recs r = untlv16(a);
        if (std::any_of(vms.begin(), vms.end(), [&](const vm &v) { return v.veth == field(r, 29); }) &&
            asked.insert(field(r, 29)).second)
            total += field(r, 30);
    }
    ASSERT_EQ(asked.size(), (size_t)VMS) << sup.all();
    EXPECT_EQ(seen.first, total);
    EXPECT_GE(total, FILED_MAX);
    EXPECT_LT(total, FILED_MAX + 128);
}
