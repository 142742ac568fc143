#pragma once
// Numeric constants of the spreadsheet object model. Callers were written
// against these numbers (alignment -4108, window state -4140, ...), so the
// engine takes and returns the same values.
#include <cstdint>

namespace orv::xl {

// Window states
inline constexpr int32_t xlNormal = -4143;
inline constexpr int32_t xlMinimized = -4140;
inline constexpr int32_t xlMaximized = -4137;

// Horizontal and vertical alignment
inline constexpr int32_t xlGeneral = 1;
inline constexpr int32_t xlLeft = -4131;
inline constexpr int32_t xlCenter = -4108;
inline constexpr int32_t xlRight = -4152;
inline constexpr int32_t xlFill = 5;
inline constexpr int32_t xlJustify = -4130;
inline constexpr int32_t xlCenterAcrossSelection = 7;
inline constexpr int32_t xlDistributed = -4117;
inline constexpr int32_t xlTop = -4160;
inline constexpr int32_t xlBottom = -4107;

// Orientation (or an angle -90..90)
inline constexpr int32_t xlHorizontal = -4128;
inline constexpr int32_t xlVertical = -4166;
inline constexpr int32_t xlUpward = -4171;
inline constexpr int32_t xlDownward = -4170;

// Colours and patterns
inline constexpr int32_t xlAutomatic = -4105;
inline constexpr int32_t xlColorIndexAutomatic = -4105;
inline constexpr int32_t xlColorIndexNone = -4142;
inline constexpr int32_t xlNone = -4142;
inline constexpr int32_t xlSolid = 1;
inline constexpr int32_t xlPatternSolid = 1;
inline constexpr int32_t xlPatternNone = -4142;
inline constexpr int32_t xlPatternAutomatic = -4105;
inline constexpr int32_t xlPatternGray50 = -4125;
inline constexpr int32_t xlPatternGray75 = -4126;
inline constexpr int32_t xlPatternGray25 = -4124;
inline constexpr int32_t xlPatternGray16 = 17;
inline constexpr int32_t xlPatternGray8 = 18;
inline constexpr int32_t xlPatternHorizontal = -4128;
inline constexpr int32_t xlPatternVertical = -4166;
inline constexpr int32_t xlPatternDown = -4121;
inline constexpr int32_t xlPatternUp = -4162;
inline constexpr int32_t xlPatternChecker = 9;
inline constexpr int32_t xlPatternSemiGray75 = 10;
inline constexpr int32_t xlPatternLightHorizontal = 11;
inline constexpr int32_t xlPatternLightVertical = 12;
inline constexpr int32_t xlPatternLightDown = 13;
inline constexpr int32_t xlPatternLightUp = 14;
inline constexpr int32_t xlPatternGrid = 15;
inline constexpr int32_t xlPatternCrissCross = 16;

// Border weights and line styles
inline constexpr int32_t xlHairline = 1;
inline constexpr int32_t xlThin = 2;
inline constexpr int32_t xlMedium = -4138;
inline constexpr int32_t xlThick = 4;
inline constexpr int32_t xlContinuous = 1;
inline constexpr int32_t xlDash = -4115;
inline constexpr int32_t xlDot = -4118;
inline constexpr int32_t xlDouble = -4119;
inline constexpr int32_t xlLineStyleNone = -4142;

// Border indexes. The edge forms act on the outline of the range; the plain
// side constants (xlLeft, xlRight, xlTop, xlBottom) act on every cell of it.
inline constexpr int32_t xlDiagonalDown = 5;
inline constexpr int32_t xlDiagonalUp = 6;
inline constexpr int32_t xlEdgeLeft = 7;
inline constexpr int32_t xlEdgeTop = 8;
inline constexpr int32_t xlEdgeBottom = 9;
inline constexpr int32_t xlEdgeRight = 10;
inline constexpr int32_t xlInsideVertical = 11;
inline constexpr int32_t xlInsideHorizontal = 12;

// Directions of End
inline constexpr int32_t xlDown = -4121;
inline constexpr int32_t xlUp = -4162;
inline constexpr int32_t xlToLeft = -4159;
inline constexpr int32_t xlToRight = -4161;

// AutoFill types
inline constexpr int32_t xlFillDefault = 0;
inline constexpr int32_t xlFillCopy = 1;
inline constexpr int32_t xlFillSeries = 2;

// Charts
inline constexpr int32_t xlLine = 4;           // gallery of the line chart
inline constexpr int32_t xl3DSurface = -4103;  // gallery of the 3-D surface chart
inline constexpr int32_t xlRows = 1;
inline constexpr int32_t xlColumns = 2;
inline constexpr int32_t xlCategory = 1;
inline constexpr int32_t xlValue = 2;
inline constexpr int32_t xlSeriesAxis = 3;
inline constexpr int32_t xlAxisCrossesAutomatic = -4105;
inline constexpr int32_t xlAxisCrossesCustom = -4114;
inline constexpr int32_t xlAxisCrossesMaximum = 2;
inline constexpr int32_t xlAxisCrossesMinimum = 4;
inline constexpr int32_t xlMaximum = 2;
inline constexpr int32_t xlMinimum = 4;

// Sheet types
inline constexpr int32_t xlWorksheet = -4167;
inline constexpr int32_t xlChart = -4109;

// Limits of a sheet
inline constexpr int32_t kMaxRows = 1048576;
inline constexpr int32_t kMaxColumns = 16384;

// Error numbers the engine reports (OrvError::number)
inline constexpr int32_t kErrXlObject = 1004;    // an operation the object does not allow
inline constexpr int32_t kErrXlSubscript = 9;    // no sheet/workbook by that name or number
inline constexpr int32_t kErrXlFile = 1005;      // a file that is not a readable workbook
inline constexpr int32_t kErrXlLimit = 1006;     // a workbook beyond the sizes we accept
inline constexpr int32_t kErrXlSave = 1007;      // a workbook that could not be written
inline constexpr int32_t kErrXlMacro = 1008;     // no macro can run here
inline constexpr int32_t kErrXlDetached = 1009;  // the object's workbook was closed

}  // namespace orv::xl
