// The parts of a sample's arithmetic that are not small enough to inline.
#include "sample_kernel.h"

#include <cmath>

namespace corvane {

sdk::Matrix RotationAboutCentre(double angle) {
  const double s = std::sin(angle);
  const double c = std::cos(angle);
  sdk::Matrix transform;
  // PatternPoint has already subtracted 0.5 from x and y; this offset restores it, so (0, 0) lands
  // on (0.5, 0.5) at every finite angle.
  transform.off = {0.5, 0.5, 0.0};
  transform.v1 = {c, -s, 0.0};
  transform.v2 = {s, c, 0.0};
  transform.v3 = {0.0, 0.0, 0.0};
  return transform;
}

SamplePlan PlanSample(const RenderSnapshot& snapshot, const RingRecord* rings, int count) {
  SamplePlan plan;
  // Same product as in the unplanned PulledPoint, so both overloads agree bit for bit.
  plan.pullU = snapshot.noiseAmount * snapshot.noiseStrengthU;
  plan.pullV = snapshot.noiseAmount * snapshot.noiseStrengthV;
  plan.rings = PlanRings(rings, count, snapshot.ringScale);
  // Four doubles passed by position: swapping two would still compile, yet break agreement with
  // the unplanned FinishSample.
  plan.finish =
      PlanFinish({snapshot.brightness, snapshot.contrast, snapshot.saturation, snapshot.gamma});
  return plan;
}

}  // namespace corvane
