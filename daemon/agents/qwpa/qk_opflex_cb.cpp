// The JSON-RPC session of the agent: the "pol_update" notifier and the
// endpoint-connect replies that wait for their endpoint group's tag. The
// session is a JSON-RPC peer on a libuv loop of its own that the agent's
// main loop steps (one thread).
#include "agents/qwpa/qk_opflex_cb.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <rapidjson/document.h>
#include <uv.h>

#include "opflex/framework/comms/rpc_outbound.h"
#include "opflex/framework/comms/zuve_peer.h"
#include "opflex/sdk/opflex_codec.h"
#include "opflex/sdk/logging.h"

VLOG_DEFINE_THIS_MODULE(opflexCb);

namespace {

// Properties of an endpoint group (fvEpP) the notifier reads.
enum : uint32_t {
    GID_EPP_NAME = 4991,
    GID_EPP_TAG = 1808,
    GID_EPP_L2FD_SEG = 1810,
    GID_EPP_SW_MODE = 1735,
    GID_EPP_PRIO = 1734,
};

struct rpc_session {
    uv_loop_t loop;
    zuve::Peer *peer;
    bool up;
};

// The session (null: none), and the replies waiting for their group.
rpc_session *rpc;
qk_opflex_rpc_msg *pending_replies[QK_OPFLEX_PENDING_REPLIES];
int num_pending_replies;

// One message this side writes: {"id": id (null when none), "method" (when
// given), "params": params}.
class RpcOut : public zuve::rpc::OutboundMessage {
public:
    RpcOut(const zuve::Peer &peer, const rapidjson::Value *id, const char *method, const rapidjson::Value &params)
        : OutboundMessage(peer, zuve::rpc::GeneratorFromValue(params)), id_(id), method_(method)
    {
    }
    bool emitId(zuve::rpc::Writer &w) const override { return id_ ? id_->Accept(w) : w.Null(); }
    const char *requestMethod() const override { return method_; }
    const zuve::rpc::MethodName *getMethodName() const override { return &zuve::rpc::method::unknown; }
    const char *getPayloadKey() const override { return kPayloadKey[0]; }
    bool isRequest() const override { return true; }
    bool emitMethod(zuve::rpc::Writer &w) const override
    {
        if (!method_)
            return true;
        w.Key("method");
        return w.String(method_);
    }

private:
    const rapidjson::Value *id_;
    const char *method_;
};

// 0 once written to the session, else ENOTCONN.
int rpc_send(const rapidjson::Value *id, const char *method, const rapidjson::Value &params)
{
    if (!rpc || !rpc->peer || !rpc->up)
        return ENOTCONN;
    RpcOut out(*rpc->peer, id, method, params);
    return out.send() ? 0 : ENOTCONN;
}

uv_loop_t *rpc_loop(void *)
{
    return &rpc->loop;
}

void rpc_state(zuve::Peer *, void *, zuve::StateChange::To to, int error)
{
    const char *fn = "opflex_jsonrpc_session";
    if (!rpc)
        return;
    switch (to) {
    case zuve::StateChange::CONNECT:
        rpc->up = true;
        VLOG_INFO("%s: connected\n", fn);
        break;
    case zuve::StateChange::DISCONNECT:
        rpc->up = false;
        VLOG_INFO("%s: disconnected\n", fn);
        break;
    case zuve::StateChange::DELETE:
        rpc->up = false;
        rpc->peer = nullptr;
        break;
    default:
        VLOG_ERR("%s: failure %d\n", fn, error);
        break;
    }
}

// "host:port" split at its last ':' (port: 1-65535).
bool parse_peer(const char *text, std::string *host, std::string *port)
{
    const char *colon = strrchr(text, ':');
    if (!colon || colon == text || !colon[1] || strlen(colon + 1) > 5)
        return false;
    for (const char *c = colon + 1; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    long p = strtol(colon + 1, nullptr, 10);
    if (p < 1 || p > 65535)
        return false;
    host->assign(text, (size_t)(colon - text));
    port->assign(colon + 1);
    return true;
}

}  // namespace

opflex::configSet *getOpflexPolicyMeInData(opflex::OpflexPolicyMe *me)
{
    return &me->config;
}

int qk_opflex_cb_init(void)
{
    const char *fn = "qk_opflex_cb_init";
    const char *setting = getenv(QK_OPFLEX_RPC_PEER_ENV);
    if (rpc || !setting || !*setting)
        return 0;
    std::string host, port;
    if (!parse_peer(setting, &host, &port)) {
        VLOG_ERR("%s: %s is not host:port: %.64s\n", fn, QK_OPFLEX_RPC_PEER_ENV, setting);
        return -1;
    }
    rpc = new rpc_session();
    uv_loop_init(&rpc->loop);
    if (zuve::initLoop(&rpc->loop) != 0) {
        uv_loop_close(&rpc->loop);
        delete rpc;
        rpc = nullptr;
        return -1;
    }
    rpc->peer = zuve::Peer::create(host, port, rpc_state, nullptr, rpc_loop);
    VLOG_INFO("%s: JSON-RPC session to %s:%s\n", fn, host.c_str(), port.c_str());
    return 0;
}

void qk_opflex_cb_run(void)
{
    if (rpc)
        uv_run(&rpc->loop, UV_RUN_NOWAIT);
}

int qk_opflex_rpc_connected(void)
{
    return rpc && rpc->up ? 1 : 0;
}

void qk_opflex_cb_exit(void)
{
    for (int i = 0; i < QK_OPFLEX_PENDING_REPLIES; ++i) {
        delete pending_replies[i];
        pending_replies[i] = nullptr;
    }
    num_pending_replies = 0;
    if (!rpc)
        return;
    if (rpc->peer)
        rpc->peer->destroy(true);
    zuve::finiLoop(&rpc->loop);
    for (int i = 0; i < 1000 && uv_run(&rpc->loop, UV_RUN_ONCE); ++i) {
    }
    uv_loop_close(&rpc->loop);
    delete rpc;
    rpc = nullptr;
}

int opflex_jsonrpc_pol_update_send(opflex::OpflexPolicyMe *me)
{
    const char *fn = "opflex_jsonrpc_pol_update_send";
    VLOG_INFO("%s: rpc %p\n", fn, static_cast<void *>(rpc));
    if (!rpc)
        return 0;
    opflex::config_node *n = me ? opflex::configSetNext(getOpflexPolicyMeInData(me), nullptr) : nullptr;
    if (!n || !n->mo) {
        VLOG_ERR("%s: No EpP Mo found in the pol update\n", fn);
        return 0;
    }
    const void *epp = n->mo;
    const char *name = opflex::moGetText(epp, GID_EPP_NAME);
    uint32_t tag = opflex::moGetU32(epp, GID_EPP_TAG);
    uint32_t seg = opflex::moGetU32(epp, GID_EPP_L2FD_SEG);
    rapidjson::Document params(rapidjson::kArrayType);
    rapidjson::Document::AllocatorType &a = params.GetAllocator();
    rapidjson::Value obj(rapidjson::kObjectType);
    obj.AddMember("EpgName", rapidjson::Value(name ? name : "NULL", a), a);
    obj.AddMember("Tag", (int64_t)tag, a);
    obj.AddMember("L2FDSeg", (int64_t)seg, a);
    VLOG_INFO("%s: lPolicy %p \n EpgName %s Tag %d L2FDSeg %d\n REpPList %p NS/LS : %d prio %d\n", fn, epp,
              name ? name : "NULL", (int)tag, (int)seg,
              static_cast<void *>(static_cast<const opflex::opflexMoHdr *>(epp)->children.first),
              opflex::moGetU8(epp, GID_EPP_SW_MODE), opflex::moGetU8(epp, GID_EPP_PRIO));
    params.PushBack(obj, a);
    return rpc_send(nullptr, "pol_update", params);
}

int pend_ep_connect(qk_opflex_rpc_msg *msg)
{
    const char *fn = "pend_ep_connect";
    if (msg && num_pending_replies < QK_OPFLEX_PENDING_REPLIES) {
        pending_replies[num_pending_replies] = msg;
        VLOG_INFO("%s: Pending ep connect reply %p at %d\n", fn, static_cast<void *>(&msg->doc), num_pending_replies);
        ++num_pending_replies;
    } else {
        delete msg;
    }
    return num_pending_replies;
}

void check_pend_ep_connect(void)
{
    const char *fn = "check_pend_ep_connect";
    if (!rpc)
        return;
    for (int i = 0; i < QK_OPFLEX_PENDING_REPLIES; ++i) {
        if (!pending_replies[i] || !pending_replies[i]->doc.IsObject())
            continue;
        rapidjson::Document *msg = &pending_replies[i]->doc;
        auto params = msg->FindMember("params");
        if (params == msg->MemberEnd() || !params->value.IsArray() || params->value.Size() < 6 ||
            !params->value[4].IsString() || !params->value[5].IsNumber())
            continue;
        const void *epp = opflex::findInopflexfvEpPMoSet(params->value[4].GetString());
        if (!epp)
            continue;
        uint32_t tag = opflex::moGetU32(epp, GID_EPP_TAG);
        VLOG_INFO("%s: Tag set to %d\n", fn, (int)tag);
        params->value[5].SetInt64(tag);
        auto id = msg->FindMember("id");
        auto method = msg->FindMember("method");
        if (rpc_send(id == msg->MemberEnd() ? nullptr : &id->value,
                     method != msg->MemberEnd() && method->value.IsString() ? method->value.GetString() : nullptr,
                     params->value) != 0)
            continue;
        delete pending_replies[i];
        pending_replies[i] = nullptr;
    }
}

int qk_opflex_pending_reply_count(void)
{
    int n = 0;
    for (qk_opflex_rpc_msg *m : pending_replies)
        n += m != nullptr;
    return n;
}
