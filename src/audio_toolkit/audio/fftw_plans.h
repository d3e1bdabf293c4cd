// FFTW buffers and plans shared by the audio code (the frame resampler, the level meter).
// FFTW's planner is not thread-safe (executing a plan is): every plan is made and destroyed
// under `fftw_planner_mutex()`, one lock for the whole process. Plans are made with
// FFTW_ESTIMATE, so making one costs no measurement runs.
//
//   auto in = fftw_buffer<float>(n);
//   auto out = fftw_buffer<std::complex<float>>(n / 2 + 1);
//   FftwPlan plan = make_fftw_plan([&] { return fftwf_plan_dft_r2c_1d(n, in.get(), as_fftw(out.get()), FFTW_ESTIMATE); });
//   fftwf_execute(plan.get());
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

namespace orvalo::audio_toolkit::audio {

std::mutex& fftw_planner_mutex();

template <typename T>
struct FftwFree {
  void operator()(T* p) const { fftwf_free(p); }
};
template <typename T>
using FftwBuffer = std::unique_ptr<T[], FftwFree<T>>;

// `n` zero-filled elements, aligned as FFTW wants them.
template <typename T>
FftwBuffer<T> fftw_buffer(std::size_t n) {
  auto* p = static_cast<T*>(fftwf_malloc(sizeof(T) * n));
  if (!p) throw std::bad_alloc();
  std::fill_n(p, n, T{});
  return FftwBuffer<T>(p);
}

struct FftwPlanDeleter {
  void operator()(fftwf_plan_s* p) const {
    std::lock_guard lock(fftw_planner_mutex());
    fftwf_destroy_plan(p);
  }
};
using FftwPlan = std::unique_ptr<fftwf_plan_s, FftwPlanDeleter>;

// Runs `make` (which returns a new fftwf_plan, or null) under the planner lock.
template <typename Make>
FftwPlan make_fftw_plan(Make make) {
  std::lock_guard lock(fftw_planner_mutex());
  return FftwPlan(make());
}

// std::complex<float> has fftwf_complex's layout (two floats, real first).
inline fftwf_complex* as_fftw(std::complex<float>* p) { return reinterpret_cast<fftwf_complex*>(p); }

}  // namespace orvalo::audio_toolkit::audio
