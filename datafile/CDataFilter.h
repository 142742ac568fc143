#pragma once
// Moving-window smoothing of one row of a measurement grid, in place.
// Points equal to the missing value stay missing and never enter a result.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

class CDataFilterAverage {
  public:
    // window: positive odd number of points; hole: the file's missing value.
    // On failure the row is unchanged and ErrMsg holds the reason.
    bool Calculate(std::vector<double>& row, int32_t window, double hole);
    bool Calculate(double* row, size_t count, int32_t window, double hole);
    const std::string& ErrMsg() const { return errMsg_; }

  private:
    std::string errMsg_;
    std::vector<double> result_;
};

class CDataFilterMEDIAN {
  public:
    bool Calculate(std::vector<double>& row, int32_t window, double hole);
    bool Calculate(double* row, size_t count, int32_t window, double hole);
    const std::string& ErrMsg() const { return errMsg_; }

  private:
    std::string errMsg_;
    std::vector<double> result_;
    std::vector<double> scratch_;
};

}  // namespace orv
