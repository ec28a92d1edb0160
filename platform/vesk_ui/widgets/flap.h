// FlapState: the animated reveal of a side panel (a navigation flap) that either pushes the
// content aside or slides over it. The owner animates one progress value between hidden (0) and
// shown (1); reveal and slide turn it into the fractions that layout uses. Plain value; UI thread.
#pragma once

namespace vesk_ui::nav_split {

class FlapState {
 public:
  explicit FlapState(double progress = 1.0) { set_progress(progress); }

  void set_progress(double progress);
  double progress() const { return progress_; }
  // Moves the progress toward `target` by the exponential step 1 - e^(-rate*dt) (dt in seconds,
  // at most 0.1 so that a stalled frame does not jump); snaps to the target within 0.001.
  // Returns whether it still moves.
  bool step_toward(double target, double dt, double rate = 14.0);

  // How much of the panel's width the content gives up when the panel pushes it: the
  // progress itself, clamped to 0..1, so that pushed content moves with the animation exactly.
  double reveal() const;
  // How far an overlaying panel has slid in: eased out, so that it arrives quickly and settles
  // gently; 0 and 1 at the ends like reveal.
  double slide() const;

 private:
  double progress_ = 1.0;
};

}  // namespace vesk_ui::nav_split
