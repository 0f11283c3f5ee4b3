#pragma once

#include <cstdint>

#include "support/sound.h"
#include "support/test_player.h"

namespace tarvo::test {

// After an open: plays, seeks to `to` once the position has reached `after`, plays to the end and
// returns the sound that came after the seek.
Sound PlayAndSeek(TestPlayer& player, int64_t after, int64_t to);

}  // namespace tarvo::test
