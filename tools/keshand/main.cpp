// keshand: runs an engine for the front end, then starts the front end again.
//
//   keshand FRONTEND SWITCHES ENGINE CONFIG [COLOURS]
//
// FRONTEND and ENGINE are DOS program names (KESTRIX.EXE, KESSAVE.EXE,
// KESLOAD.EXE); they are found as host programs beside keshand (lower-case
// base name), else on PATH. CONFIG is passed on as a DOS name; a bare name
// that is not in the DOS current directory but in the program directory is
// passed with the program directory in front, since the front end writes
// LAST.KSX there; the bare name LAST.KSX always means the program
// directory's. Afterwards the front end gets SWITCHES, "/NP" and "/E:"
// with the engine's exit code. Without a front end program, keshand ends
// with the engine's exit code itself.
#include <platform/cli.h>
#include <platform/dos.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr cli::Program keshand_cli{
    "keshand", "FRONTEND SWITCHES ENGINE CONFIG [COLOURS]",
    "Runs a backup or restore engine for the front end, then starts the front end again.",
    "FRONTEND and ENGINE are DOS program names (KESTRIX.EXE, KESSAVE.EXE,\n"
    "KESLOAD.EXE), found beside keshand (lower-case base name), else on PATH.\n"
    "CONFIG is the job; a bare name found only in the program directory is\n"
    "passed with that directory in front. The front end is started with\n"
    "SWITCHES, /NP and /E:<the engine's exit code>; without a front end\n"
    "program keshand ends with the engine's exit code.\n"};

std::string host_name_of(const std::string& dos_name) {
    std::string base = dos_name;
    if (auto slash = base.find_last_of("\\:/"); slash != std::string::npos)
        base = base.substr(slash + 1);
    if (auto dot = base.find('.'); dot != std::string::npos)
        base = base.substr(0, dot);
    for (auto& c : base)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return base;
}

// Beside keshand first, then along PATH.
std::string locate(const std::string& dos_name, const fs::path& self_dir) {
    std::string name = host_name_of(dos_name);
    if (name.empty())
        return {};
    fs::path beside = self_dir / name;
    if (access(beside.c_str(), X_OK) == 0)
        return beside.string();
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos)
            end = p.size();
        fs::path cand = fs::path(p.substr(start, end - start)) / name;
        if (end > start && access(cand.c_str(), X_OK) == 0)
            return cand.string();
        start = end + 1;
    }
    return {};
}

bool dos_file_exists(const std::string& path) {
    uint8_t attr = 0;
    return dos::get_attr(path, attr) == dos::ok && !(attr & dos::ATTR_DIRECTORY);
}

// A bare configuration name that is only in the program directory gets
// that directory in front. LAST.KSX is always the program directory's: the
// front end has just written it there, and one left in the current
// directory is a stale job.
std::string resolve_config(const std::string& config) {
    std::string upper = config;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "LAST.KSX")
        return dos::program_dir() + "\\" + config;
    if (config.find_first_of("\\:") != std::string::npos || dos_file_exists(config))
        return config;
    std::string in_program_dir = dos::program_dir() + "\\" + config;
    return dos_file_exists(in_program_dir) ? in_program_dir : config;
}

int run_and_wait(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The engine handles Ctrl-C itself; keshand only waits for it.
    signal(SIGINT, SIG_IGN);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    signal(SIGINT, SIG_DFL);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace

int main(int argc, char** argv) {
    if (int code = cli::info_option(keshand_cli, argc, argv); code >= 0)
        return code;
    if (argc < 5) {
        std::fputs(cli::usage_text(keshand_cli).c_str(), stderr);
        return 2;
    }
    fs::path self_dir = fs::absolute(fs::path(argv[0])).parent_path();
    std::string frontend = argv[1], switches = argv[2], engine = argv[3], config = argv[4];
    std::string colours = argc > 5 ? argv[5] : "";

    std::string error;
    // Booted only to resolve the configuration's DOS name.
    char* no_args[] = {argv[0], nullptr};
    if (!dos::boot(1, no_args, error)) {
        std::fputs(cli::machine_error_text(keshand_cli, error).c_str(), stderr);
        return 2;
    }
    config = resolve_config(config);
    dos::shutdown();

    std::string engine_path = locate(engine, self_dir);
    if (engine_path.empty()) {
        std::fprintf(stderr, "keshand: cannot find %s\n", engine.c_str());
        return 2;
    }
    std::vector<std::string> engine_args{config};
    if (!colours.empty())
        engine_args.push_back(colours);
    int code = run_and_wait(engine_path, engine_args);
    if (code < 0) {
        std::fprintf(stderr, "keshand: cannot start %s: %s\n", engine.c_str(), std::strerror(errno));
        return 2;
    }

    std::string frontend_path = locate(frontend, self_dir);
    if (frontend_path.empty())
        return code;
    std::string exit_switch = "/E:" + std::to_string(code);
    std::vector<std::string> fe_args{frontend_path, switches, "/NP", exit_switch};
    std::vector<char*> fe_argv;
    for (auto& s : fe_args)
        fe_argv.push_back(s.data());
    fe_argv.push_back(nullptr);
    execv(frontend_path.c_str(), fe_argv.data());
    std::fprintf(stderr, "keshand: cannot start %s: %s\n", frontend.c_str(), std::strerror(errno));
    return code;
}
