// Runs commands in interleaved rounds and reports, per command, the median
// CPU time (user + system), the median wall time and the median peak
// resident memory, then the first command's ratios to each of the others.
//   measure ROUNDS LABEL PROGRAM ARG ... [-- LABEL PROGRAM ARG ...] ...
// Each command's words are passed as they are given (a path with a space in
// it stays one argument); `--` separates the commands. Their output goes to
// /dev/null.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Command {
    std::string label;
    std::vector<std::string> words;
    std::vector<double> seconds;
    std::vector<double> wallSeconds;
    std::vector<double> megabytes;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool Run(Command& command) {
    std::vector<char*> argv;
    for (std::string& word : command.words) argv.push_back(word.data());
    argv.push_back(nullptr);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child == 0) {
        const int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, 0);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", command.label.c_str());
        return false;
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    command.wallSeconds.push_back(static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9);
    command.seconds.push_back(usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                              usage.ru_stime.tv_usec / 1e6);
    command.megabytes.push_back(usage.ru_maxrss / 1024.0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: measure ROUNDS LABEL PROGRAM ARG ... [-- LABEL PROGRAM ARG ...] ...\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<Command> commands(1);
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        Command& command = commands.back();
        if (word == "--") {
            commands.emplace_back();
        } else if (command.label.empty()) {
            command.label = word;
        } else {
            command.words.push_back(word);
        }
    }
    for (const Command& command : commands) {
        if (command.words.empty()) {
            std::fprintf(stderr, "measure: a command without a program\n");
            return 2;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (Command& command : commands) {
            if (!Run(command)) return 1;
        }
    }
    std::printf("%-12s %14s %14s %16s   (medians of %d rounds)\n", "", "CPU seconds", "wall seconds",
                "peak memory MiB", rounds);
    for (const Command& command : commands) {
        std::printf("%-12s %14.4f %14.4f %16.1f\n", command.label.c_str(), Median(command.seconds),
                    Median(command.wallSeconds), Median(command.megabytes));
    }
    const Command& first = commands.front();
    for (std::size_t i = 1; i < commands.size(); ++i) {
        std::printf("%s/%s: CPU time %.2f, wall time %.2f\n", first.label.c_str(), commands[i].label.c_str(),
                    Median(first.seconds) / Median(commands[i].seconds),
                    Median(first.wallSeconds) / Median(commands[i].wallSeconds));
    }
    return 0;
}
