#pragma once
// An axis that can tell how long a move takes, for the estimate of a run
// before it starts. A facet of the axis classes beside IAxis: the plans ask
// for it and count a standard figure where an axis has none.
#include <cstdint>

namespace orv {

class IAxisMoveTime {
  public:
    virtual ~IAxisMoveTime() = default;
    // Seconds a move of that many pulses at a speed level takes, from the
    // command to seeing it end: the ramp and top speed of the speed table,
    // and what the controller's line costs. Below 0 when the axis cannot
    // tell (nothing known of its line yet, no such level).
    virtual double MoveSeconds(int32_t pulses, int32_t level) = 0;
};

}  // namespace orv
