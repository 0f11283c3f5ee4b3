// What the network tests play, and how they judge it.
#pragma once

#include <filesystem>
#include <string>

#include "support/test_player.h"

namespace tarvo::test {

std::string Bytes(const TappedSound& sound);

// What a player of our own decodes from the file itself. Make it before the player under test:
// the newest player's tap is the one installed.
std::string LocalDecoding(const std::filesystem::path& file);

// Opens `url`, plays it to its end and expects exactly `reference`.
void ExpectPlays(TestPlayer& player, const std::wstring& url, const std::string& reference);

}  // namespace tarvo::test
