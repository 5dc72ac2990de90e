// Whole processes opening a bench-data file and saving it again as .ods: qelg (bench/roundtrip:
// Document::open, write_package with its read-back check, the bytes written to a file), and,
// where installed, LibreOffice (soffice --headless --convert-to ods) and Gnumeric (ssconvert)
// on the same files in the same run. Each figure is the child process's own: wall time, peak
// resident size (with its descendants that it waited for) and user and system time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// main looks for each name as DATA_DIR/<name>.ods and registers no benchmark for a file that is
// absent.
constexpr const char* FILES[] = {"large-10k-x20", "large-100k-x10", "large-1M-x2"};
constexpr int QELG_RUNS = 3;  // medians; the peers are slow enough to run once

// One child process's figures. They stay at zero, with ok false, when fork or wait4 fails.
struct Run {
    double wall_s = 0, user_s = 0, system_s = 0, peak_bytes = 0;
    bool ok = false;
};

// Runs argv to its end with its output discarded.
Run run(const std::vector<std::string>& argv) {
    // The clock starts before fork, so wall time includes forking and exec.
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // Exit codes 126 (redirect failed) and 127 (execvp returned, for example when the program
        // is not found) are both nonzero, so the parent records ok as false. _exit skips the
        // parent's copied stdio buffers and atexit handlers.
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    Run r;
    // wait4 blocks until this child ends and fills usage with its own resource figures.
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return r;
    r.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    r.user_s = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
    r.system_s = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
    // On Linux ru_maxrss is in kilobytes, so multiplying by 1024 gives bytes.
    r.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024;
    // A child killed by a signal is not WIFEXITED, so it counts as failed.
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// This asks the shell's command -v, which exits 0 only when the program resolves on PATH.
bool on_path(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns content.xml's uncompressed size from the zip directory, or 0 if the archive will not
// open or has no such entry. zip_discard closes the archive without writing to it.
double content_size(const std::string& package) {
    int error = 0;
    zip_t* archive = zip_open(package.c_str(), ZIP_RDONLY, &error);
    if (!archive) return 0;
    zip_stat_t st;
    const double size = zip_stat(archive, "content.xml", 0, &st) == 0 ? static_cast<double>(st.size) : 0;
    zip_discard(archive);
    return size;
}

// Takes the upper middle value for even counts: with four values it takes index 2 after sorting. v
// must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// mkdtemp replaces XXXXXX and creates the folder once per process. Every output and the
// LibreOffice profile live here, and main removes the folder at the end. Failure aborts the
// process.
fs::path scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "qelg-roundtrip-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

// `command`: the argv that saves `input` into the scratch folder.
void measure(benchmark::State& state, const std::string& input, int runs,
             const std::function<std::vector<std::string>(const std::string&)>& command) {
    const double content = content_size(input);
    std::vector<double> wall, peak, user, system;
    // With Iterations(1) this body runs once, spawning `runs` processes.
    for (auto _ : state) {
        for (int i = 0; i < runs; ++i) {
            const Run r = run(command(input));
            // The first failed run ends the benchmark, so no counters are set for it.
            if (!r.ok) {
                state.SkipWithError("the round trip failed");
                return;
            }
            wall.push_back(r.wall_s);
            peak.push_back(r.peak_bytes);
            user.push_back(r.user_s);
            system.push_back(r.system_s);
        }
        // The reported time is the median wall time: runs of 4.1, 3.9 and 4.4 s report 4.1 s.
        state.SetIterationTime(median(wall));
    }
    std::vector<double> share;
    // System share per run is system / (user + system). The 1e-9 floor avoids dividing by zero
    // when both times round to 0.
    for (std::size_t i = 0; i < user.size(); ++i) share.push_back(system[i] / std::max(user[i] + system[i], 1e-9));
    state.counters["content_MB"] = content / 1e6;
    state.counters["wall_s"] = median(wall);
    state.counters["peak_MiB"] = median(peak) / (1 << 20);
    // A 629,145,600-byte peak over 200,000,000 bytes of content.xml gives 3.15.
    state.counters["peak_per_content"] = median(peak) / content;
    state.counters["system_share"] = median(share);
}

// On Linux this symlink names the running executable. The roundtrip program is expected in the
// same folder.
fs::path self_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string data = QELG_BENCH_DATA_DIR;
    const std::string roundtrip = (self_dir() / "roundtrip").string();
    const std::string out = (scratch() / "qelg.ods").string();
    // The LibreOffice profile lives in the scratch folder, so conversions never touch the user's
    // own profile, and it is removed with the folder.
    const std::string profile = "-env:UserInstallation=file://" + (scratch() / "lo-profile").string();
    const bool libreoffice = on_path("soffice");
    const bool gnumeric = on_path("ssconvert");
    // The exit status is ignored. This run only ensures the first measured conversion does not
    // also build the profile.
    if (libreoffice) run({"soffice", profile, "--headless", "--terminate_after_init"});  // makes the profile
    for (const char* name : FILES) {
        const std::string input = data + "/" + name + ".ods";
        if (!fs::exists(input)) continue;
        // The lambda copies input, out, profile and roundtrip. The inner [&] then refers to those
        // copies, which live in the registered closure.
        benchmark::RegisterBenchmark(("roundtrip/qelg/" + std::string(name)).c_str(), [=](benchmark::State& s) {
            // Every qelg run writes the same out path, overwriting the previous output.
            measure(s, input, QELG_RUNS, [&](const std::string& in) { return std::vector<std::string>{roundtrip, in, out}; });
        })->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
        if (libreoffice)
            benchmark::RegisterBenchmark(("roundtrip/libreoffice/" + std::string(name)).c_str(), [=](benchmark::State& s) {
                measure(s, input, 1, [&](const std::string& in) {
                    return std::vector<std::string>{"soffice", profile, "--headless", "--convert-to", "ods", "--outdir",
                                                    (scratch() / "lo").string(), in};
                });
            })->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
        if (gnumeric)
            benchmark::RegisterBenchmark(("roundtrip/gnumeric/" + std::string(name)).c_str(), [=](benchmark::State& s) {
                measure(s, input, 1, [&](const std::string& in) {
                    return std::vector<std::string>{"ssconvert", in, (scratch() / "gnumeric.ods").string()};
                });
            })->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Removes the outputs of all three converters and the LibreOffice profile.
    fs::remove_all(scratch());
    return 0;
}
