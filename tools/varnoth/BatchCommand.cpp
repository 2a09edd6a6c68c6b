// batch: every capture set of a folder through holo4 or holo2, sets in parallel.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "imagelib/Parallel.h"
#include "imagelib/SaveFile.h"
#include "varnoth/CaptureSets.h"
#include "varnoth/Commands.h"
#include "varnoth/FourImageMethods.h"
#include "varnoth/MethodCalls.h"
#include "varnoth/ToolIO.h"
#include "varnoth/TwoImageMethods.h"

namespace fs = std::filesystem;

namespace {

struct BatchArgs {
    std::string inDir, outDir, fourMethod = "pyramid", twoMethod = "detect";
    bool force = false;
    int jobs = 0;
};

CImage ComposeFour(const CaptureSet& set, const FourImageMethod& method) {
    const std::vector<CImage> shots = LoadImagesAs({set.shots[0], set.shots[1], set.shots[2], set.shots[3]}, 24);
    for (int i = 1; i < 4; ++i) RequireSameGeometry(shots[0], set.shots[0], shots[i], set.shots[i]);
    const CImage* const order[4] = {&shots[0], &shots[1], &shots[2], &shots[3]};
    CImage result;
    const std::string refusal = RunFourImageMethod(method, order, result);
    if (!refusal.empty()) throw ToolError(refusal);
    return result;
}

CImage ComposeTwo(const CaptureSet& set, const TwoImageMethod& method) {
    std::vector<CImage> pair = LoadImagesAs({set.shots[0], set.shots[1]}, 24);
    CImage &image1 = pair[0], &image2 = pair[1];
    RequireSameGeometry(image1, set.shots[0], image2, set.shots[1]);
    const std::string tooSmall = TwoShotSizeRefusal(image1.GetWidth(), image1.GetHeight());
    if (!tooSmall.empty()) throw ToolError(tooSmall);
    const std::string refusal = RunTwoImageMethod(method, image1, image2, 0, image1.GetHeight());
    if (!refusal.empty()) throw ToolError(refusal);
    return std::move(image1);  // the two-image methods repair the first shot in place
}

// Counts, rate and time left; a bar redrawn in place on a terminal, one line per set elsewhere.
class BatchProgress {
public:
    BatchProgress(size_t total, size_t toProcess)
        : m_total(total), m_toProcess(toProcess), m_terminal(isatty(STDERR_FILENO) == 1),
          m_start(std::chrono::steady_clock::now()) {}

    // Sets skipped or failed before any work count as finished from the start.
    void Start(size_t settled) {
        m_finished = settled;
        if (m_terminal && m_toProcess > 0) DrawBar("");
    }

    void Finished(const std::string& name, const std::string& failure) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_finished;
        ++m_processed;
        const double seconds = Elapsed();
        const double perMinute = m_processed * 60.0 / std::max(seconds, 1e-3);
        const double left = (m_toProcess - m_processed) * seconds / m_processed;
        char rate[96];
        std::snprintf(rate, sizeof rate, "%.1f sets/min, %s left", perMinute, Clock(left).c_str());
        if (m_terminal) {
            DrawBar(rate);
        } else {
            std::fprintf(stderr, "[%zu/%zu] %s: %s (%s)\n", m_finished, m_total, name.c_str(),
                         failure.empty() ? "done" : "failed", rate);
        }
    }

    void End() {
        if (m_terminal && m_processed > 0) std::fputc('\n', stderr);
    }

    double Elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    static std::string Clock(double seconds) {
        const long s = std::lround(seconds);
        char text[32];
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
        return text;
    }

    void DrawBar(const char* rate) const {
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(kWidth * m_finished / std::max<size_t>(m_total, 1));
        std::string bar(filled, '#');
        bar.resize(kWidth, '.');
        std::fprintf(stderr, "\r[%s] %zu/%zu  %s ", bar.c_str(), m_finished, m_total, rate);
        std::fflush(stderr);
    }

    std::mutex m_mutex;
    size_t m_total, m_toProcess, m_finished = 0, m_processed = 0;
    bool m_terminal;
    std::chrono::steady_clock::time_point m_start;
};

struct SetOutcome {
    std::string name, failure;
    bool skipped = false;
    bool notStarted = false;  // the batch was stopped before it
};

// SIGINT or SIGTERM once received: no set starts after it, running ones finish (their files are
// written whole or not at all), the summary is printed and the exit code is 128 + the signal.
// The handler is reset on delivery, so a second signal stops the process at once.
std::atomic<int> g_stopSignal{0};

extern "C" void AskToStop(int signal) { g_stopSignal = signal; }

class StopOnSignals {
public:
    StopOnSignals() {
        struct sigaction action {};
        action.sa_handler = AskToStop;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_previous[0]);
        sigaction(SIGTERM, &action, &m_previous[1]);
    }
    ~StopOnSignals() {
        sigaction(SIGINT, &m_previous[0], nullptr);
        sigaction(SIGTERM, &m_previous[1], nullptr);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

private:
    struct sigaction m_previous[2] {};
};

void ProcessSet(const CaptureSet& set, const BatchArgs& args, SetOutcome& outcome) {
    const FourImageMethod* four = FindFourImageMethod(args.fourMethod);
    const TwoImageMethod* two = FindTwoImageMethod(args.twoMethod);
    try {
        const CImage result = set.shots.size() == 4 ? ComposeFour(set, *four) : ComposeTwo(set, *two);
        SaveImage(result, (fs::path(args.outDir) / (set.name + ".png")).string());
    } catch (const std::exception& e) {  // ToolError, and bad_alloc on shots too large for memory
        outcome.failure = e.what();
    }
}

// Sets without problems whose output is missing (or all of them with --force) are processed;
// the others are settled here.
std::vector<size_t> Plan(const std::vector<CaptureSet>& sets, const BatchArgs& args,
                         std::vector<SetOutcome>& outcomes) {
    std::vector<size_t> work;
    for (size_t i = 0; i < sets.size(); ++i) {
        outcomes[i].name = sets[i].name;
        std::error_code ec;
        if (!sets[i].problem.empty())
            outcomes[i].failure = sets[i].problem;
        else if (!args.force && fs::exists(fs::path(args.outDir) / (sets[i].name + ".png"), ec))
            outcomes[i].skipped = true;
        else
            work.push_back(i);
    }
    return work;
}

int Summarise(const std::vector<SetOutcome>& outcomes, size_t processed, double seconds) {
    size_t done = 0, skipped = 0, failed = 0, notStarted = 0;
    for (const SetOutcome& o : outcomes)
        (o.notStarted ? notStarted : o.skipped ? skipped : o.failure.empty() ? done : failed)++;
    std::printf("batch: %zu done, %zu skipped, %zu failed", done, skipped, failed);
    if (const int signal = g_stopSignal.load())
        std::printf(", %zu not started (stopped by %s)", notStarted, signal == SIGINT ? "SIGINT" : "SIGTERM");
    std::printf(" in %.1f s", seconds);
    if (processed > 0) std::printf(" (%.2f sets/min)", processed * 60.0 / std::max(seconds, 1e-3));
    std::printf("\n");
    for (const SetOutcome& o : outcomes)
        if (!o.skipped && !o.failure.empty()) std::printf("failed: %s: %s\n", o.name.c_str(), o.failure.c_str());
    if (const int signal = g_stopSignal.load()) return 128 + signal;
    return failed > 0 ? 1 : 0;
}

int RunBatch(const BatchArgs& args) {
    if (!FindFourImageMethod(args.fourMethod))
        throw ToolError("unknown --four-method '" + args.fourMethod + "' (use " + FourImageMethodNames() + ")");
    if (!FindTwoImageMethod(args.twoMethod))
        throw ToolError("unknown --two-method '" + args.twoMethod + "' (use " + TwoImageMethodNames() + ")");
    std::vector<CaptureSet> sets;
    try {
        sets = FindCaptureSets(args.inDir);
    } catch (const std::runtime_error& e) {
        throw ToolError(e.what());
    }
    std::error_code ec;
    fs::create_directories(args.outDir, ec);
    if (!fs::is_directory(args.outDir, ec)) throw ToolError(args.outDir + ": cannot create the output folder");
    const std::string sameFolder = OutputFolderProblem(args.inDir, args.outDir);
    if (!sameFolder.empty()) throw ToolError(sameFolder);
    if (const int removed = imagelib::RemoveStaleTemporaryFiles(args.outDir))
        std::fprintf(stderr, "batch: removed %d temporary files of runs killed while writing\n", removed);

    std::vector<SetOutcome> outcomes(sets.size());
    const std::vector<size_t> work = Plan(sets, args, outcomes);
    BatchProgress progress(sets.size(), work.size());
    progress.Start(sets.size() - work.size());
    // Each job takes the next set until none is left: at most `jobs` sets are in memory at once
    // (an A4 four-shot set through the pyramid method peaks at about 330 MB), and each call splits its work
    // over the threads as well.
    const int jobs = args.jobs > 0 ? args.jobs : imagelib::GetThreadLimit();
    std::atomic<size_t> next{0};
    const StopOnSignals stopOnSignals;
    imagelib::TaskGroup group;
    for (int j = 0; j < std::min<int>(jobs, static_cast<int>(work.size())); ++j) {
        group.Run([&] {
            for (size_t k = next++; k < work.size(); k = next++) {
                SetOutcome& outcome = outcomes[work[k]];
                if (g_stopSignal.load() != 0) {
                    outcome.notStarted = true;
                    continue;
                }
                ProcessSet(sets[work[k]], args, outcome);
                progress.Finished(outcome.name, outcome.failure);
            }
        });
    }
    group.Wait();
    progress.End();
    return Summarise(outcomes, work.size(), progress.Elapsed());
}

}  // namespace

void RegisterBatchCommand(CLI::App& app) {
    auto args = std::make_shared<BatchArgs>();
    CLI::App* cmd = app.add_subcommand("batch", "Compose every capture set of a folder into NAME.png");
    cmd->footer(
        "A capture set is four shots NAME_top, NAME_bottom, NAME_left, NAME_right (holo4) or two shots NAME_1, "
        "NAME_2 (holo2 over the whole height), in any format the tool reads. Sets run in parallel; a set whose "
        "output exists is skipped unless --force, so a stopped batch resumes. A set that fails is named at the "
        "end and the exit code is 1. The output folder must not be IN_DIR. On SIGINT or SIGTERM no further set "
        "starts, running ones finish, and the summary follows (exit code 130 or 143).");
    cmd->add_option("IN_DIR", args->inDir, "Folder of shots")->required();
    cmd->add_option("-o,--output", args->outDir, "Folder for the results (created when missing)")->required();
    cmd->add_flag("--force", args->force, "Process sets whose output already exists");
    cmd->add_option("--jobs", args->jobs, "Sets processed at once (default: the worker threads)")
        ->check(CLI::NonNegativeNumber);
    cmd->add_option("--four-method", args->fourMethod,
                    "holo4 method (default pyramid: " + FourImageMethodNames() + ")");
    cmd->add_option("--two-method", args->twoMethod, "holo2 method (default detect: " + TwoImageMethodNames() + ")");
    cmd->callback([args] {
        const int rc = RunBatch(*args);
        if (rc != 0) std::exit(rc);
    });
}
