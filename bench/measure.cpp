// Runs commands in interleaved rounds and reports, per command, the median
// CPU time (user + system) and the median peak resident memory, then the
// first command's ratios to each of the others.
//   measure ROUNDS 'LABEL=PROGRAM ARG ...' ...
// Arguments are split at spaces; the commands' output goes to /dev/null.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Command {
    std::string label;
    std::vector<std::string> words;
    std::vector<double> seconds;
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
    command.seconds.push_back(usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                              usage.ru_stime.tv_usec / 1e6);
    command.megabytes.push_back(usage.ru_maxrss / 1024.0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure ROUNDS 'LABEL=PROGRAM ARG ...' ...\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<Command> commands;
    for (int i = 2; i < argc; ++i) {
        const std::string given = argv[i];
        const std::size_t equals = given.find('=');
        Command command;
        command.label = given.substr(0, equals);
        std::istringstream words(given.substr(equals + 1));
        for (std::string word; words >> word;) command.words.push_back(word);
        commands.push_back(command);
    }
    for (int round = 0; round < rounds; ++round) {
        for (Command& command : commands) {
            if (!Run(command)) return 1;
        }
    }
    std::printf("%-12s %14s %16s   (medians of %d rounds)\n", "", "CPU seconds", "peak memory MiB", rounds);
    for (const Command& command : commands) {
        std::printf("%-12s %14.4f %16.1f\n", command.label.c_str(), Median(command.seconds),
                    Median(command.megabytes));
    }
    const Command& first = commands.front();
    for (std::size_t i = 1; i < commands.size(); ++i) {
        std::printf("CPU time %s/%s: %.2f\n", first.label.c_str(), commands[i].label.c_str(),
                    Median(first.seconds) / Median(commands[i].seconds));
    }
    return 0;
}
