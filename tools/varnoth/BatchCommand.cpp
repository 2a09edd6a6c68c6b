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
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "imagelib/Parallel.h"
#include "imagelib/SaveFile.h"
#include "imagelib/StopWatch.h"
#include "services/CaptureReportText.h"
#include "services/CaptureSets.h"
#include "services/HologramRules.h"
#include "varnoth/Commands.h"
#include "services/GlareMethods.h"
#include "varnoth/ToolIO.h"

namespace fs = std::filesystem;

namespace {

struct BatchArgs {
    std::string inDir, outDir, fourMethod = "pyramid", twoMethod = "detect", report;
    bool force = false;
    int jobs = 0;
};

// What a batch job keeps from one four-shot set to the next: the shots' pixels and the remover's
// pyramids and work buffers. Sets of one size allocate none of them again: on A4 shots that spared
// a fifth of the job's processor time, spent faulting in fresh pages. The shots are read one after
// another (the jobs keep the cores busy) through one set of read buffers, which lives while the set
// is read: kept, it would stand beside the writer's buffers when the result is saved (an A4 set's
// peak 2.3 instead of 1.9 times its shots and result).
struct JobBuffers {
    CImage shots[4];  // a method that takes one shot a call reads them all into the first
    CHologramsRemove remover;  // the four-shot methods start every composition afresh
};

// The shot at `path` as a 24-bit image in `shot`.
void LoadShot(const std::string& path, CImage& shot, imagelib::FileReadBuffers& reading) {
    LoadImageFileInto(path, shot, reading);
    if (shot.GetBitCount() != 24) shot = ConvertedTo(std::move(shot), 24, path);
}

// `report` is filled when not null (the method makes one). A method that takes one shot a call
// has each read just before its step, into the buffer the step before gave back, so the job
// holds one shot beside the remover's pyramids instead of four.
CImage ComposeFour(const CaptureSet& set, const FourImageMethod& method, CaptureReport* report, JobBuffers& kept) {
    std::optional<imagelib::FileReadBuffers> reading(std::in_place);
    ImageShape first;
    const ShotReader read = [&](int i, CImage& shot) {
        LoadShot(set.shots[i], shot, *reading);
        if (i == 0) first = FileShape(shot, set.shots[0]);
        RequireSameShape(Front::Tool, first, FileShape(shot, set.shots[i]));
        if (i == 3) reading.reset();  // freed before the composition, where the job's memory peaks
    };
    CImage result;
    const std::string refusal = RunFourImageMethodOnShotsRead(method, read, kept.shots, result, report, &kept.remover);
    if (!refusal.empty()) throw ToolError(refusal);
    return result;
}

// The two-shot stages keep blobs and levels of their last call in the remover, so each pair gets
// its own.
CImage ComposeTwo(const CaptureSet& set, const TwoImageMethod& method, CaptureReport* report) {
    std::vector<CImage> pair = LoadImagesAs({set.shots[0], set.shots[1]}, 24);
    CImage &image1 = pair[0], &image2 = pair[1];
    RequireSameGeometry(image1, set.shots[0], image2, set.shots[1]);
    RequireTwoShotSize(image1.GetWidth(), image1.GetHeight());
    const std::string refusal = RunTwoImageMethod(method, image1, image2, 0, image1.GetHeight(), report);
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
    // Of a set composed: its method, its time (reading, composing, writing) and, from a method
    // that makes one, its capture report.
    const char* method = nullptr;
    double ms = 0.0;
    std::optional<CaptureReport> report;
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

// The report of a robust set is made whether or not --report asks for the file: it costs little
// beside the composition, and the summary counts the sets to check and to scan again.
void ProcessSet(const CaptureSet& set, const BatchArgs& args, JobBuffers& kept, SetOutcome& outcome) {
    const FourImageMethod* four = FindFourImageMethod(args.fourMethod);
    const TwoImageMethod* two = FindTwoImageMethod(args.twoMethod);
    const bool isFour = set.shots.size() == 4;
    const bool reports = isFour ? MakesCaptureReport(*four) : MakesCaptureReport(*two);
    CaptureReport report;
    CaptureReport* const wanted = reports ? &report : nullptr;
    const CStopWatch watch;
    try {
        const CImage result =
            isFour ? ComposeFour(set, *four, wanted, kept) : ComposeTwo(set, *two, wanted);
        SaveImageFile(result, (fs::path(args.outDir) / (set.name + ".png")).string());
        outcome.method = isFour ? four->name : two->name;
        outcome.ms = watch.ElapsedMicro() / 1000.0;
        if (reports) outcome.report = std::move(report);
    } catch (const std::exception& e) {  // ToolError, and bad_alloc on shots too large for memory
        outcome.failure = e.what();
    }
}

// One row a set composed in this run, in the order of the set names.
std::string ReportCsv(const std::vector<SetOutcome>& outcomes) {
    std::string csv = CaptureReportCsvHeader();
    for (const SetOutcome& o : outcomes)
        if (o.method) csv += CaptureReportCsvRow(o.name, o.method, o.report ? &*o.report : nullptr, o.ms);
    return csv;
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

// `reportProblem`: why the --report file could not be written (a failure: exit code 1).
int Summarise(const std::vector<SetOutcome>& outcomes, size_t processed, double seconds,
              const std::string& reportProblem) {
    size_t done = 0, skipped = 0, failed = 0, notStarted = 0, reported = 0, check = 0, rescan = 0;
    for (const SetOutcome& o : outcomes) {
        (o.notStarted ? notStarted : o.skipped ? skipped : o.failure.empty() ? done : failed)++;
        if (!o.report) continue;
        ++reported;
        check += o.report->verdict == CaptureVerdict::Check;
        rescan += o.report->verdict == CaptureVerdict::Rescan;
    }
    std::printf("batch: %zu done, %zu skipped, %zu failed", done, skipped, failed);
    if (reported > 0) std::printf(", %zu to check, %zu to rescan", check, rescan);
    if (const int signal = g_stopSignal.load())
        std::printf(", %zu not started (stopped by %s)", notStarted, signal == SIGINT ? "SIGINT" : "SIGTERM");
    std::printf(" in %.1f s", seconds);
    if (processed > 0) std::printf(" (%.2f sets/min)", processed * 60.0 / std::max(seconds, 1e-3));
    std::printf("\n");
    for (const SetOutcome& o : outcomes)
        if (!o.skipped && !o.failure.empty()) std::printf("failed: %s: %s\n", o.name.c_str(), o.failure.c_str());
    if (!reportProblem.empty()) std::printf("failed: the report: %s\n", reportProblem.c_str());
    if (const int signal = g_stopSignal.load()) return 128 + signal;
    return failed > 0 || !reportProblem.empty() ? 1 : 0;
}

int RunBatch(const BatchArgs& args) {
    const FourImageMethod& four = RequireFourImageMethod(args.fourMethod, Front::Tool, "four_method");
    const TwoImageMethod& two = RequireTwoImageMethod(args.twoMethod, Front::Tool, "two_method");
    if (!args.report.empty() && !MakesCaptureReport(four) && !MakesCaptureReport(two))
        throw ToolError(std::string("--report needs --four-method ") + kReportingMethod + " or --two-method " +
                        kReportingMethod + " (the other methods keep no record of what they could not recover)");
    if (!args.report.empty()) {  // found out now rather than when the batch ends
        std::error_code ec;
        const fs::path folder = fs::path(args.report).parent_path();
        if (fs::is_directory(args.report, ec) || (!folder.empty() && !fs::is_directory(folder, ec)))
            throw ToolError("--report " + args.report + ": not a file in an existing folder");
    }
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
            JobBuffers kept;
            for (size_t k = next++; k < work.size(); k = next++) {
                SetOutcome& outcome = outcomes[work[k]];
                if (g_stopSignal.load() != 0) {
                    outcome.notStarted = true;
                    continue;
                }
                ProcessSet(sets[work[k]], args, kept, outcome);
                progress.Finished(outcome.name, outcome.failure);
            }
        });
    }
    group.Wait();
    progress.End();
    // Written whole once the sets are done (also when stopped by a signal: the rows of the sets
    // that finished), so a killed batch leaves no partial report.
    std::string reportProblem;
    if (!args.report.empty()) {
        try {
            SaveTextFile(ReportCsv(outcomes), args.report);
        } catch (const ToolError& e) {
            reportProblem = e.what();
        }
    }
    return Summarise(outcomes, work.size(), progress.Elapsed(), reportProblem);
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
        "starts, running ones finish, and the summary follows (exit code 130 or 143). With --four-method or "
        "--two-method robust the summary counts the sets whose capture report says check or rescan, and --report "
        "writes every composed set's report as a CSV row.");
    cmd->add_option("IN_DIR", args->inDir, "Folder of shots")->required();
    cmd->add_option("-o,--output", args->outDir, "Folder for the results (created when missing)")->required();
    cmd->add_flag("--force", args->force, "Process sets whose output already exists");
    cmd->add_option("--jobs", args->jobs, "Sets processed at once (default: the worker threads)")
        ->check(CLI::NonNegativeNumber);
    cmd->add_option("--four-method", args->fourMethod,
                    "holo4 method (default pyramid: " + FourImageMethodNames() + ")");
    cmd->add_option("--two-method", args->twoMethod, "holo2 method (default detect: " + TwoImageMethodNames() + ")");
    cmd->add_option("--report", args->report,
                    std::string("CSV file, written when the batch ends: one row a set composed in this run (name, "
                                "method, the capture report's verdict and figures, per shot up to four, the set's "
                                "time in ms); the verdict and figures only for sets of a method that reports (") +
                        kReportingMethod + "), so --four-method or --two-method must be " + kReportingMethod);
    cmd->callback([args] {
        const int rc = RunBatch(*args);
        if (rc != 0) std::exit(rc);
    });
}
