/*
 * Turns the texts of a scribing form into a layout of measuring points and writes those points
 * into a workbook, from the window or from a command line. ValidateInputs checks and parses the
 * texts into a ScribeLayout, warning through the current Ui and naming the field to focus.
 * WriteInstructionBook writes each spot's grid of X/Y coordinates under a header row, one sheet
 * per spot or all on one sheet. RunCommandLine fills the same texts from arguments, swaps in a
 * ScriptedUi so the messages ValidateInputs shows can be read back afterwards, then writes and
 * saves the workbook.
 */
#include "InstructionBook.h"

#include <cmath>
#include <filesystem>
#include <ostream>

#include "Error.h"
#include "ModCommon.h"
#include "ModExcelDisplay.h"
#include "Record.h"
#include "StopSignals.h"
#include "UiServices.h"

namespace orv::scribe {

namespace {

// Rows a worksheet holds below its header row.
constexpr int64_t kMaxDataRows = 1048575;

// Indexed by axis, 0 for X and 1 for Y, to name the axis in messages.
const char* const kAxisName[2] = {"X軸", "Y軸"};

bool Number(const std::string& text, double& v) {
    // Only finite values count, so a text that parses to infinity or NaN is treated as not a
    // number.
    return ParseNumber(text, v) && std::isfinite(v);
}

void Warn(const std::string& text) {
    Ui().MessageBox(text, MsgButtons::OK, MsgIcon::Warning, kCaption);
}

// The range against the pitch of one axis; may round the range on request.
bool CheckRangePitch(ScribeTexts& texts, int axis, double& range, double pitch) {
    // A pitch against the direction of the range counts as a range below the
    // pitch: it would give no point or a negative count.
    if (range < pitch || range / pitch < 0) {
        Warn("測定範囲 >= 測定ﾋﾟｯﾁ にしてしください。");
        return false;
    }
    // A range that is a whole number of pitches passes without a question; pulses is only an out
    // slot here.
    int32_t pulses = 0;
    if (IsPulseExact(range, pitch, pulses)) return true;
    const MsgResult r =
        Ui().MessageBox("測定範囲が測定ピッチで割り切れません。\r\n\r\n推奨値に置き換えますか？",
                        MsgButtons::YesNo, MsgIcon::Warning, kCaption);
    if (r != MsgResult::Yes) return false;
    // Rounds to the nearest whole count of pitches: range 10 at pitch 3 gives 3.33, rounded to 3,
    // so 9. The text is rewritten too, so the field shows the value used.
    range = std::nearbyint(range / pitch) * pitch;
    texts.range[static_cast<size_t>(axis)] = FormatNumber(range);
    return true;
}

}  // namespace

std::pair<double, double> ScribeLayout::Origin(size_t spot) const {
    // spots.at throws for an index past the list. With centre, the spot is the grid's middle: spot
    // (10, 20) with range (4, 6) starts at (8, 17).
    auto [x, y] = spots.at(spot);
    if (centre) {
        x -= range[0] / 2;
        y -= range[1] / 2;
    }
    return {x, y};
}

bool ValidateInputs(ScribeTexts& texts, ScribeLayout& out, FieldRef& focus) {
    // Output and focus are reset first, so a refusal leaves no values from an earlier call.
    out = ScribeLayout{};
    out.centre = texts.centre;
    out.multiSheets = texts.multiSheets;
    focus = {};
    for (int axis = 0; axis < 2; ++axis) {
        const size_t a = static_cast<size_t>(axis);
        for (auto kind : {FieldRef::Range, FieldRef::Pitch}) {
            const std::string& text = kind == FieldRef::Range ? texts.range[a] : texts.pitch[a];
            // Texts are checked as X range, X pitch, then Y range, Y pitch; the first refused text
            // is warned about and gets focus.
            const InputRefusal r = CheckInputText(text, 2);
            if (r.refused) {
                Warn(r.message);
                focus = {kind, axis};
                return false;
            }
        }
        Number(texts.range[a], out.range[a]);
        Number(texts.pitch[a], out.pitch[a]);
        // A refused or declined range/pitch pair focuses the range field of that axis.
        if (!CheckRangePitch(texts, axis, out.range[a], out.pitch[a])) {
            focus = {FieldRef::Range, axis};
            return false;
        }
    }
    for (size_t a = 0; a < 2; ++a) {
        // Both ends count: range 10 at pitch 2 gives 10 / 2 + 1 = 6 points. The negated test also
        // refuses NaN, and the bounds keep the int32_t cast below in range.
        const double points = std::nearbyint(out.range[a] / out.pitch[a] + 1);
        if (!(points >= 1 && points <= double(kMaxDataRows))) {
            Warn(std::string(kAxisName[a]) + " の点数が多すぎます。1 シートに書けるのは " +
                 std::to_string(kMaxDataRows) + " 点までです。");
            focus = {FieldRef::Range, static_cast<int>(a)};
            return false;
        }
        out.points[a] = static_cast<int32_t>(points);
    }
    // Spots are read until the first empty X. A spot whose X or Y does not parse only sets focus,
    // with no warning of its own.
    for (int row = 0; row < kMaxSpots; ++row) {
        const size_t r = static_cast<size_t>(row);
        if (texts.spotX[r].empty()) break;
        double x = 0, y = 0;
        if (!Number(texts.spotX[r], x)) {
            focus = {FieldRef::SpotX, row};
            return false;
        }
        if (!Number(texts.spotY[r], y)) {
            focus = {FieldRef::SpotY, row};
            return false;
        }
        out.spots.emplace_back(x, y);
    }
    if (out.spots.empty()) {
        Warn("最低１組みの基準点を指定してしください。");
        focus = {FieldRef::SpotX, 0};
        return false;
    }
    // Every sheet must hold its rows: a spot's points, or all of them.
    const int64_t perSheet = out.multiSheets ? int64_t(out.points[0]) * out.points[1] : out.Total();
    if (perSheet > kMaxDataRows) {
        Warn("点数が多すぎます。1 シートに書けるのは " + std::to_string(kMaxDataRows) +
             " 点までです（" + std::to_string(perSheet) + " 点）。");
        focus = {FieldRef::Range, 0};
        return false;
    }
    return true;
}

std::string PointCountText(const std::string& range, const std::string& pitch) {
    double r = 0, p = 0;
    // Zero pitch yields "" instead of dividing. The count is not rounded here as it is in
    // ValidateInputs.
    if (!Number(range, r) || !Number(pitch, p) || p == 0) return {};
    return FormatNumber(r / p + 1);
}

std::string SubtotalText(const std::string& points0, const std::string& points1) {
    double a = 0, b = 0;
    if (!Number(points0, a) || !Number(points1, b)) return {};
    return FormatNumber(a * b);
}

std::string StatusText(int64_t done, int64_t total) {
    return std::to_string(done) + " / " + std::to_string(total) + " 点";
}

int64_t WriteInstructionBook(xl::Workbook& wb, const ScribeLayout& layout,
                             const std::function<bool(int64_t, int64_t)>& step) {
    // step gets (done, total) before every point and, if not stopped, once more at the end.
    // Returning false stops the writing, and the return value counts the points written so far.
    const int64_t total = layout.Total();
    int64_t done = 0;
    bool stopped = false;
    auto header = [](xl::Worksheet& ws) {
        WriteHeaderRow(ws, std::vector<std::string>{"X軸", "Y軸", "計測"}, {});
    };
    // One spot's points from row on; false when stopped.
    auto writeSpot = [&](xl::Worksheet& ws, int32_t& row, size_t spot) {
        const auto [ox, oy] = layout.Origin(spot);
        for (int32_t i = 0; i < layout.points[1]; ++i) {
            for (int32_t j = 0; j < layout.points[0]; ++j) {
                if (step && !step(done, total)) return false;
                ws.Cells(row, 1).SetValue(ox + j * layout.pitch[0]);
                ws.Cells(row, 2).SetValue(oy + i * layout.pitch[1]);
                ++row;
                ++done;
            }
        }
        return true;
    };
    // The active sheet is reused when it is a worksheet; otherwise a new one is added.
    auto first = std::dynamic_pointer_cast<xl::Worksheet>(wb.ActiveSheet());
    if (!first) first = wb.Worksheets().Add();
    if (layout.multiSheets) {
        std::shared_ptr<xl::Worksheet> last;
        for (size_t k = 0; k < layout.spots.size() && !stopped; ++k) {
            std::shared_ptr<xl::Worksheet> ws = first;
            // From the second spot on, each sheet is added after the current last sheet and moved
            // there, so sheets keep spot order and are named stem plus k + 1.
            if (last) {
                ws = wb.Worksheets().Add(nullptr, wb.AllSheets().back().get());
                ws->MoveAfter(*wb.AllSheets().back());
            }
            ws->SetName(kSheetStem + std::to_string(k + 1));
            header(*ws);
            int32_t row = 2;
            stopped = !writeSpot(*ws, row, k);
            last = ws;
        }
    } else {
        first->SetName(kSheetStem);
        header(*first);
        int32_t row = 2;
        for (size_t k = 0; k < layout.spots.size() && !stopped; ++k)
            stopped = !writeSpot(*first, row, k);
    }
    // A final report lets a progress display reach done after the last point.
    if (step && !stopped) step(done, total);
    // The book opens on the first spot's sheet, or the single sheet.
    first->Activate();
    return done;
}

// ---- command line ----

namespace {

bool IsOption(const std::string& a) {
    // Any one of these anywhere in argv selects command-line mode; --help and --version are not
    // among them.
    return a == "--x" || a == "--y" || a == "--start" || a == "--centre" || a == "--one-sheet" ||
           a == "-o";
}

bool SplitPair(const std::string& text, std::string& a, std::string& b) {
    // Exactly one comma: "10,0.5" gives "10" and "0.5", while "12" and "1,2,3" are refused. Empty
    // halves pass here and are judged by the callers.
    const size_t comma = text.find(',');
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) return false;
    a = text.substr(0, comma);
    b = text.substr(comma + 1);
    return true;
}

bool EndsWithXlsx(const std::string& path) {
    // More than five characters, so ".xlsx" alone is refused; the suffix compares without case.
    return path.size() > 5 && xl::UpperAscii(path.substr(path.size() - 5)) == ".XLSX";
}

}  // namespace

bool IsCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (IsOption(argv[i])) return true;
    return false;
}

std::string CommandLineUsage() {
    return "usage: OrvScribe                      the window (one copy at a time)\n"
           "       OrvScribe --x RANGE,PITCH --y RANGE,PITCH --start X,Y [--start X,Y ...]\n"
           "                 [--centre] [--one-sheet] -o FILE.xlsx\n"
           "       OrvScribe --help | --version\n"
           "  --x, --y     range and pitch of the axis, in the stage's unit\n"
           "  --start      a measuring spot's start point (with --centre: its centre); up to 6\n"
           "  --one-sheet  all spots on one sheet \"座標指示\" (default: one sheet per spot)\n"
           "exit codes: 0 written, 1 inputs refused or the file not written, 2 bad command line,\n"
           "  130, 143, 129 stopped by Ctrl+C, SIGTERM, SIGHUP (nothing written)\n";
}

int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
    ScribeTexts texts;
    // centre is set off explicitly, while multiSheets keeps the default from ScribeTexts unless
    // --one-sheet clears it.
    texts.centre = false;
    std::string output;
    bool haveX = false, haveY = false;
    int spots = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument by advancing i, so an option's value is never read as an
        // option itself.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                err << "OrvScribe: " << a << " needs a value\n" << CommandLineUsage();
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--x" || a == "--y") {
            if (!value(v)) return 2;
            const size_t axis = a == "--x" ? 0 : 1;
            if (!SplitPair(v, texts.range[axis], texts.pitch[axis])) {
                err << "OrvScribe: " << a << " takes RANGE,PITCH, not \"" << v << "\"\n";
                return 2;
            }
            (axis == 0 ? haveX : haveY) = true;
        } else if (a == "--start") {
            if (!value(v)) return 2;
            if (spots >= kMaxSpots) {
                err << "OrvScribe: at most " << kMaxSpots << " spots (--start)\n";
                return 2;
            }
            std::string x, y;
            double dx = 0, dy = 0;
            // An empty X is refused here because ValidateInputs ends its spot list at the first
            // empty X, which would drop this spot without a word.
            if (!SplitPair(v, x, y) || x.empty() || !Number(x, dx) || !Number(y, dy)) {
                err << "OrvScribe: --start takes X,Y as two numbers, not \"" << v << "\"\n";
                return 2;
            }
            texts.spotX[static_cast<size_t>(spots)] = x;
            texts.spotY[static_cast<size_t>(spots)] = y;
            ++spots;
        } else if (a == "--centre") {
            texts.centre = true;
        } else if (a == "--one-sheet") {
            texts.multiSheets = false;
        } else if (a == "-o") {
            if (!value(output)) return 2;
        } else {
            err << "OrvScribe: unknown argument: " << a << "\n" << CommandLineUsage();
            return 2;
        }
    }
    if (!haveX || !haveY || spots == 0 || output.empty()) {
        err << "OrvScribe: --x, --y, at least one --start and -o are needed\n"
            << CommandLineUsage();
        return 2;
    }
    if (!EndsWithXlsx(output)) {
        err << "OrvScribe: the workbook is written as .xlsx; name it FILE.xlsx\n";
        return 2;
    }

    // The window's checks; nobody is there to answer the rounding question.
    ScriptedUi ui;
    // The scripted Ui is in place only around ValidateInputs, and the old one is restored before
    // any return.
    IUiServices* old = SetUi(&ui);
    ScribeLayout layout;
    FieldRef focus;
    // A copy taken before validation, because CheckRangePitch may overwrite range with the rounded
    // value; the suggestion below is worked from what was typed.
    const ScribeTexts typed = texts;
    const bool ok = ValidateInputs(texts, layout, focus);
    SetUi(old);
    if (!ok) {
        std::string where;
        // Only range and pitch refusals map to an option name; spot refusals get no prefix.
        if (focus.kind == FieldRef::Range || focus.kind == FieldRef::Pitch)
            where = std::string(focus.index == 0 ? "--x" : "--y") + ": ";
        std::string text = ui.shown.empty() ? "入力が正しくありません。" : ui.shown.back().text;
        // Each line break becomes a space so the message fits on one line of stderr.
        for (size_t p; (p = text.find("\r\n")) != std::string::npos;)
            text.replace(p, 2, " ");
        err << "OrvScribe: " << where << text;
        // A yes/no last message is the rounding question. Its suggested range is worked out as
        // CheckRangePitch does, so --x 10,3 adds " (9)".
        if (!ui.shown.empty() && ui.shown.back().buttons == MsgButtons::YesNo) {
            const size_t a = static_cast<size_t>(focus.index);
            double r = 0, p = 0;
            Number(typed.range[a], r);
            Number(typed.pitch[a], p);
            err << " (" << FormatNumber(std::nearbyint(r / p) * p) << ")";
        }
        err << "\n";
        return 1;
    }
    // Ctrl+C, SIGTERM and SIGHUP stop the writing; the work file goes with it.
    StopSignals stops;
    try {
        auto app = xl::Application::Attach();
        if (!app) throw OrvError(kErrNoObject, "表計算エンジンを使えません。");
        auto wb = app->Workbooks().Add();
        // The step never returns false; a stop surfaces as the StoppedBySignal caught below.
        const int64_t n = WriteInstructionBook(*wb, layout, [](int64_t, int64_t) {
            StopSignals::Check();
            return true;
        });
        std::error_code ec;
        // If the path cannot be made absolute, the given text is saved as is.
        const auto abs = std::filesystem::absolute(output, ec);
        wb->SaveAs(ec ? output : abs.string());
        // One sheet per spot unless --one-sheet, matching what WriteInstructionBook created.
        const size_t sheets = layout.multiSheets ? layout.spots.size() : 1;
        out << "OrvScribe: " << n << " points on " << sheets << (sheets == 1 ? " sheet" : " sheets")
            << " written to " << wb->FullName() << "\n";
        wb->Close();
    } catch (const StoppedBySignal&) {
        err << "OrvScribe: stopped by " << StopSignals::Name() << "; nothing written at " << output
            << "\n";
        return StopSignals::ExitCode();
    } catch (const std::exception& e) {
        err << "OrvScribe: " << output << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace orv::scribe
