#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "runtime/audio_hook.h"
#include "support/rig.h"

namespace tarvo {
namespace {

// Loads a copy of a module of the tests under `name`.
bool LoadAs(const std::filesystem::path& name) {
  const std::filesystem::path copy = test::TempDir() / name;
  std::filesystem::copy_file(test::BinDir() / "audiohook.dll", copy);
  return LoadLibraryW(copy.c_str()) != nullptr;
}

// The name must end with the suffix, in any case.
TEST(AudioHookTest, IsAModuleWhoseNameEndsWithTheSuffixInAnyCase) {
  EXPECT_FALSE(IsModuleWithSuffixLoaded(L"AudioHook.dll"));
  ASSERT_TRUE(LoadAs("MyAudioHook.dll.off"));
  EXPECT_FALSE(IsModuleWithSuffixLoaded(L"AudioHook.dll"));
  ASSERT_TRUE(LoadAs("VENDORAUDIOHOOK.DLL"));
  EXPECT_TRUE(IsModuleWithSuffixLoaded(L"AudioHook.dll"));
  EXPECT_TRUE(IsAudioHookLoaded());
}

}  // namespace
}  // namespace tarvo
