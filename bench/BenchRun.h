#pragma once
// What every benchmark program shares: its quick mode and the judging of its
// figures against their targets.
//
// Quick mode (--quick) is what the test suite runs: a small size and one
// repetition, so that a change that breaks a benchmark is seen at once. It
// must finish and print its figures; its targets are not judged (a slow or
// busy machine is no failure there), but a step that does not run is.
//
// At its end a full run prints one line per missed target, "<program>:
// target missed: <figure> ...", and one per step that did not run,
// "<program>: failed: <step>": scripts/bench.sh gathers these lines into its
// summary.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace orv::bench {

// Repetitions of a timed step (the best counts): 3, or 1 in quick mode.
inline int& Repetitions() {
    static int n = 3;
    return n;
}

class Run {
  public:
    // Takes "--quick" out of the arguments (the others keep their order).
    Run(const char* program, int& argc, char** argv) : program_(program) {
        int out = 1;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--quick") == 0) {
                quick_ = true;
            } else {
                argv[out++] = argv[i];
            }
        }
        argc = out;
        argv[argc] = nullptr;
        if (quick_) Repetitions() = 1;
    }
    bool Quick() const { return quick_; }
    // A size: the full run's, or the quick mode's.
    template <class T>
    T Size(T full, T quick) const {
        return quick_ ? quick : full;
    }

    // A figure against its target; true when met. Quick mode does not
    // count a miss.
    bool AtMost(const std::string& figure, double value, double limit, const char* unit) {
        return Judge(figure, value, limit, unit, value <= limit, "<=");
    }
    bool AtLeast(const std::string& figure, double value, double limit, const char* unit) {
        return Judge(figure, value, limit, unit, value >= limit, ">=");
    }
    // A step that did not run or gave a wrong result: a failure in either mode.
    void Failed(const std::string& step) {
        notes_.push_back(std::string(program_) + ": failed: " + step);
        failed_ = true;
    }

    // The program's exit status: 0 when every target was met (in quick mode:
    // when every step ran), 1 when a target was missed, 3 when a step failed.
    int Finish() const {
        for (const auto& n : notes_)
            std::printf("%s\n", n.c_str());
        if (quick_) std::printf("quick mode: targets not judged\n");
        std::fflush(stdout);
        return failed_ ? 3 : missed_ ? 1 : 0;
    }

  private:
    bool Judge(const std::string& figure, double value, double limit, const char* unit, bool met,
               const char* relation) {
        if (met || quick_) return met;
        char text[512];
        std::snprintf(text, sizeof text, "%s: target missed: %s %.3g%s (target %s %.3g%s)",
                      program_, figure.c_str(), value, unit, relation, limit, unit);
        notes_.emplace_back(text);
        missed_ = true;
        return false;
    }
    const char* program_;
    bool quick_ = false;
    bool failed_ = false;
    bool missed_ = false;
    std::vector<std::string> notes_;
};

}  // namespace orv::bench
