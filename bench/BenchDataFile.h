#pragma once
// The data file the conversion benchmarks start from: an nx x ny grid of the
// high-speed plans' layout, X along the lines, value(x, y) at each point.
#include <string>

#include "DataFileWriter.h"

namespace orv::bench {

template <class Value>
bool WriteGridDataFile(const std::string& path, int nx, int ny, Value value) {
    DataFileWriter w;
    RangeHeader h;
    h.measureDate = DateTime{2026, 12, 13, 10, 0, 0};
    h.comment = "bench";
    h.axes = {{double(nx - 1), 1, "mm"}, {double(ny - 1), 1, "mm"}};
    h.withMeterInfo = true;
    h.meterName = "bench";
    h.columnLabels = {"X軸(mm)", "Y軸(mm)"};
    if (!w.Create(path) || !w.WriteRangeHeader(h)) return false;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            if (!w.WriteValueLine({double(x), double(y), value(x, y)})) return false;
    return w.WriteFooter(h.measureDate, h.measureDate) && w.Close();
}

}  // namespace orv::bench
