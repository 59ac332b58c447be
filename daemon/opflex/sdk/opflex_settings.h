// The library-wide settings: one copy for every instance, plain values on
// the thread that drives the library.
#pragma once
#include <cstdint>

namespace opflex {

constexpr int OPFLEX_MAX_CONTROLLERS = 13;
constexpr int OPFLEX_NUM_CHANNELS = 2;

// Back to the initial values (all zero, features 7).
void opflex_settings_init(void);
void opflex_settings_exit(void);

int opflexSetNumControllers(uint32_t count);
uint32_t opflexGetNumControllers(void);
int opflexSetTeardown(int flag);
int opflexGetTeardown(void);
int opflexSetReconnect(int flag, int channel);
int opflexGetReconnect(int channel);
int opflexSetChannel(int channel);
int opflexGetChannel(void);
int opflexSetFoundChannel(int channel);
int opflexClearFoundChannel(int channel);
int opflexGetFoundChannel(int channel);
int opflexSetDiscIfId(uint32_t id);
uint32_t opflexGetDiscIfId(void);
int opflexSetPeerIfId(int channel, uint32_t id);
uint32_t opflexGetPeerIfId(int channel);
int opflexSetIdentityTs(int channel, uint64_t ts);
uint64_t opflexGetIdentityTs(int channel);
int opflexSetFeatures(uint64_t features);
uint64_t opflexFeatureMask(void);
int opflexSetChannelFeatures(int channel, uint64_t features);
uint64_t opflexChannelFeatureMask(int channel);

}  // namespace opflex
