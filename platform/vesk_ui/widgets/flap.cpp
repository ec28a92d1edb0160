/*
 * Keeps one progress value that step_toward eases toward a target; reveal clamps it and slide
 * eases it cubically.
 */
#include "vesk_ui/widgets/flap.h"

#include <algorithm>
#include <cmath>

namespace vesk_ui::nav_split {

void FlapState::set_progress(double p) { progress_ = std::isfinite(p) ? p : 0.0; }

bool FlapState::step_toward(double target, double dt, double rate) {
  dt = std::clamp(dt, 0.0, 0.1);
  // At rate 14 and dt 1/60, each step covers about 21% of the remaining gap.
  progress_ += (1.0 - std::exp(-rate * dt)) * (target - progress_);
  if (std::abs(progress_ - target) < 0.001) progress_ = target;
  return progress_ != target;
}

double FlapState::reveal() const { return std::clamp(progress_, 0.0, 1.0); }

double FlapState::slide() const {
  double t = reveal();
  return 1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t);
}

}  // namespace vesk_ui::nav_split
