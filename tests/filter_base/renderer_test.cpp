/*
 * Tests the state changes of BaseRenderer with a subclass that only counts rendered samples and
 * stream ends. The fixture joins a test source to it in a graph; the test thread changes the state
 * while PushSample delivers from another thread. A paused renderer keeps that thread inside the
 * delivery, so each test must run, flush or stop the graph before it collects the result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "filter_base/base_renderer.h"
#include "support/filters/test_filters.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

const MediaType kStereo = MakePcmType(44100, 2, 16);

class CountingRenderer : public base_classes_port::BaseRenderer {
 public:
  CountingRenderer() : BaseRenderer(0) {}

  IPin* input() { return GetPin(0); }

  // Atomic because the renderer may count on a streaming thread while the test reads.
  std::atomic<int> rendered = 0;
  std::atomic<int> ends = 0;

 private:
  HRESULT CheckMediaType(const MediaType&) override { return S_OK; }
  HRESULT CompleteConnect(const MediaType&) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample*) override {
    ++rendered;
    return S_OK;
  }
  void OnEndOfStream() override { ++ends; }
  void OnFlushed() override {}
  void OnStartPlaying() override {}
  void OnStopPlaying() override {}
};

class Renderer : public ::testing::Test {
 protected:
  Renderer() { chain_.events->CancelDefaultHandling(EC_COMPLETE); }

  // Streams one sample; a paused renderer holds the thread until it runs or is flushed.
  std::future<HRESULT> PushSample() {
    // The future of std::async waits for its task when destroyed, so a push that is never freed
    // would hang the test instead of failing it.
    return std::async(std::launch::async, [this] {
      return source_->Push({.data = std::vector<std::byte>(4), .start = 0, .stop = 1});
    });
  }

  // GetState blocks until the transition is complete or the timeout passes, which makes it the way
  // to know that the sample has arrived.
  FILTER_STATE StateAfterWaiting(HRESULT expected) {
    FILTER_STATE state = State_Stopped;
    const auto timeout = static_cast<DWORD>(Scaled(kPatience).count());
    EXPECT_EQ(renderer_->GetState(timeout, &state), expected);
    return state;
  }

  const ComPtr<TestSource> source_ = MakeCom<TestSource>(kStereo);
  const ComPtr<CountingRenderer> renderer_ = MakeCom<CountingRenderer>();
  // Must stay below the two filters: members are initialised in order, and the chain takes their
  // pointers.
  FilterChain chain_{{source_.get(), renderer_.get()}};
};

TEST_F(Renderer, PausesOnItsFirstSampleAndCompletesAfterTheEndWhenRunning) {
  ASSERT_HRESULT_SUCCEEDED(chain_.Connect());
  EXPECT_EQ(renderer_->input()->EndOfStream(), VFW_E_WRONG_STATE);
  ASSERT_HRESULT_SUCCEEDED(chain_.control->Pause());
  FILTER_STATE state;
  // A timeout of 0 only polls: the pause is not complete before a sample arrives.
  EXPECT_EQ(renderer_->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);

  auto pushed = PushSample();
  EXPECT_EQ(StateAfterWaiting(S_OK), State_Paused);
  // The sample completes the pause but is not rendered until Run.
  EXPECT_EQ(renderer_->rendered, 0);
  ASSERT_HRESULT_SUCCEEDED(chain_.control->Run());
  EXPECT_EQ(pushed.get(), S_OK);
  EXPECT_EQ(renderer_->rendered, 1);

  EXPECT_EQ(source_->output().DeliverEndOfStream(), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return chain_.TakeEvent(EC_COMPLETE); }));
  EXPECT_EQ(renderer_->ends, 1);
}

TEST_F(Renderer, AFlushOrAStopFreesTheThreadThatAPauseHolds) {
  ASSERT_HRESULT_SUCCEEDED(chain_.Connect());
  ASSERT_HRESULT_SUCCEEDED(chain_.control->Pause());
  auto pushed = PushSample();
  EXPECT_EQ(StateAfterWaiting(S_OK), State_Paused);
  ASSERT_HRESULT_SUCCEEDED(source_->output().DeliverBeginFlush());
  EXPECT_EQ(pushed.get(), S_FALSE);
  // Between the begin and the end of a flush the end of the stream is turned away too, so `ends`
  // stays 0.
  EXPECT_EQ(source_->output().DeliverEndOfStream(), S_FALSE);
  ASSERT_HRESULT_SUCCEEDED(source_->output().DeliverEndFlush());

  // The flush undid the cue: the pause waits for a sample again.
  FILTER_STATE state;
  EXPECT_EQ(renderer_->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
  pushed = PushSample();
  EXPECT_EQ(StateAfterWaiting(S_OK), State_Paused);
  ASSERT_HRESULT_SUCCEEDED(chain_.control->Stop());
  EXPECT_EQ(pushed.get(), S_FALSE);
  EXPECT_EQ(renderer_->input()->EndOfStream(), VFW_E_WRONG_STATE);
  // Both samples were dropped, one by the flush and one by the stop.
  EXPECT_EQ(renderer_->rendered, 0);
  EXPECT_EQ(renderer_->ends, 0);
}

}  // namespace
}  // namespace tarvo::test
