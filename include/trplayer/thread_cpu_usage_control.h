// A limit on the processor share of one of the host's threads, such as a background analysis.

#pragma once

#include <unknwn.h>

#include <cstdint>

namespace tarvo {

struct IThreadCpuUsageControl;

// Implemented by the host, for a control with a time budget.
struct IThreadWorkProgress : IUnknown {
  // The work done so far, in the unit of SetTotalWork. Called on a thread of the kernel before each
  // pause; it must not release the control.
  virtual int64_t __stdcall GetProgress(IThreadCpuUsageControl* control) = 0;
};

// Made by CreateThreadCpuUsageControl. Each time the thread has used 50 ms of processor time it is
// suspended, wherever it is, for as long as its share demands and at most a second. Other threads
// that need one of its locks wait meanwhile. Releasing the control resumes the thread at once.
//
// Attach, configure, then start, from one thread at a time.
struct IThreadCpuUsageControl : IUnknown {
  // Chooses the thread; the limit on an earlier one ends. A thread that attaches itself is never
  // paused: only SetNormalPriority acts on it.
  virtual void __stdcall AttachThread(DWORD thread_id) = 0;

  // No reference is taken: the provider must outlive the control.
  virtual void __stdcall SetProgressProvider(IThreadWorkProgress* provider) = 0;

  // The allowed share of one processor, 25 at first. A value outside 1..100 is ignored. Returns
  // its argument.
  virtual unsigned __stdcall SetPercent(unsigned percent) = 0;

  // Gives the thread normal priority, or one step below.
  virtual void __stdcall SetNormalPriority(bool normal) = 0;

  // Shortens the pauses so that the total work can be done within this time from Start, and ends
  // them when it is over. There is no budget at first.
  virtual void __stdcall SetTimeBudget(int milliseconds) = 0;

  // The two halves of the 64-bit amount of work, 1 at first.
  virtual void __stdcall SetTotalWork(int low, int high) = 0;

  // Begins limiting, and resumes the thread once, so that it may be created suspended.
  virtual void __stdcall Start() = 0;

  // No effect.
  virtual void __stdcall Reserved10(int) = 0;
  virtual void __stdcall Reserved11(int) = 0;
};

}  // namespace tarvo
