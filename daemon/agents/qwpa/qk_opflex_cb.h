// The OpFlex policy agent's pieces between the agent library and the rest of
// the agent: the policy-update notifier and pending endpoint-connect replies
// on a JSON-RPC session.
#pragma once
#include <rapidjson/document.h>

#include "opflex/sdk/opflex_model.h"

// The JSON-RPC session: opened by qk_opflex_cb_init when the environment
// names a peer in OPFLEX_JSONRPC_PEER ("host:port"; without it there is no
// session and nothing is sent), driven by qk_opflex_cb_run on every pass of
// the agent's main loop, closed (with the pending replies) by qk_opflex_cb_exit.
constexpr const char *QK_OPFLEX_RPC_PEER_ENV = "OPFLEX_JSONRPC_PEER";
// 0, or -1 for a setting that is not "host:port".
int qk_opflex_cb_init(void);
void qk_opflex_cb_run(void);
void qk_opflex_cb_exit(void);
// 1 when the session is up (connected to its peer).
int qk_opflex_rpc_connected(void);

// Announces a policy update (its input configuration set's first object, an
// endpoint group) to the peer as the notification "pol_update": 0 without a
// session or an object, else 0 once sent or ENOTCONN.
int opflex_jsonrpc_pol_update_send(opflex::OpflexPolicyMe *me);

// The pending endpoint-connect replies: 128 slots in the daemon's life.
constexpr int QK_OPFLEX_PENDING_REPLIES = 128;
// A JSON-RPC message as parsed.
struct qk_opflex_rpc_msg {
    rapidjson::Document doc;
};
// Keeps msg (a JSON-RPC message whose "params" element 5 waits for the tag
// of the endpoint group named in element 4) in the next slot; the table owns
// it (one it cannot keep is freed). The number of used slots.
int pend_ep_connect(qk_opflex_rpc_msg *msg);
// Completes and sends each pending reply whose group is cached.
void check_pend_ep_connect(void);
// Replies still pending.
int qk_opflex_pending_reply_count(void);

// A policy element's input configuration set.
opflex::configSet *getOpflexPolicyMeInData(opflex::OpflexPolicyMe *me);
