// The library instance and API and the channel handshake: instance ids and
// the slot id, the statuses the acknowledgements move a channel through,
// the heartbeat period and liveness, invalid DVS, the certificate reads and
// the TLS material files, and the device opaque data parser. The platform
// and device callbacks are the test's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "opflex/sdk/logging.h"
#include "opflex/sdk/opflex_codec.h"
#include "opflex/sdk/opflex_lib.h"
#include "opflex/sdk/opflex_model.h"
#include "opflex/sdk/qwproto.h"
#include "uw/host_root.h"

using namespace opflex;

namespace {

struct platform_state {
    std::vector<uint32_t> statuses;
    int timers_created = 0, timers_stopped = 0;
    int timer_result = 0;
    std::vector<std::string> certs = {"", "", ""};  // crt, csr, key; "" fails
    int cert_reads = 0;
    uint32_t offered = 0;
} P;

int t_create(opflex_timer_t *out, int, const opflex_timespec *, void *, opflex_timer_handler)
{
    P.timers_created++;
    *out = reinterpret_cast<opflex_timer_t>(0x100 + P.timers_created);
    return P.timer_result;
}
int t_destroy(opflex_timer_t) { return 0; }
int t_start(opflex_timer_t) { return 0; }
int t_stop(opflex_timer_t)
{
    P.timers_stopped++;
    return 0;
}
int cert_read(const char *name, uint32_t *length, uint8_t *buf)
{
    P.cert_reads++;
    P.offered = *length;
    int k = !strcmp(name, "crt") ? 0 : !strcmp(name, "csr") ? 1 : 2;
    const std::string &v = P.certs[k];
    if (v.empty())
        return -1;
    memcpy(buf, v.data(), v.size());
    *length = (uint32_t)v.size();
    return 0;
}
const opflexPlatformCbs platform = {t_create, t_destroy, t_start, t_stop, cert_read, nullptr, nullptr, nullptr,
                                    nullptr};
int on_status(opflexHdl, uint32_t s)
{
    P.statuses.push_back(s);
    return 0;
}
int policy_updates;
int on_policy(int, OpflexPolicyMe *)
{
    policy_updates++;
    return 0;
}
const opflexDeviceCbs device = {on_status, nullptr, on_policy, nullptr};

std::string slurp(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class OpflexLib : public ::testing::Test {
protected:
    opflexHdl h = nullptr;
    void SetUp() override
    {
        opflex_lib_reset();
        P = platform_state{};
        policy_updates = 0;
        const uint8_t addr[OPFLEX_ADDR_LEN] = {0, 0, 5, 0, 0, 10};  // 10.0.0.5 in host order
        const uint8_t mac[8] = {2, 0, 0, 0x12, 0x60, 5};
        ASSERT_EQ(opflexInit(&h, OPFLEX_BASE_ID, addr, mac, 1, 100, "orvalis_trq", 0), 0);
        opflexPlatformCbsRegister(h, &platform);
        opflexDeviceCbsRegister(h, &device);
        opflexSetFoundChannel(0);
        opflexSetFoundChannel(1);
    }
    void TearDown() override
    {
        bridge_exit();
        EXPECT_EQ(opflexFvEpPCount(), 0u) << "every received element was released";
        opflex_model_exit();
    }
    // An acknowledgement of the controller on a channel.
    void ack(int ch, uint8_t scope, void *data)
    {
        auto *me = static_cast<OpflexPolicyMe *>(factoryOpflexPolicyMe());
        me->subject = factoryMo(MO_CLASS_OPFLEX_SUBJECT);
        moSetU8(me->subject, GID_SUBJECT_SCOPE_TYPE, scope);
        moSetU64(me->subject, GID_SUBJECT_MODTS, 4321);
        me->data = data;
        opflexSetChannel(ch);
        callbackMe(me);
        destroyMo(me->subject);
        destroyMo(me->data);
        destroyOpflexPolicyMe(me);
    }
    void *dev(std::initializer_list<std::pair<uint32_t, uint32_t>> props)
    {
        void *d = factoryMo(MO_CLASS_OPFLEX_ODEV);
        for (auto &p : props) {
            if (p.first == GID_ODEV_HB_STATUS)
                moSetU8(d, p.first, (uint8_t)p.second);
            else
                moSetU32(d, p.first, p.second);
        }
        return d;
    }
    void *cap(uint64_t features)
    {
        void *c = factoryMo(MO_CLASS_OPFLEX_ODEV_CAP);
        moSetU64(c, GID_ODEVCAP_FEATURES, features);
        return c;
    }
    // Channel ch from Send id to Active.
    void activate(int ch, uint64_t features = 7)
    {
        opflexTriggerChannelStatusChange(OPFLEX_CHAN_SEND_ID, ch);
        ack(ch, OPFLEX_SCOPE_IDENTITY, dev({{GID_ODEV_PCIFID, 0x77}}));
        ack(ch, OPFLEX_SCOPE_FUNCTION, cap(features));
    }
    uint32_t status(int ch)
    {
        uint32_t s[2];
        opflexGetChannelStatus(&s[0], &s[1]);
        return s[ch];
    }
};

TEST_F(OpflexLib, InstanceIdsAndTheSlotId)
{
    EXPECT_EQ(h->id, 1005u);
    EXPECT_EQ(opflex_get_slot_id(), 0x0a000005u);
    opflexHdl other = nullptr;
    const uint8_t addr7[OPFLEX_ADDR_LEN] = {0, 0, 7, 1, 1, 10};
    const uint8_t mac[8] = {};
    opflexCreateMonoTimer();
    ASSERT_EQ(opflexInit(&other, OPFLEX_BASE_ID, addr7, mac, 0, 0, "orvalis_trq", 1), 0);
    EXPECT_EQ(other->id, 1007u);
    EXPECT_EQ(P.timers_stopped, 1) << "the previous instance's timer";
    EXPECT_EQ(opflex_current(), other);
    const uint8_t addr200[OPFLEX_ADDR_LEN] = {0, 0, 200, 1, 1, 10};
    EXPECT_EQ(opflexInit(&other, 1100, addr200, mac, 0, 0, "orvalis_trq", 1), 1);
    EXPECT_EQ(opflex_current()->id, 1007u);
    EXPECT_EQ(opflexSetNumControllers(14), 1);
    EXPECT_EQ(opflexSetNumControllers(13), 0);
    std::string v(129, 'v');
    EXPECT_EQ(opflexSetDevSwVersion(other, v.data(), 128), 0);
    EXPECT_EQ(opflexSetDevSwVersion(other, v.data(), 129), 1);
    EXPECT_EQ(strlen(opflexGetSdkVersion()), 7u);
}

TEST_F(OpflexLib, InitAgainForTheRowKeepsItsTimerButNotItsRegistrations)
{
    ASSERT_EQ(opflexCreateMonoTimer(), 0);
    opflex_timer_t timer = h->timer;
    ASSERT_NE(timer, nullptr);
    activate(0);
    const uint8_t addr[OPFLEX_ADDR_LEN] = {0, 0, 5, 0, 0, 10};
    const uint8_t mac[8] = {};
    opflexHdl again = nullptr;
    ASSERT_EQ(opflexInit(&again, OPFLEX_BASE_ID, addr, mac, 0, 0, "orvalis_trq", 1), 0);
    EXPECT_EQ(again, h);
    EXPECT_EQ(h->timer, timer);
    EXPECT_EQ(h->platform_cbs, nullptr);
    EXPECT_EQ(h->device_cbs, nullptr);
    EXPECT_EQ(h->first_hb_done[0], 0u);
    EXPECT_EQ(P.timers_stopped, 0);
    EXPECT_EQ(opflexCreateMonoTimer(), OPFLEX_ENOHDL);  // no platform table yet
}

// Which requests opflexTransmitCheck lets through, read from its "skip"
// line at debug level.
TEST_F(OpflexLib, TheFirstHeartbeatGateOfEachChannel)
{
    activate(1);  // channel 1 Active, channel 0 not
    struct {
        int channel;
        bool skipped;
    } rows[] = {{-1, false}, {1, false}, {0, true}};
    vlog_set_levels_all(VLL_DBG);
    for (const auto &row : rows) {
        FILE *log = tmpfile();
        ASSERT_NE(log, nullptr);
        vlog_set_file(log);
        auto *me = static_cast<OpflexFaeTransitionMe *>(factoryOpflexFaeTransitionMe());
        me->subject = factoryMo(MO_CLASS_OPFLEX_SUBJECT);
        EXPECT_EQ(opflexTransmitCheck(h, me, row.channel), 0) << row.channel;
        destroyMo(me->subject);
        destroyOpflexFaeTransitionMe(me);
        vlog_set_file(nullptr);
        rewind(log);
        std::string text;
        char line[512];
        while (fgets(line, sizeof line, log))
            text += line;
        fclose(log);
        std::string skip = "opflexTransmitCheck: skip opflexTransmit for channel " + std::to_string(row.channel);
        EXPECT_EQ(row.skipped, text.find(skip) != std::string::npos) << row.channel << "\n" << text;
    }
    vlog_set_levels_all(VLL_INFO);
}

TEST_F(OpflexLib, AcknowledgementsMoveTheChannelToActive)
{
    opflexTriggerChannelStatusChange(OPFLEX_CHAN_SEND_ID, 0);
    ack(0, OPFLEX_SCOPE_FUNCTION, cap(5));
    EXPECT_EQ(status(0), OPFLEX_CHAN_SEND_ID) << "a function ack before the identity ack is spurious";
    ack(0, OPFLEX_SCOPE_IDENTITY, dev({{GID_ODEV_PCIFID, 0x77}}));
    EXPECT_EQ(status(0), OPFLEX_CHAN_SEND_FUNC);
    EXPECT_EQ(opflexGetPeerIfId(0), 0x77u);
    EXPECT_EQ(opflexGetIdentityTs(0), 4321u);
    ack(0, OPFLEX_SCOPE_FUNCTION, cap(5));
    EXPECT_EQ(status(0), OPFLEX_CHAN_ACTIVE);
    uint64_t f = 0;
    opflexGetChannelFeatures(0, &f);
    EXPECT_EQ(f, 5u);
    opflexGetFeatures(&f);
    EXPECT_EQ(f, 5u);
    EXPECT_EQ(h->first_hb_done[0], 1u);
    EXPECT_EQ(h->hb_sent[0], 1u);
    EXPECT_EQ(P.statuses, (std::vector<uint32_t>{9, 10, 12}));
    // An identity ack while Active is dropped; a missing data object gives
    // Inactive.
    ack(0, OPFLEX_SCOPE_IDENTITY, dev({}));
    EXPECT_EQ(status(0), OPFLEX_CHAN_ACTIVE);
    opflexTriggerChannelStatusChange(OPFLEX_CHAN_SEND_ID, 1);
    ack(1, OPFLEX_SCOPE_IDENTITY, nullptr);
    EXPECT_EQ(status(1), OPFLEX_CHAN_INACTIVE);
    // Other scopes are policy updates.
    ack(0, 6, dev({}));
    EXPECT_EQ(policy_updates, 1);
}

TEST_F(OpflexLib, HeartbeatPeriodAndLiveness)
{
    activate(0);
    ASSERT_EQ(opflexCreateMonoTimer(), 0);
    ack(0, OPFLEX_SCOPE_HB, dev({{GID_ODEV_HB_PERIOD, 3}, {GID_ODEV_HB_MAX_MISS, 9}}));
    EXPECT_EQ(opflexGetHbPeriod(), 3u);
    EXPECT_EQ(opflexGetHbMaxMiss(), 3u);
    ack(0, OPFLEX_SCOPE_HB, dev({{GID_ODEV_HB_PERIOD, 0}, {GID_ODEV_HB_MAX_MISS, 3}}));
    EXPECT_EQ(opflexGetHbPeriod(), 3u) << "period 0 is ignored";
    // A heartbeat on every third tick.
    uint32_t sent = h->hb_sent[0];
    for (int i = 0; i < 6; i++)
        opflexTimerHandler(h);
    EXPECT_EQ(h->hb_sent[0], sent + 2);
    // Unanswered: down when more than 3 are missing at a due heartbeat
    // (3 missing at tick 9, 4 at tick 12).
    for (int i = 0; i < 3; i++)
        opflexTimerHandler(h);
    EXPECT_EQ(status(0), OPFLEX_CHAN_ACTIVE);
    int stopped = P.timers_stopped;
    opflexTimerHandler(h);
    opflexTimerHandler(h);
    opflexTimerHandler(h);
    EXPECT_EQ(status(0), OPFLEX_CHAN_DISCONNECTED);
    EXPECT_EQ(h->first_hb_done[0], 0u);
    EXPECT_EQ(h->hb_sent[0], 0u);
    EXPECT_GT(P.timers_stopped, stopped);
    // The deferred restart makes a new timer.
    int created = P.timers_created;
    opflexRun(h);
    EXPECT_EQ(P.timers_created, created + 1);
    // A found channel not done: every tick asks for a reconnect.
    opflexSetReconnect(0, 0);
    opflexTimerHandler(h);
    EXPECT_EQ(opflexGetReconnect(0), 1);
}

TEST_F(OpflexLib, ReconnectRequestNamesTheDevice)
{
    strcpy(h->params.dvs_name, "dvs-a");
    FILE *log = tmpfile();
    ASSERT_NE(log, nullptr);
    vlog_set_file(log);
    vlog_set_levels_all(VLL_INFO);
    opflexTimerHandler(h);  // both channels found, status 0, not done
    vlog_set_file(nullptr);
    rewind(log);
    std::string text;
    char line[512];
    while (fgets(line, sizeof line, log))
        text += line;
    fclose(log);
    EXPECT_NE(text.find("opflexTimerHandler: status 0 Triggering reconnect 0 opflexInst "), std::string::npos) << text;
    EXPECT_NE(text.find(" dvsname dvs-a  ip 0xa000005 mac 02:00:00:12:60:05"), std::string::npos) << text;
    EXPECT_NE(text.find("opflexTimerHandler: Status 0 Triggering reconnect 1 opflexInst "), std::string::npos) << text;
    EXPECT_EQ(opflexGetReconnect(0), 1);
    EXPECT_EQ(opflexGetReconnect(1), 1);
}

TEST_F(OpflexLib, PoliciesKeepAChannelAliveAndAnUnknownChannelIsLeftAlone)
{
    activate(1, 3);
    activate(0, 5);
    opflexFeatures local = 0;
    opflexGetFeatures(&local);
    EXPECT_EQ(local, 1u) << "both channels' words";
    ASSERT_EQ(opflexCreateMonoTimer(), 0);
    // Channel 1 is not found: no heartbeats, no reconnect requests.
    opflexClearFoundChannel(1);
    uint32_t sent1 = h->hb_sent[1];
    // Channel 0 gets no acknowledgement, but a policy at tick 5.
    for (int t = 1; t <= 5; t++)
        opflexTimerHandler(h);
    ack(0, 6, nullptr);
    EXPECT_EQ(policy_updates, 1);
    EXPECT_EQ(h->last_policy_tick[0], 5u);
    for (int t = 6; t <= 14; t++)
        opflexTimerHandler(h);
    EXPECT_EQ(status(0), OPFLEX_CHAN_ACTIVE) << "14 - 5 <= 9";
    EXPECT_EQ(h->hb_sent[1], sent1);
    int stopped = P.timers_stopped;
    opflexTimerHandler(h);  // tick 15: the policy is too old
    EXPECT_EQ(status(0), OPFLEX_CHAN_DISCONNECTED);
    EXPECT_EQ(P.timers_stopped, stopped + 1);
    // The deferred restart stops the remembered handle again and makes a
    // new timer.
    opflexRun(h);
    EXPECT_EQ(P.timers_stopped, stopped + 2);
    opflexSetReconnect(0, 1);
    opflexTimerHandler(h);
    EXPECT_EQ(opflexGetReconnect(1), 0);
    EXPECT_EQ(status(1), OPFLEX_CHAN_ACTIVE);
}

TEST_F(OpflexLib, InvalidDvsAfterSixtyHeartbeats)
{
    activate(1);
    h->hb_sent[1] = 60;
    ack(1, OPFLEX_SCOPE_HB, dev({{GID_ODEV_HB_STATUS, 1}}));
    EXPECT_EQ(status(1), OPFLEX_CHAN_ACTIVE);
    h->hb_sent[1] = 61;
    ack(1, OPFLEX_SCOPE_HB, dev({{GID_ODEV_HB_STATUS, 1}}));
    EXPECT_EQ(status(1), OPFLEX_CHAN_INVALID_DVS);
    ack(1, OPFLEX_SCOPE_HB, nullptr);
    EXPECT_EQ(status(1), OPFLEX_CHAN_INACTIVE);
}

TEST_F(OpflexLib, CertificateReadsOfferTheWholeBufferAndKeepOnlyWhatTheyReturned)
{
    std::string crt(300, 'c'), key(200, 'k'), csr(100, 'r');
    P.certs = {crt, csr, key};
    ASSERT_EQ(opflexCreateMonoTimer(), 0);
    EXPECT_EQ(P.cert_reads, 3);
    EXPECT_EQ(P.offered, OPFLEX_CERT_LEN);
    EXPECT_EQ(slurp(hsw_host_path("/tmp/server.crt")), crt);
    EXPECT_EQ(slurp(hsw_host_path("/tmp/server.key")), key);
    struct stat st;
    ASSERT_EQ(stat(hsw_host_path("/tmp/server.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A longer renewed certificate is read whole; a failed key read keeps
    // the old key.
    std::string longer(900, 'C');
    P.certs = {longer, csr, ""};
    const uint8_t addr[OPFLEX_ADDR_LEN] = {0, 0, 5, 0, 0, 10};
    const uint8_t mac[8] = {};
    opflexInit(&h, OPFLEX_BASE_ID, addr, mac, 0, 0, "orvalis_trq", 1);
    opflexPlatformCbsRegister(h, &platform);
    h->timer = nullptr;
    opflexCreateMonoTimer();
    EXPECT_EQ(P.offered, OPFLEX_CERT_LEN);
    EXPECT_EQ(slurp(hsw_host_path("/tmp/server.crt")), longer);
    EXPECT_EQ(slurp(hsw_host_path("/tmp/server.key")), key);
    // A link planted at the key's path is refused, its target untouched.
    std::string target = hsw_host_path("/tmp/victim");
    std::ofstream(target) << "victim";
    unlink(hsw_host_path("/tmp/server.key").c_str());
    ASSERT_EQ(symlink(target.c_str(), hsw_host_path("/tmp/server.key").c_str()), 0);
    FILE *log = tmpfile();
    ASSERT_NE(log, nullptr);
    vlog_set_file(log);
    EXPECT_EQ(opflexWriteSslFiles(), -1);
    vlog_set_file(nullptr);
    rewind(log);
    char line[256] = {};
    EXPECT_NE(fgets(line, sizeof line, log), nullptr);
    fclose(log);
    EXPECT_STREQ(line, "opflexApi|ERR|Unable to create server.key\n");
    EXPECT_EQ(slurp(target), "victim");
}

TEST(OpflexDod, RulesOfDeviceOpaqueData)
{
    opflexDod d{};
    opflexDodParse("dod#version=2,control-protocol=openflex-1.0#discovery#target=10.0.0.1:8009#"
                   "epg#name=web,id=7,encap=vlan-100,bogus=1,name=db,encap=vxlan-5000#trailing",
                   &d);
    EXPECT_EQ(d.version, 2);
    EXPECT_EQ(d.control_protocol, 1);
    EXPECT_EQ(d.disc_ip, 0x0a000001u);
    EXPECT_EQ(d.disc_port, 8009);
    ASSERT_EQ(d.count, 2);
    EXPECT_STREQ(d.entries[0].name, "web");
    EXPECT_STREQ(d.entries[0].id, "7");
    EXPECT_EQ(d.entries[0].encap_type, 1u);
    EXPECT_EQ(d.entries[0].encap_value, 100u);
    EXPECT_STREQ(d.entries[1].name, "db");
    EXPECT_EQ(d.entries[1].encap_type, 2u);
    EXPECT_EQ(d.entries[1].encap_value, 5000u);
}

}  // namespace
