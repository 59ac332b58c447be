// The policy agent's channel status for the request engine's tests: the
// channel is up or down as the test says (the channel handling itself is
// not linked).
#pragma once

namespace qwpa_engine_chan {
void set_active(bool up);
}
