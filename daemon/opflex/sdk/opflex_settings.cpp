// The library-wide settings table.
#include "opflex/sdk/opflex_settings.h"

namespace opflex {

namespace {

constexpr uint64_t OPFLEX_FEATURES_INITIAL = 7;

struct opflex_settings {
    uint32_t num_controllers;
    int teardown;
    int reconnect[OPFLEX_NUM_CHANNELS];
    int channel;
    int found[OPFLEX_NUM_CHANNELS];
    uint32_t disc_if_id;
    uint32_t peer_if_id[OPFLEX_NUM_CHANNELS];
    uint64_t identity_ts[OPFLEX_NUM_CHANNELS];
    uint64_t features;
    uint64_t channel_features[OPFLEX_NUM_CHANNELS];
};

opflex_settings settings = {0, 0, {0, 0}, 0, {0, 0}, 0, {0, 0}, {0, 0}, OPFLEX_FEATURES_INITIAL,
                            {OPFLEX_FEATURES_INITIAL, OPFLEX_FEATURES_INITIAL}};

bool channel_ok(int channel)
{
    return channel >= 0 && channel < OPFLEX_NUM_CHANNELS;
}

}  // namespace

void opflex_settings_init(void)
{
    settings = opflex_settings{};
    settings.features = OPFLEX_FEATURES_INITIAL;
    for (uint64_t &f : settings.channel_features)
        f = OPFLEX_FEATURES_INITIAL;
}

void opflex_settings_exit(void)
{
    opflex_settings_init();
}

int opflexSetNumControllers(uint32_t count)
{
    if (count > OPFLEX_MAX_CONTROLLERS)
        return 1;
    settings.num_controllers = count;
    return 0;
}

uint32_t opflexGetNumControllers(void) { return settings.num_controllers; }

int opflexSetTeardown(int flag)
{
    settings.teardown = flag;
    return 0;
}

int opflexGetTeardown(void) { return settings.teardown; }

int opflexSetReconnect(int flag, int channel)
{
    if (!channel_ok(channel))
        return 1;
    settings.reconnect[channel] = flag;
    return 0;
}

int opflexGetReconnect(int channel) { return channel_ok(channel) ? settings.reconnect[channel] : 0; }

int opflexSetChannel(int channel)
{
    if (!channel_ok(channel))
        return 1;
    settings.channel = channel;
    return 0;
}

int opflexGetChannel(void) { return settings.channel; }

int opflexSetFoundChannel(int channel)
{
    if (!channel_ok(channel))
        return 1;
    settings.found[channel] = 1;
    return 0;
}

int opflexClearFoundChannel(int channel)
{
    if (!channel_ok(channel))
        return 1;
    settings.found[channel] = 0;
    return 0;
}

int opflexGetFoundChannel(int channel) { return channel_ok(channel) ? settings.found[channel] : 0; }

int opflexSetDiscIfId(uint32_t id)
{
    settings.disc_if_id = id;
    return 0;
}

uint32_t opflexGetDiscIfId(void) { return settings.disc_if_id; }

int opflexSetPeerIfId(int channel, uint32_t id)
{
    if (!channel_ok(channel))
        return 1;
    settings.peer_if_id[channel] = id;
    return 0;
}

uint32_t opflexGetPeerIfId(int channel) { return channel_ok(channel) ? settings.peer_if_id[channel] : 0; }

int opflexSetIdentityTs(int channel, uint64_t ts)
{
    if (!channel_ok(channel))
        return 1;
    settings.identity_ts[channel] = ts;
    return 0;
}

uint64_t opflexGetIdentityTs(int channel) { return channel_ok(channel) ? settings.identity_ts[channel] : 0; }

int opflexSetFeatures(uint64_t features)
{
    settings.features = features;
    return 0;
}

uint64_t opflexFeatureMask(void) { return settings.features; }

int opflexSetChannelFeatures(int channel, uint64_t features)
{
    if (!channel_ok(channel))
        return 1;
    settings.channel_features[channel] = features;
    return 0;
}

uint64_t opflexChannelFeatureMask(int channel)
{
    return channel_ok(channel) ? settings.channel_features[channel] : 0;
}

}  // namespace opflex
